// The portable suppression rows, value by value, and the choice of a set's table.
#include "suppress/clean_kernels.h"

#include "numeric/rounding.h"
#include "suppress/suppression.h"

namespace hushband {
namespace clean_rows {

namespace {

// The portable row has lane count 1, so it cleans every bin itself and returns count, which leaves
// the caller no remainder to finish.
std::size_t cleanPortable(const float* m, const float* R, const float* P, const float* K, const float* limit,
                          bool hasNoise, float* clean, std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) clean[j] = cleanMagnitude(m[j], R[j], P[j], K[j], hasNoise, limit[j]);
    return count;
}

std::size_t addQuotientsPortable(const float* in, double divisor, float* sum, std::size_t count) {
    // Widens, divides, adds and narrows in the same order as the vector rows, so this scalar loop
    // stores the bits every set must match.
    for (std::size_t j = 0; j < count; ++j) sum[j] = storedAsFloat(wide(in[j]) / divisor + wide(sum[j]));
    return count;
}

} // namespace

const CleanKernels cleanKernelsPortable = {InstructionSet::Portable, &cleanPortable, &addQuotientsPortable};

const CleanKernels& cleanKernels(InstructionSet set) {
#if defined(__x86_64__)
    // On x86-64 the table is chosen among the four sets; on other targets only the portable table
    // exists and set is ignored.
    return *pickForSet(set, &cleanKernelsPortable, &cleanKernelsSse2, &cleanKernelsAvx2, &cleanKernelsAvx512);
#else
    (void)set;
    return cleanKernelsPortable;
#endif
}

} // namespace clean_rows
} // namespace hushband
