// Smoothing kernels on AVX-512: 16 float or 8 double lanes. This file alone is built with
// -mavx512f.
#include "suppress/smoothing_kernels.h"

#if defined(__AVX512F__)

#include <immintrin.h>

#include <initializer_list>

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

// One envelope's walk along its anchor list: bins a <= h < b lie on the line from w[a] to
// w[b]. The values are read when the walk reaches a segment, before the sweep writes the
// smoothed values over them (it writes only bins the walk has passed).
struct SegmentWalk {
    const int32_t* anchors;
    int32_t next; // index of b in anchors
    int32_t a;
    int32_t b;
    float wa;
    float wb;
};

SegmentWalk startWalk(const int32_t* anchors, const float* w) {
    return {anchors, 1, anchors[0], anchors[1], w[anchors[0]], w[anchors[1]]};
}

// Operands of the bins c0 .. c0 + chunk - 1: bin c0 + i lies on the line from anchor from[i]
// (value fromValue[i]) to anchor to[i] (value toValue[i]); the last bin of the spectrum is
// its own anchor, from = to.
constexpr int32_t chunk = 256;
struct ChunkOperands {
    alignas(64) int32_t from[chunk + 16];
    alignas(64) int32_t to[chunk + 16];
    alignas(64) float fromValue[chunk + 16];
    alignas(64) float toValue[chunk + 16];
};

// Fills the operands of bins c0 .. c1 - 1 (c1 <= binCount - 1) and moves the walk on. A
// segment's operands are written 16 bins at a time from its first bin in the chunk; the next
// segment writes over what passes its end, and what passes c1 lies in the 16 spare entries.
void fillChunk(SegmentWalk& walk, const float* w, int32_t c0, int32_t c1, ChunkOperands& operands) {
    // The walk in locals: the stores below could alias its fields, which would keep them in memory.
    int32_t next = walk.next;
    int32_t a = walk.a;
    int32_t b = walk.b;
    float wa = walk.wa;
    float wb = walk.wb;
    int32_t h = c0;
    for (;;) {
        const __m512i from = _mm512_set1_epi32(a);
        const __m512i to = _mm512_set1_epi32(b);
        const __m512 fromValue = _mm512_set1_ps(wa);
        const __m512 toValue = _mm512_set1_ps(wb);
        const int32_t end = b < c1 ? b : c1;
        for (int32_t i = h - c0; i < end - c0; i += 16) {
            _mm512_storeu_si512(operands.from + i, from);
            _mm512_storeu_si512(operands.to + i, to);
            _mm512_storeu_ps(operands.fromValue + i, fromValue);
            _mm512_storeu_ps(operands.toValue + i, toValue);
        }
        if (b >= c1) {
            break;
        }
        h = b;
        a = b;
        wa = wb;
        ++next;
        b = walk.anchors[next];
        wb = w[b];
    }
    walk.next = next;
    walk.a = a;
    walk.b = b;
    walk.wa = wa;
    walk.wb = wb;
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

// The envelope at the 16 bins from bins[0], whose operands start at entry i, of which `lanes`
// are in the spectrum.
__m512 envelopeAt(__m512i bins, __mmask16 lanes, const ChunkOperands& operands, int32_t i) {
    const __m512i from = _mm512_maskz_load_epi32(lanes, operands.from + i);
    const __m512i to = _mm512_maskz_load_epi32(lanes, operands.to + i);
    const __m512 fromValue = _mm512_maskz_load_ps(lanes, operands.fromValue + i);
    const __m512 toValue = _mm512_maskz_load_ps(lanes, operands.toValue + i);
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

void averageEnvelopes(float* w, int32_t binCount, const int32_t* peaks, const int32_t* valleys, float* upper,
                      float* lower) {
    SegmentWalk upperWalk = startWalk(peaks, w);
    SegmentWalk lowerWalk = startWalk(valleys, w);
    ChunkOperands upperOperands;
    ChunkOperands lowerOperands;
    const __m512i offsets = laneOffsets();
    const int32_t last = binCount - 1;
    for (int32_t c0 = 0; c0 < binCount; c0 += chunk) {
        const int32_t c1 = binCount - c0 > chunk ? c0 + chunk : binCount;
        // The walks fill the operands of bins before the last one; the last bin closes both
        // lists as its own anchor. All of them read w before this chunk's bins are written.
        const int32_t walked = c1 < last ? c1 : last;
        fillChunk(upperWalk, w, c0, walked, upperOperands);
        fillChunk(lowerWalk, w, c0, walked, lowerOperands);
        if (c1 == binCount) {
            for (ChunkOperands* operands : {&upperOperands, &lowerOperands}) {
                operands->from[last - c0] = last;
                operands->to[last - c0] = last;
                operands->fromValue[last - c0] = w[last];
                operands->toValue[last - c0] = w[last];
            }
        }
        for (int32_t h = c0; h < c1; h += 16) {
            const __mmask16 lanes = firstLanes(c1 - h);
            const __m512i bins = _mm512_add_epi32(_mm512_set1_epi32(h), offsets);
            const __m512 u = envelopeAt(bins, lanes, upperOperands, h - c0);
            const __m512 l = envelopeAt(bins, lanes, lowerOperands, h - c0);
            _mm512_mask_storeu_ps(upper + h, lanes, u);
            _mm512_mask_storeu_ps(lower + h, lanes, l);
            _mm512_mask_storeu_ps(w + h, lanes, meanOf(u, l));
        }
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
