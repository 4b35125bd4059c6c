// The library's two runs, in C++: a buffer of interleaved samples, and a sound file to a sound file.
// The C interface (include/hushband/hushband.h) checks its arguments and wraps these; a program
// may call them directly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/learnt_noise.h"
#include "engine/noise_file.h"
#include "engine/pipeline.h"
#include "failure/failure.h"
#include "suppress/bands.h"

namespace hushband {

// The tuning of a run before the sample rate is known.
struct Tuning {
    std::array<double, 3> edgesHz{50.0, 8000.0, 16000.0}; // edge 0, 1, 2
    BandCoefficients coefficients;
    int32_t threads = 1; // 1 to maxThreads
    // Where the noise is learnt from, as the program's --noise reads it (noiseText as written,
    // for messages); none: from the blocks' own noise-only frames.
    std::optional<NoiseRequest> noise;
    std::string noiseText;
    // When the noise was not given as the program's text: how messages name it in place of
    // "--noise noiseText".
    std::string noiseName;
    // A noise profile's estimates (one per channel), used as they are instead of learning (noise
    // is then none); profileName names it in messages. The caller keeps it for the run.
    const SavedNoise* profile = nullptr;
    std::string profileName;
    // When set, the run only learns each channel's noise as `noise` asks, into here (with the
    // sample rate), and writes no output.
    SavedNoise* learnOnly = nullptr;
    // Told from time to time the samples done and the total (over all channels), from one thread
    // at a time; once it returns false the run stops as soon as it can and ends as cancelled,
    // with the output left as it was. Empty: never told.
    std::function<bool(int64_t done, int64_t total)> progress;
    // The method; the Wiener method learns as `auto` when `noise` is none.
    Method method = Method::subtract;
    WienerCoefficients wiener;
};

// The band edges of `tuning` at `sampleRate` (> 0): each Hz / sampleRate, evaluated in double and
// stored as float, as the command line's edges are.
BandEdges bandEdgesAt(const Tuning& tuning, int32_t sampleRate);

// A run's failure kind is `cancelled` when Tuning::progress asked it to stop.
struct RunOutcome {
    FailureKind failure = FailureKind::none;
    std::string error;     // one line, empty when failure is none
    bool anyNoise = false; // some block had noise-only frames
};

// Why the profile of `tuning` (set) does not fit a recording of `sampleRate` Hz and `channels`
// channels denoised with its method, else empty.
std::string profileMismatch(const Tuning& tuning, int32_t sampleRate, int32_t channels);

// Sample types of interleaved buffers.
enum class SampleType {
    int16,   // s / 32767 in, encodeSample out (truncated toward zero, saturated)
    float32, // as they are in and out, a non-finite output sample as 0
};

// Denoises `frames` frames of `channels` interleaved samples from `input` into `output` (both
// frames * channels samples of `type`, not overlapping), one channel after the other, each as a
// mono recording of its own samples (the noise, when learnt, from that channel's samples too; a
// refusal comes before any output is written). 0 < channels, 0 <= frames <= maxSampleCount, 0 < sampleRate.
RunOutcome denoiseInterleaved(SampleType type, const void* input, void* output, int64_t frames, int32_t channels,
                              int32_t sampleRate, const Tuning& tuning);

// Denoises the sound file at inputPath (every container and sample format the program reads)
// into outputPath, in the container its extension names (the input's for a name without one)
// and the input's sample format where that container holds it. The samples stream through the
// engine, channel by channel, into a temporary file beside the output, which replaces
// outputPath once complete. The input stays open for the whole run (input that cannot be read
// twice is copied to an unnamed file beside the output first). `progress` may be empty; it
// counts samples over all channels.
RunOutcome denoiseFile(const std::string& inputPath, const std::string& outputPath, const Tuning& tuning,
                       const ProgressReport& progress = {});

} // namespace hushband
