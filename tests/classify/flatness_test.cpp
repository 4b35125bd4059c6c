#include "classify/flatness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "classify/flatness_kernels.h"
#include "engine/sizes.h"
#include "numeric/instruction_set.h"
#include "spectral/analysis.h"
#include "spectral/framing.h"
#include "support/block_signals.h"
#include "support/every_set.h"
#include "support/float_bits.h"
#include "support/float_rows.h"

using namespace hushband;

namespace {


constexpr int32_t fftLength = 16384;
constexpr int32_t binCount = fftLength / 2;

// The measured frame is row 1; row 0 is all zeros, which would give NaN if it
// were read instead.
Table asSecondRow(const std::vector<float>& frame) { return {std::vector<float>(frame.size(), 0.0f), frame}; }

std::vector<float> halves(float first, float second) {
    std::vector<float> frame(binCount, first);
    for (int32_t j = binCount / 2; j < binCount; ++j) frame[static_cast<std::size_t>(j)] = second;
    return frame;
}

std::vector<float> alternating(float even, float odd) {
    std::vector<float> frame(binCount, even);
    for (int32_t j = 1; j < binCount; j += 2) frame[static_cast<std::size_t>(j)] = odd;
    return frame;
}

TEST(SpectralFlatness, MatchesTheRatioOfGeometricToArithmeticMean) {
    struct Case {
        const char* name;
        std::vector<float> frame;
        double expected;
        double tolerance;
    };
    const Case cases[] = {
        {"all ones: every power is 1 and AM is 1, exactly 0", std::vector<float>(binCount, 1.0f), 0.0, 0.0},
        {"all 0.37", std::vector<float>(binCount, 0.37f), 0.0, 1e-9},
        {"all 1234.5", std::vector<float>(binCount, 1234.5f), 0.0, 1e-9},
        {"half 1, half 4: GM 2, AM 2.5, -2.2314", halves(1.0f, 4.0f), 10.0 * std::log(0.8), 1e-5},
        {"alternating 1 and 9: GM 3, AM 5, -5.1083", alternating(1.0f, 9.0f), 10.0 * std::log(0.6), 1e-5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(spectralFlatness(rowsOf(asSecondRow(c.frame)), fftLength, 1), c.expected, c.tolerance);
    }
}

TEST(SpectralFlatness, ZeroBinGivesMinusInfinityAndSilenceGivesNaN) {
    std::vector<float> oneZero(binCount, 2.0f);
    oneZero[100] = 0.0f;
    const float withZero = spectralFlatness(rowsOf(asSecondRow(oneZero)), fftLength, 1);
    EXPECT_TRUE(std::isinf(withZero));
    EXPECT_LT(withZero, 0.0f);

    EXPECT_TRUE(std::isnan(spectralFlatness(rowsOf(asSecondRow(std::vector<float>(binCount, 0.0f))), fftLength, 1)));
}

TEST(SpectralFlatness, ReadsOnlyTheFirstHalfOfTheTransformLength) {
    const std::vector<float> frame = halves(1.0f, 4.0f);
    std::vector<float> padded = frame;
    padded.resize(static_cast<std::size_t>(fftLength), 0.0f);  // a zero read here would give -inf
    padded.back() = 1e30f;
    EXPECT_EQ(spectralFlatness(rowsOf(asSecondRow(padded)), fftLength, 1),
              spectralFlatness(rowsOf(asSecondRow(frame)), fftLength, 1));
}

TEST(SinglePrecisionFlatness, MatchesTheMeasureOnSmallSpectra) {
    // [60, 1, 2, 1]: GM = 120^(1/4) = 3.3098, AM = 16, 10 ln(GM / AM) = -15.7572.
    EXPECT_NEAR(singlePrecisionFlatness({60.0f, 1.0f, 2.0f, 1.0f}, 8), -15.7572, 5e-5);
    // Entries past fftLength/2 are not read: a zero there would give -inf.
    EXPECT_EQ(singlePrecisionFlatness({60.0f, 1.0f, 2.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 8),
              singlePrecisionFlatness({60.0f, 1.0f, 2.0f, 1.0f}, 8));
    // All ones: every float step is exact, so the result is exactly 0.
    EXPECT_EQ(singlePrecisionFlatness(std::vector<float>(binCount, 1.0f), fftLength), 0.0f);
    // Half 1, half 4 over 8192 bins: the float product rounds at each of the
    // 4096 steps by 4^(1/8192) and drifts from the exact GM of 2 (by about
    // 5e-6 in the result), while a product held in double would land within
    // 1e-6 of 10 ln(0.8).
    const double drift = std::fabs(singlePrecisionFlatness(halves(1.0f, 4.0f), fftLength) - 10.0 * std::log(0.8));
    EXPECT_GT(drift, 1e-6);
    EXPECT_LT(drift, 1e-4);
}

// The magnitude rows of one block's frames, as the analysis makes them.
Table spectraOf(const std::vector<float>& block) {
    return tableOf(analyseFrames(cutIntoFrames(block.data(), frameLength, frameOverlap, blockLength)).magnitudes);
}

TEST(GuardedFlatness, GivesTheDefinedFloatOnRealSpectra) {
    Table frames;
    for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
        const Table noisy = spectraOf(block_signals::noisyBlock(seed));
        frames.insert(frames.end(), noisy.begin(), noisy.end());
    }
    const Table tone = spectraOf(block_signals::toneBlock());
    frames.insert(frames.end(), tone.begin(), tone.end());
    // Frames with exact zeros: one bin, the first bin, every other bin, and silence.
    const std::size_t realFrames = frames.size();
    for (const std::size_t stride : {std::size_t{8192}, std::size_t{2}}) {
        std::vector<float> zeroed = frames[3];
        for (std::size_t j = stride == 2 ? 0 : 4000; j < zeroed.size(); j += stride) zeroed[j] = 0.0f;
        frames.push_back(zeroed);
    }
    frames.push_back(frames[5]);
    frames.back()[0] = 0.0f;
    frames.push_back(std::vector<float>(binCount, 0.0f));
    // Values the fast route leaves to the defined one: a subnormal, -0 and a flat spectrum.
    frames.push_back(frames[7]);
    frames.back()[10] = std::numeric_limits<float>::denorm_min();
    frames.push_back(frames[8]);
    frames.back()[11] = -0.0f;
    frames.push_back(std::vector<float>(binCount, 0.37f));

    std::size_t fastFrames = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        bool tookDefinedPath = true;
        const float fast = guardedFlatness(frames[i].data(), fftLength, &tookDefinedPath);
        ASSERT_EQ(bitsOf(fast), bitsOf(definedFlatness(frames[i].data(), fftLength))) << "frame " << i;
        if (!tookDefinedPath) ++fastFrames;
    }
    // The real frames and those with zeros must mostly take the fast route, or it goes untested.
    EXPECT_GE(fastFrames, realFrames - 2);
}

TEST(GuardedFlatness, GivesTheDefinedFloatOnSmallSpectra) {
    const Table frames = {{2, 2, 2, 2}, {1, 1, 1, 1}, {60, 2, 1, 1}, {60, 1, 2, 1},
                          {1e-38f, 3e38f, 5, 7}, {0.125f, 0.5f, 1024, 3}, {1, 0, 1, 1}};
    for (const std::vector<float>& frame : frames) {
        bool tookDefinedPath = true;
        EXPECT_EQ(bitsOf(guardedFlatness(frame.data(), 8, &tookDefinedPath)), bitsOf(definedFlatness(frame.data(), 8)))
            << frame[0] << " " << frame[1] << " " << frame[2] << " " << frame[3];
    }
}

TEST(FlatnessOfFrames, EverySetGivesEachFramesOwnFlatness) {
    // Real frames and the awkward ones side by side in one bundle: zeros, silence, a subnormal,
    // -0, a negative value, infinity and NaN must not leak into their neighbours' lanes.
    Table frames = spectraOf(block_signals::noisyBlock(6u));
    const std::size_t real = frames.size();
    const float specials[] = {0.0f, std::numeric_limits<float>::denorm_min(), -0.0f, -1.0f,
                              std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    for (std::size_t s = 0; s < std::size(specials); ++s) {
        frames.push_back(frames[s]);
        frames.back()[100 + 37 * s] = specials[s];
    }
    frames.push_back(std::vector<float>(binCount, 0.0f));
    std::vector<int32_t> all;
    for (std::size_t i = real; i < frames.size(); ++i) all.push_back(static_cast<int32_t>(i));
    for (std::size_t i = 0; i < real; ++i) all.push_back(static_cast<int32_t>(i));
    const FloatRows rows = rowsOf(frames);

    // Lengths that end off the eight-bin steps, past a renormalisation (bin 1023), and a short one.
    struct Case {
        int32_t fftLength;
        std::size_t count;
    };
    for (const Case c : {Case{fftLength, all.size()}, Case{fftLength, 3}, Case{2 * 2060, 11}, Case{14, 9}}) {
        SCOPED_TRACE(::testing::Message() << "fftLength " << c.fftLength);
        // Only AVX-512 has sums of its own; the narrower sets run the portable ones.
        every_set::forEachSupportedSet(flatness_detail::flatnessKernels, [&](InstructionSet set) {
            std::vector<float> flatness(c.count);
            flatnessOfFrames(rows, c.fftLength, all.data(), static_cast<int32_t>(c.count), flatness.data(), set);
            for (std::size_t k = 0; k < c.count; ++k) {
                const float expected = spectralFlatness(rows, c.fftLength, all[k]);
                ASSERT_TRUE(bitsOf(flatness[k]) == bitsOf(expected) || (std::isnan(flatness[k]) && std::isnan(expected)))
                    << "frame " << all[k] << ": " << flatness[k] << " against " << expected;
            }
        }, {InstructionSet::Portable, InstructionSet::Portable, InstructionSet::Portable, InstructionSet::Avx512});
    }
}

}  // namespace
