#include "classify/classifier.h"

#include <cassert>
#include <cmath>
#include <cstddef>

#include "classify/excess_statistics.h"
#include "classify/flatness.h"
#include "numeric/rounding.h"

namespace hushband {

namespace {

// How far a candidate's flatness must lie above that of the signal frames.
constexpr float flatnessMargin = 5.0f;

}  // namespace

std::vector<bool> classifyNoiseFrames(const FloatRows& magnitudes, int32_t frameCount, int32_t fftLength) {
    std::vector<bool> noiseFlags(frameCount > 0 ? static_cast<std::size_t>(frameCount) : 0, false);
    // A lone frame has no quieter or louder neighbour to be judged against.
    if (frameCount < 2) return noiseFlags;

    const int32_t binCount = fftLength / 2;
    const std::size_t frames = static_cast<std::size_t>(frameCount);
    const std::size_t bins = static_cast<std::size_t>(binCount);
    const ExcessStatistics stats = computeExcessStatistics(magnitudes, frameCount, fftLength);

    // Level test. A candidate is quieter than the threshold and has fewer bins
    // above the floor than the average frame; a louder non-candidate counts as
    // signal and adds its raw magnitudes to the signal spectrum.
    std::vector<int32_t> candidates;
    std::vector<float> signalSpectrum(bins, 0.0f);
    int32_t signalFrameCount = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const float excess = stats.smoothedExcess[i];
        if (wide(excess) < stats.excessThreshold && stats.activeFraction[i] < stats.meanFraction) {
            noiseFlags[i] = true;
            candidates.push_back(static_cast<int32_t>(i));
        } else if (excess > stats.meanExcess) {
            ++signalFrameCount;
            const float* frame = magnitudes.row(static_cast<int32_t>(i));
            for (std::size_t j = 0; j < bins; ++j) {
                signalSpectrum[j] = storedAsFloat(wide(signalSpectrum[j]) + wide(frame[j]));
            }
        }
    }

    // Without a signal frame there is no signal flatness to compare with, and
    // no candidate can show that it is more noise-like than the signal.
    if (signalFrameCount == 0) {
        noiseFlags.assign(frames, false);
        return noiseFlags;
    }

    for (std::size_t j = 0; j < bins; ++j) {
        signalSpectrum[j] = storedAsFloat(wide(signalSpectrum[j]) / signalFrameCount);
    }
    const float signalFlatness = singlePrecisionFlatness(signalSpectrum, fftLength);

    // Flatness test: a candidate stays only when it is at least flatnessMargin
    // flatter than the signal. A NaN difference (an all-zero frame) fails too.
    // The candidates' own flatness is computed side by side.
    std::vector<float> candidateFlatness(candidates.size());
    flatnessOfFrames(magnitudes, fftLength, candidates.data(), static_cast<int32_t>(candidates.size()),
                     candidateFlatness.data(), activeInstructionSet());
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const double difference = wide(candidateFlatness[c]) - wide(signalFlatness);
        if (std::isnan(difference) || difference < wide(flatnessMargin)) {
            noiseFlags[static_cast<std::size_t>(candidates[c])] = false;
        }
    }
    return noiseFlags;
}

} // namespace hushband
