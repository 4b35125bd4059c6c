/*
 * Ends a run that an exception stopped. reportFailure rethrows the captured exception so that each
 * catch clause can pick the line for its type. endRunWithFailure lets only the first failing
 * thread finish the run: it erases the progress line, prints the reason, removes temporary names,
 * flushes standard output and exits with status 1. reportEscapedExceptions records the program's
 * name and installs onTerminate, so an exception that escapes a thread ends the run the same way.
 */
#include "app/failure.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <system_error>

#include <unistd.h>

#include "app/progress.h"
#include "engine/thread_failure.h"
#include "app/temporary_records.h"

namespace hushband {

void reportFailure(std::FILE* stream, const char* programName, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        std::fprintf(stream, "%s: out of memory\n", programName);
    } catch (const std::system_error& error) {
        // pthread_create's EAGAIN: the limit of threads or the memory for a stack is reached.
        if (error.code() == std::errc::resource_unavailable_try_again) {
            std::fprintf(stream, "%s: cannot start a thread: %s\n", programName, error.what());
        } else {
            std::fprintf(stream, "%s: %s\n", programName, error.what());
        }
    } catch (const std::exception& error) {
        // The library's own report of a thread that cannot start is recognised from what(); a null
        // reason means the exception is an ordinary one.
        if (const char* reason = threadStartFailureReason(error.what())) {
            std::fprintf(stream, "%s: cannot start a thread: %s\n", programName, reason);
        } else {
            std::fprintf(stream, "%s: %s\n", programName, error.what());
        }
    } catch (...) {
        std::fprintf(stream, "%s: unexpected failure\n", programName);
    }
}

namespace {

const char* terminatingProgram = "";
std::atomic<bool> ending{false};

[[noreturn]] void onTerminate() {
    // This is empty when terminate was called with no exception in flight, so that case aborts.
    const std::exception_ptr failure = std::current_exception();
    if (!failure) {
        std::abort();
    }
    endRunWithFailure(terminatingProgram, failure);
}

} // namespace

bool takeLastWord() {
    // exchange returns the old value, so only the first caller sees false and gets true.
    return !ending.exchange(true);
}

void awaitTheEnd() {
    for (;;) {
        ::pause();
    }
}

void endRunWithFailure(const char* programName, const std::exception_ptr& failure) {
    // A second failing thread parks here for good while the first prints its line and exits.
    if (!takeLastWord()) {
        awaitTheEnd();
    }
    eraseProgressLineNow();
    reportFailure(stderr, programName, failure);
    removeTemporaryNames();
    std::fflush(stdout);
    // Other threads may still be running: no static destructors under their feet.
    std::_Exit(1);
}

void reportEscapedExceptions(const char* programName) {
    recordTemporaryNames(); // for the removal on the way out
    terminatingProgram = programName;
    std::set_terminate(onTerminate);
}

} // namespace hushband
