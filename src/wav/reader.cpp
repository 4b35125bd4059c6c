/*
 * Opens a WAV input and gives random access to its decoded samples. The header is parsed through a
 * DescriptorSource: a regular file or block device is read in place with positioned reads, while a
 * pipe's samples are first copied to an unnamed temporary file in the spool directory. After that,
 * every sample read is a pread from dataFd() at dataStart_ plus whole frames, so both kinds are
 * read the same way. The reader owns its input and spool descriptors and closes them when
 * destroyed; a move hands them over and leaves -1 behind.
 */
#include "wav/reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_io/descriptor_io.h"
#include "file_io/temporary_names.h"

namespace hushband {

namespace {

// Chunk size for spooling a pipe and for skipping pipe bytes: 64 KiB.
constexpr int64_t copyBufferBytes = 1 << 16;
// About 4 MiB per decode stretch; for example, a 2-channel 16-bit frame of 4 bytes gives 1,048,576
// frames per read.
constexpr int64_t readStretchBytes = int64_t{4} << 20;

// Reads errno when called, so it is only meaningful right after the call that failed.
std::string errnoText() {
    return std::strerror(errno);
}

// The header bytes of a descriptor. A file that can seek is read with positioned reads and
// skipped by moving the position; a pipe is read and skipped in order, never past what is asked,
// so that the samples that follow are still there to be copied.
class DescriptorSource : public ByteSource {
public:
    // `prefix` holds bytes already taken from a pipe; fromDescriptor passes an empty one for a
    // seekable file, which pread reads from offset 0.
    DescriptorSource(int fd, bool seekable, int64_t size, std::string prefix)
        : fd_(fd), seekable_(seekable), size_(size), prefix_(std::move(prefix)) {}

    // EINTR is retried, and any other error sets failed_, which ends the loop, so the count
    // returned may be short.
    int64_t read(uint8_t* bytes, int64_t count) override {
        int64_t done = 0;
        // Bytes of a pipe that were taken before, to tell the file's kind, come first.
        while (done < count && prefixTaken_ < prefix_.size()) {
            bytes[done++] = static_cast<uint8_t>(prefix_[prefixTaken_++]);
            ++position_;
        }
        while (done < count && !failed_) {
            const ssize_t got = seekable_ ? ::pread(fd_, bytes + done, static_cast<size_t>(count - done), position_)
                                          : ::read(fd_, bytes + done, static_cast<size_t>(count - done));
            if (got < 0) {
                if (errno != EINTR) {
                    failed_ = true;
                }
                continue;
            }
            if (got == 0) {
                break;
            }
            done += got;
            position_ += got;
        }
        // A pipe's bytes are kept so that a refused companded stream can be handed back together
        // with everything already consumed.
        if (!seekable_) {
            taken_.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(done));
        }
        return done;
    }

    // The bytes of a pipe read so far, the prefix among them.
    const std::string& taken() const { return taken_; }

    int64_t skip(int64_t count) override {
        if (seekable_) {
            // Only moves the position, clamped to the bytes left; for example, size 100, position
            // 90, count 20 moves 10, and a position past the end moves 0.
            const int64_t moved = std::clamp<int64_t>(size_ - position_, 0, count);
            position_ += moved;
            return moved;
        }
        // A pipe must be read to be skipped; a zero count makes an empty buffer and the loop does
        // nothing.
        std::vector<uint8_t> scratch(static_cast<size_t>(std::min(count, copyBufferBytes)));
        int64_t done = 0;
        while (done < count) {
            const int64_t wanted = std::min<int64_t>(static_cast<int64_t>(scratch.size()), count - done);
            const int64_t got = read(scratch.data(), wanted);
            done += got;
            // A short read means the end or a failure; failed() tells which.
            if (got < wanted) {
                break;
            }
        }
        return done;
    }

    bool failed() const override { return failed_; }

private:
    int fd_;
    bool seekable_;
    int64_t size_;         // of a seekable file
    int64_t position_ = 0; // bytes taken so far
    bool failed_ = false;
    std::string prefix_;
    size_t prefixTaken_ = 0;
    std::string taken_;
};

// The unnamed file holding a pipe's samples from its byte 0, their whole-frame count, or why
// copying stopped.
struct Spool {
    int fd = -1;
    int64_t sampleCount = 0;
    std::string error;
};

// Copies the samples of a pipe, from its current position up to the layout's byte limit or its
// end, to an unnamed file in `directory`.
Spool spoolSamples(int input, const WavLayout& layout, const std::string& directory) {
    Spool spool;
    spool.fd = unnamedFile(directory);
    if (spool.fd < 0) {
        spool.error = "cannot create a temporary file in " + directory + " for the input's samples: " + errnoText();
        return spool;
    }
    // Stops at byteLimit, so with a declared data size the pipe bytes after the data chunk are
    // never consumed; with a streamed size it runs to end of input.
    std::vector<uint8_t> buffer(copyBufferBytes);
    int64_t copied = 0;
    while (copied < layout.byteLimit) {
        const int64_t wanted = std::min<int64_t>(copyBufferBytes, layout.byteLimit - copied);
        const ssize_t got = ::read(input, buffer.data(), static_cast<size_t>(wanted));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            spool.error = "read error in the data chunk at offset " + std::to_string(layout.dataOffset + copied);
            return spool;
        }
        if (got == 0) {
            break;
        }
        // Checked before writing; whole frames count, e.g. mono 16-bit is refused once the bytes
        // exceed 2 * maxSampleCount + 1.
        if ((copied + got) / layout.frameBytes() > maxSampleCount) {
            spool.error = tooManySamplesError(layout);
            return spool;
        }
        if (!writeAll(spool.fd, buffer.data(), got)) {
            spool.error = "cannot copy the input's samples to a temporary file in " + directory + ": " + errnoText();
            return spool;
        }
        copied += got;
    }
    // A trailing partial frame is dropped: 10 bytes with 4-byte frames gives 2 frames.
    spool.sampleCount = copied / layout.frameBytes();
    return spool;
}

// Closes the descriptor if one is open and returns no reader, the reason, no handed-back
// descriptor and no bytes.
WavOpenResult refuse(int fd, std::string reason) {
    if (fd >= 0) {
        ::close(fd);
    }
    return {std::nullopt, std::move(reason), -1, {}};
}

} // namespace

// spoolFd is -1 for a seekable input; dataStart is where the first sample lies in whichever
// descriptor holds the samples.
WavReader::WavReader(int inputFd, int spoolFd, WavLayout layout, int64_t dataStart, int64_t sampleCount)
    : inputFd_(inputFd), spoolFd_(spoolFd), layout_(layout), dataStart_(dataStart), sampleCount_(sampleCount) {}

// exchange sets the moved-from descriptors to -1, so its destructor closes nothing that is now
// owned here.
WavReader::WavReader(WavReader&& other) noexcept
    : inputFd_(std::exchange(other.inputFd_, -1)),
      spoolFd_(std::exchange(other.spoolFd_, -1)),
      layout_(other.layout_),
      dataStart_(other.dataStart_),
      sampleCount_(other.sampleCount_) {}

WavReader::~WavReader() {
    if (inputFd_ >= 0) {
        ::close(inputFd_);
    }
    if (spoolFd_ >= 0) {
        ::close(spoolFd_);
    }
}

// A reader over a descriptor that holds bare frames from byte 0, with no input descriptor of its
// own.
WavReader WavReader::ofRawSamples(int fd, const WavLayout& layout, int64_t frames) {
    return WavReader(-1, fd, layout, 0, frames);
}

// O_CLOEXEC keeps the descriptor out of any child process.
WavOpenResult WavReader::open(const std::string& path, const std::string& spoolDirectory) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return refuse(-1, errnoText());
    }
    return fromDescriptor(fd, spoolDirectory);
}

WavOpenResult WavReader::fromDescriptor(int fd, const std::string& spoolDirectory, std::string prefix,
                                        bool handBackCompanded) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return refuse(fd, errnoText());
    }
    // A directory opens for reading like a file and only a later read fails; refusing it here
    // gives the true reason instead of a failed header read.
    if (S_ISDIR(status.st_mode)) {
        return refuse(fd, std::strerror(EISDIR));
    }
    // Only regular files and block devices are read in place; pipes, sockets and the like are
    // spooled.
    const bool seekable = S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
    int64_t size = 0;
    if (seekable) {
        // The size comes from the end offset; later reads are positioned, so the moved file offset
        // does not matter.
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (end < 0) {
            return refuse(fd, errnoText());
        }
        size = end;
    }

    DescriptorSource source(fd, seekable, size, seekable ? std::string() : std::move(prefix));
    WavLayoutResult parsed = parseWavHeader(source);
    if (!parsed.layout) {
        // The descriptor stays open and is returned with every byte read from the pipe so far, the
        // prefix included, so the caller can pass the whole stream on.
        if (parsed.companded && handBackCompanded) {
            WavOpenResult handed{std::nullopt, std::move(parsed.error), fd, source.taken()};
            return handed;
        }
        return refuse(fd, std::move(parsed.error));
    }
    const WavLayout& layout = *parsed.layout;
    if (seekable) {
        // The bytes between the first sample and the end of the file bound the frame count.
        const SampleCountResult counted = countSamples(layout, size - layout.dataOffset);
        if (!counted.error.empty()) {
            return refuse(fd, counted.error);
        }
        return {WavReader(fd, -1, layout, layout.dataOffset, counted.sampleCount), {}, -1, {}};
    }
    // The header walk left the pipe exactly at the first sample byte, so spooling continues from
    // there.
    const Spool spool = spoolSamples(fd, layout, spoolDirectory);
    if (!spool.error.empty()) {
        if (spool.fd >= 0) {
            ::close(spool.fd);
        }
        return refuse(fd, spool.error);
    }
    // The samples start at byte 0 of the spool, so dataStart is 0.
    return {WavReader(fd, spool.fd, layout, 0, spool.sampleCount), {}, -1, {}};
}

std::string WavReader::readSamples(int64_t first, int64_t count, float* samples) const {
    return readChannel(0, first, count, samples);
}

std::string WavReader::readChannel(int32_t channel, int64_t first, int64_t count, float* samples) const {
    // Frames past the end come back as zeros; for example, sampleCount 100, first 90, count 20
    // reads 10 and zeroes samples[10..19].
    const int64_t available = std::clamp<int64_t>(sampleCount_ - first, 0, count);
    std::fill(samples + available, samples + count, 0.0f);
    if (available == 0) {
        return {};
    }
    // Frames are read in stretches of at most about readStretchBytes, so that a file of many
    // channels needs no more memory than one of few.
    const int64_t frameBytes = layout_.frameBytes();
    // At least one frame is read per stretch, even when one frame is larger than readStretchBytes.
    const int64_t framesPerRead = std::max<int64_t>(1, readStretchBytes / frameBytes);
    const auto bufferBytes = static_cast<size_t>(std::min(available, framesPerRead) * frameBytes);
    // Not zero-filled: every byte is read into before it is decoded.
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[bufferBytes]);
    for (int64_t done = 0; done < available; done += framesPerRead) {
        const int64_t frames = std::min(framesPerRead, available - done);
        // Byte offset of the stretch: e.g. dataStart 44, first 10, done 0, 4-byte frames gives
        // offset 84.
        const std::string error = readBytes(dataStart_ + (first + done) * frameBytes, frames * frameBytes, bytes.get());
        if (!error.empty()) {
            return error;
        }
        decodeChannel(bytes.get(), layout_.format, layout_.info.channelCount, channel, frames, layout_.sampleScale,
                      samples + done);
    }
    return {};
}

std::string WavReader::readBytes(int64_t start, int64_t byteCount, uint8_t* bytes) const {
    int64_t done = 0;
    while (done < byteCount) {
        // Loops until every byte arrives, since pread may return fewer; EINTR is retried.
        const ssize_t got = ::pread(dataFd(), bytes + done, static_cast<size_t>(byteCount - done), start + done);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return "read error at byte offset " + std::to_string(start + done) + ": " + errnoText();
        }
        // Zero bytes means the file ended before the frames counted at open time.
        if (got == 0) {
            return "the file shrank while it was read: it ends at byte offset " + std::to_string(start + done) +
                   ", its samples ran to byte offset " +
                   std::to_string(dataStart_ + sampleCount_ * layout_.frameBytes());
        }
        done += got;
    }
    return {};
}

} // namespace hushband
