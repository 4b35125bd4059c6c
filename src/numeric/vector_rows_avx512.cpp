// Row kernels for AVX-512, 8 doubles at a time. This file alone is built with -mavx512f.
#if !defined(__AVX512F__)
#error "this unit must be built with -mavx512f (see CMakeLists.txt)"
#endif

#include "numeric/vector_rows.h"

#include <cstdint>

#include <immintrin.h>
#include <sleef.h>

#include "numeric/guarded_math.h"
#include "numeric/guarded_vector.h"
#include "numeric/lanes_avx512.h"

namespace hushband {
namespace vector_rows {

namespace {

// The vector library's rows and the guard on AVX-512's lanes.
struct Avx512Rows : avx512::Lanes {
    static constexpr bool hasGuard = true;
    static D atan2(D y, D x) { return Sleef_atan2d8_u35avx512f(y, x); }
    static void sincos(D phase, D& sine, D& cosine) {
        const Sleef___m512d_2 both = Sleef_sincosd8_u35avx512f(phase);
        sine = both.x;
        cosine = both.y;
    }

    // roundsClearOfFloatBoundary on eight lanes at once.
    static unsigned clearLanes(D value) {
        const __m512i raw = _mm512_castpd_si512(value);
        const __m512i biased = _mm512_and_si512(_mm512_maskz_srli_epi64(all8, raw, 52), _mm512_set1_epi64(0x7ff));
        // 1023 - 125 <= biased <= 1023 + 127, as one unsigned compare
        const __mmask8 inRange =
            _mm512_cmple_epu64_mask(_mm512_sub_epi64(biased, _mm512_set1_epi64(1023 - 125)), _mm512_set1_epi64(252));
        const __m512i low = _mm512_and_si512(raw, _mm512_set1_epi64((1LL << 29) - 1));
        // 2^28 - guardUlps <= low <= 2^28 + guardUlps, as one unsigned compare
        const __mmask8 nearHalfway = _mm512_cmple_epu64_mask(
            _mm512_sub_epi64(low, _mm512_set1_epi64((1LL << 28) - guardUlps)), _mm512_set1_epi64(2 * guardUlps));
        return static_cast<unsigned>(inRange & static_cast<__mmask8>(~nearHalfway));
    }
};

using Rows = VectorRows<Avx512Rows>;

} // namespace

void atan2Avx512(const float* im, const float* re, double* raw, std::size_t count) { Rows::atan2(im, re, raw, count); }

void sincosAvx512(const float* phi, double* cosine, double* sine, std::size_t count) {
    Rows::sincos(phi, cosine, sine, count);
}

const GuardedKernels guardedKernelsAvx512 = Rows::table();

} // namespace vector_rows
} // namespace hushband
