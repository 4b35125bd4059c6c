#include "suppress/extrema.h"

#include <cassert>
#include <cstddef>

#include "suppress/smoothing_kernels.h"

namespace hushband {

namespace {

using smoothing_detail::slack;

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
    smoothing_detail::smoothingKernels(set).interiorExtrema(spectrum, binCount, lists.peaks.data() + 1, lists.valleys.data() + 1, counts);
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
