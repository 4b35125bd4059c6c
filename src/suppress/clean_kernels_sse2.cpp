// Cleaned magnitudes on SSE2, 2 double lanes. This file alone is built with -msse2.
#if !defined(__SSE2__)
#error "this unit must be built with -msse2 (see CMakeLists.txt)"
#endif

#include "suppress/clean_vector.h"

#include <emmintrin.h>

namespace hushband {
namespace clean_rows {

namespace {

struct Sse2Lanes {
    static constexpr InstructionSet set = InstructionSet::Sse2;
    using D = __m128d;
    using Mask = __m128d; // all ones in a lane where the test holds
    static constexpr std::size_t width = 2;
    static D splat(double v) { return _mm_set1_pd(v); }
    // Two floats: the low 64 bits of the register.
    static D widen(const float* p) { return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))); }
    static D rounded(D v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
    static void store(float* p, D v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v))); }
    static D div(D a, D b) { return _mm_div_pd(a, b); }
    // Two floats divided in float (the upper lanes divide zeros and are dropped).
    static D floatQuotient(const float* a, const float* b) {
        return _mm_cvtps_pd(_mm_div_ps(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))),
                                       _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)))));
    }
    static Mask normalBelowLargest(D v) {
        const D magnitude = _mm_andnot_pd(splat(-0.0), v);
        return _mm_and_pd(_mm_cmpge_pd(magnitude, splat(0x1p-126)), _mm_cmplt_pd(magnitude, splat(0x1.fffffep127)));
    }
    static bool all(Mask mask) { return _mm_movemask_pd(mask) == 0x3; }
    static D mul(D a, D b) { return _mm_mul_pd(a, b); }
    static D sub(D a, D b) { return _mm_sub_pd(a, b); }
    static D add(D a, D b) { return _mm_add_pd(a, b); }
    // Ordered compares: false where either side is NaN.
    static Mask greater(D a, D b) { return _mm_cmpgt_pd(a, b); }
    static Mask isZero(D v) { return _mm_cmpeq_pd(v, _mm_setzero_pd()); }
    // where the mask holds: ifSet, else ifClear
    static D select(Mask mask, D ifSet, D ifClear) {
        return _mm_or_pd(_mm_and_pd(mask, ifSet), _mm_andnot_pd(mask, ifClear));
    }
};

} // namespace

const CleanKernels cleanKernelsSse2 = cleanTable<Sse2Lanes>();

} // namespace clean_rows
} // namespace hushband
