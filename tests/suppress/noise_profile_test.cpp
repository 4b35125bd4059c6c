#include "suppress/noise_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numeric/instruction_set.h"
#include "support/float_rows.h"
#include "support/every_set.h"
#include "support/float_bits.h"
#include "suppress/clean_kernels.h"

using namespace hushband;

namespace {

std::vector<float> steps(int32_t count, float first, float step) {
    std::vector<float> values(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        values[i] = first + step * static_cast<float>(i);
    }
    return values;
}

// The estimate from a block of the given magnitude rows and noise flags; fftLength is twice
// the row length.
NoiseProfile estimateFrom(const std::vector<std::vector<float>>& rows, const std::vector<bool>& flags) {
    FrameSpectra spectra;
    spectra.magnitudes = rowsOf(rows);
    spectra.phases = FloatRows(spectra.magnitudes.rowCount(), spectra.magnitudes.rowLength());
    spectra.frameCount = static_cast<int32_t>(rows.size());
    spectra.frameLength = static_cast<int32_t>(rows.front().size());
    spectra.fftLength = 2 * static_cast<int32_t>(rows.front().size());
    return estimateNoiseProfile(spectra, flags);
}

// --- one envelope-averaging pass ------------------------------------------------------------

struct PassCase {
    const char* name;
    std::vector<float> spectrum;
    int32_t fftLength;
    std::vector<float> upper;
    std::vector<float> lower;
    std::vector<float> result;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class SmoothingPass : public testing::TestWithParam<PassCase> {};

TEST_P(SmoothingPass, AveragesTheEnvelopesThroughPeaksAndValleys) {
    const PassCase& c = GetParam();
    std::vector<float> w = c.spectrum;
    std::vector<float> upper;
    std::vector<float> lower;
    smoothingPass(w, c.fftLength, upper, lower);
    EXPECT_EQ(upper, c.upper);
    EXPECT_EQ(lower, c.lower);
    EXPECT_EQ(w, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmoothingPass,
    testing::Values(
        PassCase{"ripple", {1, 3, 1, 3, 1}, 10, {1, 3, 3, 3, 1}, {1, 1, 1, 1, 1}, {1, 2, 2, 2, 1}},
        // The plateau 2, 2, 2 left by the first pass anchors neither envelope.
        PassCase{"plateau", {1, 2, 2, 2, 1}, 10, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}},
        PassCase{"uneven", {2, 8, 2, 4, 2, 6}, 12, {2, 8, 6, 4, 5, 6}, {2, 2, 2, 2, 2, 6}, {2, 5, 4, 3, 3.5f, 6}}),
    [](const testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

TEST(SmoothingPassRounding, InterpolatesInDoubleAndRoundsOnce) {
    // Monotonic, so both envelopes are the straight line from the first to the last bin:
    // (h - a) * (w[b] - w[a]) / (b - a) + w[a], rounded once. Rounding any intermediate step
    // to float changes bins 1 to 4 in the last bit.
    const std::vector<float> spectrum{0.1f, 0.2f, 0.25f, 0.9f, 1.3f, 1.7f, 2.2f};
    std::vector<float> w = spectrum;
    std::vector<float> upper;
    std::vector<float> lower;
    smoothingPass(w, 14, upper, lower);
    const double first = static_cast<double>(spectrum.front());
    const double rise = static_cast<double>(spectrum.back()) - first;
    for (int32_t h = 0; h < 7; ++h) {
        EXPECT_EQ(w[h], static_cast<float>(static_cast<double>(h) * rise / 6.0 + first)) << "bin " << h;
    }
    EXPECT_EQ(w[1], 0.45000001788139343f);
    EXPECT_EQ(w[2], 0.800000011920929f);
}

TEST(SmoothingPassRounding, EnvelopeMidwayBetweenPeaksRoundsItsExactTieToEven) {
    // Peaks at bins 1 and 15, the one valley between them at bin 8, midway. There the upper
    // envelope is exactly (w[1] + w[15]) / 2 = 0x1.ea127fp+0, halfway between two floats,
    // which rounds to the even one. A slope (w[15] - w[1]) / 14 rounded before it is scaled
    // by 7 lands just off the tie, on the odd neighbour 0x1.ea127ep+0.
    const float a = 0x1.ce826p-4f;  // 0.1129...
    const float b = 0x1.db9e6cp+1f; // 3.7157...
    std::vector<float> w{0.05f, a,      0.1f, 0.09f, 0.08f, 0.075f, 0.07f, 0.065f, 0.0625f,
                         0.5f,  1.0f,   1.5f, 2.0f,  2.5f,  3.0f,   b,     1.0f};
    std::vector<float> upper;
    std::vector<float> lower;
    smoothingPass(w, 34, upper, lower);
    EXPECT_EQ(upper[8], 0x1.ea128p+0f);
    EXPECT_EQ(lower[8], 0.0625f);
    EXPECT_EQ(w[8], (0x1.ea128p+0f + 0.0625f) / 2); // exact in float
}

// --- three passes ---------------------------------------------------------------------------

struct SmoothCase {
    const char* name;
    std::vector<float> spectrum;
    int32_t fftLength;
    std::vector<float> smoothed;
};

void PrintTo(const SmoothCase& c, std::ostream* os) { *os << c.name; }

class SmoothSpectrum : public testing::TestWithParam<SmoothCase> {};

TEST_P(SmoothSpectrum, GivesTheThirdPass) {
    const SmoothCase& c = GetParam();
    std::vector<float> w = c.spectrum;
    smoothSpectrum(w, c.fftLength);
    EXPECT_EQ(w, c.smoothed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmoothSpectrum,
    testing::Values(
        SmoothCase{"ripple", {1, 3, 1, 3, 1}, 10, {1, 1, 1, 1, 1}},
        // Second pass monotonic, third pass the straight line from 2 to 6.
        SmoothCase{"uneven", {2, 8, 2, 4, 2, 6}, 12, {2, 2.8f, 3.6f, 4.4f, 5.2f, 6}},
        SmoothCase{"constant", std::vector<float>(64, 0.75f), 128, std::vector<float>(64, 0.75f)},
        SmoothCase{"evenSteps", steps(64, 1, 1), 128, steps(64, 1, 1)},
        // Only the first fftLength / 2 entries are the spectrum; the rest is left alone.
        SmoothCase{"beyondLastBin", {1, 3, 1, 3, 1, 99, 0}, 10, {1, 1, 1, 1, 1, 99, 0}}),
    [](const testing::TestParamInfo<SmoothCase>& info) { return std::string(info.param.name); });

// --- the profile of a block -----------------------------------------------------------------

TEST(EstimateNoiseProfile, SingleNoiseFrameIsItsOwnMean) {
    std::vector<float> magnitudes(256);
    for (int32_t j = 0; j < 256; ++j) {
        magnitudes[j] = 1.0f + static_cast<float>((j * 37) % 11) * 0.3f + static_cast<float>(j) * 0.01f;
    }
    std::vector<float> smoothed = magnitudes;
    smoothSpectrum(smoothed, 512);
    ASSERT_NE(smoothed, magnitudes);

    const NoiseProfile profile = estimateFrom({magnitudes}, {true});
    EXPECT_EQ(profile.rawMean, magnitudes);
    EXPECT_EQ(profile.smoothedMean, smoothed);
    ASSERT_EQ(profile.correctionRatio.size(), 256u);
    for (int32_t j = 0; j < 256; ++j) {
        EXPECT_EQ(profile.correctionRatio[j],
                  static_cast<float>(static_cast<double>(magnitudes[j]) / static_cast<double>(smoothed[j])))
            << "bin " << j;
    }
}

TEST(EstimateNoiseProfile, ConstantAndEvenlySteppedFramesGiveRatioOne) {
    for (const std::vector<float>& magnitudes : {std::vector<float>(128, 3.5f), steps(128, 1, 1)}) {
        const NoiseProfile profile = estimateFrom({magnitudes}, {true});
        EXPECT_EQ(profile.smoothedMean, magnitudes);
        EXPECT_EQ(profile.correctionRatio, std::vector<float>(128, 1.0f));
    }
}

TEST(EstimateNoiseProfile, OnlyFlaggedFramesCount) {
    // Two bins, so smoothing leaves every frame as it is and the means are easy to follow.
    const std::vector<float> noise{2.0f, 0.5f};
    const NoiseProfile alone = estimateFrom({noise}, {true});
    const NoiseProfile mixed =
        estimateFrom({{900, 900}, noise, {700, 1}, {5, 600}}, {false, true, false, false});
    EXPECT_EQ(mixed.rawMean, noise);
    EXPECT_EQ(mixed.smoothedMean, alone.smoothedMean);
    EXPECT_EQ(mixed.correctionRatio, alone.correctionRatio);
}

float f(double value) { return static_cast<float>(value); }

TEST(EstimateNoiseProfile, MeansKeepTheirOwnOrderOfRounding) {
    // Two bins per frame (fftLength 4): no interior extrema, so the smoothed spectra equal
    // the magnitudes and the two means differ only in where they divide.
    const float a = 0.1f, b = 0.7f, c = 0.3f;
    {
        const NoiseProfile two = estimateFrom({{a, 1}, {b, 2}}, {true, true});
        EXPECT_EQ(two.rawMean[0], f(static_cast<double>(f(a / 2.0)) + b / 2.0));
        EXPECT_EQ(two.smoothedMean[0], f(static_cast<double>(f(static_cast<double>(a) + b)) / 2.0));
        EXPECT_EQ(two.rawMean[1], 1.5f);
        EXPECT_EQ(two.smoothedMean[1], 1.5f);
    }
    {
        // rawMean: each term over 3, then added; smoothedMean: the sum, then over 3.
        const NoiseProfile three = estimateFrom({{a, 1}, {b, 2}, {c, 4}}, {true, true, true});
        const float raw = f(c / 3.0 + f(b / 3.0 + f(a / 3.0)));
        const float smooth = f(static_cast<double>(f(static_cast<double>(f(static_cast<double>(a) + b)) + c)) / 3.0);
        ASSERT_NE(raw, smooth); // the fixture tells the two orders apart
        EXPECT_EQ(three.rawMean[0], raw);
        EXPECT_EQ(three.smoothedMean[0], smooth);
        EXPECT_EQ(three.correctionRatio[0], f(static_cast<double>(raw) / smooth));
    }
}

TEST(AddQuotients, EverySetStoresTheBitsOfEachSum) {
    // Magnitudes and running sums as the noise frames give them, then zeros, subnormals, the ends
    // of the float range, infinities and NaN with payloads of their own on either side.
    std::mt19937 generator(31u);
    std::uniform_real_distribution<float> level(0.0f, 40.0f);
    std::vector<float> in;
    std::vector<float> sum;
    for (int k = 0; k < 3000; ++k) {
        in.push_back(level(generator));
        sum.push_back(level(generator));
    }
    const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                              std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), floatOfBits(0x7fc01234u), floatOfBits(0xffc00077u)};
    for (const float a : specials) {
        for (const float b : specials) {
            in.push_back(a);
            sum.push_back(b);
        }
    }
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 17; ++length) lengths.push_back(length);
    lengths.push_back(in.size());

    for (const double divisor : {1.0, 3.0, 7.0, 30.0, 64.0}) {
        every_set::forEachSupportedSet(clean_rows::cleanKernels, [&](InstructionSet set) {
            for (const std::size_t length : lengths) {
                std::vector<float> out(sum.begin(), sum.begin() + static_cast<std::ptrdiff_t>(length));
                out.push_back(123.0f);
                addQuotients(in.data(), divisor, out.data(), length, set);
                for (std::size_t j = 0; j < length; ++j) {
                    const float expected = static_cast<float>(static_cast<double>(in[j]) / divisor + static_cast<double>(sum[j]));
                    // With NaN on both sides, whose payload survives depends on the operand
                    // order a compiler picks for the sum; only NaN is asked for then.
                    if (std::isnan(in[j]) && std::isnan(sum[j])) {
                        ASSERT_TRUE(std::isnan(out[j])) << "at " << j;
                        continue;
                    }
                    ASSERT_EQ(bitsOf(out[j]), bitsOf(expected)) << in[j] << " / " << divisor << " + " << sum[j] << " at " << j;
                }
                EXPECT_EQ(out[length], 123.0f) << "wrote past the row";
            }
        });
    }
}

} // namespace
