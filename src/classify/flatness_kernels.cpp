// The portable flatness sums, one frame after the other, and the choice of a set's table.
#include "classify/flatness_kernels.h"

namespace hushband {
namespace flatness_detail {

namespace {

int32_t sumsPortable(const float* const* rows, int32_t rowCount, int32_t binCount, FlatnessSums* sums) {
    for (int32_t f = 0; f < rowCount; ++f) addToFlatnessSums(rows[f], 0, binCount, sums[f]);
    return binCount;
}

} // namespace

const FlatnessKernels flatnessKernelsPortable = {InstructionSet::Portable, &sumsPortable};

const FlatnessKernels& flatnessKernels(InstructionSet set) {
#if defined(__x86_64__)
    return *pickForSet(set, &flatnessKernelsPortable, &flatnessKernelsPortable, &flatnessKernelsPortable,
                       &flatnessKernelsAvx512);
#else
    (void)set;
    return flatnessKernelsPortable;
#endif
}

} // namespace flatness_detail
} // namespace hushband
