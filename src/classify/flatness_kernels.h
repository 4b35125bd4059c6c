// The flatness sums of several frames side by side, one table per instruction set; the portable
// code (flatness_kernels.cpp) is the table of InstructionSet::Portable, which SSE2 and AVX2 also
// run. Private to flatness.cpp (and the files that build the sums).
#pragma once

#include <cstdint>

#include "classify/flatness.h"
#include "numeric/instruction_set.h"

namespace hushband {
namespace flatness_detail {

// Frames handed to the sums in one call.
constexpr int32_t bundle = 8;

// rows: bundle rows of at least binCount magnitudes, of which the first rowCount are wanted (the
// caller fills the others with a wanted row). sums[f] (as constructed) becomes the FlatnessSums
// of bins 0 .. done - 1 of rows[f], bit for bit as addToFlatnessSums forms them, for every
// f < rowCount; the others may be written too. Returns done (at most binCount); the caller adds
// the remaining bins.
using Sums = int32_t (*)(const float* const* rows, int32_t rowCount, int32_t binCount, FlatnessSums* sums);

// One set's sums, never null.
struct FlatnessKernels {
    InstructionSet set; // the set they are built for
    Sums sums;
};

// The sums of `set`.
const FlatnessKernels& flatnessKernels(InstructionSet set);

// Each set's table, from flatness_kernels.cpp and the set unit.
extern const FlatnessKernels flatnessKernelsPortable;
extern const FlatnessKernels flatnessKernelsAvx512;

} // namespace flatness_detail
} // namespace hushband
