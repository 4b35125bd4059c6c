// The Wiener mode's noise, learnt before the run from the frames the user names, cut in the mode's
// own framing: the same stretch for `--noise START-END`, and for `--noise auto` the quietest
// frames of the first minute as the subtraction chooses them (quietestFrames: the wanted count of
// candidates, in order of preference), each covered by the Wiener frames that lie within it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_file/audio_file.h"
#include "engine/learnt_noise.h"
#include "engine/pipeline.h"
#include "wiener/wiener.h"

namespace hushband {

struct WienerLearning {
    std::shared_ptr<const WienerNoise> noise; // none: nothing to learn from
    std::string error;                        // a read failed or the request does not fit, else empty
    bool refused = false;                     // the error is the request's (a stretch too short, or silent)
};

// The first samples of the Wiener frames to learn from, ascending, without repeats. For a
// stretch: frames from its first sample every hop while a whole frame ends within it. For `auto`:
// within each chosen quietest frame, frames every hop from its start while a whole one fits (one
// frame from its start when none fits).
struct WienerFrameStarts {
    std::vector<int64_t> starts;
    std::string error;
    bool refused = false;
};
WienerFrameStarts wienerNoiseFrames(const NoiseRequest& request, const std::string& noiseText,
                                    const SampleSource& source, int64_t sampleCount, int32_t sampleRate,
                                    int32_t frameLength);

// The mean power per bin of the frames at `starts` (samples beyond the recording read as zeros),
// added in file order in double. None when every frame is digital silence.
WienerLearning learnWienerNoiseAt(const SampleSource& source, const std::vector<int64_t>& starts, int32_t frameLength);

// Both steps for one channel of sampleCount samples.
WienerLearning learnWienerNoise(const NoiseRequest& request, const std::string& noiseText, const SampleSource& source,
                                int64_t sampleCount, int32_t sampleRate, int32_t frameLength);

// Every channel of `input`, each from its own samples, before any output is written; the first
// refusal or failure ends the learning. A read error is prefixed with inputName.
struct WienerChannels {
    std::vector<std::shared_ptr<const WienerNoise>> noises; // one per channel
    std::string error;
    bool refused = false;
    bool nothingToLearn = false; // some channel had no frame to learn from
};
WienerChannels learnWienerChannels(const AudioInput& input, const std::string& inputName, const NoiseRequest& request,
                                   const std::string& noiseText, int32_t frameLength);

} // namespace hushband
