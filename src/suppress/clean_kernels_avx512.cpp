// Cleaned magnitudes on AVX-512, 8 double lanes. This file alone is built with -mavx512f.
#if !defined(__AVX512F__)
#error "this unit must be built with -mavx512f (see CMakeLists.txt)"
#endif

#include "suppress/clean_vector.h"

#include <immintrin.h>

namespace hushband {
namespace clean_rows {

namespace {

// Every lane of a full mask: the masked conversions avoid GCC 12's false "uninitialized"
// warning on the plain ones, and compute the same values.
constexpr __mmask8 allLanes = 0xff;

struct Avx512Lanes {
    static constexpr InstructionSet set = InstructionSet::Avx512;
    using D = __m512d;
    using Mask = __mmask8;
    static constexpr std::size_t width = 8;
    static D splat(double v) { return _mm512_set1_pd(v); }
    static D widen(const float* p) { return _mm512_maskz_cvtps_pd(allLanes, _mm256_loadu_ps(p)); }
    static D rounded(D v) { return _mm512_maskz_cvtps_pd(allLanes, _mm512_maskz_cvtpd_ps(allLanes, v)); }
    static void store(float* p, D v) { _mm256_storeu_ps(p, _mm512_maskz_cvtpd_ps(allLanes, v)); }
    static D div(D a, D b) { return _mm512_div_pd(a, b); }
    static D floatQuotient(const float* a, const float* b) {
        return _mm512_maskz_cvtps_pd(allLanes, _mm256_div_ps(_mm256_loadu_ps(a), _mm256_loadu_ps(b)));
    }
    static Mask normalBelowLargest(D v) {
        const D magnitude = _mm512_abs_pd(v);
        return _mm512_cmp_pd_mask(magnitude, splat(0x1p-126), _CMP_GE_OQ) &
               _mm512_cmp_pd_mask(magnitude, splat(0x1.fffffep127), _CMP_LT_OQ);
    }
    static bool all(Mask mask) { return mask == allLanes; }
    static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
    static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
    static D add(D a, D b) { return _mm512_add_pd(a, b); }
    static Mask greater(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static Mask isZero(D v) { return _mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_EQ_OQ); }
    // where the mask holds: ifSet, else ifClear
    static D select(Mask mask, D ifSet, D ifClear) { return _mm512_mask_blend_pd(mask, ifClear, ifSet); }
};

} // namespace

const CleanKernels cleanKernelsAvx512 = cleanTable<Avx512Lanes>();

} // namespace clean_rows
} // namespace hushband
