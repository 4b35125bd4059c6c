// The last word on a run that an exception ended.
#pragma once

#include <cstdio>
#include <exception>

namespace hushband {

// Prints the one line that names the program and the reason: "out of memory" for
// std::bad_alloc, "cannot start a thread: <what>" for the error a thread that cannot start
// gives (std::system_error with EAGAIN), what() of any other exception. Allocates nothing,
// so it works when memory has run out.
void reportFailure(std::FILE* stream, const char* programName, const std::exception_ptr& failure);

} // namespace hushband
