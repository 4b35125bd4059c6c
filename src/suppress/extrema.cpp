#include "suppress/extrema.h"

#include <cassert>
#include <cstddef>

#include "suppress/smoothing_kernels.h"

namespace hushband {

namespace {

using smoothing_detail::slack;

// Interior bin k against its two neighbours, strictly: a run of equal values (plateau or
// shoulder) is never an extremum. Both tests are formed without branches, as whether a bin of
// a noisy spectrum is a peak is as good as random; at most one of them holds.
int32_t isPeak(const float* v, int32_t k) { return static_cast<int32_t>((v[k - 1] < v[k]) & (v[k + 1] < v[k])); }

int32_t isValley(const float* v, int32_t k) { return static_cast<int32_t>((v[k - 1] > v[k]) & (v[k + 1] > v[k])); }

// The reference for the vector kernels. Every interior bin is written at the next free place
// of both lists, and the place moves on only in the list the bin belongs to; the place is never
// beyond the bin itself, so the writes stay within binCount entries.
void interiorExtremaPortable(const float* v, int32_t binCount, int32_t* peaks, int32_t* valleys, int32_t* counts) {
    int32_t peakCount = 0;
    int32_t valleyCount = 0;
    for (int32_t k = 1; k < binCount - 1; ++k) {
        peaks[peakCount] = k;
        valleys[valleyCount] = k;
        peakCount += isPeak(v, k);
        valleyCount += isValley(v, k);
    }
    counts[0] = peakCount;
    counts[1] = valleyCount;
}

using InteriorExtrema = void (*)(const float*, int32_t, int32_t*, int32_t*, int32_t*);

InteriorExtrema kernelFor(InstructionSet set) {
    const smoothing_detail::SmoothingKernels* kernels = smoothing_detail::kernelsFor(set);
    return kernels != nullptr ? kernels->interiorExtrema : interiorExtremaPortable;
}

} // namespace

void findExtrema(const float* spectrum, int32_t fftLength, InstructionSet set, ExtremaLists& lists) {
    const int32_t binCount = fftLength / 2;
    assert(binCount >= 1);
    const std::size_t room = static_cast<std::size_t>(binCount) + slack;
    if (lists.peaks.size() < room) {
        lists.peaks.resize(room);
    }
    if (lists.valleys.size() < room) {
        lists.valleys.resize(room);
    }
    int32_t counts[2] = {0, 0};
    kernelFor(set)(spectrum, binCount, lists.peaks.data() + 1, lists.valleys.data() + 1, counts);
    // Both lists start at bin 0 and end at bin binCount - 1, whatever their values.
    lists.peakCount = counts[0] + 2;
    lists.valleyCount = counts[1] + 2;
    lists.peaks[0] = 0;
    lists.valleys[0] = 0;
    lists.peaks[lists.peakCount - 1] = binCount - 1;
    lists.valleys[lists.valleyCount - 1] = binCount - 1;
}

ExtremaLists findExtrema(const std::vector<float>& spectrum, int32_t fftLength) {
    assert(spectrum.size() >= static_cast<std::size_t>(fftLength / 2));
    ExtremaLists lists;
    findExtrema(spectrum.data(), fftLength, activeInstructionSet(), lists);
    lists.peaks.resize(static_cast<std::size_t>(lists.peakCount));
    lists.valleys.resize(static_cast<std::size_t>(lists.valleyCount));
    // Each list at exactly its size, as the callers of this form keep them.
    lists.peaks.shrink_to_fit();
    lists.valleys.shrink_to_fit();
    return lists;
}

} // namespace hushband
