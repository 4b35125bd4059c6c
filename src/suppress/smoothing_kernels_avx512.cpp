// Smoothing kernels on AVX-512: the extrema 16 bins at a time, the envelopes 8 bins at a time,
// one double per lane. This file alone is built with -mavx512f.
#if !defined(__AVX512F__)
#error "this unit must be built with -mavx512f (see CMakeLists.txt)"
#endif

#include "suppress/smoothing_kernels.h"

#include <immintrin.h>

#include "suppress/smoothing_kernels_lanes.h"

namespace hushband {
namespace smoothing_detail {

namespace {

// The zero-masking forms with every lane selected are the plain instructions; they are used
// because GCC 12 warns about the undefined pass-through operand of some unmasked forms.
constexpr __mmask8 all8 = 0xFF;
constexpr __mmask16 all16 = 0xFFFF;

__m512i laneOffsets() { return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

__mmask16 firstLanes(int32_t count) { return count >= 16 ? all16 : static_cast<__mmask16>((1u << count) - 1u); }

struct Avx512Lanes {
    static constexpr InstructionSet set = InstructionSet::Avx512;
    static constexpr int32_t width = 8;
    using Bins = __m256i;
    using F = __m256;
    using D = __m512d;
    static Bins bins(int32_t h) {
        return _mm256_add_epi32(_mm256_set1_epi32(h), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }
    static F narrow(D v) { return _mm512_maskz_cvtpd_ps(all8, v); }
    static D widen(F v) { return _mm512_maskz_cvtps_pd(all8, v); }
    static void storeF(float* p, F v) { _mm256_storeu_ps(p, v); }
    static D splat(double v) { return _mm512_set1_pd(v); }
    static D add(D a, D b) { return _mm512_add_pd(a, b); }
    static D mul(D a, D b) { return _mm512_mul_pd(a, b); }

    // Eight bins of one envelope, from their operands at entry i: (h - a) * (w[b] - w[a]) / (b - a)
    // + w[a] in double, in that order, and w[a] itself at an anchor (h = a). Correctly rounded
    // vector division gives each lane the scalar quotient; anchor lanes are masked out of it
    // (their run may be 0). Eight bins at a time keep every value in its lane from load to store:
    // moving floats between the halves of 16-lane registers limited the speed of a wider sweep.
    static D lineValues(Bins bins, const ChunkOperands& operands, int32_t i) {
        const __m256i from = _mm256_load_si256(reinterpret_cast<const __m256i*>(operands.from + i));
        const __m256i to = _mm256_load_si256(reinterpret_cast<const __m256i*>(operands.to + i));
        const __m512d wa = _mm512_maskz_cvtps_pd(all8, _mm256_load_ps(operands.fromValue + i));
        const __m512d wb = _mm512_maskz_cvtps_pd(all8, _mm256_load_ps(operands.toValue + i));
        const __m512d offset = _mm512_maskz_cvtepi32_pd(all8, _mm256_sub_epi32(bins, from));
        const __m512d run = _mm512_maskz_cvtepi32_pd(all8, _mm256_sub_epi32(to, from));
        const __mmask8 between = _mm512_cmp_pd_mask(offset, _mm512_setzero_pd(), _CMP_NEQ_OQ);
        const __m512d scaled = _mm512_mul_pd(offset, _mm512_sub_pd(wb, wa));
        const __m512d line = _mm512_add_pd(_mm512_maskz_div_pd(between, scaled, run), wa);
        return _mm512_mask_blend_pd(between, wa, line);
    }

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

const SmoothingKernels smoothingKernelsAvx512 = EnvelopeSweep<Avx512Lanes>::table();

} // namespace smoothing_detail
} // namespace hushband
