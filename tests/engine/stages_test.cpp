#include "engine/stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "engine/sizes.h"

namespace {

constexpr int32_t binCount = 8192;

// Steady low noise with a loud harmonic burst in the middle: the frames outside the
// burst are noise only.
std::vector<float> noisyBlock(uint32_t seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> block(blockLength);
    for (int32_t t = 0; t < blockLength; ++t) {
        double value = noise(generator);
        if (t >= 30000 && t < 66000) {
            for (int harmonic = 1; harmonic <= 8; ++harmonic) {
                value += 0.3 / harmonic * std::sin(2.0 * M_PI * 180.0 * harmonic * t / 48000.0);
            }
        }
        block[t] = static_cast<float>(value);
    }
    return block;
}

// A steady tone whose period divides the frame hop: the frames look alike and none is
// noise only.
std::vector<float> toneBlock() {
    std::vector<float> block(blockLength);
    for (int32_t t = 0; t < blockLength; ++t) {
        block[t] = static_cast<float>(0.2 * std::sin(2.0 * M_PI * t / 320.0));
    }
    return block;
}

BlockState freshBlock(std::vector<float> samples) {
    BlockState state;
    state.samples = std::move(samples);
    return state;
}

BlockState process(BlockState state) {
    return processBlock(std::move(state), blockLength, BandEdges{{50.0f / 48000, 8000.0f / 48000, 16000.0f / 48000}},
                        BandCoefficients{}, frameLength, frameOverlap);
}

// An estimate handed over by the block loop: a positive profile and noise estimate.
void handOver(BlockState& state) {
    state.profileValid = 1;
    state.runningProfile.assign(binCount, 0.5f);
    state.noise.smoothedMean.assign(binCount, 0.5f);
    state.noise.correctionRatio.assign(binCount, 1.25f);
    state.noise.rawMean.assign(binCount, 0.625f);
}

TEST(ProcessBlock, BlockWithoutNoiseAndWithoutEstimateWaits) {
    const std::vector<float> input = toneBlock();
    const BlockState state = process(freshBlock(input));
    ASSERT_EQ(state.spectra.hasNoise, 0);
    EXPECT_EQ(state.status, Waiting);
    EXPECT_EQ(state.profileValid, 0);
    EXPECT_EQ(state.samples, input);
    EXPECT_EQ(state.spectra.frameCount, 30);
    EXPECT_EQ(state.spectra.magnitudes.size(), 30u);
}

TEST(ProcessBlock, BlockWithoutNoiseUsesTheHandedOverEstimateUnchanged) {
    BlockState state = freshBlock(toneBlock());
    handOver(state);
    const NoiseProfile handed = state.noise;
    const std::vector<float> profile = state.runningProfile;
    state = process(std::move(state));
    ASSERT_EQ(state.spectra.hasNoise, 0);
    EXPECT_EQ(state.status, Processed);
    EXPECT_EQ(state.runningProfile, profile);
    EXPECT_EQ(state.noise.rawMean, handed.rawMean);
    EXPECT_EQ(state.noise.correctionRatio, handed.correctionRatio);
    EXPECT_NE(state.samples, toneBlock());
}

TEST(ProcessBlock, FirstEstimateBecomesTheRunningProfile) {
    const BlockState state = process(freshBlock(noisyBlock(1)));
    ASSERT_EQ(state.spectra.hasNoise, 1);
    EXPECT_EQ(state.status, Processed);
    EXPECT_EQ(state.profileValid, 1);
    EXPECT_EQ(state.runningProfile, state.noise.smoothedMean);
    EXPECT_EQ(state.samples.size(), static_cast<size_t>(blockLength));
}

TEST(ProcessBlock, LaterEstimateIsBlendedIntoTheRunningProfile) {
    BlockState state = freshBlock(noisyBlock(2));
    handOver(state);
    state = process(std::move(state));
    ASSERT_EQ(state.spectra.hasNoise, 1);
    EXPECT_EQ(state.status, Processed);
    EXPECT_NE(state.noise.rawMean, std::vector<float>(binCount, 0.625f));
    for (int32_t j = 0; j < binCount; ++j) {
        ASSERT_EQ(state.runningProfile[j],
                  static_cast<float>(0.8 * 0.5 + 0.2 * static_cast<double>(state.noise.smoothedMean[j])))
            << j;
    }
}

TEST(ProcessBlock, WaitingBlockIsProcessedLaterWithItsFirstAnalysis) {
    BlockState waiting = process(freshBlock(toneBlock()));
    ASSERT_EQ(waiting.status, Waiting);
    const std::vector<int32_t> flags = waiting.spectra.noiseFlags;
    const std::vector<std::vector<float>> phases = waiting.spectra.phases;
    handOver(waiting);
    // the second pass must work from the stored spectra, not from the samples
    std::fill(waiting.samples.begin(), waiting.samples.end(), 0.0f);
    const BlockState later = process(std::move(waiting));
    EXPECT_EQ(later.status, Processed);
    EXPECT_EQ(later.spectra.noiseFlags, flags);
    EXPECT_EQ(later.spectra.phases, phases);

    // the same result as a block handed the estimate on its first pass
    BlockState direct = freshBlock(toneBlock());
    handOver(direct);
    EXPECT_EQ(process(std::move(direct)).samples, later.samples);
}

} // namespace
