/*
 * Maps a message, empty for success, to a Failure value.
 */
#include "failure/failure.h"

namespace hushband {

Failure failureIf(FailureKind kind, std::string message) {
    return message.empty() ? Failure() : Failure(kind, std::move(message));
}

} // namespace hushband
