#include "audio_file/output_file.h"

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wav/temporary_names.h"

namespace hushband {

namespace {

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

// fsync, where the file system has it to offer.
bool sync(int fd) {
    return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

std::string failure(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

} // namespace

bool readAllAt(int fd, uint8_t* bytes, int64_t count, int64_t offset) {
    while (count > 0) {
        const ssize_t got = ::pread(fd, bytes, static_cast<size_t>(count), offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            if (got == 0) {
                errno = 0;
            }
            return false;
        }
        bytes += got;
        count -= got;
        offset += got;
    }
    return true;
}

bool writeAllAt(int fd, const void* data, size_t count, int64_t offset) {
    const auto* bytes = static_cast<const uint8_t*>(data);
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

bool writeAll(int fd, const void* data, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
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

OutputFile::OutputFile(TemporaryKind kind) : kind_(kind) {}

OutputFile::~OutputFile() {
    removeTemporaryName();
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (directoryFd_ >= 0) {
        ::close(directoryFd_);
    }
}

void OutputFile::removeTemporaryName() {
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
std::string OutputFile::ioError(const std::string& what, int error) const {
    const std::string name =
        slot_ >= 0 ? path_.substr(0, path_.size() - leaf_.size()) + temporaryLeaf_ : path_;
    return failure(what + " " + name, error);
}

std::string OutputFile::open(const std::string& path) {
    assert(directoryFd_ < 0 && !path.empty());
    path_ = path;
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

std::string OutputFile::createNamed() {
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

// Gives the unnamed file a temporary name, to be renamed over the target: linkat cannot
// replace an existing name.
std::string OutputFile::linkUnnamed() {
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

std::string OutputFile::commit() {
    assert(fd_ >= 0);
    if (!sync(fd_)) {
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

} // namespace hushband
