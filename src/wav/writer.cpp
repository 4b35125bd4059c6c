#include "wav/writer.h"

#include <algorithm>
#include <cassert>
#include <cerrno>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "file_io/descriptor_io.h"
#include "file_io/temporary_names.h"

namespace hushband {

namespace {

constexpr size_t bufferBytes = 1 << 16;
// A stream's header and its first samples go out together in one write of this size (or the
// whole file, when shorter).
constexpr size_t headBytes = 1 << 16;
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

std::string failure(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

} // namespace

WavWriter::WavWriter(TemporaryKind kind) : file_(kind) {}

std::string WavWriter::open(const std::string& path, const WavHeader& header, double sampleScale) {
    header_ = header;
    sampleScale_ = sampleScale;
    buffer_.resize(bufferBytes);
    return file_.open(path).message;
}

std::string WavWriter::open(const std::string& path, const WavOutputFormat& output, int64_t frames,
                            double sampleScale) {
    monoInt16_ = false;
    output_ = output;
    dataOffset_ = static_cast<int64_t>(wavHeader(output, frames).size());
    frameBytes_ = storedBytes(output.format) * output.channels;
    sampleScale_ = sampleScale;
    buffer_.resize(bufferBytes);
    return file_.open(path).message;
}

std::string WavWriter::writeSamples(int64_t firstSample, const float* samples, int64_t count) {
    assert(file_.descriptor() >= 0 && firstSample >= 0 && count >= 0 && firstSample + count <= maxSampleCount);
    assert(monoInt16_ || output_.channels == 1);
    const SampleFormat format = monoInt16_ ? SampleFormat::int16 : output_.format;
    return encodeInStretches(firstSample, samples, count, format, sampleScale_, buffer_,
                             [this](int64_t first, const uint8_t* bytes, int64_t frames) {
                                 return writeFrames(first, bytes, frames);
                             });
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
    return file_.commit().message;
}

WavStreamWriter::~WavStreamWriter() {
    if (spoolFd_ >= 0) {
        ::close(spoolFd_);
    }
}

std::string WavStreamWriter::open(int outputFd, const std::string& outputName, const std::string& spoolDirectory,
                                  const WavHeader& header, double sampleScale, int64_t sampleCount) {
    assert(sampleCount >= 0 && sampleCount <= maxSampleCount);
    WavHeader final = header;
    setHeaderSizes(final, sampleCount);
    return start(outputFd, outputName, spoolDirectory, std::vector<uint8_t>(final.begin(), final.end()),
                 SampleFormat::int16, bytesPerSample, sampleScale, sampleCount);
}

std::string WavStreamWriter::open(int outputFd, const std::string& outputName, const std::string& spoolDirectory,
                                  const WavOutputFormat& output, int64_t frames, double sampleScale) {
    return start(outputFd, outputName, spoolDirectory, wavHeader(output, frames), output.format,
                 storedBytes(output.format) * output.channels, sampleScale, frames);
}

std::string WavStreamWriter::start(int outputFd, const std::string& outputName, const std::string& spoolDirectory,
                                   const std::vector<uint8_t>& header, SampleFormat format, int32_t frameBytes,
                                   double sampleScale, int64_t frames) {
    assert(outputFd_ < 0 && frames >= 0);
    outputFd_ = outputFd;
    outputName_ = outputName;
    spoolDirectory_ = spoolDirectory;
    format_ = format;
    frameBytes_ = frameBytes;
    sampleScale_ = sampleScale;
    frames_ = frames;
    buffer_.resize(bufferBytes);
    // The header waits for the first samples: a reader that tells a pipe's format from its first
    // read (sox) sees nothing it knows in 44 bytes alone.
    head_ = header;
    head_.reserve(std::max(headBytes, header.size()));
    return {};
}

std::string WavStreamWriter::send(const uint8_t* bytes, size_t size) {
    if (headSent_) {
        if (!writeAll(outputFd_, bytes, size)) {
            const int error = errno;
            return failure("cannot write " + outputName_, error);
        }
        return {};
    }
    // The header and its first samples make up headBytes; the rest goes out behind them.
    const size_t joined = std::min(size, headBytes - std::min(headBytes, head_.size()));
    head_.insert(head_.end(), bytes, bytes + joined);
    if (head_.size() < headBytes && joined == size) {
        return {};
    }
    std::string error = sendHead();
    if (error.empty() && joined < size) {
        error = send(bytes + joined, size - joined);
    }
    return error;
}

std::string WavStreamWriter::sendHead() {
    if (headSent_) {
        return {};
    }
    headSent_ = true;
    const bool written = writeAll(outputFd_, head_.data(), head_.size());
    const int error = errno;
    head_.clear();
    head_.shrink_to_fit();
    return written ? std::string() : failure("cannot write " + outputName_, error);
}

std::string WavStreamWriter::writeSamples(int64_t firstSample, const float* samples, int64_t count) {
    return encodeInStretches(firstSample, samples, count, format_, sampleScale_, buffer_,
                             [this](int64_t first, const uint8_t* bytes, int64_t frames) {
                                 return writeFrames(first, bytes, frames);
                             });
}

std::string WavStreamWriter::writeFrames(int64_t firstFrame, const uint8_t* bytes, int64_t frameCount) {
    assert(outputFd_ >= 0 && firstFrame >= sent_ && firstFrame + frameCount <= frames_);
    const auto size = static_cast<size_t>(frameCount * frameBytes_);
    if (firstFrame == sent_) {
        const std::string error = send(bytes, size);
        if (!error.empty()) {
            return error;
        }
        sent_ = firstFrame + frameCount;
        return sendWaiting();
    }
    if (spoolFd_ < 0) {
        spoolFd_ = unnamedFile(spoolDirectory_);
        if (spoolFd_ < 0) {
            const int error = errno;
            return failure("cannot create a temporary file in " + spoolDirectory_ + " for the output", error);
        }
    }
    if (!writeAllAt(spoolFd_, bytes, size, firstFrame * frameBytes_)) {
        const int error = errno;
        return failure("cannot write a temporary file in " + spoolDirectory_ + " for the output", error);
    }
    // Joined with the stretch that ends where this one starts, if any, so that a run of early
    // stretches goes out in one piece.
    int64_t first = firstFrame;
    auto before = waiting_.lower_bound(firstFrame);
    if (before != waiting_.begin() && std::prev(before)->second == firstFrame) {
        --before;
        first = before->first;
        waiting_.erase(before);
    }
    waiting_[first] = firstFrame + frameCount;
    return {};
}

// Sends the waiting stretches whose turn has come, and gives their room in the spool back.
std::string WavStreamWriter::sendWaiting() {
    moving_.resize(bufferBytes);
    const int64_t framesPerBuffer = static_cast<int64_t>(moving_.size()) / frameBytes_;
    for (auto next = waiting_.find(sent_); next != waiting_.end(); next = waiting_.find(sent_)) {
        const int64_t end = next->second;
        for (int64_t first = sent_; first < end; first += framesPerBuffer) {
            const int64_t bytes = std::min(framesPerBuffer, end - first) * frameBytes_;
            if (!readAllAt(spoolFd_, moving_.data(), bytes, first * frameBytes_)) {
                const int error = errno != 0 ? errno : EIO; // the spool is shorter than what was written to it
                return failure("cannot read a temporary file in " + spoolDirectory_ + " for the output", error);
            }
            const std::string error = send(moving_.data(), static_cast<size_t>(bytes));
            if (!error.empty()) {
                return error;
            }
        }
#if defined(__linux__)
        // Only a saving of disk space: where holes cannot be punched the spool keeps its size.
        ::fallocate(spoolFd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, sent_ * frameBytes_,
                    (end - sent_) * frameBytes_);
#endif
        waiting_.erase(next);
        sent_ = end;
    }
    return {};
}

std::string WavStreamWriter::finish(int64_t frames) {
    assert(outputFd_ >= 0 && frames == frames_ && sent_ == frames && waiting_.empty());
    // A data chunk of odd length is followed by a pad byte.
    if (((frames * frameBytes_) & 1) != 0) {
        const uint8_t pad = 0;
        const std::string error = send(&pad, 1);
        if (!error.empty()) {
            return error;
        }
    }
    return sendHead(); // a short file's header and samples are still waiting
}

} // namespace hushband
