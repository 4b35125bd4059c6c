// The Wiener mode's run: the recording streams through in chunks of frames. Each chunk is read,
// its frames analysed in parallel, their gains taken in frame order (the one recursion that
// carries from frame to frame), the frames resynthesised in parallel, and joined in frame order
// into the output, which goes to the sink as soon as it is settled. Memory stays that of the
// chunks in flight, whatever the length; the output does not depend on the number of threads.
#pragma once

#include <cstdint>

#include "engine/pipeline.h"

namespace hushband {

// Frames per chunk: a fixed count, so that nothing depends on the threads.
constexpr int32_t wienerChunkFrames = 32;

// Denoises sampleCount samples with settings.wienerNoise and settings.wiener. Without a noise
// the input passes through unchanged (anyNoise is false).
EngineResult runWienerEngine(int64_t sampleCount, const SampleSource& source, const SampleSink& sink,
                             const EngineSettings& settings);

} // namespace hushband
