// The last word on a run that an exception ended.
#pragma once

#include <cstdio>
#include <exception>

namespace hushband {

// Prints the one line that names the program and the reason: "out of memory" for
// std::bad_alloc, "cannot start a thread: <what>" for the error a thread that cannot start
// gives (std::system_error with EAGAIN, or the pipeline library's own report of it), what()
// of any other exception. Allocates nothing, so it works when memory has run out.
void reportFailure(std::FILE* stream, const char* programName, const std::exception_ptr& failure);

// One thread has the last word on a failed run: the first to ask gets true; any other must
// then leave the ending to it (awaitTheEnd), so that no second line follows the first.
bool takeLastWord();
[[noreturn]] void awaitTheEnd();

// Ends the process after an exception ended the run: the line of reportFailure on standard
// error, the temporary output name removed, standard output flushed, status 1. Only one
// thread reports; another that fails at the same moment waits for the end.
[[noreturn]] void endRunWithFailure(const char* programName, const std::exception_ptr& failure);

// Installs a terminate handler for an exception that escapes a thread of its own, where no
// handler in main can catch it (a pipeline worker that cannot start another thread, say):
// it ends the run as endRunWithFailure does. A terminate without an exception (a broken
// invariant) still aborts. Installs the record of temporary names it removes (app/temporary_records.h).
void reportEscapedExceptions(const char* programName);

} // namespace hushband
