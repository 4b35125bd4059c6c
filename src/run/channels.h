// Denoising a file of any channel count: each channel goes through the engine on its own, as a
// mono file holding that channel would, and the output interleaves them in the input's layout.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "run/denoise.h"
#include "audio_file/audio_file.h"
#include "engine/pipeline.h"

namespace hushband {

// Runs the engine over every channel of `input` in turn into `output`. Memory stays that of one
// mono run: the finished channels but the last wait in an unnamed file in spoolDirectory, in
// the output's encoding, and are interleaved with the last channel's stretches as they come.
// settings.progress hears of the samples done over all channels (frames * channels in all).
// anyNoise is true when some channel had noise-only frames. A read error is prefixed with
// inputName.
struct ChannelsResult : EngineResult {
    std::vector<int32_t> passedChannels; // the channels (from 0) in which no block had noise-only frames
    bool inputFailed = false;  // the error is the input's (a read)
    bool outputFailed = false; // the error is the output's or a temporary file's (a write)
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
    RunFailure failure = RunFailure::none;
    std::string error;
    bool nothingToLearn = false; // `auto` found no frame fit to learn from in some channel
};
ChannelSeeds learnChannelNoise(const AudioInput& input, const std::string& inputName, const NoiseRequest& request,
                               const std::string& noiseText, const StretchFrames& stretch);

} // namespace hushband
