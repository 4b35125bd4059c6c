// Smoothing kernels on AVX-512: the extrema 16 bins at a time, the envelopes 8 bins at a time,
// one double per lane. This file alone is built with -mavx512f.
#include "suppress/smoothing_kernels.h"

#if defined(__AVX512F__)

#include <immintrin.h>

#include <initializer_list>

#include "numeric/rounding.h"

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
    alignas(32) int32_t from[chunk + 8];
    alignas(32) int32_t to[chunk + 8];
    alignas(32) float fromValue[chunk + 8];
    alignas(32) float toValue[chunk + 8];
};

// Fills the operands of bins c0 .. c1 - 1 (c1 <= binCount - 1) and moves the walk on. A
// segment's operands are written 8 bins at a time from its first bin in the chunk; the next
// segment writes over what passes its end, and what passes c1 lies in the 8 spare entries.
// Most segments of a noisy spectrum are shorter than 8 bins, and 16-bin stores measured slower.
void fillChunk(SegmentWalk& walk, const float* w, int32_t c0, int32_t c1, ChunkOperands& operands) {
    // The walk in locals: the stores below could alias its fields, which would keep them in memory.
    int32_t next = walk.next;
    int32_t a = walk.a;
    int32_t b = walk.b;
    float wa = walk.wa;
    float wb = walk.wb;
    int32_t h = c0;
    for (;;) {
        const __m256i from = _mm256_set1_epi32(a);
        const __m256i to = _mm256_set1_epi32(b);
        const __m256 fromValue = _mm256_set1_ps(wa);
        const __m256 toValue = _mm256_set1_ps(wb);
        const int32_t end = b < c1 ? b : c1;
        for (int32_t i = h - c0; i < end - c0; i += 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(operands.from + i), from);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(operands.to + i), to);
            _mm256_storeu_ps(operands.fromValue + i, fromValue);
            _mm256_storeu_ps(operands.toValue + i, toValue);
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

// Eight bins of one envelope, from their operands at entry i: (h - a) * (w[b] - w[a]) / (b - a)
// + w[a] in double, in that order, and w[a] itself at an anchor (h = a), as doubles whose
// rounding to float is the stored value. Correctly rounded vector division gives each lane the
// scalar quotient; anchor lanes are masked out of it (their run may be 0). Eight bins at a time
// keep every value in its lane from load to store: moving floats between the halves of 16-lane
// registers limited the speed of a wider sweep.
__m512d lineValues(__m256i bins, const ChunkOperands& operands, int32_t i) {
    const __m256i from = _mm256_load_si256(reinterpret_cast<const __m256i*>(operands.from + i));
    const __m256i to = _mm256_load_si256(reinterpret_cast<const __m256i*>(operands.to + i));
    const __m512d wa = _mm512_maskz_cvtps_pd(all8, _mm256_load_ps(operands.fromValue + i));
    const __m512d wb = _mm512_maskz_cvtps_pd(all8, _mm256_load_ps(operands.toValue + i));
    const __m512d offset = _mm512_maskz_cvtepi32_pd(all8, _mm256_sub_epi32(bins, from));
    const __m512d run = _mm512_maskz_cvtepi32_pd(all8, _mm256_sub_epi32(to, from));
    const __mmask8 between = _mm512_cmp_pd_mask(offset, _mm512_setzero_pd(), _CMP_NEQ_OQ);
    const __m512d scaled = _mm512_mul_pd(offset, _mm512_sub_pd(wb, wa));
    const __m512d line = _mm512_add_pd(_mm512_maskz_div_pd(between, scaled, run), wa);
    return _mm512_mask_blend_pd(between, wa, line);
}

// The portable code's expression for bin h, whose operands are entry i, for the bins after
// the last whole vector.
float envelopeAt(int32_t h, const ChunkOperands& operands, int32_t i) {
    const int32_t a = operands.from[i];
    if (h == a) {
        return operands.fromValue[i];
    }
    const double wa = wide(operands.fromValue[i]);
    const double rise = wide(operands.toValue[i]) - wa;
    return storedAsFloat(static_cast<double>(h - a) * rise / static_cast<double>(operands.to[i] - a) + wa);
}

void averageEnvelopes(float* w, int32_t binCount, const int32_t* peaks, const int32_t* valleys, float* upper,
                      float* lower) {
    SegmentWalk upperWalk = startWalk(peaks, w);
    SegmentWalk lowerWalk = startWalk(valleys, w);
    ChunkOperands upperOperands;
    ChunkOperands lowerOperands;
    const __m256i offsets = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m512d half = _mm512_set1_pd(0.5);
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
        int32_t h = c0;
        for (; h + 8 <= c1; h += 8) {
            const __m256i bins = _mm256_add_epi32(_mm256_set1_epi32(h), offsets);
            const __m256 u = _mm512_maskz_cvtpd_ps(all8, lineValues(bins, upperOperands, h - c0));
            const __m256 l = _mm512_maskz_cvtpd_ps(all8, lineValues(bins, lowerOperands, h - c0));
            _mm256_storeu_ps(upper + h, u);
            _mm256_storeu_ps(lower + h, l);
            // float((double(u) + double(l)) * 0.5)
            const __m512d sum = _mm512_add_pd(_mm512_maskz_cvtps_pd(all8, u), _mm512_maskz_cvtps_pd(all8, l));
            _mm256_storeu_ps(w + h, _mm512_maskz_cvtpd_ps(all8, _mm512_mul_pd(sum, half)));
        }
        for (; h < c1; ++h) {
            upper[h] = envelopeAt(h, upperOperands, h - c0);
            lower[h] = envelopeAt(h, lowerOperands, h - c0);
            w[h] = storedAsFloat((wide(upper[h]) + wide(lower[h])) * 0.5);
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
