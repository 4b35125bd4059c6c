#include "classify/excess_statistics.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>

#include "classify/excess_kernels.h"
#include "numeric/rounding.h"

namespace hushband {

void computeFrameLevels(const FloatRows& magnitudes, int32_t frameCount, int32_t fftLength, float* level,
                        InstructionSet set) {
    assert(magnitudes.rowCount() >= frameCount && magnitudes.rowLength() >= fftLength / 2);
    excess_rows::excessKernels(set).levels(magnitudes.view(), static_cast<std::size_t>(frameCount), fftLength, level);
}

void computeFrameExcesses(const FloatRows& magnitudes, int32_t frameCount, int32_t fftLength, float floorLevel,
                          float* excess, float* activeBins, InstructionSet set) {
    assert(magnitudes.rowCount() >= frameCount && magnitudes.rowLength() >= fftLength / 2);
    excess_rows::excessKernels(set).excesses(magnitudes.view(), static_cast<std::size_t>(frameCount), fftLength,
                                             floorLevel, excess, activeBins);
}

ExcessStatistics computeExcessStatistics(const FloatRows& magnitudes, int32_t frameCount, int32_t fftLength) {
    assert(frameCount >= 2);
    const std::size_t frames = static_cast<std::size_t>(frameCount);

    ExcessStatistics stats;
    stats.activeFraction.assign(frames, 0.0f);
    stats.smoothedExcess.assign(frames, 0.0f);

    // Floor: the mean magnitude of the quietest frame (the first one wins a tie).
    const InstructionSet set = activeInstructionSet();
    std::vector<float> levels(frames);
    computeFrameLevels(magnitudes, frameCount, fftLength, levels.data(), set);
    float floorLevel = levels[0];
    for (std::size_t i = 1; i < frames; ++i) {
        if (levels[i] < floorLevel) floorLevel = levels[i];
    }
    stats.floorLevel = floorLevel;

    // Raw excess and active fraction per frame. A bin at or below the floor
    // adds nothing and is not active. The excess of a bin is used at once, so
    // no per-bin table is kept.
    std::vector<float>& s = stats.smoothedExcess;  // raw excess first, smoothed in place below
    std::vector<float> activeBins(frames);
    computeFrameExcesses(magnitudes, frameCount, fftLength, floorLevel, s.data(), activeBins.data(), set);
    float fractionSum = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        stats.activeFraction[i] = storedAsFloat(2.0 * wide(activeBins[i]) / fftLength);
        fractionSum = storedAsFloat(wide(fractionSum) + wide(stats.activeFraction[i]));
    }
    stats.meanFraction = storedAsFloat(wide(fractionSum) / frameCount);

    // Smoothing in place, left to right: the left neighbour read is already
    // smoothed, the right one still raw. Each value evaluated in double, stored as float.
    const std::size_t last = frames - 1;
    s[0] = storedAsFloat((2.0 * wide(s[0])) / 3.0 + wide(s[1]) / 3.0);
    if (frames >= 3) {
        for (std::size_t k = 1; k < last; ++k) {
            s[k] = storedAsFloat(0.5 * wide(s[k]) + 0.25 * (wide(s[k + 1]) + wide(s[k - 1])));
        }
        s[last] = storedAsFloat((2.0 * wide(s[last])) / 3.0 + wide(s[last - 1]) / 3.0);
    }
    // With two frames the second value stays raw and only the first enters the mean.
    const std::size_t meanTerms = frames >= 3 ? frames : 1;

    // Mean as a float running sum of terms that are each divided first.
    float meanExcess = 0.0f;
    for (std::size_t k = 0; k < meanTerms; ++k) {
        meanExcess = storedAsFloat(wide(meanExcess) + wide(s[k]) / frameCount);
    }
    stats.meanExcess = meanExcess;

    // Minimum: strictly smaller values replace it up to the third-to-last frame;
    // of the last pair only the strictly smaller one may replace it, so two
    // equal last values leave the earlier minimum in place.
    float minExcess = s[0];
    if (frames >= 3) {
        for (std::size_t k = 1; k + 2 < frames; ++k) {
            if (s[k] < minExcess) minExcess = s[k];
        }
        const float beforeLast = s[last - 1];
        const float lastValue = s[last];
        if (lastValue < beforeLast && lastValue < minExcess) {
            minExcess = lastValue;
        } else if (beforeLast < lastValue && beforeLast < minExcess) {
            minExcess = beforeLast;
        }
    }
    stats.minExcess = minExcess;

    // Spread: the plain sum of absolute deviations from the mean (not divided by
    // the frame count), each |d| taken as the root of its square in double.
    float spread = 0.0f;
    for (std::size_t k = 0; k < frames; ++k) {
        const double deviation = wide(s[k]) - wide(meanExcess);
        spread = storedAsFloat(std::sqrt(deviation * deviation) + wide(spread));
    }
    stats.excessSpread = spread;

    stats.excessThreshold = wide(minExcess) + 0.5 * wide(spread);
    return stats;
}

} // namespace hushband
