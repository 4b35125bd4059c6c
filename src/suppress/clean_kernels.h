// The suppression stage's row kernels, one table per instruction set: cleaned magnitudes and the
// noise estimate's quotient sums. The portable code
// (clean_kernels.cpp) is the table of InstructionSet::Portable. Private to suppression.cpp and
// noise_profile.cpp (and the files that build the rows): each row gives bit for bit what its
// scalar expression gives value by value.
#pragma once

#include <cstddef>

#include "numeric/instruction_set.h"

namespace hushband {
namespace clean_rows {

// clean[j] = cleanMagnitude(m[j], R[j], P[j], K[j], hasNoise, limit[j]) for j below the largest
// multiple of the set's lane count that is at most count; returns that multiple. The caller
// cleans the remaining bins one by one.
using CleanRow = std::size_t (*)(const float* m, const float* R, const float* P, const float* K,
                                 const float* limit, bool hasNoise, float* clean, std::size_t count);

// sum[j] = float(double(in[j]) / divisor + double(sum[j])) for j below the largest multiple of the
// set's lane count that is at most count; returns that multiple. The caller adds the rest.
using AddQuotientsRow = std::size_t (*)(const float* in, double divisor, float* sum, std::size_t count);

// One set's rows, none of them null. The portable rows do every value (their lane count is 1),
// and the callers finish a vector set's rows with them.
struct CleanKernels {
    InstructionSet set; // the set they are built for
    CleanRow clean;
    AddQuotientsRow addQuotients;
};

// The rows of `set`.
const CleanKernels& cleanKernels(InstructionSet set);

// Each set's table, from clean_kernels.cpp and the set units.
extern const CleanKernels cleanKernelsPortable;
extern const CleanKernels cleanKernelsSse2;
extern const CleanKernels cleanKernelsAvx2;
extern const CleanKernels cleanKernelsAvx512;

} // namespace clean_rows
} // namespace hushband
