// Strict local maxima and minima of a half-spectrum, each list framed by its first and last bin.
#pragma once

#include <cstdint>
#include <vector>

#include "numeric/instruction_set.h"

namespace hushband {

struct ExtremaLists {
    std::vector<int32_t> peaks;   // peakCount: 0, interior peaks ascending, binCount - 1
    std::vector<int32_t> valleys; // valleyCount: 0, interior valleys ascending, binCount - 1
    int32_t peakCount = 0;        // 2 + interior peaks
    int32_t valleyCount = 0;      // 2 + interior valleys
};

// Reads spectrum[0 .. fftLength/2 - 1] only.
ExtremaLists findExtrema(const std::vector<float>& spectrum, int32_t fftLength);

// The same lists for a caller that searches many spectra and allocates once: lists is reused,
// its vectors grown to binCount + 16 entries on first use and never shrunk, so that only
// peaks[0 .. peakCount - 1] and valleys[0 .. valleyCount - 1] are the lists. set picks the
// kernel; every instruction set gives the same lists.
void findExtrema(const float* spectrum, int32_t fftLength, InstructionSet set, ExtremaLists& lists);

} // namespace hushband
