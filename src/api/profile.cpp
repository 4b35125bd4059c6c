// The C interface's noise profiles: learnt from a buffer or a file as a run learns its noise,
// saved and loaded as the program's profile files.
#include "api/profile.h"

#include <new>
#include <string>
#include <utility>

#include "api/boundary.h"
#include "run/denoise.h"
#include "engine/noise_file.h"

namespace {

using namespace hushband::boundary;
using hushband::RunOutcome;
using hushband::SavedNoise;
using hushband::Tuning;

// The settings of a learning call, or why they are refused: they must ask for the noise to be
// learnt, and a learning call reports no progress.
Refusal learningTuning(const hushband_settings* settings, Tuning& tuning) {
    // Any refusal from reading the settings is passed back unchanged, before the learning checks
    // below.
    Refusal refused = tuningOf(settings, tuning);
    if (refused.status != HUSHBAND_OK) {
        return refused;
    }
    // A null tuning.noise means the settings name nothing to learn from. The message depends on
    // whether they name a profile to apply or nothing at all.
    if (!tuning.noise) {
        return argumentError(tuning.profile != nullptr
                                 ? "settings.noise_mode is HUSHBAND_NOISE_PROFILE: a profile is learnt with "
                                   "HUSHBAND_NOISE_AUTO or HUSHBAND_NOISE_STRETCH"
                                 : "settings say nothing to learn the noise from: set settings.noise_mode to "
                                   "HUSHBAND_NOISE_AUTO or HUSHBAND_NOISE_STRETCH");
    }
    // The tuning is cleared of any progress callback, so a learning call never reports progress
    // even when the settings give one.
    tuning.progress = nullptr;
    return {};
}

// Hands the learnt noise out as a new profile when the run succeeded.
int handOut(hushband_profile** profile, SavedNoise&& learnt, const RunOutcome& outcome, const Tuning& tuning,
            hushband_result* result) {
    // A profile is allocated only when the run succeeded. On any failure *profile keeps the null
    // the public entry points stored, and finish still reports the outcome.
    if (outcome.failure == hushband::FailureKind::none) {
        *profile = new hushband_profile{std::move(learnt)};
    }
    return finish(result, outcome, tuning);
}

} // namespace

extern "C" {

// The steps run in this order: check the out-parameter, clear it so every later refusal leaves it
// null, check the buffer, check the tuning, then run the work.
int hushband_profile_learn(hushband_profile** profile, const hushband_settings* settings, int format,
                           const void* input, int64_t frames, int32_t channels, int32_t sample_rate,
                           hushband_result* result) {
    try {
        if (profile == nullptr) {
            return finish(result, HUSHBAND_ERROR_ARGUMENT, "profile is NULL");
        }
        *profile = nullptr;
        hushband::SampleType type;
        size_t sampleBytes = 0;
        // The buffer's format, pointer, frame count, channel count and rate are checked here. The
        // sample type the run needs comes from the same call.
        const Refusal bad =
            bufferRefusal(format, input, nullptr, false, frames, channels, sample_rate, type, sampleBytes);
        if (bad.status != HUSHBAND_OK) {
            return finish(result, bad.status, bad.reason.c_str());
        }
        Tuning tuning;
        const Refusal refused = learningTuning(settings, tuning);
        if (refused.status != HUSHBAND_OK) {
            return finish(result, refused.status, refused.reason.c_str());
        }
        SavedNoise learnt;
        // learnOnly points at the local learnt, and no output buffer is given. The noise the run
        // learns is then moved into a new profile by handOut.
        tuning.learnOnly = &learnt;
        const RunOutcome outcome =
            hushband::denoiseInterleaved(type, input, nullptr, frames, channels, sample_rate, tuning);
        return handOut(profile, std::move(learnt), outcome, tuning, result);
    } catch (...) {
        return finishWithException(result);
    }
}

int hushband_profile_learn_file(hushband_profile** profile, const char* input_path, const hushband_settings* settings,
                                hushband_result* result) {
    try {
        if (profile == nullptr) {
            return finish(result, HUSHBAND_ERROR_ARGUMENT, "profile is NULL");
        }
        *profile = nullptr;
        // A null path and an empty path are both refused, each with its own message.
        if (input_path == nullptr || input_path[0] == '\0') {
            return finish(result, HUSHBAND_ERROR_ARGUMENT,
                          input_path == nullptr ? "input_path is NULL" : "input_path is empty");
        }
        Tuning tuning;
        const Refusal refused = learningTuning(settings, tuning);
        if (refused.status != HUSHBAND_OK) {
            return finish(result, refused.status, refused.reason.c_str());
        }
        SavedNoise learnt;
        tuning.learnOnly = &learnt;
        // The output path is empty; the learnt noise comes back through tuning.learnOnly.
        const RunOutcome outcome = hushband::denoiseFile(input_path, std::string(), tuning);
        return handOut(profile, std::move(learnt), outcome, tuning, result);
    } catch (...) {
        return finishWithException(result);
    }
}

int hushband_profile_save(const hushband_profile* profile, const char* path, hushband_result* result) {
    try {
        if (profile == nullptr) {
            return finish(result, HUSHBAND_ERROR_ARGUMENT, "profile is NULL");
        }
        if (path == nullptr || path[0] == '\0') {
            return finish(result, HUSHBAND_ERROR_ARGUMENT, path == nullptr ? "path is NULL" : "path is empty");
        }
        // Opening, writing and committing run in that order, each only if the step before it
        // succeeded. The status and message come from the first failure, or from the untouched
        // failure value when every step passed.
        hushband::NoiseFileWriter writer;
        hushband::Failure failure = writer.open(path);
        if (!failure.failed()) {
            failure = writer.write(profile->noise);
        }
        if (!failure.failed()) {
            failure = writer.commit();
        }
        return finish(result, statusOf(failure.kind), failure.message.c_str());
    } catch (...) {
        return finishWithException(result);
    }
}

int hushband_profile_load(hushband_profile** profile, const char* path, hushband_result* result) {
    try {
        if (profile == nullptr) {
            return finish(result, HUSHBAND_ERROR_ARGUMENT, "profile is NULL");
        }
        *profile = nullptr;
        if (path == nullptr || path[0] == '\0') {
            return finish(result, HUSHBAND_ERROR_ARGUMENT, path == nullptr ? "path is NULL" : "path is empty");
        }
        // A decode error is reported as an input error with the path in front, as in "noise.prof:
        // <error>".
        hushband::DecodedNoise decoded = hushband::readNoiseFile(path);
        if (!decoded.error.empty()) {
            const std::string reason = std::string(path) + ": " + decoded.error;
            return finish(result, HUSHBAND_ERROR_INPUT, reason.c_str());
        }
        *profile = new hushband_profile{std::move(decoded.noise)};
        return finish(result, HUSHBAND_OK, "");
    } catch (...) {
        return finishWithException(result);
    }
}

// A null profile gives 0 instead of failing.
int32_t hushband_profile_sample_rate(const hushband_profile* profile) {
    return profile == nullptr ? 0 : profile->noise.sampleRate;
}

int32_t hushband_profile_channels(const hushband_profile* profile) {
    if (profile == nullptr) {
        return 0;
    }
    // A Wiener profile keeps its channels' noise apart from the subtraction's estimates.
    const hushband::SavedNoise& noise = profile->noise;
    // A Wiener profile's channel count is the size of wienerChannels. Any other method's count is
    // the size of channels.
    return static_cast<int32_t>(noise.method == hushband::Method::wiener ? noise.wienerChannels.size()
                                                                         : noise.channels.size());
}

// Deleting null does nothing, so a profile left null by a failed learn or load can be passed here.
void hushband_profile_free(hushband_profile* profile) {
    delete profile;
}

} // extern "C"
