/*
 * Wraps AVX2 intrinsics as a Lanes type of static functions over 256-bit registers. F holds 8
 * floats, D holds 4 doubles, and H holds the 4 floats that widen to one D. A Mask is a D of
 * all-ones or all-zero lanes, whose sign bits bits() packs with bit k for lane k. The guard stops
 * any unit built without AVX2 from including it. Templates such as VectorRows take the type as L
 * and call only these names, so one body of code builds for each set; every load and store here is
 * unaligned.
 */
#if !defined(__AVX2__)
#error "numeric/lanes_avx2.h needs -mavx2: include it from *_avx2.cpp and *_avx512.cpp units only (see CMakeLists.txt)"
#endif
// The lane operations of AVX2: 8 float or 4 double lanes, under the names numeric/lanes_sse2.h
// lists and explains. In an unnamed namespace, so that each unit keeps its own copy built with
// its own instructions (lanes_avx512.h takes the 8-float operations from here, built for AVX-512).
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "numeric/instruction_set.h"

namespace hushband {
namespace avx2 {
namespace {

struct Lanes {
    static constexpr InstructionSet set = InstructionSet::Avx2;
    using F = __m256;
    using D = __m256d;
    using H = __m128;
    using I = __m128i;
    using Mask = __m256d; // all ones in a lane where the test holds
    static constexpr int32_t floatWidth = 8;
    static constexpr int32_t widthBits = 3;
    static constexpr int32_t doubleWidth = 4;

    static F loadF(const float* p) { return _mm256_loadu_ps(p); }
    static void storeF(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F zeroF() { return _mm256_setzero_ps(); }
    static F splatF(float v) { return _mm256_set1_ps(v); }
    // The lane-crossing permute lets lane k take lane 7 - k across both 128-bit halves.
    static F reverse(F v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
    // Lane k takes the lane whose 3-bit index is k's bits reversed: lane 1 (001) takes lane 4
    // (100), and lane 3 (011) takes lane 6 (110).
    static F reverseLaneBits(F v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7)); }
    // Transposes an 8x8 block of floats in place, so that lane i of r[j] ends up holding what lane
    // j of r[i] held.
    static void transpose(F (&r)[8]) {
        F t[8];
        for (int k = 0; k < 8; k += 2) {
            t[k] = _mm256_unpacklo_ps(r[k], r[k + 1]);
            t[k + 1] = _mm256_unpackhi_ps(r[k], r[k + 1]);
        }
        // Within each 128-bit half, s[4i + j] holds rows 4i .. 4i + 3 of column j (of that half).
        F s[8];
        for (int k = 0; k < 8; k += 4) {
            s[k] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(1, 0, 1, 0));
            s[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(3, 2, 3, 2));
            s[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(1, 0, 1, 0));
            s[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(3, 2, 3, 2));
        }
        // 0x20 joins the low halves of s[j] and s[j + 4] into column j for rows 0..7; 0x31 joins
        // their high halves into column j + 4.
        for (int j = 0; j < 4; ++j) {
            r[j] = _mm256_permute2f128_ps(s[j], s[j + 4], 0x20);
            r[j + 4] = _mm256_permute2f128_ps(s[j], s[j + 4], 0x31);
        }
    }

    static D loadD(const double* p) { return _mm256_loadu_pd(p); }
    static void storeD(double* p, D v) { _mm256_storeu_pd(p, v); }
    static D zeroD() { return _mm256_setzero_pd(); }
    static D splatD(double v) { return _mm256_set1_pd(v); }
    static H loadH(const float* p) { return _mm_loadu_ps(p); }
    static void storeH(float* p, H v) { _mm_storeu_ps(p, v); }
    static I loadI(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static I subtractI(I a, I b) { return _mm_sub_epi32(a, b); }
    // Four consecutive indices from h: h = 8 gives 8, 9, 10, 11.
    static I countFrom(int32_t h) { return _mm_add_epi32(_mm_set1_epi32(h), _mm_setr_epi32(0, 1, 2, 3)); }

    // Eight entries from p set to v, in one 256-bit store.
    static void fill8(int32_t* p, int32_t v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_set1_epi32(v));
    }
    static void fill8(float* p, float v) { _mm256_storeu_ps(p, _mm256_set1_ps(v)); }

    static D min(D a, D b) { return _mm256_min_pd(a, b); }
    static D max(D a, D b) { return _mm256_max_pd(a, b); }
    static D sqrt(D v) { return _mm256_sqrt_pd(v); }
    // Flipping only the sign bit turns +0 into -0, which 0 - v would not, and leaves every other
    // bit as it was.
    static D negate(D v) { return _mm256_xor_pd(v, _mm256_set1_pd(-0.0)); }
    // Clearing the sign bit maps -0 to +0 and -inf to +inf.
    static D absolute(D v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
    static D sumOfExactProducts(D c, D x, D s, D y) { return c * x + s * y; }
    static D differenceOfExactProducts(D s, D x, D c, D y) { return s * x - c * y; }

    // Ordered comparisons give false in any lane with a NaN operand, so finiteLanes drops NaN
    // lanes and atMost(|phase|, 4) rejects a NaN phase.
    static Mask less(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static Mask atMost(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static Mask greater(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static Mask atLeast(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static Mask equal(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static Mask both(Mask a, Mask b) { return _mm256_and_pd(a, b); }
    // Bits 0..3 are the sign bits of lanes 0..3, so a full mask gives allBits.
    static unsigned bits(Mask m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
    static constexpr unsigned allBits = 0xF;
    // blendv takes its second operand where the mask's sign bit is set, hence b and a are passed
    // swapped, so that a is chosen where m holds.
    static D select(Mask m, D a, D b) { return _mm256_blendv_pd(b, a, m); }
    // Keeps a where the mask is all ones, and gives +0 in every other lane.
    static D where(Mask m, D a) { return _mm256_and_pd(m, a); }

    static D widen(const float* p) { return widen(loadH(p)); }
    static D widen(H v) { return _mm256_cvtps_pd(v); }
    static D widenLow(F v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
    static D widenHigh(F v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
    // Each lane rounds to the nearest float under the default rounding mode, as static_cast<float>
    // does.
    static H narrow(D v) { return _mm256_cvtpd_ps(v); }
    static F narrow(D low, D high) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
    }
    static void storeNarrowed(float* p, D v) { storeH(p, narrow(v)); }
    // Replaces each lane by the double value of its nearest float.
    static D rounded(D v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
    static D toDouble(I v) { return _mm256_cvtepi32_pd(v); }
    // Truncates toward zero, so -2.7 gives -2; a lane beyond the int32 range gives INT32_MIN.
    static I truncate(D v) { return _mm256_cvttpd_epi32(v); }
    // Packs eight int32 values with signed saturation to int16 (40000 becomes 32767) and stores
    // them as 16 bytes, words[0] first.
    static void storeInt16x8(uint8_t* bytes, const I (&words)[2]) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_packs_epi32(words[0], words[1]));
    }
};

} // namespace
} // namespace avx2
} // namespace hushband
