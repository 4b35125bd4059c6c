#include "classify/excess_statistics.h"

#include <cassert>
#include <cmath>
#include <cstddef>

namespace hushband {

namespace {

double wide(float value) { return static_cast<double>(value); }

// Mean magnitude of one frame; running sum in single precision, as the floor depends on it.
float frameLevel(const std::vector<float>& frame, int32_t fftLength) {
    const int32_t binCount = fftLength / 2;
    float level = 0.0f;
    for (int32_t j = 0; j < binCount; ++j) {
        level = static_cast<float>(wide(level) + wide(frame[static_cast<std::size_t>(j)]) * 2.0 / fftLength);
    }
    return level;
}

}  // namespace

ExcessStatistics computeExcessStatistics(const std::vector<std::vector<float>>& magnitudes, int32_t frameCount,
                                         int32_t fftLength) {
    assert(frameCount >= 2);
    assert(magnitudes.size() >= static_cast<std::size_t>(frameCount));
    const int32_t binCount = fftLength / 2;
    const std::size_t frames = static_cast<std::size_t>(frameCount);

    ExcessStatistics stats;
    stats.activeFraction.assign(frames, 0.0f);
    stats.smoothedExcess.assign(frames, 0.0f);

    // Floor: the mean magnitude of the quietest frame (the first one wins a tie).
    float floorLevel = frameLevel(magnitudes[0], fftLength);
    for (std::size_t i = 1; i < frames; ++i) {
        const float level = frameLevel(magnitudes[i], fftLength);
        if (level < floorLevel) floorLevel = level;
    }
    stats.floorLevel = floorLevel;

    // Raw excess and active fraction per frame. A bin at or below the floor
    // adds nothing and is not active. The excess of a bin is used at once, so
    // no per-bin table is kept.
    std::vector<float>& s = stats.smoothedExcess;  // raw excess first, smoothed in place below
    float fractionSum = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::vector<float>& frame = magnitudes[i];
        assert(frame.size() >= static_cast<std::size_t>(binCount));
        float excess = 0.0f;
        float activeBins = static_cast<float>(fftLength * 1.0 / 2.0);
        for (int32_t j = 0; j < binCount; ++j) {
            float x = static_cast<float>(wide(frame[static_cast<std::size_t>(j)]) - wide(floorLevel));
            if (x <= 0.0f) {
                x = 0.0f;
                activeBins = static_cast<float>(wide(activeBins) - 1.0);
            }
            excess = static_cast<float>(wide(excess) + wide(x));
        }
        s[i] = excess;
        stats.activeFraction[i] = static_cast<float>(2.0 * wide(activeBins) / fftLength);
        fractionSum = static_cast<float>(wide(fractionSum) + wide(stats.activeFraction[i]));
    }
    stats.meanFraction = static_cast<float>(wide(fractionSum) / frameCount);

    // Smoothing in place, left to right: the left neighbour read is already
    // smoothed, the right one still raw. Each value evaluated in double, stored as float.
    const std::size_t last = frames - 1;
    s[0] = static_cast<float>((2.0 * wide(s[0])) / 3.0 + wide(s[1]) / 3.0);
    if (frames >= 3) {
        for (std::size_t k = 1; k < last; ++k) {
            s[k] = static_cast<float>(0.5 * wide(s[k]) + 0.25 * (wide(s[k + 1]) + wide(s[k - 1])));
        }
        s[last] = static_cast<float>((2.0 * wide(s[last])) / 3.0 + wide(s[last - 1]) / 3.0);
    }
    // With two frames the second value stays raw and only the first enters the mean.
    const std::size_t meanTerms = frames >= 3 ? frames : 1;

    // Mean as a float running sum of terms that are each divided first.
    float meanExcess = 0.0f;
    for (std::size_t k = 0; k < meanTerms; ++k) {
        meanExcess = static_cast<float>(wide(meanExcess) + wide(s[k]) / frameCount);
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
        spread = static_cast<float>(std::sqrt(deviation * deviation) + wide(spread));
    }
    stats.excessSpread = spread;

    stats.excessThreshold = wide(minExcess) + 0.5 * wide(spread);
    return stats;
}

} // namespace hushband
