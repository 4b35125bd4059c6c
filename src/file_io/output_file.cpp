#include "file_io/output_file.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_io/descriptor_io.h"
#include "file_io/paths.h"
#include "file_io/temporary_names.h"

namespace hushband {

namespace {

constexpr int nameAttempts = 100; // of random names, before giving up on a crowded directory
constexpr int maxLinkHops = 40;   // as the kernel follows at most, before ELOOP
constexpr size_t suffixBytes = 7; // "." and six random characters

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

std::string reason(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// The output failure whose line is `what` and the system's reason for `error`.
Failure outputFailure(const std::string& what, int error) { return {FailureKind::output, reason(what, error)}; }

// A temporary name for the directory entry `leaf`: "leaf.XXXXXX", the leaf cut short (at a
// character boundary of UTF-8) where the whole would not fit in a directory entry.
std::string temporaryName(const std::string& leaf) {
    size_t keep = leaf.size();
    if (keep + suffixBytes > NAME_MAX) {
        keep = NAME_MAX - suffixBytes;
        while (keep > 0 && (static_cast<unsigned char>(leaf[keep]) & 0xC0u) == 0x80u) {
            --keep;
        }
    }
    return leaf.substr(0, keep) + "." + randomSuffix();
}

bool namedTemporariesForced() {
    const char* forced = std::getenv(namedTemporariesVariable);
    return forced != nullptr && std::strcmp(forced, "1") == 0;
}

} // namespace

std::string followLinks(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return current; // a name that does not exist yet is created where the link leads
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
            if (length >= 0) {
                errno = ENAMETOOLONG;
            }
            return {};
        }
        target.resize(static_cast<size_t>(length));
        current = target[0] == '/' ? target : splitPath(current).folder + target;
    }
    errno = ELOOP;
    return {};
}

std::string scratchDirectoryFor(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        return temporaryDirectory();
    }
    const std::string target = followLinks(path);
    return folderOf(target.empty() ? path : target);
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
    if (record_ == nullptr) {
        return;
    }
    NamingSection section;
    ::unlinkat(directoryFd_, temporaryLeaf_.c_str(), 0);
    forgetTemporaryName(record_);
    record_ = nullptr;
}

// The reason for a failed operation on the temporary file, which is named as the user knows
// it: by its path while it has a name, else by the target's.
std::string OutputFile::ioError(const std::string& what, int error) const {
    const std::string name = record_ != nullptr ? directoryPrefix_ + temporaryLeaf_ : path_;
    return reason(what + " " + name, error);
}

Failure OutputFile::open(const std::string& path) {
    assert(directoryFd_ < 0 && !path.empty());
    path_ = path;
    // A symbolic link stays: the file it leads to is the one replaced.
    const std::string target = followLinks(path);
    if (target.empty()) {
        const int error = errno;
        return outputFailure("cannot write " + path, error);
    }
    // A link that stat follows to a file but that names no path to it (a descriptor's entry
    // under /proc of a file that was removed) leaves no name to put the output in.
    struct stat followed {};
    struct stat named {};
    if (target != path && ::stat(path.c_str(), &followed) == 0 &&
        (::stat(target.c_str(), &named) != 0 || named.st_dev != followed.st_dev || named.st_ino != followed.st_ino)) {
        return {FailureKind::output,
                "cannot write " + path + ": it leads to a file that has no name to replace (name the file itself)"};
    }
    PathParts parts = splitPath(target);
    directoryPrefix_ = std::move(parts.folder);
    leaf_ = std::move(parts.name);

    directoryFd_ = ::open(folderOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd_ < 0) {
        const int error = errno;
        return outputFailure("cannot create " + path, error);
    }
    // A directory at the target, or a name too long for a directory entry, would refuse the
    // rename only once the work is done.
    struct stat existing {};
    if (leaf_.empty() || (::fstatat(directoryFd_, leaf_.c_str(), &existing, 0) == 0 && S_ISDIR(existing.st_mode))) {
        return outputFailure("cannot write " + path, EISDIR);
    }
    if (leaf_.size() > NAME_MAX) {
        return outputFailure("cannot write " + path, ENAMETOOLONG);
    }
    if (kind_ == TemporaryKind::unnamedWhereSupported && namedTemporariesForced()) {
        kind_ = TemporaryKind::named;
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

Failure OutputFile::createNamed() {
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        std::string name = temporaryName(leaf_);
        NamingSection section;
        const int fd = ::openat(directoryFd_, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            const int error = errno;
            return outputFailure("cannot create " + path_, error);
        }
        TemporaryRecord* record = recordTemporaryName(directoryFd_, name.c_str());
        if (record == nullptr) {
            ::unlinkat(directoryFd_, name.c_str(), 0);
            ::close(fd);
            return outputFailure("cannot create " + path_, ENOMEM);
        }
        fd_ = fd;
        record_ = record;
        temporaryLeaf_.swap(name);
        return {};
    }
    return outputFailure("cannot create " + path_, EEXIST);
}

// Gives the unnamed file a temporary name, to be renamed over the target: linkat cannot
// replace an existing name.
Failure OutputFile::linkUnnamed() {
    char procPath[32];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd_);
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        std::string name = temporaryName(leaf_);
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
            return outputFailure("cannot name the temporary file of " + path_, error);
        }
        TemporaryRecord* record = recordTemporaryName(directoryFd_, name.c_str());
        if (record == nullptr) {
            ::unlinkat(directoryFd_, name.c_str(), 0);
            return outputFailure("cannot name the temporary file of " + path_, ENOMEM);
        }
        record_ = record;
        temporaryLeaf_.swap(name);
        return {};
    }
    return outputFailure("cannot name the temporary file of " + path_, EEXIST);
}

// A file that is replaced keeps its permissions, and its owner and group where the process may
// set them (root; or a group the user belongs to). Best effort: the output is written either way.
void OutputFile::keepTargetAttributes() {
    struct stat target {};
    if (::fstatat(directoryFd_, leaf_.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(target.st_mode)) {
        return;
    }
    struct stat own {};
    if (::fstat(fd_, &own) == 0 && (own.st_uid != target.st_uid || own.st_gid != target.st_gid)) {
        if (::fchown(fd_, target.st_uid, target.st_gid) != 0) {
            (void)::fchown(fd_, static_cast<uid_t>(-1), target.st_gid);
        }
    }
    // After the owner: a change of owner clears the set-user-ID and set-group-ID bits.
    (void)::fchmod(fd_, target.st_mode & 07777);
}

Failure OutputFile::commit() {
    assert(fd_ >= 0);
    keepTargetAttributes();
    if (!sync(fd_)) {
        {
            const int error = errno;
            return {FailureKind::output, ioError("cannot write", error)};
        }
    }
    if (record_ == nullptr) {
        Failure named = linkUnnamed();
        if (named.failed()) {
            return named;
        }
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
        {
            const int error = errno;
            return {FailureKind::output, ioError("cannot write", error)};
        }
    }
    {
        NamingSection section;
        if (::renameat(directoryFd_, temporaryLeaf_.c_str(), directoryFd_, leaf_.c_str()) != 0) {
            const int error = errno;
            return {FailureKind::output, ioError("cannot replace " + path_ + " with", error)};
        }
        forgetTemporaryName(record_);
        record_ = nullptr;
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
