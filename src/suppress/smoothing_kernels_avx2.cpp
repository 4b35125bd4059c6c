// Smoothing kernels on AVX2: the extrema 8 bins at a time, the envelopes 4 bins at a time, one
// double per lane. This file alone is built with -mavx2.
#include "suppress/smoothing_kernels.h"

#if defined(__AVX2__)

#include <immintrin.h>

#include <array>
#include <initializer_list>

#include "numeric/rounding.h"

namespace hushband {
namespace smoothing_detail {

namespace {

// For every 8-bit lane mask, the numbers of its set lanes in ascending order, then zeros: the
// permutation that packs the selected lanes of a vector to its front.
struct PackTable {
    std::array<std::array<int32_t, 8>, 256> lanes{};
};

constexpr PackTable makePackTable() {
    PackTable table;
    for (int32_t mask = 0; mask < 256; ++mask) {
        int32_t next = 0;
        for (int32_t lane = 0; lane < 8; ++lane) {
            if ((mask >> lane) & 1) {
                table.lanes[mask][next] = lane;
                ++next;
            }
        }
    }
    return table;
}

constexpr PackTable packTable = makePackTable();

// Appends the bins whose lane is set in mask at list[count ..]; writes 8 entries (within the
// slack) and returns the new count.
int32_t append(int32_t* list, int32_t count, __m256i bins, int32_t mask) {
    const __m256i order = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packTable.lanes[mask].data()));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(list + count), _mm256_permutevar8x32_epi32(bins, order));
    return count + _mm_popcnt_u32(static_cast<unsigned>(mask));
}

// Compares with the ordered, non-signalling predicates, the vector form of < and > on floats:
// false where either side is NaN.
void interiorExtrema(const float* v, int32_t binCount, int32_t* peaks, int32_t* valleys, int32_t* counts) {
    int32_t peakCount = 0;
    int32_t valleyCount = 0;
    const __m256i offsets = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int32_t k = 1;
    // Bins k .. k + 7 at a time while bin k + 8, the last one read, is in the spectrum.
    for (; k + 8 <= binCount - 1; k += 8) {
        const __m256 previous = _mm256_loadu_ps(v + k - 1);
        const __m256 current = _mm256_loadu_ps(v + k);
        const __m256 next = _mm256_loadu_ps(v + k + 1);
        const __m256 isPeak =
            _mm256_and_ps(_mm256_cmp_ps(previous, current, _CMP_LT_OQ), _mm256_cmp_ps(next, current, _CMP_LT_OQ));
        const __m256 isValley =
            _mm256_and_ps(_mm256_cmp_ps(previous, current, _CMP_GT_OQ), _mm256_cmp_ps(next, current, _CMP_GT_OQ));
        const __m256i bins = _mm256_add_epi32(_mm256_set1_epi32(k), offsets);
        peakCount = append(peaks, peakCount, bins, _mm256_movemask_ps(isPeak));
        valleyCount = append(valleys, valleyCount, bins, _mm256_movemask_ps(isValley));
    }
    // The rest one at a time, as the portable code does.
    for (; k < binCount - 1; ++k) {
        peaks[peakCount] = k;
        valleys[valleyCount] = k;
        peakCount += static_cast<int32_t>((v[k - 1] < v[k]) & (v[k + 1] < v[k]));
        valleyCount += static_cast<int32_t>((v[k - 1] > v[k]) & (v[k + 1] > v[k]));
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

// Four bins of one envelope, from their operands at entry i: (h - a) * (w[b] - w[a]) / (b - a)
// + w[a] in double, in that order, and w[a] itself at an anchor (h = a), as doubles whose
// rounding to float is the stored value. Correctly rounded vector division gives each lane the
// scalar quotient; anchor lanes divide by a run that may be 0 and are replaced by w[a]. Four
// bins at a time keep every value in its lane from load to store: moving floats between the
// halves of 8-lane registers limited the speed of a wider sweep.
__m256d lineValues(__m128i bins, const ChunkOperands& operands, int32_t i) {
    const __m128i from = _mm_load_si128(reinterpret_cast<const __m128i*>(operands.from + i));
    const __m128i to = _mm_load_si128(reinterpret_cast<const __m128i*>(operands.to + i));
    const __m256d wa = _mm256_cvtps_pd(_mm_load_ps(operands.fromValue + i));
    const __m256d wb = _mm256_cvtps_pd(_mm_load_ps(operands.toValue + i));
    const __m256d offset = _mm256_cvtepi32_pd(_mm_sub_epi32(bins, from));
    const __m256d run = _mm256_cvtepi32_pd(_mm_sub_epi32(to, from));
    const __m256d scaled = _mm256_mul_pd(offset, _mm256_sub_pd(wb, wa));
    const __m256d line = _mm256_add_pd(_mm256_div_pd(scaled, run), wa);
    return _mm256_blendv_pd(line, wa, _mm256_cmp_pd(offset, _mm256_setzero_pd(), _CMP_EQ_OQ));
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
    const __m128i offsets = _mm_setr_epi32(0, 1, 2, 3);
    const __m256d half = _mm256_set1_pd(0.5);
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
        for (; h + 4 <= c1; h += 4) {
            const __m128i bins = _mm_add_epi32(_mm_set1_epi32(h), offsets);
            const __m128 u = _mm256_cvtpd_ps(lineValues(bins, upperOperands, h - c0));
            const __m128 l = _mm256_cvtpd_ps(lineValues(bins, lowerOperands, h - c0));
            _mm_storeu_ps(upper + h, u);
            _mm_storeu_ps(lower + h, l);
            // float((double(u) + double(l)) * 0.5)
            const __m256d sum = _mm256_add_pd(_mm256_cvtps_pd(u), _mm256_cvtps_pd(l));
            _mm_storeu_ps(w + h, _mm256_cvtpd_ps(_mm256_mul_pd(sum, half)));
        }
        for (; h < c1; ++h) {
            upper[h] = envelopeAt(h, upperOperands, h - c0);
            lower[h] = envelopeAt(h, lowerOperands, h - c0);
            w[h] = storedAsFloat((wide(upper[h]) + wide(lower[h])) * 0.5);
        }
    }
}

} // namespace

const SmoothingKernels* avx2Kernels() {
    static const SmoothingKernels kernels{interiorExtrema, averageEnvelopes};
    return &kernels;
}

} // namespace smoothing_detail
} // namespace hushband

#else

const hushband::smoothing_detail::SmoothingKernels* hushband::smoothing_detail::avx2Kernels() { return nullptr; }

#endif
