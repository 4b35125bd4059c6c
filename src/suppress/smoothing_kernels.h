// The vector kernels of the smoothing pass, one set per instruction set. Private to extrema.cpp
// and noise_profile.cpp, which own the scratch and pick the set; the kernels see only plain
// arrays. Each kernel gives exactly what the portable code of its caller gives.
#pragma once

#include <cstdint>

#include "numeric/instruction_set.h"

namespace hushband {
namespace smoothing_detail {

// Entries a kernel may write past the end of a list (one whole vector): every list handed to a
// kernel holds binCount + slack entries.
constexpr int32_t slack = 16;

struct SmoothingKernels {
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

// nullptr where the unit is not built for this processor family.
const SmoothingKernels* avx2Kernels();
const SmoothingKernels* avx512Kernels();

// The kernels of `set`; nullptr for the portable code (which SSE2 also runs).
inline const SmoothingKernels* kernelsFor(InstructionSet set) {
    return pickForSet<const SmoothingKernels*>(set, nullptr, nullptr, avx2Kernels(), avx512Kernels());
}

} // namespace smoothing_detail
} // namespace hushband
