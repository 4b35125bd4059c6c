// Smoothing kernels on AVX-512: 16 float or 8 double lanes. This file alone is built with
// -mavx512f.
#include "suppress/smoothing_kernels.h"

#if defined(__AVX512F__)

#include <immintrin.h>

namespace hushband {
namespace smoothing_detail {

namespace {

// The zero-masking forms with every lane selected are the plain instructions; they are used
// because GCC 12 warns about the undefined pass-through operand of some unmasked forms.
constexpr __mmask8 all8 = 0xFF;
constexpr __mmask16 all16 = 0xFFFF;

__m512i laneOffsets() { return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

__mmask16 firstLanes(int32_t count) {
    return count >= 16 ? all16 : static_cast<__mmask16>((1u << count) - 1u);
}

// Compares with the ordered, non-signalling predicates, the vector form of < and > on floats:
// false where either side is NaN.
void interiorExtrema(const float* v, int32_t binCount, int32_t* peaks, int32_t* valleys, int32_t* counts) {
    int32_t peakCount = 0;
    int32_t valleyCount = 0;
    const __m512i offsets = laneOffsets();
    // Bins k .. k + 15 at a time; the last group masks off the bins past binCount - 2, and the
    // masked loads read nothing past bin binCount - 1.
    for (int32_t k = 1; k < binCount - 1; k += 16) {
        const __mmask16 lanes = firstLanes(binCount - 1 - k);
        const __m512 previous = _mm512_maskz_loadu_ps(lanes, v + k - 1);
        const __m512 current = _mm512_maskz_loadu_ps(lanes, v + k);
        const __m512 next = _mm512_maskz_loadu_ps(lanes, v + k + 1);
        const __mmask16 isPeak =
            _mm512_mask_cmp_ps_mask(_mm512_mask_cmp_ps_mask(lanes, previous, current, _CMP_LT_OQ), next, current,
                                    _CMP_LT_OQ);
        const __mmask16 isValley =
            _mm512_mask_cmp_ps_mask(_mm512_mask_cmp_ps_mask(lanes, previous, current, _CMP_GT_OQ), next, current,
                                    _CMP_GT_OQ);
        const __m512i bins = _mm512_add_epi32(_mm512_set1_epi32(k), offsets);
        // The register form of compress and a whole-vector store (at most 16 entries past the
        // list, within the slack) are much faster than the compressing store.
        _mm512_storeu_si512(peaks + peakCount, _mm512_maskz_compress_epi32(isPeak, bins));
        _mm512_storeu_si512(valleys + valleyCount, _mm512_maskz_compress_epi32(isValley, bins));
        peakCount += static_cast<int32_t>(_mm_popcnt_u32(isPeak));
        valleyCount += static_cast<int32_t>(_mm_popcnt_u32(isValley));
    }
    counts[0] = peakCount;
    counts[1] = valleyCount;
}

// Fills the operands of every bin from the anchor list (0, ..., binCount - 1). A segment's
// operands are written 16 bins at a time from its first bin; the next segment writes over
// what passes its end, and the last bin closes the list, so every bin ends with its own
// segment's values. At most 16 entries are written past binCount - 1.
void fillSegments(const float* w, int32_t binCount, const int32_t* anchors, int32_t anchorCount,
                  SegmentOperands operands) {
    for (int32_t p = 0; p + 1 < anchorCount; ++p) {
        const int32_t a = anchors[p];
        const int32_t b = anchors[p + 1];
        const __m512i from = _mm512_set1_epi32(a);
        const __m512i to = _mm512_set1_epi32(b);
        const __m512 fromValue = _mm512_set1_ps(w[a]);
        const __m512 toValue = _mm512_set1_ps(w[b]);
        for (int32_t h = a; h < b; h += 16) {
            _mm512_storeu_si512(operands.from + h, from);
            _mm512_storeu_si512(operands.to + h, to);
            _mm512_storeu_ps(operands.fromValue + h, fromValue);
            _mm512_storeu_ps(operands.toValue + h, toValue);
        }
    }
    const int32_t last = binCount - 1;
    operands.from[last] = last;
    operands.to[last] = last;
    operands.fromValue[last] = w[last];
    operands.toValue[last] = w[last];
}

// Eight bins of one envelope: (h - a) * (w[b] - w[a]) / (b - a) + w[a] in double, in that
// order, rounded once; correctly rounded vector division gives each lane the scalar quotient.
// Anchor lanes are masked out of the division (their run may be 0) and take w[a] below.
__m256 lineValues(__m256i offset, __m256i run, __m256 fromValue, __m256 toValue, __mmask8 between) {
    const __m512d wa = _mm512_maskz_cvtps_pd(all8, fromValue);
    const __m512d rise = _mm512_sub_pd(_mm512_maskz_cvtps_pd(all8, toValue), wa);
    const __m512d scaled = _mm512_mul_pd(_mm512_maskz_cvtepi32_pd(all8, offset), rise);
    const __m512d quotient = _mm512_maskz_div_pd(between, scaled, _mm512_maskz_cvtepi32_pd(all8, run));
    return _mm512_maskz_cvtpd_ps(all8, _mm512_add_pd(quotient, wa));
}

// The low or high 8 lanes (GCC 12's casts to 256 bits are unmasked extractions too).
__m256i lowInts(__m512i v) { return _mm512_maskz_extracti64x4_epi64(all8, v, 0); }
__m256i highInts(__m512i v) { return _mm512_maskz_extracti64x4_epi64(all8, v, 1); }
__m256 lowFloats(__m512 v) { return _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(all8, _mm512_castps_pd(v), 0)); }
__m256 highFloats(__m512 v) { return _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(all8, _mm512_castps_pd(v), 1)); }

__m512 joined(__m256 low, __m256 high) {
    return _mm512_castpd_ps(
        _mm512_maskz_insertf64x4(all8, _mm512_castpd256_pd512(_mm256_castps_pd(low)), _mm256_castps_pd(high), 1));
}

// The envelope at the 16 bins from bins[0], of which `lanes` are in the spectrum.
__m512 envelopeAt(__m512i bins, __mmask16 lanes, SegmentOperands operands, int32_t h) {
    const __m512i from = _mm512_maskz_loadu_epi32(lanes, operands.from + h);
    const __m512i to = _mm512_maskz_loadu_epi32(lanes, operands.to + h);
    const __m512 fromValue = _mm512_maskz_loadu_ps(lanes, operands.fromValue + h);
    const __m512 toValue = _mm512_maskz_loadu_ps(lanes, operands.toValue + h);
    const __mmask16 between = _mm512_mask_cmpneq_epi32_mask(lanes, bins, from);
    const __m512i offset = _mm512_sub_epi32(bins, from);
    const __m512i run = _mm512_sub_epi32(to, from);
    const __m256 low = lineValues(lowInts(offset), lowInts(run), lowFloats(fromValue), lowFloats(toValue),
                                  static_cast<__mmask8>(between));
    const __m256 high = lineValues(highInts(offset), highInts(run), highFloats(fromValue), highFloats(toValue),
                                   static_cast<__mmask8>(between >> 8));
    return _mm512_mask_blend_ps(between, fromValue, joined(low, high));
}

// float((double(u) + double(l)) * 0.5) for 16 lanes.
__m512 meanOf(__m512 upper, __m512 lower) {
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d low = _mm512_mul_pd(
        _mm512_add_pd(_mm512_maskz_cvtps_pd(all8, lowFloats(upper)), _mm512_maskz_cvtps_pd(all8, lowFloats(lower))),
        half);
    const __m512d high = _mm512_mul_pd(_mm512_add_pd(_mm512_maskz_cvtps_pd(all8, highFloats(upper)),
                                                     _mm512_maskz_cvtps_pd(all8, highFloats(lower))),
                                       half);
    return joined(_mm512_maskz_cvtpd_ps(all8, low), _mm512_maskz_cvtpd_ps(all8, high));
}

void averageEnvelopes(float* w, int32_t binCount, const int32_t* peaks, int32_t peakCount, const int32_t* valleys,
                      int32_t valleyCount, SegmentOperands upperOperands, SegmentOperands lowerOperands, float* upper,
                      float* lower) {
    // Both fills read w before the sweep below writes it.
    fillSegments(w, binCount, peaks, peakCount, upperOperands);
    fillSegments(w, binCount, valleys, valleyCount, lowerOperands);
    const __m512i offsets = laneOffsets();
    for (int32_t h = 0; h < binCount; h += 16) {
        const __mmask16 lanes = firstLanes(binCount - h);
        const __m512i bins = _mm512_add_epi32(_mm512_set1_epi32(h), offsets);
        const __m512 u = envelopeAt(bins, lanes, upperOperands, h);
        const __m512 l = envelopeAt(bins, lanes, lowerOperands, h);
        _mm512_mask_storeu_ps(upper + h, lanes, u);
        _mm512_mask_storeu_ps(lower + h, lanes, l);
        _mm512_mask_storeu_ps(w + h, lanes, meanOf(u, l));
    }
}

} // namespace

const SmoothingKernels* avx512Kernels() {
    static const SmoothingKernels kernels{interiorExtrema, averageEnvelopes};
    return &kernels;
}

} // namespace smoothing_detail
} // namespace hushband

#else

const hushband::smoothing_detail::SmoothingKernels* hushband::smoothing_detail::avx512Kernels() { return nullptr; }

#endif
