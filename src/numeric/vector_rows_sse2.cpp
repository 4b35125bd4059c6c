// Row kernels for SSE2, 2 doubles at a time. This file alone is built with -msse2. SSE2 has no
// 64-bit integer compares, so the guard runs value by value in guarded_math.cpp.
#if !defined(__SSE2__)
#error "this unit must be built with -msse2 (see CMakeLists.txt)"
#endif

#include "numeric/vector_rows.h"

#include <immintrin.h>
#include <sleef.h>

#include "numeric/vector_rows_lanes.h"

namespace hushband {
namespace vector_rows {

namespace {

struct Sse2Lanes {
    static constexpr InstructionSet set = InstructionSet::Sse2;
    static constexpr bool hasGuard = false;
    using D = __m128d;
    static constexpr std::size_t width = 2;
    static D widen(const float* from) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from))));
    }
    static void storeRounded(float* to, D value) { _mm_storel_pi(reinterpret_cast<__m64*>(to), _mm_cvtpd_ps(value)); }
    static void store(double* to, D value) { _mm_storeu_pd(to, value); }
    static D add(D a, D b) { return _mm_add_pd(a, b); }
    static D mul(D a, D b) { return _mm_mul_pd(a, b); }
    static D sqrt(D a) { return _mm_sqrt_pd(a); }
    static D atan2(D y, D x) { return Sleef_atan2d2_u35sse2(y, x); }
    static void sincos(D phase, D& sine, D& cosine) {
        const Sleef___m128d_2 both = Sleef_sincosd2_u35sse2(phase);
        sine = both.x;
        cosine = both.y;
    }
};

using Rows = VectorRows<Sse2Lanes>;

} // namespace

void atan2Sse2(const float* im, const float* re, double* raw, std::size_t count) { Rows::atan2(im, re, raw, count); }

void sincosSse2(const float* phi, double* cosine, double* sine, std::size_t count) {
    Rows::sincos(phi, cosine, sine, count);
}

const GuardedKernels guardedKernelsSse2 = Rows::table();

} // namespace vector_rows
} // namespace hushband
