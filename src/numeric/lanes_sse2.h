#if !defined(__SSE2__)
#error "numeric/lanes_sse2.h needs -msse2: include it from *_sse2.cpp units only (see CMakeLists.txt)"
#endif
// The lane operations of SSE2: 4 float or 2 double lanes. Every family writes its vector
// algorithm once, as a template over a lanes type (hartley_vector.h, clean_vector.h, ...), and
// each set unit instantiates it with its set's Lanes; lanes_avx2.h and lanes_avx512.h give the
// same names for their sets. The types live in an unnamed namespace: each unit that includes
// this keeps its own copy, built with its own instructions, so no code built for one set can be
// picked up by the linker for another.
//
// The vocabulary (a set leaves out what no family runs on it):
//   set                        the instruction set
//   F, floatWidth, widthBits   the register's float lanes; widthBits = log2 floatWidth
//   D, doubleWidth             the register's double lanes, floatWidth / 2
//   H                          doubleWidth floats: the float partner of D
//   I                          doubleWidth 32-bit integers: the integer partner of D
//   Mask                       one truth per double lane, from a compare
// Arithmetic is the built-in +, -, * and / of GCC's vector types on F, H and D: one IEEE
// operation per lane, rounded to nearest in the lane's format like the scalar operator (never
// contracted: the build has -ffp-contract=off).
//   loadF, storeF              floatWidth floats, unaligned
//   zeroF, splatF              every lane +0.0f; every lane one value
//   reverse                    the lane order reversed
//   reverseLaneBits            lane k takes lane rev(k), k of widthBits bits
//   transpose                  floatWidth rows of F (or, AVX-512, doubleWidth rows of H) transposed in place
//   loadD, storeD              doubleWidth doubles, unaligned
//   zeroD, splatD              every lane +0.0; every lane one value
//   loadH, storeH              doubleWidth floats, unaligned
//   loadI, subtractI, countFrom  doubleWidth int32; lane by lane a - b; h, h + 1, ... h + doubleWidth - 1
//   min, max                   a < b ? a : b and a > b ? a : b per lane: b where either is NaN
//   sqrt                       correctly rounded, like std::sqrt
//   negate, absolute           the sign bit flipped; cleared
//   sumOfExactProducts         c * x + s * y for products exact in double: the sum rounds once
//   differenceOfExactProducts  s * x - c * y likewise
//   less, atMost, greater, atLeast, equal   ordered compares of D: false where either side is NaN
//   both(a, b)                 where a and b hold
//   bits, allBits              a Mask as bits, bit k for lane k; the bits of a Mask true everywhere
//   select(m, a, b)            a where m holds, else b
//   where(m, a)                a where m holds, else +0.0
//   widen                      doubleWidth floats (loaded from a pointer, or an H) converted to
//                              double: exact
//   widenLow, widenHigh        the low or high half of F converted to double: exact
//   narrow(D)                  rounded to float, to nearest even like a static_cast: an H
//   narrow(D low, D high)      both rounded so and joined: an F
//   storeNarrowed(p, D)        narrow(D) stored as doubleWidth floats
//   rounded(D)                 widen(narrow(D)): the value stored as a float and read back
//   toDouble(I)                exact
//   truncate(D)                toward zero, like a static_cast to int32 (each lane in range)
//   fill8(p, v)                eight int32 or floats from p set to v (AVX2 and AVX-512)
//   storeInt16x8(bytes, I[])   eight int32 (8 / doubleWidth I) saturated to int16, stored
//                              little-endian in 16 bytes
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "numeric/instruction_set.h"

namespace hushband {
namespace sse2 {
namespace {

struct Lanes {
    static constexpr InstructionSet set = InstructionSet::Sse2;
    using F = __m128;
    using D = __m128d;
    using H = __m128;   // the low 2 lanes
    using I = __m128i;  // the low 2 lanes
    using Mask = __m128d; // all ones in a lane where the test holds
    static constexpr int32_t floatWidth = 4;
    static constexpr int32_t widthBits = 2;
    static constexpr int32_t doubleWidth = 2;

    static F loadF(const float* p) { return _mm_loadu_ps(p); }
    static void storeF(float* p, F v) { _mm_storeu_ps(p, v); }
    static F zeroF() { return _mm_setzero_ps(); }
    static F splatF(float v) { return _mm_set1_ps(v); }
    static F reverse(F v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
    static F reverseLaneBits(F v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 2, 0)); }
    static void transpose(F (&r)[4]) {
        const F t0 = _mm_unpacklo_ps(r[0], r[1]);
        const F t1 = _mm_unpacklo_ps(r[2], r[3]);
        const F t2 = _mm_unpackhi_ps(r[0], r[1]);
        const F t3 = _mm_unpackhi_ps(r[2], r[3]);
        r[0] = _mm_movelh_ps(t0, t1);
        r[1] = _mm_movehl_ps(t1, t0);
        r[2] = _mm_movelh_ps(t2, t3);
        r[3] = _mm_movehl_ps(t3, t2);
    }

    static D loadD(const double* p) { return _mm_loadu_pd(p); }
    static void storeD(double* p, D v) { _mm_storeu_pd(p, v); }
    static D zeroD() { return _mm_setzero_pd(); }
    static D splatD(double v) { return _mm_set1_pd(v); }
    static H loadH(const float* p) { return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
    static void storeH(float* p, H v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v)); }

    static D min(D a, D b) { return _mm_min_pd(a, b); }
    static D max(D a, D b) { return _mm_max_pd(a, b); }
    static D sqrt(D v) { return _mm_sqrt_pd(v); }
    static D negate(D v) { return _mm_xor_pd(v, _mm_set1_pd(-0.0)); }
    static D absolute(D v) { return _mm_andnot_pd(_mm_set1_pd(-0.0), v); }
    static D sumOfExactProducts(D c, D x, D s, D y) { return c * x + s * y; }
    static D differenceOfExactProducts(D s, D x, D c, D y) { return s * x - c * y; }

    static Mask less(D a, D b) { return _mm_cmplt_pd(a, b); }
    static Mask atMost(D a, D b) { return _mm_cmple_pd(a, b); }
    static Mask greater(D a, D b) { return _mm_cmpgt_pd(a, b); }
    static Mask atLeast(D a, D b) { return _mm_cmpge_pd(a, b); }
    static Mask equal(D a, D b) { return _mm_cmpeq_pd(a, b); }
    static Mask both(Mask a, Mask b) { return _mm_and_pd(a, b); }
    static unsigned bits(Mask m) { return static_cast<unsigned>(_mm_movemask_pd(m)); }
    static constexpr unsigned allBits = 0x3;
    static D select(Mask m, D a, D b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
    static D where(Mask m, D a) { return _mm_and_pd(m, a); }

    static D widen(const float* p) { return widen(loadH(p)); }
    static D widen(H v) { return _mm_cvtps_pd(v); }
    static D widenLow(F v) { return _mm_cvtps_pd(v); }
    static D widenHigh(F v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }
    static H narrow(D v) { return _mm_cvtpd_ps(v); }
    static F narrow(D low, D high) { return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)); }
    static void storeNarrowed(float* p, D v) { storeH(p, narrow(v)); }
    static D rounded(D v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
    static I truncate(D v) { return _mm_cvttpd_epi32(v); }
    static void storeInt16x8(uint8_t* bytes, const I (&words)[4]) {
        const __m128i first = _mm_unpacklo_epi64(words[0], words[1]);
        const __m128i second = _mm_unpacklo_epi64(words[2], words[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_packs_epi32(first, second));
    }
};

} // namespace
} // namespace sse2
} // namespace hushband
