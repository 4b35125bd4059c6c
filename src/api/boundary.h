// What every call of the C interface shares: the settings record read as a Tuning, the checks of
// a buffer's arguments, and the status and message of every outcome. Nothing thrown gets past a
// call that ends in finishWithException.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "failure/failure.h"
#include "run/denoise.h"
#include "hushband/hushband.h"

namespace hushband::boundary {

// A status with its message.
struct Refusal {
    int status = HUSHBAND_OK;
    std::string reason;
};

Refusal argumentError(std::string reason);

// The caller's settings (NULL: the defaults) as a Tuning, or why they are refused.
Refusal tuningOf(const hushband_settings* given, Tuning& tuning);

// Why a buffer call's arguments are refused, else OK with the buffer's sample type and the
// bytes of one sample. `output` may be null when the call has no output.
Refusal bufferRefusal(int format, const void* input, const void* output, bool hasOutput, int64_t frames,
                      int32_t channels, int32_t sampleRate, SampleType& type, size_t& sampleBytes);

// A message that names the noise as the program's option does, named as the settings were
// given instead (the fields of a stretch given by numbers).
std::string namedForCaller(const std::string& message, const Tuning& tuning);

// The status of a failure of `kind` (HUSHBAND_OK for none).
int statusOf(FailureKind kind);

int finish(hushband_result* result, int status, const char* message, bool noiseFound = false);
int finish(hushband_result* result, const RunOutcome& outcome, const Tuning& tuning);
// The status and message of the exception being handled.
int finishWithException(hushband_result* result);

} // namespace hushband::boundary
