// A recording of any channel count, channel by channel: each channel's noise taken from a profile or
// learnt from its own samples, then each channel through the engine on its own, as a mono file
// holding that channel would, into one output that interleaves them in the input's layout.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_file/audio_file.h"
#include "engine/learnt_noise.h"
#include "engine/noise_file.h"
#include "engine/pipeline.h"
#include "failure/failure.h"

namespace hushband {

// A noise estimate learnt before the run, or why there is none to be had.
struct Seed {
    std::shared_ptr<const BlockEstimate> estimate; // none: the blocks' own noise-only frames serve
    Failure failure; // setting: a stretch of digital silence; input: a read failed
    bool nothingToLearn = false; // `auto` found no frame fit to learn from
};

// The estimate `request` asks for (noiseText as the user wrote it, for messages), learnt from
// the sampleCount samples of one channel that `source` gives (`stretch`: the named stretch's
// frames, from stretchFrames) as the program learns it. When `auto` finds no frame fit to learn
// from, the blocks' own noise-only frames serve; a named stretch without one is refused.
Seed learnSeed(const NoiseRequest& request, const std::string& noiseText, const StretchFrames& stretch,
               const SampleSource& source, int64_t sampleCount, int32_t sampleRate);

// Runs the engine over every channel of `input` in turn into `output`. Memory stays that of one
// mono run: the finished channels but the last wait in an unnamed file in spoolDirectory, in
// the output's encoding, and are interleaved with the last channel's stretches as they come.
// settings.progress hears of the samples done over all channels (frames * channels in all).
// anyNoise is true when some channel had noise-only frames. A read error is prefixed with
// inputName.
// A failure of a temporary file is the output's.
struct ChannelsResult : EngineResult {
    std::vector<int32_t> passedChannels; // the channels (from 0) in which no block had noise-only frames
};
// `seeds`, when not empty, holds each channel's noise estimate (learnChannelNoise), which
// replaces settings.seed for that channel; `wienerNoises` likewise settings.wienerNoise.
ChannelsResult denoiseChannels(const AudioInput& input, const std::string& inputName, AudioOutput& output,
                               const EngineSettings& settings, const std::string& spoolDirectory,
                               const std::vector<std::shared_ptr<const BlockEstimate>>& seeds = {},
                               const std::vector<std::shared_ptr<const WienerNoise>>& wienerNoises = {});

// The noise estimate of every channel of `input`, each learnt from that channel's own samples as
// `request` asks (learnSeed), all before any output is written. A read error is prefixed with
// inputName; the first refusal or failure ends the learning.
struct ChannelSeeds {
    std::vector<std::shared_ptr<const BlockEstimate>> estimates; // one per channel
    Failure failure;
    bool nothingToLearn = false; // `auto` found no frame fit to learn from in some channel
};
ChannelSeeds learnChannelNoise(const AudioInput& input, const std::string& inputName, const NoiseRequest& request,
                               const std::string& noiseText, const StretchFrames& stretch);

// Where a run's noise comes from, for every channel alike.
struct NoiseChoice {
    Method method = Method::subtract;
    // A noise profile's estimates, used as they are (its method and size already checked).
    const SavedNoise* profile = nullptr;
    // Else, when set, learnt from each channel's own samples as it asks (`text` as the user
    // wrote it, for messages; `stretch`: a stretch's frames, from stretchFrames). Without a
    // profile or a request, the blocks' own noise-only frames serve.
    std::optional<NoiseRequest> request;
    std::string text;
    StretchFrames stretch;
    int32_t wienerFrameLength = 0; // the Wiener method's frames
};

// Each channel's noise as `choice` names it, all learnt before any output is written.
struct ChannelNoises {
    std::vector<std::shared_ptr<const BlockEstimate>> seeds;     // per channel, or empty
    std::vector<std::shared_ptr<const WienerNoise>> wienerNoises; // per channel, or empty
    // The channels (from 0, ascending) of a recording with samples for which a profile or
    // learning was asked for but gave no estimate: their own noise-only frames serve.
    std::vector<int32_t> unlearnt;
    // setting: the request does not fit the recording (the message names the request, not the
    // input); input: a read failed (the message begins with inputName).
    Failure failure;
};
ChannelNoises channelNoises(const AudioInput& input, const std::string& inputName, const NoiseChoice& choice);

} // namespace hushband
