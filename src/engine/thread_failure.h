// How the pipeline library reports a thread that the system refused to start.
#pragma once

#include <cstring>

namespace hushband {

// The pipeline library reports a thread it could not start (no memory left for its stack, or
// the limit of threads reached) as a std::runtime_error whose text begins with the name of the
// call that failed. Returns the reason after that name ("Resource temporarily unavailable"),
// or nullptr for any other text. Allocates nothing, so it serves where memory has run out.
inline const char* threadStartFailureReason(const char* what) {
    constexpr char prefix[] = "pthread_create has failed: ";
    return std::strncmp(what, prefix, sizeof prefix - 1) == 0 ? what + sizeof prefix - 1 : nullptr;
}

} // namespace hushband
