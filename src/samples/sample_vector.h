// The sample encoding written once over a set's double lanes (numeric/lanes_<set>.h), for the
// set units (sample_kernels_*.cpp) to instantiate with their set's Lanes. L lives in an unnamed
// namespace, so every set unit keeps its own copy of this code, built with its own instructions.
#pragma once

#include <cstdint>

#include "samples/sample_kernels.h"

namespace hushband {
namespace sample_kernels {

// Eight samples a step, L::doubleWidth per double lane vector: scale * value in double (the
// same product as encodePortable, never contracted), clamped to -32768 .. 32767, a non-finite
// product replaced by +0, truncated to int32. For a finite product p, max(p, -32768) then
// min(.., 32767) is the clamp, and a clamped value truncates as encodeSample truncates then
// saturates. p - p is 0 exactly when p is finite (inf - inf and NaN - NaN are NaN), so the
// ordered compare keeps exactly the finite lanes. Every value is within int16 then, so the
// saturating narrowing to 16 bits only narrows; x86 stores the words little-endian, as the file
// wants them. The samples after the last whole step take the portable loop.
template <class L>
void encodeLanes(const float* samples, int64_t count, double sampleScale, uint8_t* bytes) {
    using D = typename L::D;
    constexpr int32_t vectors = 8 / L::doubleWidth;
    const D scale = L::splatD(sampleScale);
    const D low = L::splatD(-32768.0);
    const D high = L::splatD(32767.0);
    const D zero = L::zeroD();
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        typename L::I words[vectors];
        for (int32_t v = 0; v < vectors; ++v) {
            const D product = scale * L::widen(samples + i + v * L::doubleWidth);
            const typename L::Mask finite = L::equal(product - product, zero);
            words[v] = L::truncate(L::where(finite, L::min(L::max(product, low), high)));
        }
        L::storeInt16x8(bytes + 2 * i, words);
    }
    encodePortable(samples + i, count - i, sampleScale, bytes + 2 * i);
}

// The table of the set whose lanes are L.
template <class L>
constexpr SampleKernels sampleTable() {
    return {L::set, &encodeLanes<L>};
}

} // namespace sample_kernels
} // namespace hushband
