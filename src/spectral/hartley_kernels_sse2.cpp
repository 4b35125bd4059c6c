// Hartley kernels on SSE2: 4 float or 2 double lanes. This file alone is built with -msse2.
#if !defined(__SSE2__)
#error "this unit must be built with -msse2 (see CMakeLists.txt)"
#endif

#include "spectral/hartley_kernels.h"

#include <emmintrin.h>

#include "spectral/hartley_vector.h"

namespace hushband {
namespace hartley_detail {

namespace {

struct Sse2Lanes {
    static constexpr InstructionSet set = InstructionSet::Sse2;
    using F = __m128;
    using D = __m128d;
    static constexpr int32_t width = 4;
    static F loadF(const float* p) { return _mm_loadu_ps(p); }
    static void storeF(float* p, F v) { _mm_storeu_ps(p, v); }
    static F zero() { return _mm_setzero_ps(); }
    static F splatF(float v) { return _mm_set1_ps(v); }
    static D splatD(double v) { return _mm_set1_pd(v); }
    static D sumOfProducts(D c, D x, D s, D y) { return c * x + s * y; }
    static D differenceOfProducts(D s, D x, D c, D y) { return s * x - c * y; }
    static D loadD(const double* p) { return _mm_loadu_pd(p); }
    static F reverse(F v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
    static D widenLow(F v) { return _mm_cvtps_pd(v); }
    static D widenHigh(F v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }
    static F narrow(D low, D high) { return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)); }
    static constexpr int32_t widthBits = 2;
    static F reverseLaneBits(F v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 2, 0)); }
    static void transpose(F (&r)[4]) {
        const F t0 = _mm_unpacklo_ps(r[0], r[1]);
        const F t1 = _mm_unpacklo_ps(r[2], r[3]);
        const F t2 = _mm_unpackhi_ps(r[0], r[1]);
        const F t3 = _mm_unpackhi_ps(r[2], r[3]);
        r[0] = _mm_movelh_ps(t0, t1);
        r[1] = _mm_movehl_ps(t1, t0);
        r[2] = _mm_movelh_ps(t2, t3);
        r[3] = _mm_movehl_ps(t3, t2);
    }
};

} // namespace

const HartleyKernels hartleyKernelsSse2 = VectorHartley<Sse2Lanes>::table();

} // namespace hartley_detail
} // namespace hushband
