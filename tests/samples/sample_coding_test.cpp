#include "samples/sample_coding.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "samples/sample_kernels.h"
#include "support/every_set.h"

using namespace hushband;

namespace {

constexpr double scale16 = 32767.0;

} // namespace

TEST(SampleCoding, EncodeTruncatesTowardZeroAndSaturates) {
    const float infinity = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<float, int16_t>> cases{
        {0.0f, 0},
        {1.0f, 32767},
        {-1.0f, -32767},
        {static_cast<float>(0.9 / scale16), 0},
        {static_cast<float>(-0.9 / scale16), 0},
        {static_cast<float>(-32768.5 / scale16), -32768},
        {static_cast<float>(40000 / scale16), 32767},   // would wrap to -25536 without saturation
        {static_cast<float>(-40000 / scale16), -32768}, // would wrap to 25536
        {1e30f, 32767},
        {-1e30f, -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {infinity, 0},
        {-infinity, 0},
        {-0.0f, 0},
        {std::numeric_limits<float>::denorm_min(), 0},
        {-std::numeric_limits<float>::denorm_min(), 0},
        {static_cast<float>(0.5 / scale16), 0},
        {static_cast<float>(-0.5 / scale16), 0},
        {static_cast<float>(1.5 / scale16), 1},
        {static_cast<float>(-1.5 / scale16), -1},
        {static_cast<float>(32766.5 / scale16), 32766},
        {static_cast<float>(-32767.5 / scale16), -32767},
        {std::nextafter(1.0f, 2.0f), 32767},
        {std::nextafter(-1.0f, -2.0f), -32767},
        {static_cast<float>(32767.75 / scale16), 32767},
        {std::numeric_limits<float>::max(), 32767},
        {std::numeric_limits<float>::lowest(), -32768},
        {-std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(encodeSample(value, scale16), expected) << "value " << value;
    }
    // The run conversion of every instruction set gives the same samples, as little-endian
    // bytes, at every start offset (so that each case passes through the vector lanes and
    // through the scalar tail).
    // AVX-512 runs the AVX2 kernels, whose eight samples a step fill their lanes already.
    const every_set::PerSet<InstructionSet> own = {InstructionSet::Portable, InstructionSet::Sse2,
                                                   InstructionSet::Avx2, InstructionSet::Avx2};
    every_set::forEachSupportedSet(sample_kernels::sampleKernels, [&](InstructionSet set) {
        for (std::size_t offset = 0; offset < cases.size(); ++offset) {
            std::vector<float> values;
            for (std::size_t i = offset; i < cases.size(); ++i) {
                values.push_back(cases[i].first);
            }
            std::vector<uint8_t> bytes(2 * values.size());
            encodeSamples(values.data(), static_cast<int64_t>(values.size()), scale16, bytes.data(), set);
            for (std::size_t i = 0; i < values.size(); ++i) {
                const auto expected = static_cast<uint16_t>(cases[offset + i].second);
                EXPECT_EQ(bytes[2 * i] | (bytes[2 * i + 1] << 8), expected) << "value " << values[i];
            }
        }
    }, own);
}

// Decoding a run gives each 16-bit sample's s / 32767 as float, bit for bit, from the
// little-endian bytes; the run starts at every offset below a vector's width.
TEST(SampleCoding, DecodeRunMatchesEverySample) {
    std::vector<uint8_t> bytes;
    for (int32_t value = 0; value < 65536; ++value) {
        bytes.push_back(static_cast<uint8_t>(value));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    for (int32_t offset = 0; offset < 8; ++offset) {
        const int64_t count = 65536 - offset;
        std::vector<float> samples(static_cast<std::size_t>(count));
        decodeSamples(bytes.data() + 2 * offset, count, scale16, samples.data());
        for (int64_t i = 0; i < count; ++i) {
            const auto sample = static_cast<int16_t>(static_cast<uint16_t>(offset + i));
            ASSERT_EQ(samples[i], static_cast<float>(sample / scale16)) << "sample " << sample;
        }
    }
}
