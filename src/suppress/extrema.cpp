#include "suppress/extrema.h"

#include <cassert>
#include <cstddef>

namespace hushband {

namespace {

enum class Extremum { neither, peak, valley };

// Interior bin k against its two neighbours, strictly: a run of equal values (plateau or
// shoulder) is never an extremum. The peak test comes first.
Extremum classify(const float* v, int32_t k) {
    if (v[k - 1] < v[k] && v[k + 1] < v[k]) {
        return Extremum::peak;
    }
    if (v[k - 1] > v[k] && v[k + 1] > v[k]) {
        return Extremum::valley;
    }
    return Extremum::neither;
}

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
        const Extremum kind = classify(v, k);
        lists.peakCount += kind == Extremum::peak ? 1 : 0;
        lists.valleyCount += kind == Extremum::valley ? 1 : 0;
    }

    // Both lists start at bin 0 and end at bin binCount - 1, whatever their values.
    lists.peaks.resize(static_cast<std::size_t>(lists.peakCount));
    lists.valleys.resize(static_cast<std::size_t>(lists.valleyCount));
    lists.peaks.front() = 0;
    lists.valleys.front() = 0;
    int32_t nextPeak = 1;
    int32_t nextValley = 1;
    for (int32_t k = 1; k < binCount - 1; ++k) {
        const Extremum kind = classify(v, k);
        if (kind == Extremum::peak) {
            lists.peaks[nextPeak++] = k;
        } else if (kind == Extremum::valley) {
            lists.valleys[nextValley++] = k;
        }
    }
    assert(nextPeak == lists.peakCount - 1 && nextValley == lists.valleyCount - 1);
    lists.peaks.back() = binCount - 1;
    lists.valleys.back() = binCount - 1;
    return lists;
}

} // namespace hushband
