// Level test of the noise-frame classifier: each frame's magnitude excess over
// the block's quietest frame, smoothed across frames, and the block statistics
// that the candidates are judged by.
#pragma once

#include <cstdint>
#include <vector>

namespace hushband {

struct ExcessStatistics {
    float floorLevel = 0.0f;            // smallest mean magnitude of any frame of the block
    std::vector<float> activeFraction;  // frameCount: share of bins strictly above floorLevel, 0 to 1
    std::vector<float> smoothedExcess;  // frameCount: summed excess over floorLevel, smoothed across frames
    float meanFraction = 0.0f;          // mean of activeFraction
    float meanExcess = 0.0f;            // mean of smoothedExcess
    float minExcess = 0.0f;             // minimum of smoothedExcess, the last pair folded in by its own rule
    float excessSpread = 0.0f;          // sum of |smoothedExcess - meanExcess| over all frames
    double excessThreshold = 0.0;       // minExcess + excessSpread / 2, kept in double
};

// Statistics of the first fftLength/2 bins of frames 0 to frameCount - 1.
// frameCount must be at least 2. With exactly two frames only the first
// excess is smoothed, the minimum is that first value, and meanExcess is
// that first value over 2.
ExcessStatistics computeExcessStatistics(const std::vector<std::vector<float>>& magnitudes, int32_t frameCount,
                                         int32_t fftLength);

} // namespace hushband
