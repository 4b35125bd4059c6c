#include "classify/classifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "classify/excess_kernels.h"
#include "classify/excess_statistics.h"
#include "classify/flatness.h"
#include "support/every_set.h"
#include "support/float_bits.h"
#include "support/float_rows.h"
#include "support/test_signals.h"

using namespace hushband;

namespace {

using Flags = std::vector<bool>;

// The small fixtures use fftLength 8: four bins per frame.
constexpr int32_t smallFft = 8;

std::vector<float> flat(float value) { return {value, value, value, value}; }

int32_t frameCountOf(const Table& frames) { return static_cast<int32_t>(frames.size()); }

Flags classify(const Table& frames) { return classifyNoiseFrames(rowsOf(frames), frameCountOf(frames), smallFft); }

ExcessStatistics statistics(const Table& frames) {
    return computeExcessStatistics(rowsOf(frames), frameCountOf(frames), smallFft);
}

// Levels 2, 1, 2, 16, 16 (floor 1); raw excess 4, 0, 4, 60, 60; active
// fractions 1, 0, 1, 0.5, 0.5.
Table workedExample() {
    return {flat(2.0f), flat(1.0f), flat(2.0f), {60.0f, 2.0f, 1.0f, 1.0f}, {60.0f, 1.0f, 2.0f, 1.0f}};
}

TEST(ExcessStatistics, WorkedExampleIntermediates) {
    const ExcessStatistics stats = statistics(workedExample());
    // Binary fractions throughout: exact.
    EXPECT_EQ(stats.floorLevel, 1.0f);
    EXPECT_EQ(stats.activeFraction, (std::vector<float>{1.0f, 0.0f, 1.0f, 0.5f, 0.5f}));
    EXPECT_EQ(stats.meanFraction, 0.6f);
    // Values given to four decimals: tolerance 5e-5.
    const double smoothed[] = {2.6667, 1.6667, 17.4167, 49.3542, 56.4514};
    for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(stats.smoothedExcess[k], smoothed[k], 5e-5) << "frame " << k;
    EXPECT_NEAR(stats.meanExcess, 25.5111, 5e-5);
    EXPECT_NEAR(stats.minExcess, 1.6667, 5e-5);
    EXPECT_NEAR(stats.excessSpread, 109.5667, 5e-5);
    EXPECT_NEAR(stats.excessThreshold, 56.4500, 5e-5);
    // Frame 4 lies just above the threshold, frame 3 below it.
    EXPECT_GT(static_cast<double>(stats.smoothedExcess[4]), stats.excessThreshold);
    EXPECT_LT(static_cast<double>(stats.smoothedExcess[3]), stats.excessThreshold);
}

// Three bins per frame (fftLength 6), the floor frame silent: active fractions 0, 1, 1/3 and 1.
// Their running sum rounds to float at every step (1 + float(1/3) loses a bit, and so does the
// next 1), so the mean is 0x1.2aaaacp-1; a sum kept in double would give 0x1.2aaaaap-1.
TEST(ExcessStatistics, ActiveFractionsAreSummedInSinglePrecision) {
    const Table frames{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
    const ExcessStatistics stats = computeExcessStatistics(rowsOf(frames), 4, 6);
    EXPECT_EQ(stats.activeFraction, (std::vector<float>{0.0f, 1.0f, static_cast<float>(1.0 / 3.0), 1.0f}));
    EXPECT_EQ(bitsOf(stats.meanFraction), bitsOf(0x1.2aaaacp-1f));
}

// A block of 30 frames of 8192 bins: noise falling with frequency, and two loud passages
// (frames 6-12 and 19-25) with harmonic peaks below bin 2000. Values from a 32-bit LCG,
// each formed in double and stored as float.
Table speechOverNoiseBlock() {
    Table frames(30, std::vector<float>(8192));
    uint32_t state = 10;
    for (int32_t i = 0; i < 30; ++i) {
        const bool loud = (i >= 6 && i < 13) || (i >= 19 && i < 26);
        const double level = loud ? 12.0 + (i % 4) : 2.0 + 0.1 * (i % 5);
        for (int32_t j = 0; j < 8192; ++j) {
            state = state * 1664525u + 1013904223u;
            const double u = static_cast<double>(state >> 8) / 16777216.0;
            double m = level * (0.5 + u) / (1.0 + j / 512.0);
            if (loud && j % 37 == 0 && j < 2000) {
                m += 300.0 / (1.0 + j / 200.0);
            }
            frames[i][j] = static_cast<float>(m);
        }
    }
    return frames;
}

TEST(ExcessStatistics, RealisticBlockToTheLastBit) {
    // Every value agrees with the reference model (tests/reference/hushband_model.py). On this
    // block a mean excess summed in float instead of double ends one unit higher in the last place.
    const ExcessStatistics stats = computeExcessStatistics(rowsOf(speechOverNoiseBlock()), 30, 16384);
    EXPECT_EQ(stats.meanExcess, 0x1.41bbc2p+13f);
    EXPECT_EQ(stats.minExcess, 0x1.f3c6bap+9f);
    EXPECT_EQ(stats.excessSpread, 0x1.ecf42p+17f);
    EXPECT_EQ(stats.excessThreshold, 0x1.f0dbad74p+16); // kept in double
}

// Level, excess and active count of each frame on its own, one bin after the other.
struct FrameSums {
    float level, excess, active;
};
FrameSums frameSumsOneByOne(const std::vector<float>& frame, float floorLevel, int32_t fftLength) {
    FrameSums sums{0.0f, 0.0f, static_cast<float>(fftLength * 1.0 / 2.0)};
    for (int32_t j = 0; j < fftLength / 2; ++j) {
        const double m = static_cast<double>(frame[static_cast<std::size_t>(j)]);
        sums.level = static_cast<float>(static_cast<double>(sums.level) + m * 2.0 / fftLength);
        float x = static_cast<float>(m - static_cast<double>(floorLevel));
        if (x <= 0.0f) {
            x = 0.0f;
            sums.active = static_cast<float>(static_cast<double>(sums.active) - 1.0);
        }
        sums.excess = static_cast<float>(static_cast<double>(sums.excess) + static_cast<double>(x));
    }
    return sums;
}

TEST(ExcessStatistics, EveryFrameCountGivesEachFrameItsOwnSums) {
    // Frames are summed several at a time; each must still get exactly its own running sums,
    // whether it sits in a full group, a partial one, or is the first frame.
    const int32_t fftLength = 512;
    for (const int32_t frameCount : {2, 3, 7, 8, 9, 17, 30}) {
        SCOPED_TRACE(frameCount);
        Table frames(static_cast<std::size_t>(frameCount));
        for (int32_t i = 0; i < frameCount; ++i) {
            frames[static_cast<std::size_t>(i)] = uniformNoise(fftLength / 2, static_cast<uint32_t>(100 + i), 3.0f);
            for (float& m : frames[static_cast<std::size_t>(i)]) m = std::fabs(m) * static_cast<float>(1 + i % 5);
        }
        const ExcessStatistics stats = computeExcessStatistics(rowsOf(frames), frameCount, fftLength);
        float floorLevel = frameSumsOneByOne(frames[0], 0.0f, fftLength).level;
        for (const std::vector<float>& frame : frames) {
            floorLevel = std::min(floorLevel, frameSumsOneByOne(frame, 0.0f, fftLength).level);
        }
        EXPECT_EQ(stats.floorLevel, floorLevel);
        for (int32_t i = 0; i < frameCount; ++i) {
            const FrameSums sums = frameSumsOneByOne(frames[static_cast<std::size_t>(i)], floorLevel, fftLength);
            EXPECT_EQ(stats.activeFraction[static_cast<std::size_t>(i)],
                      static_cast<float>(2.0 * static_cast<double>(sums.active) / fftLength))
                << "frame " << i;
        }
        // The first smoothed value is made of the first two raw excesses; the last group's
        // excess shows in the last smoothed value, of the last two.
        const double e0 = frameSumsOneByOne(frames[0], floorLevel, fftLength).excess;
        const double e1 = frameSumsOneByOne(frames[1], floorLevel, fftLength).excess;
        EXPECT_EQ(stats.smoothedExcess[0], static_cast<float>((2.0 * e0) / 3.0 + e1 / 3.0));
        if (frameCount >= 3) {
            const std::size_t last = static_cast<std::size_t>(frameCount - 1);
            const double eLast = frameSumsOneByOne(frames[last], floorLevel, fftLength).excess;
            EXPECT_EQ(stats.smoothedExcess[last],
                      static_cast<float>((2.0 * eLast) / 3.0 + static_cast<double>(stats.smoothedExcess[last - 1]) / 3.0));
        }
    }
}

// --- the running sums on every instruction set ------------------------------------------------

struct SumsCase {
    std::string name;
    Table frames;
    int32_t fftLength;
    float floorLevel;
};

// frameCount frames of fftLength / 2 bins: magnitudes of differing level per frame, with bins
// exactly at the floor and exact zeros of both signs; some frames carry one subnormal, infinite
// or NaN magnitude (one per frame, so that no sum meets two NaNs of differing payload).
SumsCase sumsCase(int32_t frameCount, int32_t fftLength) {
    const float floorLevel = 1.5f;
    Table frames(static_cast<std::size_t>(frameCount));
    for (int32_t i = 0; i < frameCount; ++i) {
        std::vector<float>& frame = frames[static_cast<std::size_t>(i)];
        frame = uniformNoise(fftLength / 2, static_cast<uint32_t>(300 + i), 4.0f);
        for (std::size_t j = 0; j < frame.size(); ++j) {
            frame[j] = std::fabs(frame[j]) * static_cast<float>(1 + i % 3);
            if (j % 5 == 1) frame[j] = floorLevel;
            if (j % 11 == 3) frame[j] = (i + static_cast<int32_t>(j)) % 2 == 0 ? 0.0f : -0.0f;
        }
        const std::size_t special = static_cast<std::size_t>(i) % frame.size();
        switch (i % 7) {
        case 2: frame[special] = std::numeric_limits<float>::denorm_min(); break;
        case 4: frame[special] = std::numeric_limits<float>::infinity(); break;
        case 6: frame[special] = std::numeric_limits<float>::quiet_NaN(); break;
        default: break;
        }
    }
    return {std::to_string(frameCount) + " frames of " + std::to_string(fftLength / 2) + " bins", frames, fftLength,
            floorLevel};
}

TEST(ExcessStatistics, EverySetGivesEachFrameTheSumsOfThePortableLoop) {
    // A realistic block, then frame counts around the group and bundle sizes (8, 16, 32) and bin
    // counts that end in a partial tile or are shorter than one; 26 is no power of two.
    std::vector<SumsCase> cases{{"speech over noise", speechOverNoiseBlock(), 16384, 0.0f}};
    for (const int32_t frameCount : {1, 2, 7, 8, 9, 15, 17, 30, 31, 32, 33, 40}) {
        for (const int32_t fftLength : {8, 26, 64}) cases.push_back(sumsCase(frameCount, fftLength));
    }
    for (SumsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t frameCount = frameCountOf(c.frames);
        const std::size_t frames = static_cast<std::size_t>(frameCount);
        std::vector<float> level(frames), excess(frames), active(frames);
        computeFrameLevels(rowsOf(c.frames), frameCount, c.fftLength, level.data(), InstructionSet::Portable);
        if (c.floorLevel == 0.0f) c.floorLevel = *std::min_element(level.begin(), level.end());
        computeFrameExcesses(rowsOf(c.frames), frameCount, c.fftLength, c.floorLevel, excess.data(), active.data(),
                             InstructionSet::Portable);
        every_set::forEachSupportedSet(excess_rows::excessKernels, [&](InstructionSet set) {
            // One more entry than frames: nothing may be written past the last frame.
            std::vector<float> setLevel(frames + 1, 123.0f), setExcess(frames + 1, 123.0f), setActive(frames + 1, 123.0f);
            computeFrameLevels(rowsOf(c.frames), frameCount, c.fftLength, setLevel.data(), set);
            computeFrameExcesses(rowsOf(c.frames), frameCount, c.fftLength, c.floorLevel, setExcess.data(), setActive.data(),
                                 set);
            for (std::size_t i = 0; i < frames; ++i) {
                EXPECT_EQ(bitsOf(setLevel[i]), bitsOf(level[i])) << "level of frame " << i;
                EXPECT_EQ(bitsOf(setExcess[i]), bitsOf(excess[i])) << "excess of frame " << i;
                EXPECT_EQ(bitsOf(setActive[i]), bitsOf(active[i])) << "active bins of frame " << i;
            }
            EXPECT_EQ(setLevel[frames], 123.0f);
            EXPECT_EQ(setExcess[frames], 123.0f);
            EXPECT_EQ(setActive[frames], 123.0f);
        });
    }
}

TEST(NoiseFrameClassifier, WorkedExample) {
    const Table frames = workedExample();
    // Candidates 1 and 3; frame 4 is the only signal frame, so the signal
    // spectrum is [60, 1, 2, 1], flatness -15.7572. Frame 1 (flatness 0) is
    // kept; frame 3, a permutation of the signal, lies about 0 above it and is cleared.
    EXPECT_NEAR(singlePrecisionFlatness(frames[4], smallFft), -15.7572, 5e-5);
    EXPECT_EQ(spectralFlatness(rowsOf(frames), smallFft, 1), 0.0f);
    EXPECT_NEAR(spectralFlatness(rowsOf(frames), smallFft, 3), -15.7572, 5e-5);
    EXPECT_EQ(classify(frames), (Flags{0, 1, 0, 0, 0}));
}

TEST(NoiseFrameClassifier, ReadsOnlyTheFirstHalfOfEachRow) {
    Table padded = workedExample();
    for (std::vector<float>& row : padded) row.insert(row.end(), {0.0f, 1000.0f, 0.0f, 1e6f});
    EXPECT_EQ(statistics(padded).smoothedExcess, statistics(workedExample()).smoothedExcess);
    EXPECT_EQ(classify(padded), (Flags{0, 1, 0, 0, 0}));
}

TEST(NoiseFrameClassifier, IdenticalFramesGiveNoFlags) {
    constexpr int32_t fftLength = 16384;
    constexpr int32_t binCount = fftLength / 2;
    constexpr int32_t frameCount = 30;
    std::vector<float> frame(binCount);
    for (int32_t j = 0; j < binCount; ++j) frame[static_cast<std::size_t>(j)] = 0.5f + 0.25f * static_cast<float>(j * 37 % 101);
    const Table frames(frameCount, frame);

    // Every active fraction is k / 8192, so the float sum of 30 of them and
    // its division by 30 are exact: no fraction lies strictly below the mean.
    const ExcessStatistics stats = computeExcessStatistics(rowsOf(frames), frameCount, fftLength);
    for (float fraction : stats.activeFraction) EXPECT_EQ(fraction, stats.meanFraction);
    EXPECT_EQ(classifyNoiseFrames(rowsOf(frames), frameCount, fftLength), Flags(frameCount, 0));
}

// Each fixture below lands exactly on a boundary of one comparison, and would
// give other flags if that comparison were not strict.

TEST(NoiseFrameClassifierBoundaries, ExcessEqualToThresholdIsNoCandidate) {
    // Levels 3.25, 1, 2, 2.25 (floor 1); raw excess 9, 0, 4, 5; fractions
    // 1/4, 0, 1, 1/4 (mean 3/8). Smoothed 6, 2.5, 3.875, 4.625; mean 4.25;
    // minimum 2.5; spread 1.75 + 1.75 + 0.375 + 0.375 = 4.25; threshold
    // 2.5 + 2.125 = 4.625, the smoothed value of frame 3. All are short binary
    // fractions, so every float store is exact and the equality holds exactly.
    const Table frames = {{10.0f, 1.0f, 1.0f, 1.0f}, flat(1.0f), flat(2.0f), {6.0f, 1.0f, 1.0f, 1.0f}};
    const ExcessStatistics stats = statistics(frames);
    ASSERT_EQ(static_cast<double>(stats.smoothedExcess[3]), stats.excessThreshold);
    ASSERT_LT(stats.activeFraction[3], stats.meanFraction);

    // Frame 3 is no candidate but a signal frame (4.625 > 4.25): the signal
    // spectrum is [8, 1, 1, 1], flatness 10 ln(8^(1/4) / 2.75) = -4.92, and
    // candidate frame 1 (flatness 0) misses the margin. Were frame 3 a
    // candidate, frame 0 alone would be the signal (-6.03) and frame 1 kept.
    EXPECT_EQ(classify(frames), (Flags{0, 0, 0, 0}));
}

TEST(NoiseFrameClassifierBoundaries, ThresholdIsKeptInDouble) {
    // The block above with frame 0's peak one float step above 10. That lifts
    // s0 and the spread by one step each (6 + 2^-21, 4.25 + 2^-21), the mean
    // stays 4.25, and the threshold becomes 4.625 + 2^-22: no float holds it,
    // and rounded to float it would tie down to 4.625, frame 3's value. Kept in
    // double it lies just above, so frame 3 is a candidate (cleared later, its
    // flatness -3.6 against -6.03), frame 0 alone is the signal, and frame 1
    // (flatness 0) is kept.
    const Table frames = {{std::nextafter(10.0f, 11.0f), 1.0f, 1.0f, 1.0f}, flat(1.0f), flat(2.0f),
                          {6.0f, 1.0f, 1.0f, 1.0f}};
    const ExcessStatistics stats = statistics(frames);
    ASSERT_EQ(stats.smoothedExcess[3], 4.625f);
    ASSERT_EQ(stats.excessThreshold, 4.625 + std::ldexp(1.0, -22));
    ASSERT_EQ(static_cast<float>(stats.excessThreshold), 4.625f);

    EXPECT_EQ(classify(frames), (Flags{0, 1, 0, 0}));
}

TEST(NoiseFrameClassifierBoundaries, FractionEqualToMeanIsNoCandidate) {
    // Levels 1.25, 1, 1.5, 15.75 (floor 1); fractions 1/4, 0, 1/2, 1/4: their
    // sum 1 and its quarter are exact, so frame 0's fraction equals the mean.
    // Its smoothed excess (2/3) is far below the threshold (about 30.3).
    const Table frames = {{2.0f, 1.0f, 1.0f, 1.0f}, flat(1.0f), {2.0f, 2.0f, 1.0f, 1.0f}, {60.0f, 1.0f, 1.0f, 1.0f}};
    const ExcessStatistics stats = statistics(frames);
    ASSERT_EQ(stats.activeFraction[0], stats.meanFraction);
    ASSERT_LT(static_cast<double>(stats.smoothedExcess[0]), stats.excessThreshold);

    // Signal frames 2 and 3 (mean [31, 1.5, 1, 1], flatness -11.95). Frame 0's
    // flatness (-0.50) would pass the margin if it were a candidate.
    EXPECT_EQ(classify(frames), (Flags{0, 1, 0, 0}));
}

TEST(NoiseFrameClassifierBoundaries, ExcessEqualToMeanIsNoSignalFrame) {
    // Levels 1, 3.25, 2.5, 4.75 (floor 1); raw excess 0, 9, 6, 11; fractions
    // 0, 1/2, 1/4, 1/4 (mean 1/4). Smoothed 3, 6.75, 7.4375, 9.8125; their
    // quarters are exact, so the mean is exactly 6.75, frame 1's value.
    const Table frames = {flat(1.0f), {8.0f, 3.0f, 1.0f, 1.0f}, {7.0f, 1.0f, 1.0f, 1.0f}, {12.0f, 1.0f, 1.0f, 1.0f}};
    const ExcessStatistics stats = statistics(frames);
    ASSERT_EQ(stats.smoothedExcess[1], stats.meanExcess);

    // Signal frames 2 and 3 only (mean [9.5, 1, 1, 1], flatness -5.77), so
    // frame 0 (flatness 0) is kept. With frame 1 added the signal would be
    // [9, 5/3, 1, 1], flatness -4.76, and frame 0 would be cleared.
    EXPECT_EQ(classify(frames), (Flags{1, 0, 0, 0}));
}

TEST(NoiseFrameClassifierBoundaries, FlatnessDifferenceOfExactlyFiveKeepsTheFlag) {
    // Frames 0 and 1 are the floor (all ones, flatness exactly 0) and
    // candidates; frame 2 is the only signal frame, so its single-precision
    // flatness is the signal flatness. The peak value 0x1.0473e6p+3
    // (8.1391478) was found by stepping through the floats near 8.14: it is
    // the one whose flatness stores as exactly -5, so the difference is 5.
    // The next float below gives -4.9999990, a difference just under 5.
    const float peakAtMinusFive = 0x1.0473e6p+3f;
    const float peakJustAbove = std::nextafter(peakAtMinusFive, 0.0f);
    ASSERT_EQ(singlePrecisionFlatness({peakAtMinusFive, 1.0f, 1.0f, 1.0f}, smallFft), -5.0f);
    ASSERT_GT(singlePrecisionFlatness({peakJustAbove, 1.0f, 1.0f, 1.0f}, smallFft), -5.0f);

    struct Case {
        float peak;
        Flags expected;
    };
    const Case cases[] = {{peakAtMinusFive, {1, 1, 0}}, {peakJustAbove, {0, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peak);
        const Table frames = {flat(1.0f), flat(1.0f), {c.peak, 1.0f, 1.0f, 1.0f}};
        ASSERT_EQ(spectralFlatness(rowsOf(frames), smallFft, 0), 0.0f);
        EXPECT_EQ(classify(frames), c.expected);
    }
}

TEST(NoiseFrameClassifier, SignalFlatnessIsTakenInSinglePrecision) {
    // Two all-ones frames (candidates, flatness exactly 0) and one signal
    // frame alternating 1 and 8.7588 over 8192 bins, whose flatness lies
    // near -5. The float running product of the signal measure drifts to
    // -5.00015, so the candidates lie 5.00015 above it and are kept; the same
    // measure held in double gives -4.99993 and would clear them.
    constexpr int32_t fftLength = 16384;
    constexpr int32_t binCount = fftLength / 2;
    std::vector<float> signal(binCount, 1.0f);
    for (int32_t j = 1; j < binCount; j += 2) signal[static_cast<std::size_t>(j)] = 8.7588f;
    const Table frames = {std::vector<float>(binCount, 1.0f), std::vector<float>(binCount, 1.0f), signal};
    ASSERT_LT(singlePrecisionFlatness(signal, fftLength), -5.0001f);
    ASSERT_GT(spectralFlatness(rowsOf(frames), fftLength, 2), -4.99995f);

    EXPECT_EQ(classifyNoiseFrames(rowsOf(frames), 3, fftLength), (Flags{1, 1, 0}));
}

TEST(ExcessStatistics, SmoothingInPlaceAndTheLastPairMinimumRule) {
    struct Case {
        const char* name;
        Table frames;
        std::vector<float> smoothed;
        float minExcess;
    };
    const Case cases[] = {
        // Raw 12, 0, 0: s1 reads the smoothed s0 = 8, not the raw 12; s2 reads s1.
        {"three frames, last value lowest", {flat(4.0f), flat(1.0f), flat(1.0f)}, {8.0f, 2.0f, 2.0f / 3.0f}, 2.0f / 3.0f},
        // Raw 12, 0, 4.
        {"three frames, middle value lowest", {flat(4.0f), flat(1.0f), flat(2.0f)}, {8.0f, 3.0f, 11.0f / 3.0f}, 3.0f},
        // Floor 2.75 (frame 1's level); raw 10.25, 3.5, 5; the last pair is
        // equal and folded in by neither branch, so the minimum stays s0.
        {"three frames, equal last pair",
         {{13.0f, 1.0f, 1.0f, 1.0f}, {6.0f, 3.0f, 1.0f, 1.0f}, flat(4.0f)},
         {8.0f, 5.0f, 5.0f},
         8.0f},
        // Raw 12, 12, 0, 3: the last pair (3, 3) is equal and below every
        // earlier value; the minimum stays at s1 = 9.
        {"four frames, equal last pair below the rest",
         {flat(4.0f), flat(4.0f), flat(1.0f), {4.0f, 1.0f, 1.0f, 1.0f}},
         {12.0f, 9.0f, 3.0f, 3.0f},
         9.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExcessStatistics stats = statistics(c.frames);
        ASSERT_EQ(stats.smoothedExcess.size(), c.smoothed.size());
        for (std::size_t k = 0; k < c.smoothed.size(); ++k) {
            EXPECT_NEAR(stats.smoothedExcess[k], c.smoothed[k], 1e-6) << "frame " << k;
        }
        EXPECT_NEAR(stats.minExcess, c.minExcess, 1e-6);
    }
}

TEST(NoiseFrameClassifier, NoSignalFrameMeansNoNoiseFrame) {
    // Smoothed 8, 5, 5 with mean 6 and threshold 10; fractions 1/4, 1/2, 1
    // (mean 7/12). Frames 0 and 1 are candidates; frame 2 is no candidate
    // (fraction 1) and below the mean, so no frame carries signal.
    const Table frames = {{13.0f, 1.0f, 1.0f, 1.0f}, {6.0f, 3.0f, 1.0f, 1.0f}, flat(4.0f)};
    EXPECT_EQ(classify(frames), (Flags{0, 0, 0}));
}

TEST(NoiseFrameClassifier, SilentCandidateIsNeverANoiseFrame) {
    // Floor 0; frames 0 and 1 are candidates whose flatness is NaN (0/0);
    // frame 2 is the signal. A NaN difference fails the margin.
    const Table frames = {flat(0.0f), flat(0.0f), {60.0f, 1.0f, 1.0f, 1.0f}};
    EXPECT_TRUE(std::isnan(spectralFlatness(rowsOf(frames), smallFft, 0)));
    EXPECT_EQ(classify(frames), (Flags{0, 0, 0}));
}

TEST(NoiseFrameClassifier, FewerThanThreeFrames) {
    // Two frames: only the first excess is smoothed (59 / 3), the second stays
    // raw (59); the mean is the first value over 2 and the minimum the first
    // value. Threshold 19.67 + 59 / 2 = 49.17: frame 0 is a candidate, frame 1
    // the signal, and frame 0 (flatness 0) is kept.
    const Table two = {flat(1.0f), {60.0f, 1.0f, 1.0f, 1.0f}};
    const ExcessStatistics stats = statistics(two);
    EXPECT_NEAR(stats.smoothedExcess[0], 59.0 / 3.0, 1e-5);
    EXPECT_EQ(stats.smoothedExcess[1], 59.0f);
    EXPECT_NEAR(stats.meanExcess, 59.0 / 6.0, 1e-5);
    EXPECT_EQ(stats.minExcess, stats.smoothedExcess[0]);
    EXPECT_EQ(classify(two), (Flags{1, 0}));

    // One frame, or none: no noise frame.
    EXPECT_EQ(classify({flat(1.0f)}), (Flags{0}));
    EXPECT_EQ(classify({}), Flags{});
}

}  // namespace
