// The vector kernels of the smoothing pass, one set per instruction set. Private to extrema.cpp
// and noise_profile.cpp, which own the scratch and pick the set; the kernels see only plain
// arrays. Each kernel gives exactly what the portable code of its caller gives.
#pragma once

#include <cstdint>

namespace hushband {
namespace smoothing_detail {

// Entries a kernel may write past the end of what it stores (whole vectors): every list and
// operand array handed to a kernel holds binCount + slack entries.
constexpr int32_t slack = 16;

// Per-bin operands of one envelope: bin h lies on the line from anchor from[h] to anchor to[h]
// (from[h] <= h < to[h]), whose values are fromValue[h] = w[from[h]] and toValue[h] = w[to[h]].
// The last bin is its own anchor: from = to = binCount - 1.
struct SegmentOperands {
    int32_t* from;
    int32_t* to;
    float* fromValue;
    float* toValue;
};

struct SmoothingKernels {
    // The strict interior extrema of v[0 .. binCount): bins 1 .. binCount - 2 with both
    // neighbours below (peaks) or above (valleys), ascending. Returns their numbers in
    // counts[0] (peaks) and counts[1] (valleys).
    void (*interiorExtrema)(const float* v, int32_t binCount, int32_t* peaks, int32_t* valleys, int32_t* counts);
    // In place: w[h] = (U[h] + L[h]) * 0.5 for the upper envelope U through the peaks and the
    // lower envelope L through the valleys (each list 0, ..., binCount - 1), which it also
    // stores in upper and lower. Every value is the portable code's expression, evaluated in
    // double in the same order and rounded once.
    void (*averageEnvelopes)(float* w, int32_t binCount, const int32_t* peaks, int32_t peakCount,
                             const int32_t* valleys, int32_t valleyCount, SegmentOperands upperOperands,
                             SegmentOperands lowerOperands, float* upper, float* lower);
};

// nullptr where the unit is not built for this processor family.
const SmoothingKernels* avx2Kernels();
const SmoothingKernels* avx512Kernels();

} // namespace smoothing_detail
} // namespace hushband
