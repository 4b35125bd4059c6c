#include "wav/writer.h"

#include <algorithm>
#include <cassert>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace hushband {

namespace {

constexpr size_t bufferBytes = 1 << 16;
// Written bytes are handed to the disk in stretches of this size while the run goes on, so
// that the closing fsync waits for little more than the last stretch.
constexpr int64_t earlyFlushBytes = int64_t{4} << 20;
// How far behind the written end a stretch ends, for each two bytes of a frame: the overlaps
// still to be written lie within a block's length of it (about 200 KB for mono 16-bit), far
// inside this margin.
constexpr int64_t unsettledBytesPerTwo = int64_t{1} << 20;

// Starts the write-out of bytes [begin, end) without waiting for it; only a hint, so failures
// are left to the closing fsync.
void startWriteOut(int fd, int64_t begin, int64_t end) {
#if defined(__linux__)
    ::sync_file_range(fd, begin, end - begin, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)begin;
    (void)end;
#endif
}

} // namespace

WavWriter::WavWriter(TemporaryKind kind) : file_(kind) {}

std::string WavWriter::open(const std::string& path, const WavHeader& header, double sampleScale) {
    header_ = header;
    sampleScale_ = sampleScale;
    buffer_.resize(bufferBytes);
    return file_.open(path);
}

std::string WavWriter::open(const std::string& path, const WavOutputFormat& output, int64_t frames,
                            double sampleScale) {
    monoInt16_ = false;
    output_ = output;
    dataOffset_ = static_cast<int64_t>(wavHeader(output, frames).size());
    frameBytes_ = storedBytes(output.format) * output.channels;
    sampleScale_ = sampleScale;
    buffer_.resize(bufferBytes);
    return file_.open(path);
}

std::string WavWriter::writeSamples(int64_t firstSample, const float* samples, int64_t count) {
    assert(file_.descriptor() >= 0 && firstSample >= 0 && count >= 0 && firstSample + count <= maxSampleCount);
    assert(monoInt16_ || output_.channels == 1);
    const int64_t samplesPerBuffer = static_cast<int64_t>(buffer_.size()) / frameBytes_;
    const SampleFormat format = monoInt16_ ? SampleFormat::int16 : output_.format;
    for (int64_t done = 0; done < count; done += samplesPerBuffer) {
        const int64_t stretch = std::min(samplesPerBuffer, count - done);
        encodeChannel(samples + done, stretch, format, sampleScale_, buffer_.data());
        const std::string error = writeFrames(firstSample + done, buffer_.data(), stretch);
        if (!error.empty()) {
            return error;
        }
    }
    return {};
}

std::string WavWriter::writeFrames(int64_t firstFrame, const uint8_t* bytes, int64_t frameCount) {
    const int fd = file_.descriptor();
    const int64_t offset = dataOffset_ + firstFrame * frameBytes_;
    if (!writeAllAt(fd, bytes, static_cast<size_t>(frameCount * frameBytes_), offset)) {
        const int error = errno;
        return file_.ioError("cannot write", error);
    }
    writtenEnd_ = std::max(writtenEnd_, firstFrame + frameCount);
    // The overlaps of the last blocks may still be written, so the stretch ends a margin short
    // of what is written; rewriting a page that is already out would only cost a second write.
    const int64_t settled = dataOffset_ + writtenEnd_ * frameBytes_ - unsettledBytesPerTwo * frameBytes_ / 2;
    if (settled - flushedEnd_ >= earlyFlushBytes) {
        startWriteOut(fd, flushedEnd_, settled);
        flushedEnd_ = settled;
    }
    return {};
}

std::string WavWriter::finish(int64_t sampleCount) {
    const int fd = file_.descriptor();
    assert(fd >= 0 && writtenEnd_ == sampleCount);
    bool written = true;
    if (monoInt16_) {
        setHeaderSizes(header_, sampleCount);
        written = writeAllAt(fd, header_.data(), header_.size(), 0);
    } else {
        const std::vector<uint8_t> header = wavHeader(output_, sampleCount);
        assert(static_cast<int64_t>(header.size()) == dataOffset_);
        written = writeAllAt(fd, header.data(), header.size(), 0);
        // A data chunk of odd length is followed by a pad byte.
        const int64_t dataBytes = sampleCount * frameBytes_;
        if (written && (dataBytes & 1) != 0) {
            const uint8_t pad = 0;
            written = writeAllAt(fd, &pad, 1, dataOffset_ + dataBytes);
        }
    }
    if (!written) {
        const int error = errno;
        return file_.ioError("cannot write", error);
    }
    return file_.commit();
}

} // namespace hushband
