#if !defined(__AVX512F__)
#error "numeric/lanes_avx512.h needs -mavx512f: include it from *_avx512.cpp units only (see CMakeLists.txt)"
#endif
// The lane operations of AVX-512 (F): 16 float or 8 double lanes, under the names
// numeric/lanes_sse2.h lists and explains; a Mask is a mask register, and the 8 floats of H are
// an AVX2 register, whose operations (the transpose of eight) come from lanes_avx2.h. In an
// unnamed namespace, so that each unit keeps its own copy built with its own instructions.
//
// The zero-masking forms with every lane selected are the plain instructions; they are used
// where GCC 12 warns about the undefined pass-through operand of the unmasked forms.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "numeric/instruction_set.h"
#include "numeric/lanes_avx2.h"

namespace hushband {
namespace avx512 {
namespace {

struct Lanes {
    static constexpr InstructionSet set = InstructionSet::Avx512;
    using F = __m512;
    using D = __m512d;
    using H = __m256;
    using I = __m256i;
    using Mask = __mmask8;
    static constexpr int32_t floatWidth = 16;
    static constexpr int32_t widthBits = 4;
    static constexpr int32_t doubleWidth = 8;

    static constexpr __mmask8 all4 = 0x0F;
    static constexpr __mmask8 all8 = 0xFF;
    static constexpr __mmask16 all16 = 0xFFFF;

    static F loadF(const float* p) { return _mm512_loadu_ps(p); }
    static void storeF(float* p, F v) { _mm512_storeu_ps(p, v); }
    static F zeroF() { return _mm512_setzero_ps(); }
    static F splatF(float v) { return _mm512_set1_ps(v); }
    static F reverse(F v) {
        return _mm512_maskz_permutexvar_ps(
            all16, _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), v);
    }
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
    static void transpose(H (&r)[8]) { avx2::Lanes::transpose(r); }

    static D loadD(const double* p) { return _mm512_loadu_pd(p); }
    static void storeD(double* p, D v) { _mm512_storeu_pd(p, v); }
    static D zeroD() { return _mm512_setzero_pd(); }
    static D splatD(double v) { return _mm512_set1_pd(v); }
    static H loadH(const float* p) { return _mm256_loadu_ps(p); }
    static void storeH(float* p, H v) { _mm256_storeu_ps(p, v); }
    static I loadI(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static I subtractI(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I countFrom(int32_t h) {
        return _mm256_add_epi32(_mm256_set1_epi32(h), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }

    static void fill8(int32_t* p, int32_t v) { avx2::Lanes::fill8(p, v); }
    static void fill8(float* p, float v) { avx2::Lanes::fill8(p, v); }

    static D min(D a, D b) { return _mm512_min_pd(a, b); }
    static D max(D a, D b) { return _mm512_max_pd(a, b); }
    static D sqrt(D v) { return _mm512_maskz_sqrt_pd(all8, v); }
    static D negate(D v) {
        return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(v), _mm512_set1_epi64(INT64_MIN)));
    }
    static D absolute(D v) {
        return _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(v), _mm512_set1_epi64(INT64_MAX)));
    }
    // Fused: the products are exact, so the single rounding is the same.
    static D sumOfExactProducts(D c, D x, D s, D y) { return _mm512_fmadd_pd(c, x, _mm512_mul_pd(s, y)); }
    static D differenceOfExactProducts(D s, D x, D c, D y) { return _mm512_fmsub_pd(s, x, _mm512_mul_pd(c, y)); }

    static Mask less(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static Mask atMost(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
    static Mask greater(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static Mask atLeast(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    static Mask equal(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static Mask both(Mask a, Mask b) { return static_cast<Mask>(a & b); }
    static unsigned bits(Mask m) { return m; }
    static constexpr unsigned allBits = 0xFF;
    static D select(Mask m, D a, D b) { return _mm512_mask_blend_pd(m, b, a); }
    static D where(Mask m, D a) { return _mm512_maskz_mov_pd(m, a); }

    static D widen(const float* p) { return widen(loadH(p)); }
    static D widen(H v) { return _mm512_maskz_cvtps_pd(all8, v); }
    static D widenLow(F v) { return widen(half(v, 0)); }
    static D widenHigh(F v) { return widen(half(v, 1)); }
    // The low (0) or high (1) 8 floats.
    static H half(F v, int which) {
        return _mm256_castpd_ps(which == 0 ? _mm512_maskz_extractf64x4_pd(all4, _mm512_castps_pd(v), 0)
                                           : _mm512_maskz_extractf64x4_pd(all4, _mm512_castps_pd(v), 1));
    }
    static H narrow(D v) { return _mm512_maskz_cvtpd_ps(all8, v); }
    static F narrow(D low, D high) {
        const __m512d lowHalf = _mm512_castpd256_pd512(_mm256_castps_pd(narrow(low)));
        return _mm512_castpd_ps(_mm512_maskz_insertf64x4(all8, lowHalf, _mm256_castps_pd(narrow(high)), 1));
    }
    static void storeNarrowed(float* p, D v) { storeH(p, narrow(v)); }
    static D rounded(D v) { return widen(narrow(v)); }
    static D toDouble(I v) { return _mm512_maskz_cvtepi32_pd(all8, v); }
};

} // namespace
} // namespace avx512
} // namespace hushband
