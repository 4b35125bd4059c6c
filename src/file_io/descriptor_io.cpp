/*
 * Loops pread, pwrite and write until every byte is through, repeating interrupted calls; the
 * all-or-nothing forms fail with errno set, while readUpTo stops quietly and returns the count it
 * got.
 */
#include "file_io/descriptor_io.h"

#include <cerrno>

#include <unistd.h>

namespace hushband {

bool readAllAt(int fd, uint8_t* bytes, int64_t count, int64_t offset) {
    while (count > 0) {
        const ssize_t got = ::pread(fd, bytes, static_cast<size_t>(count), offset);
        // An interrupted call moved no bytes, so the same request is simply repeated.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // Zero means the file ended early; errno is cleared so a caller tells this from a read
            // error, which keeps its errno.
            if (got == 0) {
                errno = 0;
            }
            return false;
        }
        // Buffer, remaining count and offset advance together: 4096 asked, 1000 got leaves 3096 at
        // offset plus 1000.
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
        if (written == 0) { // a descriptor that takes nothing would be asked forever
            errno = EIO;
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

int64_t readUpTo(int fd, int64_t offset, uint8_t* bytes, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, bytes + done, static_cast<size_t>(count - done), offset + done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of file and an error both stop the loop; the bytes already read are still counted.
        if (got <= 0) {
            break;
        }
        done += got;
    }
    return done;
}

} // namespace hushband
