#include "wav/writer.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wav/temporary_names.h"

namespace hushband {

namespace {

constexpr int32_t encodedSampleBytes = 2; // every output sample: 16-bit little-endian
constexpr size_t bufferBytes = 1 << 16;
// Written bytes are handed to the disk in stretches of this size while the run goes on, so
// that the closing fsync waits for little more than the last stretch.
constexpr int64_t earlyFlushBytes = int64_t{4} << 20;
// How far behind the written end a stretch ends: the overlaps still to be written lie within
// a block's length of it (about 200 KB), far inside this margin.
constexpr int64_t unsettledBytes = int64_t{1} << 20;
constexpr int nameAttempts = 100; // of random names, before giving up on a crowded directory

// Six random characters, as mkstemp puts in place of its XXXXXX. Uniqueness comes from
// O_EXCL (or linkat's refusal of an existing name); randomness only avoids retries.
std::string randomSuffix() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr size_t alphabetSize = sizeof alphabet - 1;
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet (early boot): time, process and a counter still rarely repeat.
        static unsigned counter = 0;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 32) ^ ++counter;
        for (unsigned char& byte : bytes) {
            mix = mix * 6364136223846793005u + 1442695040888963407u;
            byte = static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string suffix(sizeof bytes, ' ');
    for (size_t i = 0; i < sizeof bytes; ++i) {
        suffix[i] = alphabet[bytes[i] % alphabetSize];
    }
    return suffix;
}

bool writeAllAt(int fd, const uint8_t* bytes, size_t count, int64_t offset) {
    while (count > 0) {
        const ssize_t written = ::pwrite(fd, bytes, count, offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            errno = ENOSPC; // a regular file that takes no byte has no room left
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
        offset += written;
    }
    return true;
}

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

// fsync, where the file system has it to offer.
bool sync(int fd) {
    return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

std::string failure(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// write(2) of every byte, in order, to a descriptor that may take them a piece at a time.
bool writeAll(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

bool readAllAt(int fd, uint8_t* bytes, size_t count, int64_t offset) {
    while (count > 0) {
        const ssize_t got = ::pread(fd, bytes, count, offset);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            errno = EIO; // the spool is shorter than what was written to it
            return false;
        }
        bytes += got;
        count -= static_cast<size_t>(got);
        offset += got;
    }
    return true;
}

} // namespace

WavWriter::WavWriter(TemporaryKind kind) : kind_(kind) {}

WavWriter::~WavWriter() {
    removeTemporaryName();
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (directoryFd_ >= 0) {
        ::close(directoryFd_);
    }
}

void WavWriter::removeTemporaryName() {
    if (slot_ < 0) {
        return;
    }
    NamingSection section;
    ::unlinkat(directoryFd_, temporaryLeaf_.c_str(), 0);
    forgetTemporaryName(slot_);
    slot_ = noTemporarySlot;
}

// The reason for a failed operation on the temporary file, which is named as the user knows
// it: by its path while it has a name, else by the target's.
std::string WavWriter::ioError(const std::string& what, int error) const {
    const std::string name =
        slot_ >= 0 ? path_.substr(0, path_.size() - leaf_.size()) + temporaryLeaf_ : path_;
    return failure(what + " " + name, error);
}

std::string WavWriter::open(const std::string& path, const WavHeader& header, double sampleScale) {
    assert(directoryFd_ < 0 && !path.empty());
    path_ = path;
    header_ = header;
    sampleScale_ = sampleScale;
    buffer_.resize(bufferBytes);
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    leaf_ = slash == std::string::npos ? path : path.substr(slash + 1);

    directoryFd_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd_ < 0) {
        const int error = errno;
        return failure("cannot create " + path + ".XXXXXX", error);
    }
    // A directory at the target would refuse the rename only once the work is done.
    struct stat target {};
    if (leaf_.empty() || (::fstatat(directoryFd_, leaf_.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode))) {
        return failure("cannot write " + path, EISDIR);
    }
    if (kind_ == TemporaryKind::unnamedWhereSupported) {
        // The mode is 0666 less the umask, as for any new file.
        fd_ = ::openat(directoryFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            // finish names the file through /proc; without a working /proc take the named
            // fallback now rather than fail at the end of the run.
            char procPath[32];
            std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd_);
            struct stat viaProc {};
            struct stat direct {};
            if (::stat(procPath, &viaProc) == 0 && ::fstat(fd_, &direct) == 0 && viaProc.st_ino == direct.st_ino &&
                viaProc.st_dev == direct.st_dev) {
                return {};
            }
            ::close(fd_);
            fd_ = -1;
        }
        // Refused (a file system without O_TMPFILE, an older kernel): a named file instead.
    }
    return createNamed();
}

std::string WavWriter::createNamed() {
    const std::string pattern = path_ + ".XXXXXX";
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        std::string name = leaf_ + "." + randomSuffix();
        NamingSection section;
        const int fd = ::openat(directoryFd_, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            const int error = errno;
            return failure("cannot create " + pattern, error);
        }
        const int slot = recordTemporaryName(directoryFd_, name.c_str());
        if (slot == noTemporarySlot) {
            ::unlinkat(directoryFd_, name.c_str(), 0);
            ::close(fd);
            return failure("cannot create " + pattern, ENAMETOOLONG);
        }
        fd_ = fd;
        slot_ = slot;
        temporaryLeaf_.swap(name);
        return {};
    }
    return failure("cannot create " + pattern, EEXIST);
}

std::string WavWriter::writeSamples(int64_t firstSample, const float* samples, int64_t count) {
    assert(fd_ >= 0 && firstSample >= 0 && count >= 0 && firstSample + count <= maxSampleCount);
    const auto samplesPerBuffer = static_cast<int64_t>(buffer_.size() / encodedSampleBytes);
    for (int64_t done = 0; done < count; done += samplesPerBuffer) {
        const int64_t stretch = std::min(samplesPerBuffer, count - done);
        encodeSamples(samples + done, stretch, sampleScale_, buffer_.data());
        const int64_t offset = wavHeaderLength + (firstSample + done) * encodedSampleBytes;
        if (!writeAllAt(fd_, buffer_.data(), static_cast<size_t>(stretch * encodedSampleBytes), offset)) {
            const int error = errno;
            return ioError("cannot write", error);
        }
    }
    writtenEnd_ = std::max(writtenEnd_, firstSample + count);
    // The overlaps of the last blocks may still be written, so the stretch ends a margin short
    // of what is written; rewriting a page that is already out would only cost a second write.
    const int64_t settled = wavHeaderLength + writtenEnd_ * encodedSampleBytes - unsettledBytes;
    if (settled - flushedEnd_ >= earlyFlushBytes) {
        startWriteOut(fd_, flushedEnd_, settled);
        flushedEnd_ = settled;
    }
    return {};
}

// Gives the unnamed file a temporary name, to be renamed over the target: linkat cannot
// replace an existing name.
std::string WavWriter::linkUnnamed() {
    char procPath[32];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd_);
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        std::string name = leaf_ + "." + randomSuffix();
        NamingSection section;
        int linked = ::linkat(AT_FDCWD, procPath, directoryFd_, name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno != EEXIST) {
            // Without /proc, a privileged process can link the descriptor itself.
            linked = ::linkat(fd_, "", directoryFd_, name.c_str(), AT_EMPTY_PATH);
        }
        if (linked != 0) {
            if (errno == EEXIST) {
                continue;
            }
            const int error = errno;
            return failure("cannot name the temporary file of " + path_, error);
        }
        const int slot = recordTemporaryName(directoryFd_, name.c_str());
        if (slot == noTemporarySlot) {
            ::unlinkat(directoryFd_, name.c_str(), 0);
            return failure("cannot name the temporary file of " + path_, ENAMETOOLONG);
        }
        slot_ = slot;
        temporaryLeaf_.swap(name);
        return {};
    }
    return failure("cannot name the temporary file of " + path_, EEXIST);
}

std::string WavWriter::finish(int64_t sampleCount) {
    assert(fd_ >= 0 && writtenEnd_ == sampleCount);
    setHeaderSizes(header_, sampleCount);
    if (!writeAllAt(fd_, header_.data(), header_.size(), 0) || !sync(fd_)) {
        {
            const int error = errno;
            return ioError("cannot write", error);
        }
    }
    if (slot_ < 0) {
        std::string error = linkUnnamed();
        if (!error.empty()) {
            return error;
        }
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
        {
            const int error = errno;
            return ioError("cannot write", error);
        }
    }
    {
        NamingSection section;
        if (::renameat(directoryFd_, temporaryLeaf_.c_str(), directoryFd_, leaf_.c_str()) != 0) {
            const int error = errno;
            return ioError("cannot replace " + path_ + " with", error);
        }
        forgetTemporaryName(slot_);
        slot_ = noTemporarySlot;
    }
    // The new name survives a power loss once the directory is synced too. The file is in
    // place and whole either way, so a directory that cannot be synced is not an error.
    const int directory = ::openat(directoryFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return {};
}

WavStreamWriter::~WavStreamWriter() {
    if (spoolFd_ >= 0) {
        ::close(spoolFd_);
    }
}

std::string WavStreamWriter::open(int outputFd, const std::string& outputName, const std::string& spoolDirectory,
                                  const WavHeader& header, double sampleScale, int64_t sampleCount) {
    assert(outputFd_ < 0 && sampleCount >= 0 && sampleCount <= maxSampleCount);
    outputFd_ = outputFd;
    outputName_ = outputName;
    spoolDirectory_ = spoolDirectory;
    sampleScale_ = sampleScale;
    sampleCount_ = sampleCount;
    buffer_.resize(bufferBytes);
    WavHeader final = header;
    setHeaderSizes(final, sampleCount);
    if (!writeAll(outputFd_, final.data(), final.size())) {
        const int error = errno;
        return failure("cannot write " + outputName_, error);
    }
    return {};
}

std::string WavStreamWriter::writeSamples(int64_t firstSample, const float* samples, int64_t count) {
    assert(outputFd_ >= 0 && firstSample >= sent_ && firstSample + count <= sampleCount_);
    const auto samplesPerBuffer = static_cast<int64_t>(buffer_.size() / encodedSampleBytes);
    const bool inTurn = firstSample == sent_;
    if (!inTurn && spoolFd_ < 0) {
        spoolFd_ = unnamedFile(spoolDirectory_);
        if (spoolFd_ < 0) {
            const int error = errno;
            return failure("cannot create a temporary file in " + spoolDirectory_ + " for the output", error);
        }
    }
    for (int64_t done = 0; done < count; done += samplesPerBuffer) {
        const int64_t stretch = std::min(samplesPerBuffer, count - done);
        encodeSamples(samples + done, stretch, sampleScale_, buffer_.data());
        const auto bytes = static_cast<size_t>(stretch * encodedSampleBytes);
        if (inTurn) {
            if (!writeAll(outputFd_, buffer_.data(), bytes)) {
                const int error = errno;
                return failure("cannot write " + outputName_, error);
            }
        } else if (!writeAllAt(spoolFd_, buffer_.data(), bytes, (firstSample + done) * encodedSampleBytes)) {
            const int error = errno;
            return failure("cannot write a temporary file in " + spoolDirectory_ + " for the output", error);
        }
    }
    if (!inTurn) {
        // Joined with the stretch that ends where this one starts, if any, so that a run of
        // early stretches goes out in one piece.
        int64_t first = firstSample;
        auto before = waiting_.lower_bound(firstSample);
        if (before != waiting_.begin() && std::prev(before)->second == firstSample) {
            --before;
            first = before->first;
            waiting_.erase(before);
        }
        waiting_[first] = firstSample + count;
        return {};
    }
    sent_ = firstSample + count;
    return sendWaiting();
}

// Sends the waiting stretches whose turn has come, and gives their room in the spool back.
std::string WavStreamWriter::sendWaiting() {
    for (auto next = waiting_.find(sent_); next != waiting_.end(); next = waiting_.find(sent_)) {
        const int64_t end = next->second;
        const auto samplesPerBuffer = static_cast<int64_t>(buffer_.size() / encodedSampleBytes);
        for (int64_t first = sent_; first < end; first += samplesPerBuffer) {
            const auto bytes = static_cast<size_t>(std::min(samplesPerBuffer, end - first) * encodedSampleBytes);
            if (!readAllAt(spoolFd_, buffer_.data(), bytes, first * encodedSampleBytes)) {
                const int error = errno;
                return failure("cannot read a temporary file in " + spoolDirectory_ + " for the output", error);
            }
            if (!writeAll(outputFd_, buffer_.data(), bytes)) {
                const int error = errno;
                return failure("cannot write " + outputName_, error);
            }
        }
#if defined(__linux__)
        // Only a saving of disk space: where holes cannot be punched the spool keeps its size.
        ::fallocate(spoolFd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, sent_ * encodedSampleBytes,
                    (end - sent_) * encodedSampleBytes);
#endif
        waiting_.erase(next);
        sent_ = end;
    }
    return {};
}

std::string WavStreamWriter::finish(int64_t sampleCount) {
    assert(outputFd_ >= 0 && sampleCount == sampleCount_ && sent_ == sampleCount && waiting_.empty());
    (void)sampleCount;
    return {};
}

} // namespace hushband
