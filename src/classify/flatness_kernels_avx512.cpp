// The flatness sums on AVX-512: eight frames side by side, one per double lane, each lane
// taking its frame's bins in order through the same operations as addToFlatnessSums. This
// file alone is built with -mavx512f.
#if !defined(__AVX512F__)
#error "this unit must be built with -mavx512f (see CMakeLists.txt)"
#endif

#include "classify/flatness_kernels.h"

#include <immintrin.h>

#include "numeric/lanes_avx512.h"

namespace hushband {
namespace flatness_detail {

namespace {

using L = avx512::Lanes;

// Every lane of a full mask: the masked forms avoid GCC 12's false "uninitialized" warning on
// the plain ones, and compute the same values.
constexpr __mmask8 allLanes = L::all8;

// In place: every partial p becomes the fraction of frexp(p), in [0.5, 1), and the exponent
// frexp gives it is added to exponents. For a positive normal p in [2^k, 2^(k+1)), getmant
// over [0.5, 1) gives p / 2^(k+1) exactly and getexp gives k.
void renormalise(__m512d (&partial)[4], __m512i& exponents) {
    for (__m512d& p : partial) {
        const __m512d exponent = _mm512_maskz_getexp_pd(allLanes, p) + L::splatD(1.0);
        exponents = _mm512_add_epi64(exponents, _mm512_maskz_cvtepi32_epi64(allLanes, _mm512_maskz_cvtpd_epi32(allLanes, exponent)));
        p = _mm512_maskz_getmant_pd(allLanes, p, _MM_MANT_NORM_p5_1, _MM_MANT_SIGN_src);
    }
}

// All eight lanes run, whatever rowCount is.
int32_t sumsAvx512(const float* const* rows, int32_t /*rowCount*/, int32_t binCount, FlatnessSums* sums) {
    const int32_t done = binCount / 8 * 8;
    __m512d sum = L::zeroD();
    __m512d partial[4] = {L::splatD(1.0), L::splatD(1.0), L::splatD(1.0), L::splatD(1.0)};
    // The biased exponents of every bin; 127 per bin comes off at the end. A frame with a zero
    // bin adds one for it too, but such a frame's product and exponents are never used.
    __m512i exponents = _mm512_setzero_si512();
    __m256i zeroLanes = _mm256_setzero_si256();
    __m256i unusualLanes = _mm256_setzero_si256();
    const __m256i zero = _mm256_setzero_si256();
    const __m256i flip = _mm256_set1_epi32(static_cast<int32_t>(0x80000000u));
    // bits - 2^23, as unsigned, at least 0x7F000000: below the normal range or at least 2^128,
    // or the sign bit set. Unsigned compares as signed ones with the sign bit flipped.
    const __m256i lastNormal = _mm256_xor_si256(_mm256_set1_epi32(0x7EFFFFFF), flip);
    const __m256i smallestNormal = _mm256_set1_epi32(0x00800000);
    const __m512i significandBits = _mm512_set1_epi64(0x7FFFFF);
    const __m512i exponentOfOne = _mm512_set1_epi64(int64_t{1023} << 52);
    const __m512i biasedBits = _mm512_set1_epi64(0xFF);
    for (int32_t j = 0; j < done; j += 8) {
        L::H bins[8];
        for (int32_t f = 0; f < bundle; ++f) bins[f] = L::loadH(rows[f] + j);
        L::transpose(bins); // bins[k]: bin j + k of the eight frames
        for (int32_t k = 0; k < 8; ++k) {
            const __m256i bits = _mm256_castps_si256(bins[k]);
            sum = sum + L::widen(bins[k]);
            const __m256i isZero = _mm256_cmpeq_epi32(bits, zero);
            zeroLanes = _mm256_or_si256(zeroLanes, isZero);
            const __m256i offNormal =
                _mm256_cmpgt_epi32(_mm256_xor_si256(_mm256_sub_epi32(bits, smallestNormal), flip), lastNormal);
            unusualLanes = _mm256_or_si256(unusualLanes, _mm256_andnot_si256(isZero, offNormal));
            // The significand as a double in [1, 2): the float's 23 fraction bits under the
            // exponent of 1.0. Exact.
            const __m512i wide = _mm512_maskz_cvtepu32_epi64(allLanes, bits);
            const __m512d significand = _mm512_castsi512_pd(
                _mm512_or_si512(_mm512_maskz_slli_epi64(allLanes, _mm512_and_si512(wide, significandBits), 29), exponentOfOne));
            partial[k & 3] = partial[k & 3] * significand;
            exponents = _mm512_add_epi64(exponents, _mm512_and_si512(_mm512_maskz_srli_epi64(allLanes, wide, 23), biasedBits));
        }
        if (((j + 7) & 1023) == 1023) renormalise(partial, exponents);
    }

    alignas(64) double sumOf[8];
    alignas(64) double partialOf[4][8];
    alignas(64) int64_t exponentsOf[8];
    alignas(32) int32_t zeroOf[8];
    alignas(32) int32_t unusualOf[8];
    L::storeD(sumOf, sum);
    for (int32_t c = 0; c < 4; ++c) L::storeD(partialOf[c], partial[c]);
    _mm512_store_si512(exponentsOf, exponents);
    _mm256_store_si256(reinterpret_cast<__m256i*>(zeroOf), zeroLanes);
    _mm256_store_si256(reinterpret_cast<__m256i*>(unusualOf), unusualLanes);
    for (int32_t f = 0; f < bundle; ++f) {
        FlatnessSums& s = sums[f];
        s.sum = sumOf[f];
        for (int32_t c = 0; c < 4; ++c) s.partial[c] = partialOf[c][f];
        s.exponentSum = exponentsOf[f] - int64_t{127} * done;
        s.hasZero = zeroOf[f] != 0;
        s.unusual = unusualOf[f] != 0;
    }
    return done;
}

} // namespace

const FlatnessKernels flatnessKernelsAvx512 = {InstructionSet::Avx512, &sumsAvx512};

} // namespace flatness_detail
} // namespace hushband
