// Cleaned magnitudes on AVX2, 4 double lanes. This file alone is built with -mavx2.
#if !defined(__AVX2__)
#error "this unit must be built with -mavx2 (see CMakeLists.txt)"
#endif

#include "suppress/clean_vector.h"

#include <immintrin.h>

namespace hushband {
namespace clean_rows {

namespace {

struct Avx2Lanes {
    static constexpr InstructionSet set = InstructionSet::Avx2;
    using D = __m256d;
    using Mask = __m256d; // all ones in a lane where the test holds
    static constexpr std::size_t width = 4;
    static D splat(double v) { return _mm256_set1_pd(v); }
    static D widen(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static D rounded(D v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
    static void store(float* p, D v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }
    static D div(D a, D b) { return _mm256_div_pd(a, b); }
    static D floatQuotient(const float* a, const float* b) {
        return _mm256_cvtps_pd(_mm_div_ps(_mm_loadu_ps(a), _mm_loadu_ps(b)));
    }
    static Mask normalBelowLargest(D v) {
        const D magnitude = _mm256_andnot_pd(splat(-0.0), v);
        return _mm256_and_pd(_mm256_cmp_pd(magnitude, splat(0x1p-126), _CMP_GE_OQ),
                             _mm256_cmp_pd(magnitude, splat(0x1.fffffep127), _CMP_LT_OQ));
    }
    static bool all(Mask mask) { return _mm256_movemask_pd(mask) == 0xf; }
    static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
    static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
    static D add(D a, D b) { return _mm256_add_pd(a, b); }
    static Mask greater(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static Mask isZero(D v) { return _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_EQ_OQ); }
    // where the mask holds: ifSet, else ifClear
    static D select(Mask mask, D ifSet, D ifClear) { return _mm256_blendv_pd(ifClear, ifSet, mask); }
};

} // namespace

const CleanKernels cleanKernelsAvx2 = cleanTable<Avx2Lanes>();

} // namespace clean_rows
} // namespace hushband
