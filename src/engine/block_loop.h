// The block loop: cuts the signal into blocks, takes each through the stages in block
// order, back-fills the blocks that waited for the first estimate, and joins the
// processed blocks into the output signal.
#pragma once

#include <vector>

#include "suppress/bands.h"

namespace hushband {

// Denoises the whole signal; the result has as many samples as the input.
std::vector<float> runBlockLoop(const std::vector<float>& signal, const BandEdges& edges,
                                const BandCoefficients& coefficients);

} // namespace hushband
