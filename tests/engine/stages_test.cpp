#include "engine/stages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "classify/classifier.h"
#include "engine/sizes.h"
#include "spectral/framing.h"
#include "suppress/suppression.h"
#include "support/block_signals.h"

using namespace hushband;

namespace {

using block_signals::noisyBlock;
using block_signals::toneBlock;

// --- analysis ---------------------------------------------------------------------------------

TEST(AnalyseBlock, ToneBlockHasNoNoiseFrameAndNoEstimate) {
    const std::vector<float> samples = toneBlock();
    const AnalysedBlock block = analyseBlock(samples.data());
    EXPECT_EQ(block.spectra.frameCount, 30);
    EXPECT_EQ(block.spectra.magnitudes.rowCount(), 30);
    EXPECT_EQ(block.noiseFlags, std::vector<bool>(30, false));
    EXPECT_FALSE(block.hasNoise);
    EXPECT_TRUE(block.ownEstimate.smoothedMean.empty());
}

TEST(AnalyseBlock, NoisyBlockCarriesItsFlagsAndItsOwnEstimate) {
    const std::vector<float> samples = noisyBlock(1);
    const AnalysedBlock block = analyseBlock(samples.data());
    const FrameSpectra spectra = analyseFrames(cutIntoFrames(samples.data(), frameLength, frameOverlap, blockLength));
    EXPECT_EQ(block.spectra.magnitudes, spectra.magnitudes);
    EXPECT_EQ(block.spectra.phases, spectra.phases);
    const std::vector<bool> flags = classifyNoiseFrames(spectra.magnitudes, 30, spectra.fftLength);
    EXPECT_EQ(block.noiseFlags, flags);
    // the quiet frames before the burst are noise only; the burst's frames are not
    EXPECT_TRUE(flags[0]);
    EXPECT_FALSE(flags[15]);
    EXPECT_TRUE(block.hasNoise);
    const NoiseProfile own = estimateNoiseProfile(spectra, flags);
    EXPECT_EQ(block.ownEstimate.smoothedMean, own.smoothedMean);
    EXPECT_EQ(block.ownEstimate.rawMean, own.rawMean);
    EXPECT_EQ(block.ownEstimate.correctionRatio, own.correctionRatio);
}

TEST(AnalyseBlock, KeptRowsGiveWhatFreshOnesGive) {
    // A noisy block after a tone block in the same rows, and the other way round: nothing of the
    // earlier block (flags, estimate, spectra) may show in the later one.
    const std::vector<float> noisy = noisyBlock(1);
    const std::vector<float> tone = toneBlock();
    for (const bool noisyFirst : {true, false}) {
        SCOPED_TRACE(noisyFirst ? "noisy, then tone" : "tone, then noisy");
        const std::vector<float>& first = noisyFirst ? noisy : tone;
        const std::vector<float>& second = noisyFirst ? tone : noisy;
        AnalysedBlock kept;
        BlockScratch scratch;
        analyseBlock(first.data(), kept, scratch);
        analyseBlock(second.data(), kept, scratch);
        const AnalysedBlock fresh = analyseBlock(second.data());
        EXPECT_EQ(kept.spectra.magnitudes, fresh.spectra.magnitudes);
        EXPECT_EQ(kept.spectra.phases, fresh.spectra.phases);
        EXPECT_EQ(kept.noiseFlags, fresh.noiseFlags);
        EXPECT_EQ(kept.hasNoise, fresh.hasNoise);
        EXPECT_EQ(kept.ownEstimate.smoothedMean, fresh.ownEstimate.smoothedMean);
        EXPECT_EQ(kept.ownEstimate.rawMean, fresh.ownEstimate.rawMean);
        EXPECT_EQ(kept.ownEstimate.correctionRatio, fresh.ownEstimate.correctionRatio);
    }
}

// --- the in-order step ------------------------------------------------------------------------

// A block as analysis leaves it, with a one-value-per-bin estimate of its own when noisy.
AnalysedBlock analysed(bool hasNoise, std::vector<float> smoothedMean = {}) {
    AnalysedBlock block;
    block.hasNoise = hasNoise;
    if (hasNoise) {
        block.ownEstimate.rawMean = std::vector<float>(smoothedMean.size(), 7.0f);
        block.ownEstimate.correctionRatio = std::vector<float>(smoothedMean.size(), 1.5f);
        block.ownEstimate.smoothedMean = std::move(smoothedMean);
    }
    return block;
}

TEST(AdvanceChain, BlockWithoutNoiseBeforeAnyEstimateWaits) {
    NoiseChain chain;
    AnalysedBlock block = analysed(false);
    EXPECT_EQ(advanceChain(chain, block), nullptr);
    EXPECT_EQ(chain.latest, nullptr);
}

TEST(AdvanceChain, FirstEstimateBecomesTheRunningProfileUnchanged) {
    NoiseChain chain;
    AnalysedBlock block = analysed(true, {0.1f, 2.5f, 1e-7f});
    const auto estimate = advanceChain(chain, block);
    ASSERT_NE(estimate, nullptr);
    EXPECT_EQ(chain.latest, estimate);
    EXPECT_EQ(estimate->runningProfile, (std::vector<float>{0.1f, 2.5f, 1e-7f}));
    EXPECT_EQ(estimate->noise.smoothedMean, (std::vector<float>{0.1f, 2.5f, 1e-7f}));
    EXPECT_EQ(estimate->noise.rawMean, std::vector<float>(3, 7.0f));
    EXPECT_EQ(estimate->noise.correctionRatio, std::vector<float>(3, 1.5f));
}

TEST(AdvanceChain, LaterEstimateIsBlendedInDoubleAndReplacesTheNoise) {
    NoiseChain chain;
    AnalysedBlock first = analysed(true, {1.1f, 2.5f, 3.0f});
    advanceChain(chain, first);
    AnalysedBlock second = analysed(true, {0.7f, 0.3f, 3.0f});
    second.ownEstimate.rawMean = {9.0f, 9.0f, 9.0f};
    const auto estimate = advanceChain(chain, second);
    ASSERT_NE(estimate, nullptr);
    // 0.8 old + 0.2 new with both products and the sum in double, rounded once
    const std::vector<float> blended{static_cast<float>(0.8 * double{1.1f} + 0.2 * double{0.7f}),
                                     static_cast<float>(0.8 * double{2.5f} + 0.2 * double{0.3f}), 3.0f};
    // the fixture tells this from the same blend in single precision
    ASSERT_NE(blended[0], 0.8f * 1.1f + 0.2f * 0.7f);
    EXPECT_EQ(estimate->runningProfile, blended);
    EXPECT_EQ(estimate->noise.smoothedMean, (std::vector<float>{0.7f, 0.3f, 3.0f}));
    EXPECT_EQ(estimate->noise.rawMean, std::vector<float>(3, 9.0f));
    EXPECT_EQ(chain.latest, estimate);
}

TEST(AdvanceChain, RealEstimatesAreBlendedToTheLastBitInEveryBin) {
    // Two blocks' own estimates, the second block's noise half as loud as the first's: 8192
    // bins of values that are no binary fractions, with old and new often a binade apart,
    // where a blend that rounds anywhere else than once at the end (a fused multiply-add,
    // say) differs in some bins.
    const std::vector<float> louder = noisyBlock(1);
    std::vector<float> quieter(blockLength);
    const std::vector<float> noise = uniformNoise(blockLength, 2, 0.01f);
    for (int32_t t = 0; t < blockLength; ++t) {
        quieter[t] = block_signals::noisySample(t, noise[t]);
    }
    AnalysedBlock first = analyseBlock(louder.data());
    AnalysedBlock second = analyseBlock(quieter.data());
    ASSERT_TRUE(first.hasNoise);
    ASSERT_TRUE(second.hasNoise);
    const std::vector<float> old = first.ownEstimate.smoothedMean;
    const std::vector<float> fresh = second.ownEstimate.smoothedMean;

    NoiseChain chain;
    advanceChain(chain, first);
    const auto estimate = advanceChain(chain, second);
    ASSERT_NE(estimate, nullptr);
    ASSERT_EQ(estimate->runningProfile.size(), old.size());
    int32_t fusedDiffers = 0;
    for (size_t j = 0; j < old.size(); ++j) {
        const double oldValue = old[j];
        const double freshValue = fresh[j];
        EXPECT_EQ(estimate->runningProfile[j], static_cast<float>(0.8 * oldValue + 0.2 * freshValue)) << "bin " << j;
        fusedDiffers += static_cast<float>(std::fma(0.8, oldValue, 0.2 * freshValue)) !=
                        static_cast<float>(0.8 * oldValue + 0.2 * freshValue);
    }
    // the fixture tells the defined blend from the fused one
    EXPECT_GT(fusedDiffers, 0);
}

TEST(AdvanceChain, BlockWithoutNoiseAfterAnEstimateUsesItUnchanged) {
    NoiseChain chain;
    AnalysedBlock noisy = analysed(true, {0.5f, 0.25f});
    const auto estimate = advanceChain(chain, noisy);
    AnalysedBlock quiet = analysed(false);
    const auto handed = advanceChain(chain, quiet);
    EXPECT_EQ(handed, estimate);
    EXPECT_EQ(handed->runningProfile, (std::vector<float>{0.5f, 0.25f}));
    // and hands it on unchanged to the next noisy block's blend
    AnalysedBlock next = analysed(true, {1.5f, 1.25f});
    EXPECT_EQ(advanceChain(chain, next)->runningProfile,
              (std::vector<float>{static_cast<float>(0.8 * 0.5 + 0.2 * 1.5), static_cast<float>(0.8 * 0.25 + 0.2 * 1.25)}));
}

// --- suppression ------------------------------------------------------------------------------

struct HalvingCase {
    const char* name;
    bool noisy;
};

void PrintTo(const HalvingCase& c, std::ostream* os) { *os << c.name; }

class SuppressBlock : public testing::TestWithParam<HalvingCase> {};

// An estimate that takes half of every bin: with a raw mean R far above every magnitude m,
// the factor e = m / R stays below every threshold and cap, and m - e * P * K = m / 2 for
// P * K = R / 2. Halving every bin halves the block, up to the frames' Nyquist component
// (which has no magnitude bin) and rounding.
TEST_P(SuppressBlock, HalvingEstimateHalvesTheBlock) {
    const std::vector<float> samples = GetParam().noisy ? noisyBlock(3) : toneBlock();
    const AnalysedBlock block = analyseBlock(samples.data());
    ASSERT_EQ(block.hasNoise, GetParam().noisy);
    const int32_t binCount = block.spectra.fftLength / 2;
    BlockEstimate estimate;
    estimate.runningProfile.assign(binCount, 1.0f);
    estimate.noise.rawMean.assign(binCount, 1e6f);
    estimate.noise.correctionRatio.assign(binCount, 5e5f);
    estimate.noise.smoothedMean.assign(binCount, 1.0f);
    const BandEdges edges{{50.0f / 48000, 8000.0f / 48000, 16000.0f / 48000}};

    const std::vector<float> out = suppressBlock(block, estimate, edges, BandCoefficients{});
    ASSERT_EQ(out.size(), static_cast<size_t>(blockLength));
    for (int32_t t = 0; t < blockLength; ++t) {
        ASSERT_NEAR(out[t], 0.5f * samples[t], 2e-4) << "sample " << t;
    }
    // Into an output left over from another block, after the kept work rows served that block:
    // the same samples.
    std::vector<float> kept(blockLength + 7, 3.0f);
    BlockScratch scratch;
    const AnalysedBlock other = analyseBlock(noisyBlock(9).data());
    suppressBlock(other, estimate, edges, BandCoefficients{}, kept, scratch);
    suppressBlock(block, estimate, edges, BandCoefficients{}, kept, scratch);
    EXPECT_EQ(kept, out);
}

INSTANTIATE_TEST_SUITE_P(Blocks, SuppressBlock, testing::Values(HalvingCase{"toneBlock", false}, HalvingCase{"noisyBlock", true}),
                         [](const testing::TestParamInfo<HalvingCase>& info) { return std::string(info.param.name); });

// --- a learnt estimate ------------------------------------------------------------------------

// A block suppressed with a learnt estimate goes through the stages as the first block with noise
// frames goes with its own: caps, and the running profile its smoothed mean.
TEST(SeededBlock, IsSuppressedAsTheFirstNoisyBlockWithItsOwnEstimate) {
    const BandEdges edges{{50.0f / 48000, 8000.0f / 48000, 16000.0f / 48000}};
    BandCoefficients coefficients;
    coefficients.ratioCaps = {3.0f, 1.5f, 3.0f, 5.0f};
    const std::vector<float> noisy = noisyBlock(1);
    AnalysedBlock chained = analyseBlock(noisy.data());
    ASSERT_TRUE(chained.hasNoise);
    const std::shared_ptr<const BlockEstimate> seed = seededEstimate(chained.ownEstimate);
    NoiseChain chain;
    const std::shared_ptr<const BlockEstimate> own = advanceChain(chain, chained);
    EXPECT_EQ(seed->runningProfile, own->runningProfile);

    AnalysedBlock seeded;
    BlockScratch scratch;
    analyseSeededBlock(noisy.data(), seeded, scratch);
    EXPECT_TRUE(seeded.hasNoise);
    EXPECT_EQ(seeded.spectra.magnitudes, chained.spectra.magnitudes);
    EXPECT_EQ(seeded.spectra.phases, chained.spectra.phases);
    EXPECT_EQ(suppressBlock(seeded, *seed, edges, coefficients), suppressBlock(chained, *own, edges, coefficients));

    // A block in which the classifier finds nothing is still suppressed with the caps.
    const std::vector<float> tone = toneBlock();
    analyseSeededBlock(tone.data(), seeded, scratch);
    const FrameSpectra spectra = analyseFrames(cutIntoFrames(tone.data(), frameLength, frameOverlap, blockLength));
    const std::vector<float> withCaps = joinFrames(
        suppressNoise(seed->runningProfile, spectra, seed->noise, true, edges, coefficients), frameLength,
        frameOverlap, blockLength);
    const std::vector<float> withThresholds = joinFrames(
        suppressNoise(seed->runningProfile, spectra, seed->noise, false, edges, coefficients), frameLength,
        frameOverlap, blockLength);
    ASSERT_NE(withCaps, withThresholds);
    EXPECT_EQ(suppressBlock(seeded, *seed, edges, coefficients), withCaps);
}

} // namespace
