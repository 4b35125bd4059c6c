// The block loop: cuts the signal into blocks, carries the noise estimate from block
// to block, back-fills the blocks that waited for the first estimate, and joins the
// processed blocks into the output signal.
#pragma once

#include <functional>
#include <vector>

#include "engine/stages.h"
#include "suppress/bands.h"

using BlockProcessor = std::function<BlockState(BlockState, int32_t, const BandEdges&, const BandCoefficients&,
                                                int32_t, int32_t)>;

// Denoises the whole signal; the result has as many samples as the input.
// `process` is the block processor; tests substitute one whose noise frames they control.
std::vector<float> runBlockLoop(const std::vector<float>& signal, const BandEdges& edges,
                                const BandCoefficients& coefficients, const BlockProcessor& process = processBlock);
