// Smoothing kernels on AVX2: 8 float or 4 double lanes. This file alone is built with -mavx2.
#include "suppress/smoothing_kernels.h"

#if defined(__AVX2__)

#include <immintrin.h>

#include <array>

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

// Fills the operands of every bin from the anchor list (0, ..., binCount - 1). A segment's
// operands are written 8 bins at a time from its first bin; the next segment writes over what
// passes its end, and the last bin closes the list, so every bin ends with its own segment's
// values. At most 8 entries are written past binCount - 1.
void fillSegments(const float* w, int32_t binCount, const int32_t* anchors, int32_t anchorCount,
                  SegmentOperands operands) {
    for (int32_t p = 0; p + 1 < anchorCount; ++p) {
        const int32_t a = anchors[p];
        const int32_t b = anchors[p + 1];
        const __m256i from = _mm256_set1_epi32(a);
        const __m256i to = _mm256_set1_epi32(b);
        const __m256 fromValue = _mm256_set1_ps(w[a]);
        const __m256 toValue = _mm256_set1_ps(w[b]);
        for (int32_t h = a; h < b; h += 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(operands.from + h), from);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(operands.to + h), to);
            _mm256_storeu_ps(operands.fromValue + h, fromValue);
            _mm256_storeu_ps(operands.toValue + h, toValue);
        }
    }
    const int32_t last = binCount - 1;
    operands.from[last] = last;
    operands.to[last] = last;
    operands.fromValue[last] = w[last];
    operands.toValue[last] = w[last];
}

// Four bins of one envelope: (h - a) * (w[b] - w[a]) / (b - a) + w[a] in double, in that
// order, rounded once; correctly rounded vector division gives each lane the scalar quotient.
// Anchor lanes divide by a run that may be 0; their result is replaced by w[a] below.
__m128 lineValues(__m128i offset, __m128i run, __m128 fromValue, __m128 toValue) {
    const __m256d wa = _mm256_cvtps_pd(fromValue);
    const __m256d rise = _mm256_sub_pd(_mm256_cvtps_pd(toValue), wa);
    const __m256d scaled = _mm256_mul_pd(_mm256_cvtepi32_pd(offset), rise);
    return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_div_pd(scaled, _mm256_cvtepi32_pd(run)), wa));
}

// The envelope at the 8 bins from h, all in the spectrum.
__m256 envelopeAt(__m256i bins, SegmentOperands operands, int32_t h) {
    const __m256i from = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(operands.from + h));
    const __m256i to = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(operands.to + h));
    const __m256 fromValue = _mm256_loadu_ps(operands.fromValue + h);
    const __m256 toValue = _mm256_loadu_ps(operands.toValue + h);
    const __m256i offset = _mm256_sub_epi32(bins, from);
    const __m256i run = _mm256_sub_epi32(to, from);
    const __m128 low = lineValues(_mm256_castsi256_si128(offset), _mm256_castsi256_si128(run),
                                  _mm256_castps256_ps128(fromValue), _mm256_castps256_ps128(toValue));
    const __m128 high = lineValues(_mm256_extracti128_si256(offset, 1), _mm256_extracti128_si256(run, 1),
                                   _mm256_extractf128_ps(fromValue, 1), _mm256_extractf128_ps(toValue, 1));
    const __m256 isAnchor = _mm256_castsi256_ps(_mm256_cmpeq_epi32(bins, from));
    return _mm256_blendv_ps(_mm256_set_m128(high, low), fromValue, isAnchor);
}

// float((double(u) + double(l)) * 0.5) for 8 lanes.
__m256 meanOf(__m256 upper, __m256 lower) {
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d low = _mm256_mul_pd(
        _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(upper)), _mm256_cvtps_pd(_mm256_castps256_ps128(lower))),
        half);
    const __m256d high = _mm256_mul_pd(
        _mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(upper, 1)), _mm256_cvtps_pd(_mm256_extractf128_ps(lower, 1))),
        half);
    return _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low));
}

// The portable code's expression for one bin, for the bins after the last whole vector.
float envelopeAt(int32_t h, SegmentOperands operands) {
    const int32_t a = operands.from[h];
    if (h == a) {
        return operands.fromValue[h];
    }
    const double wa = wide(operands.fromValue[h]);
    const double rise = wide(operands.toValue[h]) - wa;
    return storedAsFloat(static_cast<double>(h - a) * rise / static_cast<double>(operands.to[h] - a) + wa);
}

void averageEnvelopes(float* w, int32_t binCount, const int32_t* peaks, int32_t peakCount, const int32_t* valleys,
                      int32_t valleyCount, SegmentOperands upperOperands, SegmentOperands lowerOperands, float* upper,
                      float* lower) {
    // Both fills read w before the sweep below writes it.
    fillSegments(w, binCount, peaks, peakCount, upperOperands);
    fillSegments(w, binCount, valleys, valleyCount, lowerOperands);
    const __m256i offsets = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int32_t h = 0;
    for (; h + 8 <= binCount; h += 8) {
        const __m256i bins = _mm256_add_epi32(_mm256_set1_epi32(h), offsets);
        const __m256 u = envelopeAt(bins, upperOperands, h);
        const __m256 l = envelopeAt(bins, lowerOperands, h);
        _mm256_storeu_ps(upper + h, u);
        _mm256_storeu_ps(lower + h, l);
        _mm256_storeu_ps(w + h, meanOf(u, l));
    }
    for (; h < binCount; ++h) {
        upper[h] = envelopeAt(h, upperOperands);
        lower[h] = envelopeAt(h, lowerOperands);
        w[h] = storedAsFloat((wide(upper[h]) + wide(lower[h])) * 0.5);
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
