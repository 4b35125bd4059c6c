// Level test of the noise-frame classifier: each frame's magnitude excess over
// the block's quietest frame, smoothed across frames, and the block statistics
// that the candidates are judged by.
#pragma once

#include <cstdint>
#include <vector>

#include "numeric/float_rows.h"
#include "numeric/instruction_set.h"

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
ExcessStatistics computeExcessStatistics(const FloatRows& magnitudes, int32_t frameCount, int32_t fftLength);

// The running sums behind the statistics, of frames 0 .. frameCount - 1 over bins 0 .. fftLength/2 - 1
// in order, each step evaluated in double and stored as float, computed with the given set (every
// set stores the same bits; computeExcessStatistics uses the active one):
//   level[i]      = mean magnitude: from 0, level + m * 2 / fftLength at every bin
//   excess[i]     = from 0, excess + x at every bin, x = m - floorLevel, or 0 where x <= 0
//   activeBins[i] = from fftLength / 2, activeBins - 1 at every bin where x <= 0
void computeFrameLevels(const FloatRows& magnitudes, int32_t frameCount, int32_t fftLength, float* level,
                        InstructionSet set);
void computeFrameExcesses(const FloatRows& magnitudes, int32_t frameCount, int32_t fftLength, float floorLevel,
                          float* excess, float* activeBins, InstructionSet set);

} // namespace hushband
