// The flatness sums of eight frames side by side, per instruction set. Private to flatness.cpp.
#pragma once

#include <cstdint>

#include "classify/flatness.h"

namespace hushband {
namespace flatness_lanes {

// Frames side by side in one call.
constexpr int32_t bundle = 8;

// sums[f] becomes the FlatnessSums of bins 0 .. done - 1 of rows[f] (f < bundle, sums as
// constructed), bit for bit as addToFlatnessSums forms them; returns done, the largest
// multiple of 8 that is at most binCount. The caller adds the remaining bins.
using Sums = int32_t (*)(const float* const* rows, int32_t binCount, FlatnessSums* sums);
int32_t sumsAvx512(const float* const* rows, int32_t binCount, FlatnessSums* sums);

// The sums flatnessOfFrames runs for `set`; nullptr: one frame at a time.
Sums sumsFor(InstructionSet set);

} // namespace flatness_lanes
} // namespace hushband
