// Integer samples of every width at the edges of their range: a value beyond full scale is held
// at the limit, never wrapped into a sample of the opposite sign.
#include "samples/sample_format.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

using namespace hushband;

namespace {

// The stored sample as a signed number: unsigned 8-bit ones less their offset of 128.
int64_t storedValue(const uint8_t* bytes, SampleFormat format) {
    const int32_t width = storedBytes(format);
    uint64_t value = 0;
    for (int32_t i = 0; i < width; ++i) {
        value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    if (format == SampleFormat::unsigned8) {
        return static_cast<int64_t>(value) - 128;
    }
    const int32_t unused = 64 - 8 * width;
    return static_cast<int64_t>(value << unused) >> unused;
}

TEST(SampleFormat, IntegersAreHeldAtTheLimitsOfTheirWidth) {
    const float above = std::nextafter(1.0f, 2.0f);
    const float below = std::nextafter(-1.0f, -2.0f);
    const float infinity = std::numeric_limits<float>::infinity();
    for (const SampleFormat format : {SampleFormat::unsigned8, SampleFormat::int8, SampleFormat::int16,
                                      SampleFormat::int24, SampleFormat::int32}) {
        const int32_t bits = bitsOf(format);
        const double scale = integerScale(bits);
        const int64_t top = (int64_t{1} << (bits - 1)) - 1;
        const int64_t bottom = -(int64_t{1} << (bits - 1));
        struct Case {
            float value;
            int64_t expected;
        };
        const std::vector<Case> cases{
            {1.0f, top},       {above, top},     {1.5f, top},    {1e30f, top},   {-1.0f, -top},
            // One float step beyond -1 is less than one sample step below -top, but for 32 bits.
            {below, bits == 32 ? bottom : -top},
            {-1.5f, bottom},   {-1e30f, bottom}, {0.0f, 0},      {infinity, 0},  {-infinity, 0},
            {static_cast<float>(0.5 / scale), 0},
        };
        std::vector<float> values;
        for (const Case& c : cases) {
            values.push_back(c.value);
        }
        const int32_t width = storedBytes(format);
        std::vector<uint8_t> bytes(values.size() * static_cast<size_t>(width));
        encodeChannel(values.data(), static_cast<int64_t>(values.size()), format, scale, bytes.data());
        for (size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(storedValue(bytes.data() + i * static_cast<size_t>(width), format), cases[i].expected)
                << describe(format) << ", value " << cases[i].value;
        }
    }
}

} // namespace
