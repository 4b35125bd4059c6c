// How the pipeline library reports a thread that the system refused to start.
#pragma once

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "failure/failure.h"

namespace hushband {

// The pipeline library reports a thread it could not start (no memory left for its stack, or
// the limit of threads reached) as a std::runtime_error whose text begins with the name of the
// call that failed. Returns the reason after that name ("Resource temporarily unavailable"),
// or nullptr for any other text. Allocates nothing, so it serves where memory has run out.
inline const char* threadStartFailureReason(const char* what) {
    constexpr char prefix[] = "pthread_create has failed: ";
    return std::strncmp(what, prefix, sizeof prefix - 1) == 0 ? what + sizeof prefix - 1 : nullptr;
}

// Within a catch block: the failure the exception being handled stands for. No memory left and a
// thread the system refused have kinds of their own; anything else is internal.
inline Failure caughtFailure() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return {FailureKind::memory, "out of memory"};
    } catch (const std::exception& e) {
        const char* reason = threadStartFailureReason(e.what());
        return reason != nullptr ? Failure(FailureKind::thread, std::string("cannot start a thread: ") + reason)
                                 : Failure(FailureKind::internal, e.what());
    } catch (...) {
        return {FailureKind::internal, "unexpected failure"};
    }
}

} // namespace hushband
