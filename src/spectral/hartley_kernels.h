// The kernels of the Hartley transform and the scaling of its inverse, one table per instruction
// set; the portable code is the table of InstructionSet::Portable. Private to hartley.cpp, which
// owns the tables and picks the set for a plan, and synthesis.cpp, which scales inverted frames;
// the kernels see only plain arrays, so the units built for a wider instruction set share no
// library code with the rest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "numeric/instruction_set.h"

namespace hushband {

namespace hartley_detail {

// The twiddles of one radix-4 stage: butterflies span k1 = 2^s points, groups k4 = 4 * k1.
// Entry i - 1 holds the values of walk step i, i = 1 .. k1/2 - 1, exactly as the float
// rotation produces them; the double arrays hold the same values widened.
struct StageTable {
    int32_t s;
    const float* c1;   // cos of step i's angle
    const float* s1;   // sin of step i's angle
    const float* c2;   // cos of twice that angle
    const float* s2;   // sin of twice that angle
    const double* c1d;
    const double* s1d;
    const double* c2d;
    const double* s2d;
};

// Everything a transform of one length reads besides the data.
struct TransformTables {
    int32_t n;                 // points, a power of two, 4 .. 131072
    int32_t log2n;
    int32_t stageCount;        // radix-4 stages after the first pass, in order of s
    const StageTable* stages;  // stageCount
    int32_t swapCount;         // pairs of the bit-reversal permutation, for log2n < 8 only
    const int32_t* swaps;      // 2 * swapCount: i, r with i < r, r the bit reverse of i
};

// One instruction set's kernels, none of them null. Each gives bit for bit what the portable
// code gives.
struct HartleyKernels {
    InstructionSet set; // the set they are built for
    // In place: the Hartley transform.
    void (*transform)(const TransformTables& tables, float* data);
    // data = the Hartley transform of samples[0 .. count) followed by n - count zeros.
    void (*transformZeroExtended)(const TransformTables& tables, const float* samples, int32_t count,
                                  float* data);
    // In place: the Hartley spectrum folded into the real transform's layout, and back.
    void (*fold)(int32_t n, float* data);
    void (*unfold)(int32_t n, float* data);
    // out[t] = float(double(in[t]) * factor) for t below the largest multiple of the set's lane
    // count that is at most count; returns that multiple. The caller scales the remaining values
    // with the portable row, which does every value.
    std::size_t (*scale)(const float* in, double factor, float* out, std::size_t count);
};

// In place: the bit-reversal permutation, shared by every set (it only moves floats).
void bitReverse(const TransformTables& tables, float* data);

// The kernels a plan of `set` runs.
const HartleyKernels& hartleyKernels(InstructionSet set);

// Each set's table, from hartley.cpp and the set units.
extern const HartleyKernels hartleyKernelsPortable;
extern const HartleyKernels hartleyKernelsSse2;
extern const HartleyKernels hartleyKernelsAvx2;
extern const HartleyKernels hartleyKernelsAvx512;

} // namespace hartley_detail
} // namespace hushband
