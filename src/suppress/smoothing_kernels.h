// The kernels of the smoothing pass, one table per instruction set; the portable code
// (smoothing_kernels.cpp) is the table of InstructionSet::Portable, which SSE2 also runs. Private
// to extrema.cpp and noise_profile.cpp, which own the scratch and pick the set; the kernels see
// only plain arrays. Each kernel gives exactly what the portable code gives.
#pragma once

#include <cstdint>

#include "numeric/instruction_set.h"

namespace hushband {
namespace smoothing_detail {

// Entries a kernel may write past the end of a list (one whole vector): every list handed to a
// kernel holds binCount + slack entries.
constexpr int32_t slack = 16;

// None of the kernels is null.
struct SmoothingKernels {
    InstructionSet set; // the set they are built for
    // The strict interior extrema of v[0 .. binCount): bins 1 .. binCount - 2 with both
    // neighbours below (peaks) or above (valleys), ascending. Returns their numbers in
    // counts[0] (peaks) and counts[1] (valleys).
    void (*interiorExtrema)(const float* v, int32_t binCount, int32_t* peaks, int32_t* valleys, int32_t* counts);
    // In place: w[h] = (U[h] + L[h]) * 0.5 for the upper envelope U through the peaks and the
    // lower envelope L through the valleys (each list 0, ..., binCount - 1), which it also
    // stores in upper[0 .. binCount) and lower[0 .. binCount). Every value is the portable
    // code's expression, evaluated in double in the same order and rounded once.
    void (*averageEnvelopes)(float* w, int32_t binCount, const int32_t* peaks, const int32_t* valleys, float* upper,
                             float* lower);
};

// The kernels of `set`.
const SmoothingKernels& smoothingKernels(InstructionSet set);

// Each set's table, from smoothing_kernels.cpp and the set units.
extern const SmoothingKernels smoothingKernelsPortable;
extern const SmoothingKernels smoothingKernelsAvx2;
extern const SmoothingKernels smoothingKernelsAvx512;

} // namespace smoothing_detail
} // namespace hushband
