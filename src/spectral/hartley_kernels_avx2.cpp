// Hartley kernels on AVX2: 8 float or 4 double lanes. This file alone is built with -mavx2.
#if !defined(__AVX2__)
#error "this unit must be built with -mavx2 (see CMakeLists.txt)"
#endif

#include "spectral/hartley_kernels.h"

#include <immintrin.h>

#include "numeric/transpose_eight.h"
#include "spectral/hartley_vector.h"

namespace hushband {
namespace hartley_detail {

namespace {

struct Avx2Lanes {
    static constexpr InstructionSet set = InstructionSet::Avx2;
    using F = __m256;
    using D = __m256d;
    static constexpr int32_t width = 8;
    static F loadF(const float* p) { return _mm256_loadu_ps(p); }
    static void storeF(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F zero() { return _mm256_setzero_ps(); }
    static F splatF(float v) { return _mm256_set1_ps(v); }
    static D splatD(double v) { return _mm256_set1_pd(v); }
    static D sumOfProducts(D c, D x, D s, D y) { return c * x + s * y; }
    static D differenceOfProducts(D s, D x, D c, D y) { return s * x - c * y; }
    static D loadD(const double* p) { return _mm256_loadu_pd(p); }
    static F reverse(F v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
    static D widenLow(F v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
    static D widenHigh(F v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
    static F narrow(D low, D high) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
    }
    static constexpr int32_t widthBits = 3;
    static F reverseLaneBits(F v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7)); }
    static void transpose(F (&r)[8]) { transposeEight<Avx2Lanes>(r); }
};

} // namespace

const HartleyKernels hartleyKernelsAvx2 = VectorHartley<Avx2Lanes>::table();

} // namespace hartley_detail
} // namespace hushband
