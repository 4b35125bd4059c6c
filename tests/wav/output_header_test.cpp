// The output header at the edge of what RIFF can describe: a data chunk of odd length is
// followed by a pad byte, and the RIFF size counts it, so the last frame that fits in RIFF is
// decided with the pad included. Only the header is built: no file of 4 GiB is written.
#include "wav/format.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace hushband;

namespace {

uint32_t le32At(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16)) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

uint64_t le64At(const std::vector<uint8_t>& bytes, size_t at) {
    return le32At(bytes, at) | (static_cast<uint64_t>(le32At(bytes, at + 4)) << 32);
}

struct BoundaryCase {
    const char* name;
    SampleFormat format;
    int32_t channels;
    bool extensible;
    int64_t frames;
    bool rf64;
    uint64_t dataBytes;
    uint64_t riffSize; // the RIFF chunk's size: in the RIFF header, or in the ds64 chunk of RF64
};

// 24-bit mono at 48 kHz: 1431655753 frames are 8 h 17 min 6 s, 4294967259 bytes of data, which
// with the pad byte and the 36 bytes of the header make exactly 2^32: one more than fits.
std::vector<BoundaryCase> boundaryCases() {
    return {
        {"int24_mono_even_last_riff", SampleFormat::int24, 1, false, 1431655752, false, 4294967256u, 4294967292u},
        {"int24_mono_odd_pad_overflows", SampleFormat::int24, 1, false, 1431655753, true, 4294967259u, 4294967332u},
        {"int24_mono_odd_below", SampleFormat::int24, 1, false, 1431655751, false, 4294967253u, 4294967290u},
        {"int24_mono_even_above", SampleFormat::int24, 1, false, 1431655754, true, 4294967262u, 4294967334u},
        {"u8_three_channels_odd_pad_overflows", SampleFormat::unsigned8, 3, false, 1431655753, true, 4294967259u,
         4294967332u},
        // The 40-byte extensible fmt chunk: 60 bytes of header before the data count.
        {"u8_extensible_last_riff", SampleFormat::unsigned8, 3, true, 1431655744, false, 4294967232u, 4294967292u},
        {"u8_extensible_odd_pad_overflows", SampleFormat::unsigned8, 3, true, 1431655745, true, 4294967235u,
         4294967332u},
        {"int24_extensible_odd_fits", SampleFormat::int24, 3, true, 477218581, false, 4294967229u, 4294967290u},
    };
}

class OutputHeaderBoundary : public testing::TestWithParam<BoundaryCase> {};

TEST_P(OutputHeaderBoundary, CountsThePadByteWhenChoosingRf64) {
    const BoundaryCase& c = GetParam();
    WavOutputFormat output;
    output.format = c.format;
    output.channels = c.channels;
    output.sampleRate = 48000;
    output.extensible = c.extensible;
    output.channelMask = c.extensible ? 0x7u : 0u;
    ASSERT_EQ(static_cast<uint64_t>(c.frames) * storedBytes(c.format) * c.channels, c.dataBytes);
    const std::vector<uint8_t> header = wavHeader(output, c.frames);
    const size_t fmtLength = c.extensible ? 40 : 16;
    const size_t ds64Length = c.rf64 ? 36 : 0;
    ASSERT_EQ(header.size(), 12 + ds64Length + 8 + fmtLength + 8);
    const std::string data(header.end() - 8, header.end() - 4);
    EXPECT_EQ(data, "data");
    // The whole file: header, data and pad byte; the RIFF size covers all of it but the first 8 bytes.
    const uint64_t fileBytes = header.size() + c.dataBytes + (c.dataBytes & 1);
    EXPECT_EQ(c.riffSize, fileBytes - 8);
    if (!c.rf64) {
        EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RIFF");
        EXPECT_EQ(le32At(header, 4), c.riffSize);
        EXPECT_EQ(le32At(header, header.size() - 4), c.dataBytes);
        return;
    }
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RF64");
    EXPECT_EQ(le32At(header, 4), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(header.begin() + 12, header.begin() + 16), "ds64");
    EXPECT_EQ(le32At(header, 16), 28u);
    EXPECT_EQ(le64At(header, 20), c.riffSize);
    EXPECT_EQ(le64At(header, 28), c.dataBytes);
    EXPECT_EQ(le64At(header, 36), static_cast<uint64_t>(c.frames));
    EXPECT_EQ(le32At(header, header.size() - 4), 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(WavHeader, OutputHeaderBoundary, testing::ValuesIn(boundaryCases()),
                         [](const testing::TestParamInfo<BoundaryCase>& info) { return info.param.name; });

} // namespace
