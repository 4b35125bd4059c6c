// Row kernels for AVX2, 4 doubles at a time. This file alone is built with -mavx2.
#if !defined(__AVX2__)
#error "this unit must be built with -mavx2 (see CMakeLists.txt)"
#endif

#include "numeric/vector_rows.h"

#include <immintrin.h>
#include <sleef.h>

#include "numeric/guarded_math.h"
#include "numeric/vector_rows_lanes.h"

namespace hushband {
namespace vector_rows {

namespace {

struct Avx2Lanes {
    static constexpr InstructionSet set = InstructionSet::Avx2;
    static constexpr bool hasGuard = true;
    using D = __m256d;
    static constexpr std::size_t width = 4;
    static D widen(const float* from) { return _mm256_cvtps_pd(_mm_loadu_ps(from)); }
    static void storeRounded(float* to, D value) { _mm_storeu_ps(to, _mm256_cvtpd_ps(value)); }
    static void store(double* to, D value) { _mm256_storeu_pd(to, value); }
    static D add(D a, D b) { return _mm256_add_pd(a, b); }
    static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
    static D sqrt(D a) { return _mm256_sqrt_pd(a); }
    static D negate(D a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
    static D absolute(D a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static D atan2(D y, D x) { return Sleef_atan2d4_u35avx2(y, x); }
    static void sincos(D phase, D& sine, D& cosine) {
        const Sleef___m256d_2 both = Sleef_sincosd4_u35avx2(phase);
        sine = both.x;
        cosine = both.y;
    }

    static unsigned bits(D mask) { return static_cast<unsigned>(_mm256_movemask_pd(mask)); }

    // roundsClearOfFloatBoundary on four lanes at once.
    static unsigned clearLanes(D value) {
        const __m256i raw = _mm256_castpd_si256(value);
        const __m256i biased = _mm256_and_si256(_mm256_srli_epi64(raw, 52), _mm256_set1_epi64x(0x7ff));
        const __m256i inRange = _mm256_and_si256(_mm256_cmpgt_epi64(biased, _mm256_set1_epi64x(1023 - 125 - 1)),
                                                 _mm256_cmpgt_epi64(_mm256_set1_epi64x(1023 + 127 + 1), biased));
        const __m256i low = _mm256_and_si256(raw, _mm256_set1_epi64x((1LL << 29) - 1));
        const __m256i nearHalfway =
            _mm256_and_si256(_mm256_cmpgt_epi64(low, _mm256_set1_epi64x((1LL << 28) - guardUlps - 1)),
                             _mm256_cmpgt_epi64(_mm256_set1_epi64x((1LL << 28) + guardUlps + 1), low));
        return bits(_mm256_castsi256_pd(_mm256_andnot_si256(nearHalfway, inRange)));
    }
    static unsigned finiteLanes(D value) {
        return bits(_mm256_cmp_pd(absolute(value), _mm256_set1_pd(__builtin_inf()), _CMP_LT_OQ));
    }
    static unsigned atMostLanes(D value, double limit) {
        return bits(_mm256_cmp_pd(value, _mm256_set1_pd(limit), _CMP_LE_OQ));
    }
    static unsigned equalLanes(D value, double other) {
        return bits(_mm256_cmp_pd(value, _mm256_set1_pd(other), _CMP_EQ_OQ));
    }
};

using Rows = VectorRows<Avx2Lanes>;

} // namespace

void atan2Avx2(const float* im, const float* re, double* raw, std::size_t count) { Rows::atan2(im, re, raw, count); }

void sincosAvx2(const float* phi, double* cosine, double* sine, std::size_t count) {
    Rows::sincos(phi, cosine, sine, count);
}

const GuardedKernels guardedKernelsAvx2 = Rows::table();

} // namespace vector_rows
} // namespace hushband
