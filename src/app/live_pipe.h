// A live pipe: 16-bit WAV on standard input denoised with a noise profile (of either method) and
// written to standard output as blocks complete, without waiting for the input's end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/pipeline.h"
#include "wav/format.h"

namespace hushband {

// Reads the WAV header from `fd`. `live` is set when the input can stream: a PCM 16-bit WAV
// file; else `taken` holds every byte read so far, for the ordinary open to go on from.
struct LiveHeader {
    bool live = false;
    WavLayout layout;
    std::string taken;
};
LiveHeader readLiveHeader(int fd);

struct LiveOutcome {
    std::string error;                   // one line, empty when every frame went out
    std::vector<int32_t> passedChannels; // channels in which no block had noise-only frames
    int64_t frames = 0;                  // frames read
};

// Streams the samples after the header on `inputFd` through the engine with `settings` (edges,
// coefficients, threads, method and Wiener coefficients) and each channel's estimate: `seeds`
// for the subtraction (null: its own noise-only frames), `wienerNoises` for the Wiener method
// (null: the channel passes through), to `outputFd`: a WAV header whose sizes say "unknown"
// (0xFFFFFFFF) at once, then the samples as they are ready. Temporary files go to spoolDirectory.
LiveOutcome runLivePipe(int inputFd, const LiveHeader& header, const EngineSettings& settings,
                        const std::vector<std::shared_ptr<const BlockEstimate>>& seeds,
                        const std::vector<std::shared_ptr<const WienerNoise>>& wienerNoises, int outputFd,
                        const std::string& spoolDirectory);

} // namespace hushband
