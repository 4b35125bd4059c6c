// Every instruction set's transform against the portable code, bit for bit: the Hartley
// transform, the real pair and the zero-extended forward transform, at every length.
#include "spectral/hartley.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <limits>
#include <vector>

#include "numeric/instruction_set.h"
#include "support/test_signals.h"

using namespace hushband;

namespace {

std::vector<int32_t> allLengths() {
    std::vector<int32_t> lengths;
    for (int32_t n = 4; n <= 131072; n *= 2) {
        lengths.push_back(n);
    }
    return lengths;
}

// The first index where the bit patterns differ, or -1.
int32_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t k = 0; k < a.size(); ++k) {
        if (std::memcmp(&a[k], &b[k], sizeof(float)) != 0) {
            return static_cast<int32_t>(k);
        }
    }
    return -1;
}

// Noise with the values that test rounding and sign rules mixed in: signed zeros,
// subnormals, the smallest normals and large magnitudes (all finite through the transform).
std::vector<float> awkwardInput(int32_t n, uint32_t seed) {
    std::vector<float> x = uniformNoise(n, seed);
    const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(),
                              -std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                              -3.0e-39f, 1.0e15f, -2.5e14f};
    for (size_t t = 0; t < x.size(); t += 3) {
        x[t] = specials[(t / 3 + seed) % 8];
    }
    return x;
}

class HartleyPaths : public ::testing::TestWithParam<InstructionSet> {};

TEST_P(HartleyPaths, RunTheirOwnKernels) {
    const HartleyPlan plan(1024, GetParam());
    EXPECT_EQ(plan.instructionSet(), GetParam());
    EXPECT_EQ(hartleyPlan(1024).instructionSet(), activeInstructionSet());
}

TEST_P(HartleyPaths, SameBitsAsPortableAtEveryLength) {
    for (const int32_t n : allLengths()) {
        const HartleyPlan portable(n, InstructionSet::Portable);
        const HartleyPlan fast(n, GetParam());
        for (const std::vector<float>& input : {uniformNoise(n, 11u + static_cast<uint32_t>(n)), awkwardInput(n, 5u)}) {
            SCOPED_TRACE(::testing::Message() << "n = " << n);
            std::vector<float> expected = input;
            std::vector<float> actual = input;
            portable.hartley(expected.data());
            fast.hartley(actual.data());
            ASSERT_EQ(firstDifference(actual, expected), -1) << "hartley";

            expected = input;
            actual = input;
            portable.forward(expected.data());
            fast.forward(actual.data());
            ASSERT_EQ(firstDifference(actual, expected), -1) << "forward";

            // The input taken as a spectrum.
            expected = input;
            actual = input;
            portable.inverse(expected.data());
            fast.inverse(actual.data());
            ASSERT_EQ(firstDifference(actual, expected), -1) << "inverse";
        }
    }
}

// The zero-extended forward transform against zero-filling and the portable in-place one,
// for prefixes that end inside the first vector, mid-way, at the analysis's 4800 of 16384
// and at the ends; the prefixes hold signed zeros, which sums with the extension's +0 could
// turn positive if a shortcut skipped them.
TEST_P(HartleyPaths, ZeroExtendedForwardMatchesTheFullOne) {
    for (const int32_t n : allLengths()) {
        const HartleyPlan portable(n, InstructionSet::Portable);
        const HartleyPlan fast(n, GetParam());
        // An all -0 frame: each x - (+0) keeps -0, each x + (+0) gives +0.
        const size_t points = static_cast<size_t>(n);
        const std::vector<float> negativeZeros(points, -0.0f);
        for (const std::vector<float>& samples : {awkwardInput(n, 3u + static_cast<uint32_t>(n)), negativeZeros}) {
            for (const int32_t wanted : {0, 1, 3, n / 4 - 1, n / 4 + 5, (n * 4800) / 16384, n / 2, n / 2 + 1, n - 1, n}) {
                const int32_t count = std::min(wanted, n);
                SCOPED_TRACE(::testing::Message() << "n = " << n << ", count " << count << ", first " << samples[0]);
                std::vector<float> expected(points, 0.0f);
                std::copy(samples.begin(), samples.begin() + count, expected.begin());
                portable.forward(expected.data());

                // Whatever the output buffer held before must not leak into the result.
                std::vector<float> actual(points, -7.0f);
                fast.forwardZeroExtended(samples.data(), count, actual.data());
                ASSERT_EQ(firstDifference(actual, expected), -1);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EverySupportedSet, HartleyPaths, ::testing::ValuesIn(supportedInstructionSets()),
                         [](const ::testing::TestParamInfo<InstructionSet>& set) {
                             return std::string(instructionSetName(set.param));
                         });

} // namespace
