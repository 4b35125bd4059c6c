// Row kernels for AVX2, 4 doubles at a time. This file alone is built with -mavx2.
#if !defined(__AVX2__)
#error "this unit must be built with -mavx2 (see CMakeLists.txt)"
#endif

#include "numeric/vector_rows.h"

#include <immintrin.h>
#include <sleef.h>

#include "numeric/guarded_math.h"
#include "numeric/guarded_vector.h"
#include "numeric/lanes_avx2.h"

namespace hushband {
namespace vector_rows {

namespace {

// The vector library's rows and the guard on AVX2's lanes.
struct Avx2Rows : avx2::Lanes {
    static constexpr bool hasGuard = true;
    static D atan2(D y, D x) { return Sleef_atan2d4_u35avx2(y, x); }
    static void sincos(D phase, D& sine, D& cosine) {
        // The library returns the sine in x and the cosine in y; this hook takes sine before
        // cosine, the reverse of the row functions' order.
        const Sleef___m256d_2 both = Sleef_sincosd4_u35avx2(phase);
        sine = both.x;
        cosine = both.y;
    }

    // roundsClearOfFloatBoundary on four lanes at once.
    static unsigned clearLanes(D value) {
        const __m256i raw = _mm256_castpd_si256(value);
        // The 11-bit biased exponent; 1.0 gives 1023.
        const __m256i biased = _mm256_and_si256(_mm256_srli_epi64(raw, 52), _mm256_set1_epi64x(0x7ff));
        // Biased exponents 898 to 1150, that is exponents -125 to 127; signed compares hold
        // because the field is never negative.
        const __m256i inRange = _mm256_and_si256(_mm256_cmpgt_epi64(biased, _mm256_set1_epi64x(1023 - 125 - 1)),
                                                 _mm256_cmpgt_epi64(_mm256_set1_epi64x(1023 + 127 + 1), biased));
        // The 29 fraction bits a float drops (52 - 23).
        const __m256i low = _mm256_and_si256(raw, _mm256_set1_epi64x((1LL << 29) - 1));
        // Within guardUlps of 2^28, the halfway point between neighbouring floats; the extra 1 on
        // each bound makes both ends inclusive.
        const __m256i nearHalfway =
            _mm256_and_si256(_mm256_cmpgt_epi64(low, _mm256_set1_epi64x((1LL << 28) - guardUlps - 1)),
                             _mm256_cmpgt_epi64(_mm256_set1_epi64x((1LL << 28) + guardUlps + 1), low));
        // Bit k is set where lane k is in range and clear of halfway.
        return bits(_mm256_castsi256_pd(_mm256_andnot_si256(nearHalfway, inRange)));
    }
};

using Rows = VectorRows<Avx2Rows>;

} // namespace

// Each row forwards to VectorRows over this unit's lanes.
void atan2Avx2(const float* im, const float* re, double* raw, std::size_t count) { Rows::atan2(im, re, raw, count); }

void sincosAvx2(const float* phi, double* cosine, double* sine, std::size_t count) {
    Rows::sincos(phi, cosine, sine, count);
}

const GuardedKernels guardedKernelsAvx2 = Rows::table();

} // namespace vector_rows
} // namespace hushband
