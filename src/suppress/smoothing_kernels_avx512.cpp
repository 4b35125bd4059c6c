// Smoothing kernels on AVX-512: the extrema 16 bins at a time, the envelopes 8 bins at a time,
// one double per lane. This file alone is built with -mavx512f.
#if !defined(__AVX512F__)
#error "this unit must be built with -mavx512f (see CMakeLists.txt)"
#endif

#include "suppress/smoothing_kernels.h"

#include <immintrin.h>

#include "numeric/lanes_avx512.h"
#include "suppress/smoothing_vector.h"

namespace hushband {
namespace smoothing_detail {

namespace {

__m512i laneOffsets() { return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

__mmask16 firstLanes(int32_t count) { return count >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << count) - 1u); }

// The extrema 16 bins at a time, beside AVX-512's lanes.
struct Avx512Smoothing : avx512::Lanes {
    // Compares with the ordered, non-signalling predicates, the vector form of < and > on floats:
    // false where either side is NaN.
    static void interiorExtrema(const float* v, int32_t binCount, int32_t* peaks, int32_t* valleys, int32_t* counts) {
        int32_t peakCount = 0;
        int32_t valleyCount = 0;
        const __m512i offsets = laneOffsets();
        // Bins k .. k + 15 at a time; the last group masks off the bins past binCount - 2, and the
        // masked loads read nothing past bin binCount - 1.
        for (int32_t k = 1; k < binCount - 1; k += 16) {
            const __mmask16 lanes = firstLanes(binCount - 1 - k);
            const __m512 previous = _mm512_maskz_loadu_ps(lanes, v + k - 1);
            const __m512 current = _mm512_maskz_loadu_ps(lanes, v + k);
            const __m512 next = _mm512_maskz_loadu_ps(lanes, v + k + 1);
            const __mmask16 isPeak = _mm512_mask_cmp_ps_mask(
                _mm512_mask_cmp_ps_mask(lanes, previous, current, _CMP_LT_OQ), next, current, _CMP_LT_OQ);
            const __mmask16 isValley = _mm512_mask_cmp_ps_mask(
                _mm512_mask_cmp_ps_mask(lanes, previous, current, _CMP_GT_OQ), next, current, _CMP_GT_OQ);
            const __m512i bins = _mm512_add_epi32(_mm512_set1_epi32(k), offsets);
            // The register form of compress and a whole-vector store (at most 16 entries past the
            // list, within the slack) are much faster than the compressing store.
            _mm512_storeu_si512(peaks + peakCount, _mm512_maskz_compress_epi32(isPeak, bins));
            _mm512_storeu_si512(valleys + valleyCount, _mm512_maskz_compress_epi32(isValley, bins));
            peakCount += static_cast<int32_t>(_mm_popcnt_u32(isPeak));
            valleyCount += static_cast<int32_t>(_mm_popcnt_u32(isValley));
        }
        counts[0] = peakCount;
        counts[1] = valleyCount;
    }
};

} // namespace

const SmoothingKernels smoothingKernelsAvx512 = EnvelopeSweep<Avx512Smoothing>::table();

} // namespace smoothing_detail
} // namespace hushband
