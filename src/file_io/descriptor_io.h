// Whole reads and writes on a descriptor: the system calls may take or give fewer bytes than
// asked (a pipe, a signal); these go on until all are through or an error stops them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hushband {

// Reads all `count` bytes at `offset`; false with errno set (0 at the end of the file) when it
// could not.
bool readAllAt(int fd, uint8_t* bytes, int64_t count, int64_t offset);

// Writes all `count` bytes at `offset`; false with errno set when it could not.
bool writeAllAt(int fd, const void* bytes, size_t count, int64_t offset);

// Writes all `count` bytes in order to a descriptor that may take them a piece at a time (a
// pipe); false with errno set when it could not. Safe in a signal handler.
bool writeAll(int fd, const void* bytes, size_t count);

// Up to `count` bytes at `offset`; how many arrived (fewer at the end of the file or at an error).
int64_t readUpTo(int fd, int64_t offset, uint8_t* bytes, int64_t count);

} // namespace hushband
