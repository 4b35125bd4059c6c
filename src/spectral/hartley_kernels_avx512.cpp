// Hartley kernels on AVX-512: 16 float or 8 double lanes. This file alone is built with
// -mavx512f.
#if !defined(__AVX512F__)
#error "this unit must be built with -mavx512f (see CMakeLists.txt)"
#endif

#include "spectral/hartley_kernels.h"

#include <immintrin.h>

#include "spectral/hartley_vector.h"

namespace hushband {
namespace hartley_detail {

namespace {

// The zero-masking forms with every lane selected are the plain instructions; they are used
// because GCC 12 warns about the undefined pass-through operand of the unmasked forms.
constexpr __mmask8 all4 = 0x0F;
constexpr __mmask8 all8 = 0xFF;
constexpr __mmask16 all16 = 0xFFFF;

struct Avx512Lanes {
    static constexpr InstructionSet set = InstructionSet::Avx512;
    using F = __m512;
    using D = __m512d;
    static constexpr int32_t width = 16;
    static F loadF(const float* p) { return _mm512_loadu_ps(p); }
    static void storeF(float* p, F v) { _mm512_storeu_ps(p, v); }
    static F zero() { return _mm512_setzero_ps(); }
    static F splatF(float v) { return _mm512_set1_ps(v); }
    static D splatD(double v) { return _mm512_set1_pd(v); }
    // Fused: the products are exact (see the header), so the single rounding is the same.
    static D sumOfProducts(D c, D x, D s, D y) { return _mm512_fmadd_pd(c, x, _mm512_mul_pd(s, y)); }
    static D differenceOfProducts(D s, D x, D c, D y) { return _mm512_fmsub_pd(s, x, _mm512_mul_pd(c, y)); }
    static D loadD(const double* p) { return _mm512_loadu_pd(p); }
    static F reverse(F v) {
        return _mm512_maskz_permutexvar_ps(
            all16, _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), v);
    }
    static D widenLow(F v) { return _mm512_maskz_cvtps_pd(all8, half(v, 0)); }
    static D widenHigh(F v) { return _mm512_maskz_cvtps_pd(all8, half(v, 1)); }
    // The low (0) or high (1) 8 floats.
    static __m256 half(F v, int which) {
        return _mm256_castpd_ps(which == 0 ? _mm512_maskz_extractf64x4_pd(all4, _mm512_castps_pd(v), 0)
                                           : _mm512_maskz_extractf64x4_pd(all4, _mm512_castps_pd(v), 1));
    }
    static F narrow(D low, D high) {
        const __m512d lowHalf = _mm512_castpd256_pd512(_mm256_castps_pd(_mm512_maskz_cvtpd_ps(all8, low)));
        return _mm512_castpd_ps(
            _mm512_maskz_insertf64x4(all8, lowHalf, _mm256_castps_pd(_mm512_maskz_cvtpd_ps(all8, high)), 1));
    }
    static constexpr int32_t widthBits = 4;
    static F reverseLaneBits(F v) {
        return _mm512_maskz_permutexvar_ps(
            all16, _mm512_setr_epi32(0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15), v);
    }
    static void transpose(F (&r)[16]) {
        F t[16];
        for (int k = 0; k < 16; k += 2) {
            t[k] = _mm512_maskz_unpacklo_ps(all16, r[k], r[k + 1]);
            t[k + 1] = _mm512_maskz_unpackhi_ps(all16, r[k], r[k + 1]);
        }
        // Within each 128-bit block L, s[4i + j] holds rows 4i .. 4i + 3 of column 4L + j.
        F s[16];
        for (int k = 0; k < 16; k += 4) {
            s[k] = _mm512_maskz_shuffle_ps(all16, t[k], t[k + 2], _MM_SHUFFLE(1, 0, 1, 0));
            s[k + 1] = _mm512_maskz_shuffle_ps(all16, t[k], t[k + 2], _MM_SHUFFLE(3, 2, 3, 2));
            s[k + 2] = _mm512_maskz_shuffle_ps(all16, t[k + 1], t[k + 3], _MM_SHUFFLE(1, 0, 1, 0));
            s[k + 3] = _mm512_maskz_shuffle_ps(all16, t[k + 1], t[k + 3], _MM_SHUFFLE(3, 2, 3, 2));
        }
        // Row 4L + j gathers block L of s[j], s[4 + j], s[8 + j], s[12 + j].
        for (int j = 0; j < 4; ++j) {
            const F even0 = _mm512_maskz_shuffle_f32x4(all16, s[j], s[4 + j], 0x88);  // blocks 0, 2 of each
            const F odd0 = _mm512_maskz_shuffle_f32x4(all16, s[j], s[4 + j], 0xDD);   // blocks 1, 3 of each
            const F even1 = _mm512_maskz_shuffle_f32x4(all16, s[8 + j], s[12 + j], 0x88);
            const F odd1 = _mm512_maskz_shuffle_f32x4(all16, s[8 + j], s[12 + j], 0xDD);
            r[j] = _mm512_maskz_shuffle_f32x4(all16, even0, even1, 0x88);
            r[8 + j] = _mm512_maskz_shuffle_f32x4(all16, even0, even1, 0xDD);
            r[4 + j] = _mm512_maskz_shuffle_f32x4(all16, odd0, odd1, 0x88);
            r[12 + j] = _mm512_maskz_shuffle_f32x4(all16, odd0, odd1, 0xDD);
        }
    }
};

} // namespace

const HartleyKernels hartleyKernelsAvx512 = VectorHartley<Avx512Lanes>::table();

} // namespace hartley_detail
} // namespace hushband
