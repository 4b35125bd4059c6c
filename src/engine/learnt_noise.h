// A noise estimate learnt before the run, for recordings in which the classifier finds no
// noise-only frame: from a stretch the user names (`--noise START-END`) or from the quietest
// frames of the first minute (`--noise auto`). Every block is then suppressed with it as with its
// own estimate (EngineSettings::seed).
//
// Frames are cut as the blocks cut theirs (frameLength samples, a new one every frameLength -
// frameOverlap samples) and analysed as the blocks analyse theirs; the estimate is the one a
// block whose noise frames were exactly these would learn, in the frames' order in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/pipeline.h"
#include "suppress/noise_profile.h"

namespace hushband {

// Where the noise is, as the user wrote it.
struct NoiseRequest {
    bool quietest = false;    // `auto`: the quietest frames of the first minute
    double startSeconds = 0.0; // else the stretch from here ...
    double endSeconds = 0.0;   // ... to here; startSeconds <= endSeconds
};

struct ParsedNoiseRequest {
    NoiseRequest request;
    std::string error; // why the text was refused, else empty
    // The text is neither `auto` nor of the form START-END (the error says so): the program
    // takes it for the name of a noise profile's file.
    bool otherForm = false;
};

// Reads `auto`, or START-END where each end is seconds (`1`, `1.5`, `.5`) or minutes and seconds
// (`0:01.5`, `2:30`; the seconds below 60). Refuses anything else, and a stretch that ends before
// it starts, with a reason that quotes the text.
ParsedNoiseRequest parseNoiseRequest(const std::string& text);

// The frames of a stretch: the first starts at the sample nearest startSeconds (round(start x
// rate), halves away from zero), the next ones every frameLength - frameOverlap samples, for as
// long as a whole frame ends at or before the sample nearest endSeconds.
struct StretchFrames {
    std::vector<int64_t> starts; // the frames' first samples, ascending
    std::string error;           // why the stretch cannot give frames, else empty
};

// `text` is the request as written, for the reason. The stretch must end within the recording's
// sampleCount samples and hold at least one whole frame.
StretchFrames stretchFrames(const NoiseRequest& request, const std::string& text, int32_t sampleRate,
                            int64_t sampleCount);

// Only the first quietestSeconds of a recording are searched for its quietest frames.
constexpr int32_t quietestSeconds = 60;

// The candidates for `auto`: the frames that lie wholly in the first quietestSeconds (and in the
// recording), cut from its first sample. A frame's energy is the sum of its samples' squares,
// each sample widened to double and the squares added in sample order. The wanted count is a
// tenth of those frames, rounded down, and at least 1. Frames of digital silence (energy 0) are
// left out; the others come quietest first, equal energies in file order.
struct QuietestFrames {
    std::vector<int64_t> candidates; // first samples, in order of preference
    std::size_t wanted = 0;          // how many of them to learn from
    std::string error;               // a read failed, else empty
};
QuietestFrames quietestFrames(const SampleSource& source, int64_t sampleCount, int32_t sampleRate);

// The estimate from the first `wanted` frames of `candidates` (first samples, in order of
// preference) that are fit to learn from, added in file order. A frame with a magnitude of 0 in
// any bin is not fit (the classifier never takes one either: the subtraction would divide by its
// zero), so it is passed over for the next candidate.
struct LearntNoise {
    std::optional<NoiseProfile> noise; // none: no candidate was fit
    std::vector<int64_t> frames;       // the frames learnt from, ascending
    std::string error;                 // a read failed, else empty
};
LearntNoise learnNoise(const SampleSource& source, const std::vector<int64_t>& candidates, std::size_t wanted);

} // namespace hushband
