#include "classify/excess_statistics.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>

#include "classify/excess_rows.h"
#include "numeric/rounding.h"

namespace hushband {

excess_rows::RowKernels excess_rows::rowKernelsFor(InstructionSet set) {
#if defined(__x86_64__)
    return pickForSet<RowKernels>(set, {}, {levelRowsSse2, excessRowsSse2}, {levelRowsAvx2, excessRowsAvx2},
                                  {levelRowsAvx512, excessRowsAvx512});
#else
    (void)set;
    return {};
#endif
}

namespace {

// Frames are handled this many at a time: each frame's running sums depend on their previous
// step (a rounding to float after every bin), so one frame alone waits on that chain at every
// bin, while the chains of several frames run side by side. Each frame's own sequence of
// operations is exactly the one-frame loop's.
constexpr std::size_t frameGroup = 8;

// Mean magnitude of frames first .. first + count - 1 into level[]; running sums in single
// precision, as the floor depends on them.
void groupLevels(const std::vector<std::vector<float>>& magnitudes, std::size_t first, std::size_t count,
                 int32_t fftLength, float* level) {
    const int32_t binCount = fftLength / 2;
    const float* rows[frameGroup];
    float sums[frameGroup];
    for (std::size_t g = 0; g < frameGroup; ++g) {
        rows[g] = magnitudes[first + (g < count ? g : 0)].data();
        sums[g] = 0.0f;
    }
    for (int32_t j = 0; j < binCount; ++j) {
#pragma GCC unroll 8
        for (std::size_t g = 0; g < frameGroup; ++g) {
            sums[g] = storedAsFloat(wide(sums[g]) + wide(rows[g][j]) * 2.0 / fftLength);
        }
    }
    for (std::size_t g = 0; g < count; ++g) level[g] = sums[g];
}

// Raw excess over floorLevel and the count of active bins (held as a float, dropping by one
// for every bin at or below the floor) of frames first .. first + count - 1.
void groupExcesses(const std::vector<std::vector<float>>& magnitudes, std::size_t first, std::size_t count,
                   int32_t fftLength, float floorLevel, float* excess, float* activeBins) {
    const int32_t binCount = fftLength / 2;
    const float* rows[frameGroup];
    float sums[frameGroup];
    float active[frameGroup];
    for (std::size_t g = 0; g < frameGroup; ++g) {
        rows[g] = magnitudes[first + (g < count ? g : 0)].data();
        sums[g] = 0.0f;
        active[g] = storedAsFloat(fftLength * 1.0 / 2.0);
    }
    for (int32_t j = 0; j < binCount; ++j) {
#pragma GCC unroll 8
        for (std::size_t g = 0; g < frameGroup; ++g) {
            // Chosen without a branch: whether a bin rises above the floor is as good as random.
            const float x = storedAsFloat(wide(rows[g][j]) - wide(floorLevel));
            const bool atOrBelow = x <= 0.0f;
            const float dropped = storedAsFloat(wide(active[g]) - 1.0);
            active[g] = atOrBelow ? dropped : active[g];
            sums[g] = storedAsFloat(wide(sums[g]) + wide(atOrBelow ? 0.0f : x));
        }
    }
    for (std::size_t g = 0; g < count; ++g) {
        excess[g] = sums[g];
        activeBins[g] = active[g];
    }
}

std::vector<const float*> rowsOf(const std::vector<std::vector<float>>& magnitudes, std::size_t frames) {
    std::vector<const float*> rows(frames);
    for (std::size_t i = 0; i < frames; ++i) rows[i] = magnitudes[i].data();
    return rows;
}

}  // namespace

void computeFrameLevels(const std::vector<std::vector<float>>& magnitudes, int32_t frameCount, int32_t fftLength,
                        float* level, InstructionSet set) {
    const std::size_t frames = static_cast<std::size_t>(frameCount);
    const excess_rows::LevelRows rows = excess_rows::rowKernelsFor(set).levels;
    // The rows take m * (2 / fftLength) for m * 2 / fftLength. For fftLength = 2^k (k <= 30) both
    // are the exact value m * 2^(1-k): doubling a float is exact, and a float m is 0 or at least
    // 2^-149 in magnitude, so m * 2^(1-k) is 0 or at least 2^-178, far from the double subnormals
    // where it could round, and at most 2^129, far below the double overflow. Infinities and
    // NaN come out of either form alike. Other lengths take the defined quotient.
    const bool lengthIsPowerOfTwo = fftLength > 0 && (fftLength & (fftLength - 1)) == 0;
    if (rows != nullptr && lengthIsPowerOfTwo) {
        rows(rowsOf(magnitudes, frames).data(), frames, static_cast<std::size_t>(fftLength / 2),
             2.0 / static_cast<double>(fftLength), level);
        return;
    }
    for (std::size_t first = 0; first < frames; first += frameGroup) {
        groupLevels(magnitudes, first, std::min(frameGroup, frames - first), fftLength, level + first);
    }
}

void computeFrameExcesses(const std::vector<std::vector<float>>& magnitudes, int32_t frameCount, int32_t fftLength,
                          float floorLevel, float* excess, float* activeBins, InstructionSet set) {
    const std::size_t frames = static_cast<std::size_t>(frameCount);
    const excess_rows::ExcessRows rows = excess_rows::rowKernelsFor(set).excesses;
    if (rows != nullptr) {
        rows(rowsOf(magnitudes, frames).data(), frames, static_cast<std::size_t>(fftLength / 2), floorLevel,
             storedAsFloat(fftLength * 1.0 / 2.0), excess, activeBins);
        return;
    }
    for (std::size_t first = 0; first < frames; first += frameGroup) {
        groupExcesses(magnitudes, first, std::min(frameGroup, frames - first), fftLength, floorLevel, excess + first,
                      activeBins + first);
    }
}

ExcessStatistics computeExcessStatistics(const std::vector<std::vector<float>>& magnitudes, int32_t frameCount,
                                         int32_t fftLength) {
    assert(frameCount >= 2);
    assert(magnitudes.size() >= static_cast<std::size_t>(frameCount));
    const int32_t binCount = fftLength / 2;
    const std::size_t frames = static_cast<std::size_t>(frameCount);

    ExcessStatistics stats;
    stats.activeFraction.assign(frames, 0.0f);
    stats.smoothedExcess.assign(frames, 0.0f);

    for (std::size_t i = 0; i < frames; ++i) {
        assert(magnitudes[i].size() >= static_cast<std::size_t>(binCount));
    }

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
