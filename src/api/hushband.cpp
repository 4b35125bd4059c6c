// The C interface: checks the arguments, turns the settings record into a Tuning, runs, and turns
// every outcome into a status and a message. Nothing thrown gets past these functions.
#include "hushband/hushband.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "api/boundary.h"
#include "run/denoise.h"
#include "api/profile.h"
#include "run/stream.h"
#include "audio_file/audio_file.h"
#include "audio_file/message_text.h"
#include "engine/learnt_noise.h"
#include "engine/pipeline.h"
#include "engine/thread_failure.h"
#include "file_io/paths.h"
#include "wav/format.h"

// The build stops unless the version number packs its parts as two decimal digits each for minor
// and patch: version 1.2.3 must be 10203 (1 * 10000 + 2 * 100 + 3).
static_assert(HUSHBAND_VERSION_NUMBER ==
                  HUSHBAND_VERSION_MAJOR * 10000 + HUSHBAND_VERSION_MINOR * 100 + HUSHBAND_VERSION_PATCH,
              "the version number agrees with its parts");

namespace hushband::boundary {

using hushband::copyOneLine;
using hushband::FailureKind;
using hushband::RunOutcome;
using hushband::Tuning;

namespace {

// Both bufferRefusal and hushband_stream_open check against this one value, so a buffer call and a
// stream accept the same range of channel counts.
constexpr int32_t maxChannels = 65535; // as many as a WAV file can declare

// Copies `text` into the result's message as one line (a control character in a path as its
// escape), cut at a character boundary when it does not fit.
void setMessage(hushband_result* result, const char* text) {
    // Every entry point may be given a NULL result; the returned status then carries the outcome
    // on its own.
    if (result == nullptr) {
        return;
    }
    // copyOneLine gets the message array's full size, so how much text is kept depends on
    // HUSHBAND_MESSAGE_SIZE.
    copyOneLine(text, result->message, sizeof result->message);
}

} // namespace

// Writes the status, the noise flag as 0 or 1, and the message into the result when there is one,
// and returns the same status so that each entry point can end in a single `return finish(...)`.
int finish(hushband_result* result, int status, const char* message, bool noiseFound) {
    if (result != nullptr) {
        result->status = status;
        result->noise_found = noiseFound ? 1 : 0;
        setMessage(result, message);
    }
    return status;
}

// No FailureKind maps to HUSHBAND_ERROR_UNSUPPORTED; in this file only hushband_denoise_file's
// refusal of an output name gives that status.
int statusOf(FailureKind kind) {
    switch (kind) {
    case FailureKind::none:
        return HUSHBAND_OK;
    case FailureKind::setting:
        return HUSHBAND_ERROR_ARGUMENT;
    case FailureKind::input:
        return HUSHBAND_ERROR_INPUT;
    case FailureKind::output:
        return HUSHBAND_ERROR_OUTPUT;
    case FailureKind::memory:
        return HUSHBAND_ERROR_MEMORY;
    case FailureKind::thread:
        return HUSHBAND_ERROR_THREAD;
    case FailureKind::internal:
        return HUSHBAND_ERROR_INTERNAL;
    case FailureKind::cancelled:
        return HUSHBAND_CANCELLED;
    }
    // Reached only when `kind` holds a value that none of the cases name.
    return HUSHBAND_ERROR_INTERNAL;
}

// The temporary string from namedForCaller lives until the end of this full expression, so its
// c_str() stays valid while finish copies it into the result.
int finish(hushband_result* result, const RunOutcome& outcome, const Tuning& tuning) {
    return finish(result, statusOf(outcome.failure), namedForCaller(outcome.error, tuning).c_str(),
                  outcome.anyNoise);
}

// The status and message of an exception that reached the boundary. Allocates nothing, so it
// serves when memory has run out.
int finishWithException(hushband_result* result) {
    // Rethrows the exception being handled so the handlers below can sort it; it must only be
    // called from inside a catch block, since a bare throw with no active exception calls
    // std::terminate.
    try {
        throw;
    } catch (const std::bad_alloc&) {
        // Caught first and answered with a fixed literal, so no memory is needed to report that
        // memory ran out.
        return finish(result, HUSHBAND_ERROR_MEMORY, "out of memory");
    } catch (const std::system_error& error) {
        // std::system_error derives from std::exception, so it must be caught before the general
        // handler below; resource_unavailable_try_again is the error std::thread reports when it
        // cannot create a thread.
        if (error.code() == std::errc::resource_unavailable_try_again) {
            char line[2 * HUSHBAND_MESSAGE_SIZE]; // longer than a message: setMessage cuts it
            std::snprintf(line, sizeof line, "cannot start a thread: %s", error.what());
            return finish(result, HUSHBAND_ERROR_THREAD, line);
        }
        return finish(result, HUSHBAND_ERROR_INTERNAL, error.what());
    } catch (const std::exception& error) {
        // A non-null reason from threadStartFailureReason marks the message as a failed thread
        // start; any other message is reported as internal.
        if (const char* reason = hushband::threadStartFailureReason(error.what())) {
            char line[2 * HUSHBAND_MESSAGE_SIZE]; // longer than a message: setMessage cuts it
            std::snprintf(line, sizeof line, "cannot start a thread: %s", reason);
            return finish(result, HUSHBAND_ERROR_THREAD, line);
        }
        return finish(result, HUSHBAND_ERROR_INTERNAL, error.what());
    } catch (...) {
        // Anything thrown that is not a std::exception has no text to pass on, so it gets a fixed
        // message.
        return finish(result, HUSHBAND_ERROR_INTERNAL, "unexpected failure");
    }
}

namespace {

// The record a 1.0 program fills: its size tells such a record from a later one.
struct SettingsOfFirstRelease {
    // Comes first, as in hushband_settings; hushband_settings_init writes sizeof this struct here
    // for first-release callers.
    uint32_t size;
    double edges_hz[3];
    double thresholds[4];
    double caps[4];
    const char* noise;
    int32_t threads;
};
// threads is this record's last field, so a matching offset shows that a first-release record lays
// out its fields like the current one up to and including threads.
static_assert(offsetof(SettingsOfFirstRelease, threads) == offsetof(hushband_settings, threads),
              "later fields come after the first release's");

// Where the fields added together in a version end: the library reads them only when the
// caller's record holds all of them, as padding at the end of an older record may lie where a
// newer field starts.
constexpr size_t endOfSecondRelease = offsetof(hushband_settings, method) + sizeof(int32_t);

// Copies the fields of the caller's record that lie wholly within its `size` into `settings`. A
// caller built against an older header sends a shorter record: the fields it does not know keep
// their defaults, and nothing past its end is read. One built against a newer header sends a
// longer one: the fields this library does not know are left alone.
void copyKnownFields(const hushband_settings& given, hushband_settings& settings) {
    // Taken from the caller's record; it can be smaller or larger than sizeof(hushband_settings).
    const size_t size = given.size;
    // A field is copied whole or not at all: with a size of 40, an 8-byte field at offset 36 would
    // need 44 bytes and keeps its default rather than being copied in part.
    const auto copy = [&](size_t offset, size_t bytes) {
        if (offset + bytes <= size) {
            std::memcpy(reinterpret_cast<unsigned char*>(&settings) + offset,
                        reinterpret_cast<const unsigned char*>(&given) + offset, bytes);
        }
    };
    // Each first-release field is checked on its own against `size`.
    copy(offsetof(hushband_settings, edges_hz), sizeof settings.edges_hz);
    copy(offsetof(hushband_settings, thresholds), sizeof settings.thresholds);
    copy(offsetof(hushband_settings, caps), sizeof settings.caps);
    copy(offsetof(hushband_settings, noise), sizeof settings.noise);
    copy(offsetof(hushband_settings, threads), sizeof settings.threads);
    // Every field laid out from noise_mode through method is copied in one block, padding
    // included, and only when the record reaches the end of method.
    if (size >= endOfSecondRelease) {
        copy(offsetof(hushband_settings, noise_mode), endOfSecondRelease - offsetof(hushband_settings, noise_mode));
    }
}

// A number of seconds in the shortest digits that read back as it.
std::string secondsText(double seconds) {
    // 64 bytes is ample for the shortest form of any double; to_chars writes no terminator, so the
    // string is built from the range up to written.ptr.
    char text[64];
    // With no format given, to_chars writes the shortest digits that read back as the same double:
    // 0.1 gives "0.1" and 2.0 gives "2"; NaN and infinity come out as "nan" and "inf".
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, seconds);
    return std::string(text, written.ptr);
}

// The typed noise settings (noise_mode and the fields it names) into `tuning`.
Refusal typedNoise(const hushband_settings& settings, Tuning& tuning) {
    // HUSHBAND_NOISE_TEXT never reaches this switch, because tuningOf handles that mode itself.
    switch (settings.noise_mode) {
    // Leaves the tuning's noise fields as they already are.
    case HUSHBAND_NOISE_OWN:
        return {};
    case HUSHBAND_NOISE_AUTO:
        tuning.noise = hushband::NoiseRequest{true, 0.0, 0.0};
        tuning.noiseText = "auto";
        return {};
    case HUSHBAND_NOISE_STRETCH: {
        const double start = settings.noise_start;
        const double end = settings.noise_end;
        // isfinite turns away NaN and both infinities; a start of exactly 0 is accepted.
        if (!std::isfinite(start) || start < 0.0) {
            return {HUSHBAND_ERROR_ARGUMENT,
                    "settings.noise_start is " + secondsText(start) + ", expected seconds from 0 on"};
        }
        // An end equal to the start passes; with start 2 and end 1.5 the message reads
        // "settings.noise_end is 1.5, expected seconds from noise_start (2) on".
        if (!std::isfinite(end) || end < start) {
            return {HUSHBAND_ERROR_ARGUMENT, "settings.noise_end is " + secondsText(end) +
                                                 ", expected seconds from noise_start (" + secondsText(start) + ") on"};
        }
        tuning.noise = hushband::NoiseRequest{false, start, end};
        // For start 0.5 and end 2 this gives "0.5-2", so namedForCaller looks for "--noise 0.5-2"
        // and puts "settings.noise_start, settings.noise_end (0.5 s, 2 s)" in its place.
        tuning.noiseText = secondsText(start) + "-" + secondsText(end);
        tuning.noiseName = "settings.noise_start, settings.noise_end (" + secondsText(start) + " s, " +
                           secondsText(end) + " s)";
        return {};
    }
    case HUSHBAND_NOISE_PROFILE:
        if (settings.noise_profile == nullptr) {
            return {HUSHBAND_ERROR_ARGUMENT,
                    "settings.noise_profile is NULL, expected a profile for HUSHBAND_NOISE_PROFILE"};
        }
        // The tuning keeps the address of the profile's noise, not a copy made here, so the
        // caller's profile has to stay alive for as long as the tuning is used.
        tuning.profile = &settings.noise_profile->noise;
        tuning.profileName = "settings.noise_profile";
        return {};
    default:
        // Any mode other than the four cases above, and other than HUSHBAND_NOISE_TEXT handled by
        // tuningOf, ends here.
        return {HUSHBAND_ERROR_ARGUMENT, "settings.noise_mode is " + std::to_string(settings.noise_mode) +
                                             ", expected HUSHBAND_NOISE_TEXT (0) to HUSHBAND_NOISE_PROFILE (4)"};
    }
}

} // namespace

Refusal argumentError(std::string reason) {
    return {HUSHBAND_ERROR_ARGUMENT, std::move(reason)};
}

// Only the first occurrence of the program's option text is replaced; when noiseName is empty the
// message is returned unchanged.
std::string namedForCaller(const std::string& message, const Tuning& tuning) {
    if (tuning.noiseName.empty()) {
        return message;
    }
    const std::string programName = "--noise " + tuning.noiseText;
    std::string named = message;
    const size_t at = named.find(programName);
    if (at != std::string::npos) {
        named.replace(at, programName.size(), tuning.noiseName);
    }
    return named;
}

// The settings start as hushband_settings_init fills them, and whatever the caller's record covers
// is then laid over them, so a NULL record yields the defaults.
Refusal tuningOf(const hushband_settings* given, Tuning& tuning) {
    hushband_settings settings;
    hushband_settings_init(&settings);
    if (given != nullptr) {
        // The record has to be large enough to hold its own size field: a size of 0 is refused,
        // and the message points the caller to hushband_settings_init.
        if (given->size < sizeof given->size) {
            return argumentError("settings.size is " + std::to_string(given->size) + ", expected at least " +
                                 std::to_string(sizeof given->size) +
                                 ": fill the settings with hushband_settings_init");
        }
        copyKnownFields(*given, settings);
    }
    // Both loops take their bounds from the Tuning's arrays and read that many entries from the
    // settings' arrays.
    for (size_t i = 0; i < tuning.edgesHz.size(); ++i) {
        tuning.edgesHz[i] = settings.edges_hz[i];
    }
    for (size_t band = 0; band < tuning.coefficients.ratioThresholds.size(); ++band) {
        // Thresholds and caps are narrowed from double to float.
        tuning.coefficients.ratioThresholds[band] = static_cast<float>(settings.thresholds[band]);
        tuning.coefficients.ratioCaps[band] = static_cast<float>(settings.caps[band]);
    }
    // 0 means one thread per usable core; a negative count, or one above maxThreads, is refused.
    if (settings.threads == 0) {
        tuning.threads = hushband::usableCores();
    } else if (settings.threads >= 1 && settings.threads <= hushband::maxThreads) {
        tuning.threads = settings.threads;
    } else {
        return argumentError("settings.threads is " + std::to_string(settings.threads) +
                             ", expected 0 (every core) or 1 to " + std::to_string(hushband::maxThreads));
    }
    // HUSHBAND_METHOD_SUBTRACT leaves the tuning's method unchanged; any value other than the two
    // named ones is refused.
    if (settings.method == HUSHBAND_METHOD_WIENER) {
        tuning.method = hushband::Method::wiener;
    } else if (settings.method != HUSHBAND_METHOD_SUBTRACT) {
        return argumentError("settings.method is " + std::to_string(settings.method) +
                             ", expected HUSHBAND_METHOD_SUBTRACT (0) or HUSHBAND_METHOD_WIENER (1)");
    }
    // The lambda captures the function pointer and the user pointer by value and passes the user
    // pointer back as the first argument; it yields true exactly when the callback returns 0.
    if (settings.progress != nullptr) {
        const hushband_progress progress = settings.progress;
        void* const user = settings.progress_user;
        tuning.progress = [progress, user](int64_t done, int64_t total) { return progress(user, done, total) == 0; };
    }
    // A NULL pointer and an empty string both count as giving no noise text.
    const bool noiseText = settings.noise != nullptr && settings.noise[0] != '\0';
    // The conflict between the two ways of naming the noise is checked before typedNoise, so a
    // record that sets both is refused whatever the mode holds.
    if (settings.noise_mode != HUSHBAND_NOISE_TEXT) {
        if (noiseText) {
            return argumentError("settings.noise and settings.noise_mode both say where the noise is learnt from; "
                                 "set only one");
        }
        return typedNoise(settings, tuning);
    }
    // The noise setting reads as the program's --noise; whether a stretch fits the recording is
    // known only once its length is.
    if (noiseText) {
        tuning.noiseText = settings.noise;
        const hushband::ParsedNoiseRequest parsed = hushband::parseNoiseRequest(tuning.noiseText);
        // A parse error is passed on unchanged as an argument error.
        if (!parsed.error.empty()) {
            return argumentError(parsed.error);
        }
        tuning.noise = parsed.request;
    }
    return {};
}

namespace {

// The two ranges [a, a+bytes) and [b, b+bytes) share a byte: with a = 1000, b = 1008 and bytes =
// 16, 1000 < 1024 and 1008 < 1016, so they overlap; with b = 1016 they do not.
bool overlap(const void* a, const void* b, size_t bytes) {
    const auto first = reinterpret_cast<uintptr_t>(a);
    const auto second = reinterpret_cast<uintptr_t>(b);
    return first < second + bytes && second < first + bytes;
}

// The sample type of a buffer's format, and its sample's size; 0 bytes for a format not known.
std::pair<hushband::SampleType, size_t> sampleTypeOf(int format) {
    // Callers tell an unknown format by the size of 0; the type that comes back with it is not
    // used.
    if (format == HUSHBAND_INT16) {
        return {hushband::SampleType::int16, sizeof(int16_t)};
    }
    if (format == HUSHBAND_FLOAT32) {
        return {hushband::SampleType::float32, sizeof(float)};
    }
    return {hushband::SampleType::int16, 0};
}

} // namespace

// Checks come in a fixed order (format, frames, channels, rate, pointers, overlap), so when
// several arguments are wrong, the message names the first of them.
Refusal bufferRefusal(int format, const void* input, const void* output, bool hasOutput, int64_t frames,
                      int32_t channels, int32_t sampleRate, SampleType& type, size_t& sampleBytes) {
    if (format == HUSHBAND_INT16) {
        type = hushband::SampleType::int16;
        sampleBytes = sizeof(int16_t);
    } else if (format == HUSHBAND_FLOAT32) {
        type = hushband::SampleType::float32;
        sampleBytes = sizeof(float);
    } else {
        return argumentError("format is " + std::to_string(format) +
                             ", expected HUSHBAND_INT16 (1) or HUSHBAND_FLOAT32 (2)");
    }
    if (frames < 0 || frames > hushband::maxSampleCount) {
        return argumentError("frames is " + std::to_string(frames) + ", expected 0 to " +
                             std::to_string(hushband::maxSampleCount));
    }
    if (channels < 1 || channels > maxChannels) {
        return argumentError("channels is " + std::to_string(channels) + ", expected 1 to " +
                             std::to_string(maxChannels));
    }
    if (sampleRate <= 0) {
        return argumentError("sample_rate is " + std::to_string(sampleRate) + ", expected more than 0");
    }
    // For example, 480 frames of 2 float32 channels give 480 * 2 * 4 = 3840 bytes.
    const auto bytes = static_cast<size_t>(frames) * static_cast<size_t>(channels) * sampleBytes;
    // Buffers are required only when there is data, so a call with 0 frames may pass NULL
    // pointers; when both pointers are NULL, the input is the one named.
    if (bytes > 0 && (input == nullptr || (hasOutput && output == nullptr))) {
        return argumentError(input == nullptr ? "input is NULL" : "output is NULL");
    }
    // Any shared byte is refused, and this includes passing the same buffer as both input and
    // output.
    if (bytes > 0 && hasOutput && overlap(input, output, bytes)) {
        return argumentError("input and output overlap; give separate buffers");
    }
    return {};
}

} // namespace hushband::boundary

using namespace hushband::boundary;
using hushband::Tuning;

// The opaque handle behind the C stream calls; frameBytes is sampleBytes * channels, so 2 int16
// channels give 4 bytes per frame.
struct hushband_stream {
    std::unique_ptr<hushband::Stream> stream;
    size_t frameBytes = 0;
    Tuning tuning; // for the wording of messages
};

extern "C" {

const char* hushband_version(void) {
    return HUSHBAND_VERSION_STRING;
}

// Returns string literals, which have static storage, so the caller never frees them; a status not
// listed gets "unknown status" rather than NULL.
const char* hushband_status_text(int status) {
    switch (status) {
    case HUSHBAND_OK:
        return "success";
    case HUSHBAND_ERROR_ARGUMENT:
        return "invalid argument";
    case HUSHBAND_ERROR_UNSUPPORTED:
        return "not supported by this build";
    case HUSHBAND_ERROR_INPUT:
        return "cannot read the input";
    case HUSHBAND_ERROR_OUTPUT:
        return "cannot write the output";
    case HUSHBAND_ERROR_MEMORY:
        return "out of memory";
    case HUSHBAND_ERROR_THREAD:
        return "cannot start a thread";
    case HUSHBAND_ERROR_INTERNAL:
        return "internal error";
    case HUSHBAND_CANCELLED:
        return "cancelled";
    default:
        return "unknown status";
    }
}

// Builds a whole current record in `whole`, then zeroes `size` bytes of the caller's record and
// copies in at most sizeof whole of them; a size too small to hold the size field leaves the
// caller's record untouched.
void hushband_settings_init_sized(hushband_settings* given, size_t size) {
    if (given == nullptr || size < sizeof given->size) {
        return;
    }
    hushband_settings whole;
    hushband_settings* const settings = &whole;
    const Tuning defaults;
    // Zeroing first makes the padding bytes and any field not set below read as 0.
    std::memset(settings, 0, sizeof *settings);
    for (size_t i = 0; i < defaults.edgesHz.size(); ++i) {
        settings->edges_hz[i] = defaults.edgesHz[i];
    }
    for (size_t band = 0; band < defaults.coefficients.ratioThresholds.size(); ++band) {
        settings->thresholds[band] = static_cast<double>(defaults.coefficients.ratioThresholds[band]);
        settings->caps[band] = static_cast<double>(defaults.coefficients.ratioCaps[band]);
    }
    settings->noise = nullptr;
    settings->threads = 0;
    settings->noise_mode = HUSHBAND_NOISE_TEXT;
    settings->noise_profile = nullptr;
    settings->progress = nullptr;
    settings->progress_user = nullptr;
    settings->method = HUSHBAND_METHOD_SUBTRACT;
    // A caller built against a newer header gets these fields' defaults, and zeros beyond them.
    const size_t known = size < sizeof whole ? size : sizeof whole;
    // The record carries the caller's size rather than sizeof whole, so tuningOf later reads only
    // the bytes the caller has; a size too large for uint32_t is stored as UINT32_MAX.
    settings->size = static_cast<uint32_t>(size < UINT32_MAX ? size : UINT32_MAX);
    std::memset(given, 0, size);
    std::memcpy(given, &whole, known);
}

// Programs built against the first release's header call this one.
void(hushband_settings_init)(hushband_settings* settings) {
    // The parentheses around the name keep a function-like macro of the same name from expanding
    // here, and writing only the first release's size stays inside a first-release caller's
    // record.
    hushband_settings_init_sized(settings, sizeof(SettingsOfFirstRelease));
}

// The buffer is checked before the settings, and every exception thrown inside is turned into a
// status by finishWithException.
int hushband_denoise(const hushband_settings* settings, int format, const void* input, void* output, int64_t frames,
                     int32_t channels, int32_t sample_rate, hushband_result* result) {
    try {
        hushband::SampleType type;
        size_t sampleBytes = 0;
        const Refusal bad =
            bufferRefusal(format, input, output, true, frames, channels, sample_rate, type, sampleBytes);
        if (bad.status != HUSHBAND_OK) {
            return finish(result, bad.status, bad.reason.c_str());
        }
        Tuning tuning;
        const Refusal refused = tuningOf(settings, tuning);
        if (refused.status != HUSHBAND_OK) {
            return finish(result, refused.status, refused.reason.c_str());
        }
        return finish(result, denoiseInterleaved(type, input, output, frames, channels, sample_rate, tuning), tuning);
    } catch (...) {
        return finishWithException(result);
    }
}

int hushband_denoise_file(const char* input_path, const char* output_path, const hushband_settings* settings,
                          hushband_result* result) {
    try {
        // The message tells a NULL path apart from an empty one.
        if (input_path == nullptr || input_path[0] == '\0') {
            return finish(result, HUSHBAND_ERROR_ARGUMENT, input_path == nullptr ? "input_path is NULL" : "input_path is empty");
        }
        if (output_path == nullptr || output_path[0] == '\0') {
            return finish(result, HUSHBAND_ERROR_ARGUMENT,
                          output_path == nullptr ? "output_path is NULL" : "output_path is empty");
        }
        Tuning tuning;
        const Refusal refused = tuningOf(settings, tuning);
        if (refused.status != HUSHBAND_OK) {
            return finish(result, refused.status, refused.reason.c_str());
        }
        // The output replaces a file, never a directory: say so before the work rather than when
        // the finished file cannot be renamed.
        const std::string outputPath = output_path;
        struct stat target {};
        // The path is known to be non-empty by this point, so back() is valid; a failing stat, for
        // example on a file that does not exist yet, lets the call go on.
        if (outputPath.back() == '/' || (::stat(output_path, &target) == 0 && S_ISDIR(target.st_mode))) {
            const std::string reason = "cannot write " + outputPath + ": " + std::strerror(EISDIR);
            return finish(result, HUSHBAND_ERROR_OUTPUT, reason.c_str());
        }
        // A non-empty refusal from outputNameRefusal is reported as unsupported, not as an
        // argument error.
        const std::string refusal = hushband::outputNameRefusal(outputPath);
        if (!refusal.empty()) {
            return finish(result, HUSHBAND_ERROR_UNSUPPORTED, refusal.c_str());
        }
        return finish(result, hushband::denoiseFile(input_path, outputPath, tuning), tuning);
    } catch (...) {
        return finishWithException(result);
    }
}

// The format, channels and rate are checked one by one here, because a stream has no buffer and so
// bufferRefusal does not apply.
int hushband_stream_open(hushband_stream** stream, const hushband_settings* settings, int format, int32_t channels,
                         int32_t sample_rate, hushband_result* result) {
    try {
        if (stream == nullptr) {
            return finish(result, HUSHBAND_ERROR_ARGUMENT, "stream is NULL");
        }
        *stream = nullptr;
        const auto [type, sampleBytes] = sampleTypeOf(format);
        if (sampleBytes == 0) {
            const std::string reason = "format is " + std::to_string(format) +
                                       ", expected HUSHBAND_INT16 (1) or HUSHBAND_FLOAT32 (2)";
            return finish(result, HUSHBAND_ERROR_ARGUMENT, reason.c_str());
        }
        if (channels < 1 || channels > maxChannels) {
            const std::string reason =
                "channels is " + std::to_string(channels) + ", expected 1 to " + std::to_string(maxChannels);
            return finish(result, HUSHBAND_ERROR_ARGUMENT, reason.c_str());
        }
        if (sample_rate <= 0) {
            const std::string reason = "sample_rate is " + std::to_string(sample_rate) + ", expected more than 0";
            return finish(result, HUSHBAND_ERROR_ARGUMENT, reason.c_str());
        }
        Tuning tuning;
        const Refusal refused = tuningOf(settings, tuning);
        if (refused.status != HUSHBAND_OK) {
            return finish(result, refused.status, refused.reason.c_str());
        }
        hushband::Stream::Setup setup = hushband::Stream::setupOf(tuning, sample_rate);
        // A given profile has to match the stream's rate and channels; a mismatch is refused with
        // the message prefixed by "settings.noise_profile: ".
        if (tuning.profile != nullptr) {
            const std::string mismatch = hushband::profileMismatch(tuning, sample_rate, channels);
            if (!mismatch.empty()) {
                return finish(result, HUSHBAND_ERROR_ARGUMENT, (tuning.profileName + ": " + mismatch).c_str());
            }
            // The stream starts from the profile's learnt noise rather than what setupOf chose.
            setup.seeds = tuning.profile->channels;
            setup.wienerNoises = tuning.profile->wienerChannels;
        }
        // The handle stays owned by a unique_ptr until the Stream is built, so if its constructor
        // throws, the handle is freed and *stream is still NULL.
        auto opened = std::make_unique<hushband_stream>();
        opened->stream = std::make_unique<hushband::Stream>(type, channels, sample_rate, std::move(setup),
                                                            hushband::temporaryDirectory());
        opened->frameBytes = sampleBytes * static_cast<size_t>(channels);
        opened->tuning = std::move(tuning);
        *stream = opened.release();
        // A successful open leaves an empty message.
        return finish(result, HUSHBAND_OK, "");
    } catch (...) {
        return finishWithException(result);
    }
}

int hushband_stream_write(hushband_stream* stream, const void* input, int64_t frames, hushband_result* result) {
    try {
        if (stream == nullptr) {
            return finish(result, HUSHBAND_ERROR_ARGUMENT, "stream is NULL");
        }
        if (frames < 0) {
            const std::string reason = "frames is " + std::to_string(frames) + ", expected 0 or more";
            return finish(result, HUSHBAND_ERROR_ARGUMENT, reason.c_str());
        }
        // Writing 0 frames with a NULL input is allowed.
        if (frames > 0 && input == nullptr) {
            return finish(result, HUSHBAND_ERROR_ARGUMENT, "input is NULL");
        }
        return finish(result, stream->stream->write(input, frames), stream->tuning);
    } catch (...) {
        return finishWithException(result);
    }
}

int hushband_stream_read(hushband_stream* stream, void* output, int64_t capacity, int64_t* frames,
                         hushband_result* result) {
    try {
        // Cleared first, so on every refusal a caller that passed `frames` reads 0 frames.
        if (frames != nullptr) {
            *frames = 0;
        }
        // When both are NULL, the stream is the one named.
        if (stream == nullptr || frames == nullptr) {
            return finish(result, HUSHBAND_ERROR_ARGUMENT, stream == nullptr ? "stream is NULL" : "frames is NULL");
        }
        if (capacity < 0) {
            const std::string reason = "capacity is " + std::to_string(capacity) + ", expected 0 or more";
            return finish(result, HUSHBAND_ERROR_ARGUMENT, reason.c_str());
        }
        if (capacity > 0 && output == nullptr) {
            return finish(result, HUSHBAND_ERROR_ARGUMENT, "output is NULL");
        }
        // The stream's read sets *frames to the count it delivered.
        return finish(result, stream->stream->read(output, capacity, *frames), stream->tuning);
    } catch (...) {
        return finishWithException(result);
    }
}

int hushband_stream_finish(hushband_stream* stream, hushband_result* result) {
    try {
        if (stream == nullptr) {
            return finish(result, HUSHBAND_ERROR_ARGUMENT, "stream is NULL");
        }
        return finish(result, stream->stream->finish(), stream->tuning);
    } catch (...) {
        return finishWithException(result);
    }
}

// Deleting NULL does nothing, so a NULL handle may be closed; the handle has to be one made by
// hushband_stream_open.
void hushband_stream_close(hushband_stream* stream) {
    // The workers are stopped and joined by the stream's destructor, which throws nothing.
    delete stream;
}

} // extern "C"
