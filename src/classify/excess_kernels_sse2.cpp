// Level-test sums on SSE2: 4 chains of 2 frames in double lanes. This file alone is built with -msse2.
#if !defined(__SSE2__)
#error "this unit must be built with -msse2 (see CMakeLists.txt)"
#endif

#include "classify/excess_vector.h"

#include <emmintrin.h>

namespace hushband {
namespace excess_rows {

namespace {

struct Sse2Lanes {
    static constexpr InstructionSet set = InstructionSet::Sse2;
    using D = __m128d;
    using Mask = __m128d; // all ones in a lane where the test holds
    static constexpr std::size_t width = 2;
    static constexpr std::size_t chains = 4;
    static constexpr std::size_t tileBins = 4;
    static constexpr std::size_t tileFrames = 4;
    static D splat(double v) { return _mm_set1_pd(v); }
    // Two floats: the low 64 bits of the register.
    static D widen(const float* p) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    static D rounded(D v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
    static void store(float* p, D v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
    }
    static D add(D a, D b) { return _mm_add_pd(a, b); }
    static D sub(D a, D b) { return _mm_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm_mul_pd(a, b); }
    // Ordered: false for NaN.
    static Mask atMostZero(D v) { return _mm_cmple_pd(v, _mm_setzero_pd()); }
    // where the mask holds: ifSet, else ifClear
    static D select(Mask mask, D ifSet, D ifClear) {
        return _mm_or_pd(_mm_and_pd(mask, ifSet), _mm_andnot_pd(mask, ifClear));
    }
    // out[b * stride + g] = rows[g][j + b] for b, g < 4.
    static void transposeTile(const float* const* rows, std::size_t j, float* out, std::size_t stride) {
        __m128 r0 = _mm_loadu_ps(rows[0] + j);
        __m128 r1 = _mm_loadu_ps(rows[1] + j);
        __m128 r2 = _mm_loadu_ps(rows[2] + j);
        __m128 r3 = _mm_loadu_ps(rows[3] + j);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(out, r0);
        _mm_storeu_ps(out + stride, r1);
        _mm_storeu_ps(out + 2 * stride, r2);
        _mm_storeu_ps(out + 3 * stride, r3);
    }
};

} // namespace

const ExcessKernels excessKernelsSse2 = excessTable<Sse2Lanes>();

} // namespace excess_rows
} // namespace hushband
