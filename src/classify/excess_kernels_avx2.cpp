// Level-test sums on AVX2: 8 chains of 4 frames in double lanes. This file alone is built with -mavx2.
#if !defined(__AVX2__)
#error "this unit must be built with -mavx2 (see CMakeLists.txt)"
#endif

#include "classify/excess_vector.h"

#include <immintrin.h>

#include "numeric/transpose_eight.h"

namespace hushband {
namespace excess_rows {

namespace {

struct Avx2Lanes {
    static constexpr InstructionSet set = InstructionSet::Avx2;
    using D = __m256d;
    using Mask = __m256d; // all ones in a lane where the test holds
    static constexpr std::size_t width = 4;
    static constexpr std::size_t chains = 8;
    static constexpr std::size_t tileBins = 8;
    static constexpr std::size_t tileFrames = 8;
    static D splat(double v) { return _mm256_set1_pd(v); }
    static D widen(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static D rounded(D v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
    static void store(float* p, D v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }
    static D add(D a, D b) { return _mm256_add_pd(a, b); }
    static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
    // Ordered: false for NaN.
    static Mask atMostZero(D v) { return _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_LE_OQ); }
    // where the mask holds: ifSet, else ifClear
    static D select(Mask mask, D ifSet, D ifClear) { return _mm256_blendv_pd(ifClear, ifSet, mask); }
    static void transposeTile(const float* const* rows, std::size_t j, float* out, std::size_t stride) {
        transposeEightRows<Avx2Lanes>(rows, j, out, stride);
    }
};

} // namespace

const ExcessKernels excessKernelsAvx2 = excessTable<Avx2Lanes>();

} // namespace excess_rows
} // namespace hushband
