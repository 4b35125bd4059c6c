// Why a step did not succeed, as a value every room returns: a kind that callers tell apart (a C
// status, a program's exit status) and the one line the user reads. Each kind is named for where
// the fault lies, not for the step that saw it.
#pragma once

#include <string>
#include <utility>

namespace hushband {

enum class FailureKind {
    none,      // success
    setting,   // a setting that does not fit the recording (a noise stretch past its end, say)
    input,     // the input could not be read
    output,    // the output or a temporary file could not be written
    memory,    // no memory left
    thread,    // a thread could not be started
    internal,  // anything else that went wrong inside
    cancelled, // the caller asked the run to stop
};

struct Failure {
    FailureKind kind = FailureKind::none;
    std::string message; // one line; empty when kind is none

    Failure() = default;
    Failure(FailureKind failureKind, std::string text) : kind(failureKind), message(std::move(text)) {}

    bool failed() const { return kind != FailureKind::none; }
};

// The failure of `kind` with `message`, or none when the message is empty (the form of a call
// that returns an empty text for success).
Failure failureIf(FailureKind kind, std::string message);

} // namespace hushband
