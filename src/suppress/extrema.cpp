#include "suppress/extrema.h"

#include <cassert>
#include <cstddef>

namespace hushband {

namespace {

// Interior bin k against its two neighbours, strictly: a run of equal values (plateau or
// shoulder) is never an extremum. Both tests are formed without branches, as whether a bin of
// a noisy spectrum is a peak is as good as random; at most one of them holds.
int32_t isPeak(const float* v, int32_t k) { return static_cast<int32_t>((v[k - 1] < v[k]) & (v[k + 1] < v[k])); }

int32_t isValley(const float* v, int32_t k) { return static_cast<int32_t>((v[k - 1] > v[k]) & (v[k + 1] > v[k])); }

} // namespace

ExtremaLists findExtrema(const std::vector<float>& spectrum, int32_t fftLength) {
    const int32_t binCount = fftLength / 2;
    assert(binCount >= 1);
    assert(spectrum.size() >= static_cast<std::size_t>(binCount));
    const float* v = spectrum.data();

    // First sweep counts, so each list is allocated once at its exact size; the second
    // sweep repeats the (cheap) comparisons instead of keeping a per-bin scratch array.
    ExtremaLists lists;
    lists.peakCount = 2;
    lists.valleyCount = 2;
    for (int32_t k = 1; k < binCount - 1; ++k) {
        lists.peakCount += isPeak(v, k);
        lists.valleyCount += isValley(v, k);
    }

    // Both lists start at bin 0 and end at bin binCount - 1, whatever their values.
    lists.peaks.resize(static_cast<std::size_t>(lists.peakCount));
    lists.valleys.resize(static_cast<std::size_t>(lists.valleyCount));
    lists.peaks.front() = 0;
    lists.valleys.front() = 0;
    int32_t nextPeak = 1;
    int32_t nextValley = 1;
    // Every interior bin is written at the next free place of both lists, and the place moves
    // on only in the list the bin belongs to. The last place of each list is written over with
    // binCount - 1 below, so no write goes past the end.
    int32_t* peaks = lists.peaks.data();
    int32_t* valleys = lists.valleys.data();
    for (int32_t k = 1; k < binCount - 1; ++k) {
        peaks[nextPeak] = k;
        valleys[nextValley] = k;
        nextPeak += isPeak(v, k);
        nextValley += isValley(v, k);
    }
    assert(nextPeak == lists.peakCount - 1 && nextValley == lists.valleyCount - 1);
    lists.peaks.back() = binCount - 1;
    lists.valleys.back() = binCount - 1;
    return lists;
}

} // namespace hushband
