// The portable sample encoding, the reference of the vector kernels, and the choice of a set's
// table. The loop is written without branches so that the compiler turns it into vector code
// (kernel units are built with -O3; see CMakeLists.txt).
#include "samples/sample_kernels.h"

#include <algorithm>
#include <cmath>

namespace hushband {
namespace sample_kernels {

void encodePortable(const float* samples, int64_t count, double sampleScale, uint8_t* bytes) {
    for (int64_t i = 0; i < count; ++i) {
        const double scaled = sampleScale * static_cast<double>(samples[i]);
        // Clamping before the truncating conversion gives encodeSample's trunc-then-saturate:
        // a finite scaled value >= 32767 truncates to at least 32767 and saturates to 32767, one
        // <= -32768 to -32768, and one strictly between the two is left as it is, so the
        // conversion truncates it exactly as trunc does (-0.x becomes 0). A value that is not
        // finite (NaN, +-inf) becomes 0 before the conversion, so it never sees one out of range.
        const double limited = std::min(std::max(scaled, -32768.0), 32767.0);
        const double chosen = std::isfinite(scaled) ? limited : 0.0;
        const auto sample = static_cast<uint16_t>(static_cast<int32_t>(chosen));
        bytes[2 * i] = static_cast<uint8_t>(sample);
        bytes[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
    }
}

const SampleKernels sampleKernelsPortable = {InstructionSet::Portable, &encodePortable};

const SampleKernels& sampleKernels(InstructionSet set) {
#if defined(__x86_64__)
    // AVX-512 runs the AVX2 kernels: eight samples a step fill their lanes already.
    return *pickForSet(set, &sampleKernelsPortable, &sampleKernelsSse2, &sampleKernelsAvx2, &sampleKernelsAvx2);
#else
    (void)set;
    return sampleKernelsPortable;
#endif
}

} // namespace sample_kernels
} // namespace hushband
