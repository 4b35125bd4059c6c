// Smoothing kernels on AVX2: the extrema 8 bins at a time, the envelopes 4 bins at a time, one
// double per lane. This file alone is built with -mavx2.
#if !defined(__AVX2__)
#error "this unit must be built with -mavx2 (see CMakeLists.txt)"
#endif

#include "suppress/smoothing_kernels.h"

#include <immintrin.h>

#include <array>

#include "numeric/lanes_avx2.h"
#include "suppress/smoothing_vector.h"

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

// The extrema 8 bins at a time, beside AVX2's lanes.
struct Avx2Smoothing : avx2::Lanes {
    // Compares with the ordered, non-signalling predicates, the vector form of < and > on floats:
    // false where either side is NaN.
    static void interiorExtrema(const float* v, int32_t binCount, int32_t* peaks, int32_t* valleys, int32_t* counts) {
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
};

} // namespace

const SmoothingKernels smoothingKernelsAvx2 = EnvelopeSweep<Avx2Smoothing>::table();

} // namespace smoothing_detail
} // namespace hushband
