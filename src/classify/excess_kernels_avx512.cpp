// Level-test sums on AVX-512: 4 chains of 8 frames in double lanes. This file alone is built with -mavx512f.
#if !defined(__AVX512F__)
#error "this unit must be built with -mavx512f (see CMakeLists.txt)"
#endif

#include "classify/excess_vector.h"

#include <immintrin.h>

#include "numeric/transpose_eight.h"

namespace hushband {
namespace excess_rows {

namespace {

// Every lane of a full mask: the masked conversions avoid GCC 12's false "uninitialized"
// warning on the plain ones, and compute the same values.
constexpr __mmask8 allLanes = 0xff;

struct Avx512Lanes {
    static constexpr InstructionSet set = InstructionSet::Avx512;
    using D = __m512d;
    using Mask = __mmask8;
    static constexpr std::size_t width = 8;
    static constexpr std::size_t chains = 4;
    static constexpr std::size_t tileBins = 8;
    static constexpr std::size_t tileFrames = 8;
    static D splat(double v) { return _mm512_set1_pd(v); }
    static D widen(const float* p) { return _mm512_maskz_cvtps_pd(allLanes, _mm256_loadu_ps(p)); }
    static D rounded(D v) { return _mm512_maskz_cvtps_pd(allLanes, _mm512_maskz_cvtpd_ps(allLanes, v)); }
    static void store(float* p, D v) { _mm256_storeu_ps(p, _mm512_maskz_cvtpd_ps(allLanes, v)); }
    static D add(D a, D b) { return _mm512_add_pd(a, b); }
    static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
    // Ordered: false for NaN.
    static Mask atMostZero(D v) { return _mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_LE_OQ); }
    // where the mask holds: ifSet, else ifClear
    static D select(Mask mask, D ifSet, D ifClear) { return _mm512_mask_blend_pd(mask, ifClear, ifSet); }
    static void transposeTile(const float* const* rows, std::size_t j, float* out, std::size_t stride) {
        transposeEightRows<Avx512Lanes>(rows, j, out, stride);
    }
};

} // namespace

const ExcessKernels excessKernelsAvx512 = excessTable<Avx512Lanes>();

} // namespace excess_rows
} // namespace hushband
