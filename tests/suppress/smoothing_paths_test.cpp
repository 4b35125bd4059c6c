// Every instruction set's smoothing kernels against the portable code, bit for bit: the
// extrema lists, both envelopes and the smoothed spectrum of three passes.
#include "suppress/noise_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "numeric/instruction_set.h"
#include "suppress/extrema.h"
#include "suppress/smoothing_kernels.h"
#include "support/every_set.h"
#include "support/test_signals.h"

using namespace hushband;

namespace {

struct SpectrumCase {
    std::string name;
    std::vector<float> spectrum;
    int32_t fftLength;
};

constexpr int32_t fullBins = 8192;

// Magnitudes as a frame of steady noise gives them: the length of a random complex value
// over a falling slope.
std::vector<float> noiseMagnitudes(int32_t binCount, uint32_t seed) {
    const std::vector<float> re = uniformNoise(binCount, seed);
    const std::vector<float> im = uniformNoise(binCount, seed + 1u);
    std::vector<float> m(static_cast<std::size_t>(binCount));
    for (int32_t j = 0; j < binCount; ++j) {
        const double slope = 4.0 / (1.0 + j / 512.0);
        m[j] = static_cast<float>(std::sqrt(static_cast<double>(re[j]) * re[j] + static_cast<double>(im[j]) * im[j]) *
                                  slope);
    }
    return m;
}

// Values from a handful of levels: plateaus, shoulders and equal neighbours everywhere.
std::vector<float> fewLevels(int32_t binCount, uint32_t seed) {
    std::vector<float> v = uniformNoise(binCount, seed);
    for (float& x : v) {
        x = std::floor(x * 2.0f) + 2.0f;
    }
    return v;
}

std::vector<SpectrumCase> cases() {
    std::vector<SpectrumCase> all;
    all.push_back({"noise", noiseMagnitudes(fullBins, 7u), 2 * fullBins});
    all.push_back({"fewLevels", fewLevels(fullBins, 9u), 2 * fullBins});
    // Every interior bin an extremum: the longest lists, with bins 1 and binCount - 2 in them.
    std::vector<float> alternating(fullBins);
    for (int32_t j = 0; j < fullBins; ++j) {
        alternating[j] = (j % 2 == 0) ? 1.0f : 3.0f;
    }
    all.push_back({"alternating", alternating, 2 * fullBins});
    // Few extrema far apart: segments much longer than a vector.
    std::vector<float> slow(fullBins);
    for (int32_t j = 0; j < fullBins; ++j) {
        slow[j] = static_cast<float>(2.0 + std::sin(j / 37.0) + 0.5 * std::sin(j / 11.3));
    }
    all.push_back({"slowWaves", slow, 2 * fullBins});
    all.push_back({"constant", std::vector<float>(fullBins, 0.75f), 2 * fullBins});
    // The upper envelope at bin 8 is an exact tie between two floats, rounded to even.
    all.push_back({"exactTie",
                   {0.05f, 0x1.ce826p-4f, 0.1f, 0.09f, 0.08f, 0.075f, 0.07f, 0.065f, 0.0625f, 0.5f, 1.0f, 1.5f, 2.0f,
                    2.5f, 3.0f, 0x1.db9e6cp+1f, 1.0f},
                   34});
    // NaN compares false, so it is never an extremum nor makes its neighbours one; infinities
    // and zeros take part as any value.
    std::vector<float> awkward = noiseMagnitudes(300, 3u);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.0f,
                              std::numeric_limits<float>::denorm_min(), 1e30f};
    for (int32_t j = 5; j < 300; j += 23) {
        awkward[j] = specials[(j / 23) % 5];
    }
    all.push_back({"nanInfinityZero", awkward, 600});
    // Every remainder of the vector widths, odd transform lengths, and values behind the
    // last bin that must be neither read nor written.
    for (int32_t binCount = 1; binCount <= 40; ++binCount) {
        std::vector<float> v = noiseMagnitudes(binCount + 3, 100u + static_cast<uint32_t>(binCount));
        all.push_back({"bins" + std::to_string(binCount), v, 2 * binCount + (binCount % 2)});
    }
    return all;
}

// The same bits, or both NaN (a NaN's sign and payload depend on the order of the operands
// that the compiler picks).
bool sameFloats(const float* a, const float* b, int32_t count, int32_t* where) {
    for (int32_t j = 0; j < count; ++j) {
        const bool bothNan = std::isnan(a[j]) && std::isnan(b[j]);
        if (!bothNan && std::memcmp(&a[j], &b[j], sizeof(float)) != 0) {
            *where = j;
            return false;
        }
    }
    return true;
}

std::vector<int32_t> head(const std::vector<int32_t>& list, int32_t count) {
    return std::vector<int32_t>(list.begin(), list.begin() + count);
}

class SmoothingPaths : public ::testing::TestWithParam<InstructionSet> {};

TEST_P(SmoothingPaths, SameListsAndBitsAsPortable) {
    // One scratch for the whole table, as a caller reuses it: lists and operands left by a
    // longer spectrum must not leak into a shorter one.
    SmoothingScratch fastScratch;
    for (const SpectrumCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const int32_t binCount = c.fftLength / 2;
        std::vector<float> expected = c.spectrum;
        std::vector<float> actual = c.spectrum;
        SmoothingScratch portableScratch;
        for (int32_t pass = 0; pass < smoothingPasses; ++pass) {
            SCOPED_TRACE(::testing::Message() << "pass " << pass);
            ExtremaLists portableLists;
            findExtrema(expected.data(), c.fftLength, InstructionSet::Portable, portableLists);
            findExtrema(actual.data(), c.fftLength, GetParam(), fastScratch.lists);
            ASSERT_EQ(fastScratch.lists.peakCount, portableLists.peakCount);
            ASSERT_EQ(fastScratch.lists.valleyCount, portableLists.valleyCount);
            ASSERT_EQ(head(fastScratch.lists.peaks, portableLists.peakCount),
                      head(portableLists.peaks, portableLists.peakCount));
            ASSERT_EQ(head(fastScratch.lists.valleys, portableLists.valleyCount),
                      head(portableLists.valleys, portableLists.valleyCount));

            smoothingPass(expected, c.fftLength, portableScratch, InstructionSet::Portable);
            smoothingPass(actual, c.fftLength, fastScratch, GetParam());
            int32_t where = -1;
            ASSERT_TRUE(sameFloats(fastScratch.upper.data(), portableScratch.upper.data(), binCount, &where))
                << "upper envelope, bin " << where;
            ASSERT_TRUE(sameFloats(fastScratch.lower.data(), portableScratch.lower.data(), binCount, &where))
                << "lower envelope, bin " << where;
            ASSERT_TRUE(sameFloats(actual.data(), expected.data(), static_cast<int32_t>(actual.size()), &where))
                << "smoothed spectrum, bin " << where;
        }
    }
}

TEST(SmoothingPaths, NanIsNeverAnExtremumNorMakesOne) {
    // Bins 2 and 6 would be peaks and bin 4 a valley but for the NaN beside each.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> v{1, 0, 5, nan, 0, nan, 2, 1, 3, 1};
    // SSE2 has no smoothing kernels of its own and runs the portable ones.
    const every_set::PerSet<InstructionSet> own = {InstructionSet::Portable, InstructionSet::Portable,
                                                   InstructionSet::Avx2, InstructionSet::Avx512};
    every_set::forEachSupportedSet(
        smoothing_detail::smoothingKernels,
        [&](InstructionSet set) {
            ExtremaLists lists;
            findExtrema(v.data(), 20, set, lists);
            EXPECT_EQ(head(lists.peaks, lists.peakCount), (std::vector<int32_t>{0, 8, 9}));
            EXPECT_EQ(head(lists.valleys, lists.valleyCount), (std::vector<int32_t>{0, 1, 7, 9}));
        },
        own);
}

INSTANTIATE_TEST_SUITE_P(EverySupportedSet, SmoothingPaths, ::testing::ValuesIn(supportedInstructionSets()),
                         [](const ::testing::TestParamInfo<InstructionSet>& set) {
                             return std::string(instructionSetName(set.param));
                         });

} // namespace
