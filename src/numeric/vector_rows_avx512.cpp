// Row kernels for AVX-512, 8 doubles at a time. This file alone is built with -mavx512f.
#if !defined(__AVX512F__)
#error "this unit must be built with -mavx512f (see CMakeLists.txt)"
#endif

#include "numeric/vector_rows.h"

#include <cstdint>

#include <immintrin.h>
#include <sleef.h>

#include "numeric/guarded_math.h"
#include "numeric/vector_rows_lanes.h"

namespace hushband {
namespace vector_rows {

namespace {

// Every lane of a full mask: the masked forms avoid GCC 12's false "uninitialized" warning on
// the plain ones, and compute the same values.
constexpr __mmask8 allLanes = 0xff;

struct Avx512Lanes {
    static constexpr InstructionSet set = InstructionSet::Avx512;
    static constexpr bool hasGuard = true;
    using D = __m512d;
    static constexpr std::size_t width = 8;
    static D widen(const float* from) { return _mm512_maskz_cvtps_pd(allLanes, _mm256_loadu_ps(from)); }
    static void storeRounded(float* to, D value) { _mm256_storeu_ps(to, _mm512_maskz_cvtpd_ps(allLanes, value)); }
    static void store(double* to, D value) { _mm512_storeu_pd(to, value); }
    static D add(D a, D b) { return _mm512_add_pd(a, b); }
    static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
    static D sqrt(D a) { return _mm512_maskz_sqrt_pd(allLanes, a); }
    static D negate(D a) {
        return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(a), _mm512_set1_epi64(INT64_MIN)));
    }
    static D absolute(D a) {
        return _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(a), _mm512_set1_epi64(INT64_MAX)));
    }
    static D atan2(D y, D x) { return Sleef_atan2d8_u35avx512f(y, x); }
    static void sincos(D phase, D& sine, D& cosine) {
        const Sleef___m512d_2 both = Sleef_sincosd8_u35avx512f(phase);
        sine = both.x;
        cosine = both.y;
    }

    // roundsClearOfFloatBoundary on eight lanes at once.
    static unsigned clearLanes(D value) {
        const __m512i raw = _mm512_castpd_si512(value);
        const __m512i biased = _mm512_and_si512(_mm512_maskz_srli_epi64(allLanes, raw, 52), _mm512_set1_epi64(0x7ff));
        // 1023 - 125 <= biased <= 1023 + 127, as one unsigned compare
        const __mmask8 inRange =
            _mm512_cmple_epu64_mask(_mm512_sub_epi64(biased, _mm512_set1_epi64(1023 - 125)), _mm512_set1_epi64(252));
        const __m512i low = _mm512_and_si512(raw, _mm512_set1_epi64((1LL << 29) - 1));
        // 2^28 - guardUlps <= low <= 2^28 + guardUlps, as one unsigned compare
        const __mmask8 nearHalfway = _mm512_cmple_epu64_mask(
            _mm512_sub_epi64(low, _mm512_set1_epi64((1LL << 28) - guardUlps)), _mm512_set1_epi64(2 * guardUlps));
        return static_cast<unsigned>(inRange & static_cast<__mmask8>(~nearHalfway));
    }
    static unsigned finiteLanes(D value) {
        return _mm512_cmp_pd_mask(absolute(value), _mm512_set1_pd(__builtin_inf()), _CMP_LT_OQ);
    }
    static unsigned atMostLanes(D value, double limit) {
        return _mm512_cmp_pd_mask(value, _mm512_set1_pd(limit), _CMP_LE_OQ);
    }
    static unsigned equalLanes(D value, double other) {
        return _mm512_cmp_pd_mask(value, _mm512_set1_pd(other), _CMP_EQ_OQ);
    }
};

using Rows = VectorRows<Avx512Lanes>;

} // namespace

void atan2Avx512(const float* im, const float* re, double* raw, std::size_t count) { Rows::atan2(im, re, raw, count); }

void sincosAvx512(const float* phi, double* cosine, double* sine, std::size_t count) {
    Rows::sincos(phi, cosine, sine, count);
}

const GuardedKernels guardedKernelsAvx512 = Rows::table();

} // namespace vector_rows
} // namespace hushband
