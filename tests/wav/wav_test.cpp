/*
 * Builds WAV files in memory with the wav_bytes helpers and checks how the reader treats them.
 * Accepted files are checked for their samples, their header fields, and the 44-byte header the
 * reader keeps or rebuilds. Refused files are checked for their exact error text. Further tests
 * cover every prefix of one file, a sample count beyond the output's limit, a round trip of all
 * 16-bit values through WavWriter, RF64 input and output headers, and data sizes left at zero,
 * which are read through WavReader::open on a temporary file.
 */
#include "wav/format.h"
#include "wav/reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/wav_bytes.h"
#include "support/wav_read.h"
#include "wav/writer.h"

using namespace hushband;

namespace {

using namespace wav_bytes;

// The 16-bit full scale: 32767 maps to exactly 1.0, and -32768 maps slightly below -1.0. The
// reader's sampleScale must equal it.
constexpr double scale16 = 32767.0;

using namespace wav_read;

// Reads a whole file held in memory, so each table case needs no file on disk.
WavReadResult readBytes(const std::string& bytes) {
    return readWavBytes(bytes);
}

// The stored value of a 16-bit sample: s / 32767 in double, rounded to float once.
std::vector<float> normalised(const std::vector<int16_t>& values) {
    std::vector<float> signal;
    for (const int16_t value : values) {
        signal.push_back(static_cast<float>(value / scale16));
    }
    return signal;
}

// Copies the first wavHeaderLength bytes unchecked, so bytes must be at least that long. The
// 3-sample canonical file is 44 + 6 bytes.
WavHeader toHeader(const std::string& bytes) {
    WavHeader header{};
    std::copy(bytes.begin(), bytes.begin() + wavHeaderLength, header.begin());
    return header;
}

// Three samples, 6 bytes of data, the dataSize most accepted cases expect; 32767 puts a full-scale
// value in every case.
const std::vector<int16_t> three{1000, -2000, 32767};

// ---- Accepted files: where the samples come from, what the header line shows, which header is kept.

struct AcceptedCase {
    const char* name;
    std::string bytes;
    std::vector<int16_t> samples; // what the signal must hold
    // The data chunk's size field read as a signed 32-bit value, so 0xFFFFFFFF shows as -1.
    int32_t dataSize;             // as shown on the header line
    // Read as int16_t, so the extensible tag 0xFFFE shows as -2.
    int16_t audioFormat;
    bool canonical; // the first 44 input bytes are kept; otherwise a canonical header is built
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

// The odd chunk "abc" is followed by a pad byte. Sizes of 0 and 1000 both read to the file's end.
// A size of 7 keeps only the 3 whole samples.
std::vector<AcceptedCase> acceptedCases() {
    const std::string fmt = chunk("fmt ", pcmFmt());
    return {
        {"canonical", canonicalWav(three), three, 6, 1, true},
        {"list_chunk_before_data",
         riff(fmt + chunk("LIST", std::string(26, 'i')) + chunk("data", samples(three))), three, 6, 1, false},
        {"odd_sized_chunk_with_pad_byte", riff(fmt + chunk("junk", "abc") + chunk("data", samples(three))), three, 6,
         1, false},
        {"chunk_before_fmt", riff(chunk("bext", "xy") + fmt + chunk("data", samples(three))), three, 6, 1, false},
        {"data_size_all_ones_reads_to_end", riff(fmt + rawChunk("data", 0xFFFFFFFF, samples(three))), three, -1, 1,
         true},
        {"data_size_zero_reads_to_end", riff(fmt + rawChunk("data", 0, samples(three))), three, 0, 1, true},
        {"data_larger_than_file", riff(fmt + rawChunk("data", 1000, samples(three))), three, 1000, 1, true},
        {"odd_data_size_drops_last_byte", riff(fmt + rawChunk("data", 7, samples(three) + "\x7f")), three, 7, 1,
         true},
        {"chunk_after_data_not_read", riff(fmt + chunk("data", samples(three)) + chunk("LIST", "abcd")), three, 6, 1,
         true},
        {"no_samples", riff(fmt + chunk("data", "")), {}, 0, 1, true},
        {"extensible_pcm", riff(chunk("fmt ", extensibleFmt(1)) + chunk("data", samples(three))), three, 6, -2,
         false},
        {"fmt_longer_than_16_bytes", riff(chunk("fmt ", pcmFmt() + le16(0)) + chunk("data", samples(three))), three,
         6, 1, false},
    };
}

class AcceptedFiles : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedFiles, SamplesHeaderFieldsAndOutputHeader) {
    const AcceptedCase& c = GetParam();
    const WavReadResult result = readBytes(c.bytes);
    ASSERT_TRUE(result.wav) << result.error;
    const WavData& wav = *result.wav;
    EXPECT_EQ(wav.signal, normalised(c.samples));
    EXPECT_EQ(wav.info.audioFormat, c.audioFormat);
    EXPECT_EQ(wav.info.channelCount, 1);
    EXPECT_EQ(wav.info.sampleRate, 48000);
    EXPECT_EQ(wav.info.byteRate, 96000);
    EXPECT_EQ(wav.info.bitsPerSample, 16);
    EXPECT_EQ(wav.info.dataSize, c.dataSize);
    EXPECT_EQ(wav.sampleScale, scale16);
    // Canonical layouts keep their own first 44 bytes. Other layouts get a header built from a
    // plain 16-byte fmt chunk and a data chunk whose size is 0.
    if (c.canonical) {
        EXPECT_EQ(wav.header, toHeader(c.bytes));
    } else {
        EXPECT_EQ(wav.header, toHeader(riff(chunk("fmt ", pcmFmt()) + rawChunk("data", 0, ""))));
    }
}

INSTANTIATE_TEST_SUITE_P(WavReader, AcceptedFiles, testing::ValuesIn(acceptedCases()),
                         [](const testing::TestParamInfo<AcceptedCase>& info) { return std::string(info.param.name); });

// ---- Refused files: each with the reason given.

struct RefusedCase {
    const char* name;
    std::string bytes;
    std::string reason; // the whole error text
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// Offsets follow the byte layout. 30 bytes leave 30 - 20 = 10 after the fmt chunk's 8-byte header
// at 12. riff(LIST abcd) ends at 12 + 8 + 4 = 24. A file with fmt and LIST ends at 12 + 24 + 12 =
// 48, with the LIST chunk at 36. A rate of 0x80000000 reads as a signed -2147483648.
std::vector<RefusedCase> refusedCases() {
    const std::string data = chunk("data", samples(three));
    const std::string canonical = canonicalWav(three);
    return {
        {"empty_file", "", "not a WAV file: need a 12-byte RIFF header, have 0 bytes"},
        {"shorter_than_riff_header", "RIFF\x04", "not a WAV file: need a 12-byte RIFF header, have 5 bytes"},
        {"not_riff", "RIFX" + canonical.substr(4), "not a RIFF file: expected 'RIFF' at offset 0, found 'RIFX'"},
        {"riff_but_not_wave", canonical.substr(0, 8) + "AVI " + canonical.substr(12),
         "not a WAVE file: expected 'WAVE' at offset 8, found 'AVI '"},
        {"binary_tag", std::string("\x00\x01RI", 4) + canonical.substr(4),
         "not a RIFF file: expected 'RIFF' at offset 0, found '\\x00\\x01RI'"},
        {"shorter_than_44_bytes", canonical.substr(0, 30),
         "truncated fmt chunk at offset 12: need 16 bytes, have 10"},
        {"header_only_no_chunks", canonical.substr(0, 12), "no fmt chunk: the file ends at offset 12"},
        {"no_fmt_chunk", riff(chunk("LIST", "abcd")), "no fmt chunk: the file ends at offset 24"},
        {"no_data_chunk", riff(chunk("fmt ", pcmFmt()) + chunk("LIST", "abcd")),
         "no data chunk: the file ends at offset 48"},
        {"chunk_runs_past_end", riff(chunk("fmt ", pcmFmt()) + rawChunk("LIST", 100, "abcd")),
         "no data chunk: 'LIST' chunk at offset 36 declares 100 bytes but the file ends at offset 48"},
        {"data_before_fmt", riff(data + chunk("fmt ", pcmFmt())), "data chunk at offset 12 comes before any fmt chunk"},
        {"fmt_too_short", riff(rawChunk("fmt ", 14, pcmFmt().substr(0, 14)) + data),
         "fmt chunk at offset 12 too short: need 16 bytes, declares 14"},
        {"no_channels", riff(chunk("fmt ", fmtBody(1, 0, 48000, 16)) + data),
         "0 channels: the file declares no audio channel"},
        {"too_many_channels", riff(chunk("fmt ", fmtBody(1, 300, 48000, 16)) + data),
         "300 channels; at most 256 are read"},
        {"forty_bit", riff(chunk("fmt ", fmtBody(1, 1, 48000, 40)) + data),
         "40-bit samples; integer samples of 8, 16, 24 or 32 bits are read"},
        {"sixteen_bit_float", riff(chunk("fmt ", fmtBody(3, 1, 48000, 16)) + data),
         "16-bit float samples; float samples of 32 or 64 bits are read"},
        {"mu_law", riff(chunk("fmt ", fmtBody(7, 1, 8000, 8)) + data),
         "compressed WAV file (mu-law); only PCM and float samples are read; convert it to PCM first, e.g. with "
         "'sox IN -b 24 OUT.wav' or 'ffmpeg -i IN OUT.wav'"},
        {"extensible_unknown", riff(chunk("fmt ", extensibleFmt(2)) + data),
         "WAV file with an unknown sample encoding (extensible sub-format 00000002-0000-0010-8000-00aa00389b71); only "
         "PCM and float samples are read; convert it to PCM first, e.g. with 'sox IN -b 24 OUT.wav' or 'ffmpeg -i IN "
         "OUT.wav'"},
        {"rf64_without_ds64", "RF64" + le32(0xFFFFFFFF) + "WAVE" + chunk("fmt ", pcmFmt()) + rawChunk("data", 0xFFFFFFFF, samples(three)),
         "RF64 file without a ds64 chunk before its data: the size of its samples is unknown"},
        {"extensible_fmt_truncated", riff(chunk("fmt ", extensibleFmt(1).substr(0, 18)) + data),
         "truncated extensible fmt chunk at offset 12: need 40 bytes, have 18"},
        {"sample_rate_zero", canonicalWav(three, 0), "sample rate 0; expected a positive rate"},
        {"sample_rate_negative", canonicalWav(three, 0x80000000u),
         "sample rate -2147483648; expected a positive rate"},
    };
}

class RefusedFiles : public testing::TestWithParam<RefusedCase> {};

// Every refusal must give no WAV data and an error equal to the whole expected text, not just a
// prefix of it.
TEST_P(RefusedFiles, GiveTheReason) {
    const RefusedCase& c = GetParam();
    const WavReadResult result = readBytes(c.bytes);
    EXPECT_FALSE(result.wav);
    EXPECT_EQ(result.error, c.reason);
}

INSTANTIATE_TEST_SUITE_P(WavReader, RefusedFiles, testing::ValuesIn(refusedCases()),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Every prefix of a file is refused while its data chunk header is incomplete, and accepted with
// the whole samples it holds afterwards: no read past what is there, no invented samples.
TEST(WavReader, EveryPrefixIsRefusedOrAcceptedWithTheSamplesItHolds) {
    // The LIST chunk's 3-byte body takes a pad byte, so the loop also passes through a padded
    // chunk. dataStart is the first sample byte, 10 bytes before the end.
    const std::vector<int16_t> values{1, -1, 300, -300, 32767};
    const std::string file = riff(chunk("fmt ", pcmFmt()) + chunk("LIST", "abc") + chunk("data", samples(values)));
    const size_t dataStart = file.size() - 2 * values.size();
    for (size_t length = 0; length <= file.size(); ++length) {
        const WavReadResult result = readBytes(file.substr(0, length));
        if (length < dataStart) {
            EXPECT_FALSE(result.wav) << "length " << length;
            EXPECT_FALSE(result.error.empty()) << "length " << length;
        } else {
            ASSERT_TRUE(result.wav) << "length " << length << ": " << result.error;
            // Only whole samples count: a prefix ending 3 bytes into the data holds (3) / 2 = 1
            // sample. At length == dataStart the file is accepted with no samples.
            const std::vector<int16_t> held(values.begin(), values.begin() + (length - dataStart) / 2);
            EXPECT_EQ(result.wav->signal, normalised(held)) << "length " << length;
        }
    }
}

// Both data sizes pass maxSampleCount by one sample and must be refused with the same text.
TEST(WavReader, RefusesMoreSamplesThanTheOutputCanDescribe) {
    const int64_t tooMany = maxSampleCount + 1;
    for (const uint32_t declared : {0xFFFFFFFFu, 0xFFFFFFFEu}) {
        const std::string head = riff(chunk("fmt ", pcmFmt()) + rawChunk("data", declared, ""));
        // A sparse file of more than 4 GiB: only its header is stored.
        const WavReadResult result = readWavBytes(head, Input::file, static_cast<int64_t>(head.size()) + 2 * tooMany);
        EXPECT_FALSE(result.wav);
        EXPECT_EQ(result.error, "data chunk at offset 36 holds " + std::to_string(tooMany) + " samples; at most " +
                                    std::to_string(maxSampleCount) + " are supported");
    }
}

// ---- Sample conversion and the writer.

// Reading and writing without processing returns each of the 65536 values unchanged or one
// step closer to zero, and the canonical header byte for byte.
TEST(WavSamples, RoundTripMovesValuesAtMostOneStepTowardZero) {
    // All 65536 16-bit values in ascending order, so value v sits at index v + 32768.
    std::vector<int16_t> all;
    for (int32_t value = -32768; value <= 32767; ++value) {
        all.push_back(static_cast<int16_t>(value));
    }
    const std::string input = canonicalWav(all);
    const WavReadResult loaded = readBytes(input);
    ASSERT_TRUE(loaded.wav) << loaded.error;
    TempDir dir;
    const std::string path = dir.file("output.wav");
    const auto count = static_cast<int64_t>(loaded.wav->signal.size());
    WavWriter writer;
    // The writer gets the reader's kept header and scale, so the header it writes should match the
    // input's.
    ASSERT_EQ(writer.open(path, loaded.wav->header, loaded.wav->sampleScale), "");
    // Writes all samples from offset 0 and then finishes with the same count.
    ASSERT_EQ(writer.writeSamples(0, loaded.wav->signal.data(), count), "");
    ASSERT_EQ(writer.finish(count), "");
    const std::string output = readFile(path);
    ASSERT_EQ(output.size(), input.size());
    EXPECT_EQ(output.substr(0, wavHeaderLength), input.substr(0, wavHeaderLength));

    int32_t moved = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        int16_t written = 0;
        std::memcpy(&written, output.data() + wavHeaderLength + 2 * i, 2);
        const int32_t original = all[i];
        // One step toward zero: 100 gives 99, -100 gives -99, and 0 has no closer value.
        const int32_t closer = original > 0 ? original - 1 : original < 0 ? original + 1 : 0;
        ASSERT_TRUE(written == original || written == closer) << original << " came back as " << written;
        moved += written != original;
    }
    // The bounds 16384 and 49152 require that a sizeable share of values move, and that not nearly
    // all do.
    EXPECT_GT(moved, 65536 / 4); // "about half" of the values move
    EXPECT_LT(moved, 65536 * 3 / 4);

    // Reads the written value for input value by its index value + 32768.
    auto backOf = [&](int16_t value) {
        int16_t written = 0;
        std::memcpy(&written, output.data() + wavHeaderLength + 2 * (value + 32768), 2);
        return written;
    };
    EXPECT_EQ(backOf(1), 0);
    EXPECT_EQ(backOf(100), 99);
    // The most negative input comes back as -32767 rather than unchanged.
    EXPECT_EQ(backOf(-32768), -32767);
    EXPECT_EQ(backOf(0), 0);
    EXPECT_EQ(backOf(32767), 32767);
}

TEST(WavReader, CanonicalHeaderKeepsTheInputsOtherBytes) {
    // A canonical file whose byte rate and block align are wrong: copied as they are.
    std::string input = canonicalWav(three);
    // Offsets 28 and 32 of the canonical header hold the byte rate and the block align. Both are
    // overwritten with values inconsistent with 16-bit mono.
    input.replace(28, 4, le32(12345));
    input.replace(32, 2, le16(7));
    const WavReadResult loaded = readBytes(input);
    ASSERT_TRUE(loaded.wav) << loaded.error;
    // The reader reports the stored byte rate as it stands instead of recomputing it.
    EXPECT_EQ(loaded.wav->info.byteRate, 12345);
    EXPECT_EQ(loaded.wav->header, toHeader(input));
}

} // namespace

namespace {

// An RF64 file keeps its data size in the ds64 chunk; the data chunk says 0xFFFFFFFF.
TEST(WavReader, Rf64FileGivesTheSamplesOfItsRiffTwin) {
    const std::vector<int16_t> values{5, -7, 32767, -32768, 100, 0, 3};
    const std::string data = samples(values);
    // Two bytes of junk after the data: the ds64 size, not the end of the file, bounds the samples.
    const std::string ds64 = le32(0) + le32(0) + le32(static_cast<uint32_t>(data.size())) + le32(0) +
                             le32(static_cast<uint32_t>(values.size())) + le32(0) + le32(0);
    const std::string rf64 = "RF64" + le32(0xFFFFFFFF) + "WAVE" + chunk("ds64", ds64) + chunk("fmt ", pcmFmt()) +
                             rawChunk("data", 0xFFFFFFFF, data + "zz");
    const WavReadResult riffResult = readBytes(canonicalWav(values));
    const WavReadResult rf64Result = readBytes(rf64);
    ASSERT_TRUE(rf64Result.wav) << rf64Result.error;
    EXPECT_EQ(rf64Result.wav->signal, riffResult.wav->signal);
    // dataSize shows the data chunk's field, 0xFFFFFFFF as -1, not the size taken from ds64.
    EXPECT_EQ(rf64Result.wav->info.dataSize, -1);
}

// Output headers: RIFF while the sizes fit in 32 bits, RF64 with a ds64 chunk beyond.
TEST(WavHeader, TurnsToRf64OnlyWhenTheSizesExceed32Bits) {
    WavOutputFormat output;
    output.format = SampleFormat::int24;
    output.channels = 2;
    output.sampleRate = 96000;
    const auto le32At = [](const std::vector<uint8_t>& h, size_t at) {
        return static_cast<uint32_t>(h[at] | (h[at + 1] << 8) | (h[at + 2] << 16) | (static_cast<uint32_t>(h[at + 3]) << 24));
    };
    // 24-bit stereo is 6 bytes per frame. (4294967295 - 36) / 6 = 715827876 frames, which is
    // 4294967256 data bytes plus 36 = 4294967292, still within 32 bits. One more frame makes
    // 4294967298, which is not.
    const int64_t fits = (int64_t{UINT32_MAX} - 36) / 6;
    const std::vector<uint8_t> riff = wavHeader(output, fits);
    // 44 bytes: a plain RIFF header, fmt chunk and data chunk header.
    ASSERT_EQ(riff.size(), 44u);
    EXPECT_EQ(std::string(riff.begin(), riff.begin() + 4), "RIFF");
    EXPECT_EQ(le32At(riff, 40), static_cast<uint32_t>(fits * 6));
    const std::vector<uint8_t> big = wavHeader(output, fits + 1);
    // 80 bytes: the 44 of the RIFF layout plus a 36-byte ds64 chunk starting at 12.
    ASSERT_EQ(big.size(), 80u);
    EXPECT_EQ(std::string(big.begin(), big.begin() + 4), "RF64");
    EXPECT_EQ(std::string(big.begin() + 12, big.begin() + 16), "ds64");
    // The 64-bit data size sits at offset 28 of the ds64 chunk, split into two 32-bit halves.
    const uint64_t dataBytes = le32At(big, 28) | (static_cast<uint64_t>(le32At(big, 32)) << 32);
    EXPECT_EQ(dataBytes, static_cast<uint64_t>((fits + 1) * 6));
    // The data chunk's size field, the last 4 header bytes, holds 0xFFFFFFFF once RF64 is used.
    EXPECT_EQ(le32At(big, 76), 0xFFFFFFFFu);
    // The reader takes the header it writes: the data size comes from the ds64 chunk.
    WavOutputFormat small = output;
    const std::vector<uint8_t> header = wavHeader(small, 2);
    // 2 frames of 24-bit stereo are 2 * 6 = 12 data bytes, exactly what is appended.
    const std::string file = std::string(header.begin(), header.end()) + std::string(12, '\x01');
    const WavReadResult reread = readBytes(file);
    ASSERT_TRUE(reread.wav) << reread.error;
    EXPECT_EQ(reread.wav->channels.size(), 2u);
    // Two channels are reported, and signal holds 2 entries for the 2 frames.
    EXPECT_EQ(reread.wav->signal.size(), 2u);
}

} // namespace

namespace {

// A data size of 0 (an RF64 file's in its ds64 chunk) with samples behind it is the header of a
// recording that stopped before its sizes were filled in: the samples run to the end, and the
// layout says so, for RIFF and RF64 alike. A size of 0 over no samples is an empty file.
TEST(WavReader, ADataSizeLeftAtZeroReadsToTheEnd) {
    const std::vector<int16_t> values{5, -7, 32767, -32768, 100, 0};
    const std::string data = samples(values);
    // Only the data size word is set; the RIFF size, sample count and table length are 0.
    const auto ds64 = [](uint32_t dataSize) {
        return chunk("ds64", le32(0) + le32(0) + le32(dataSize) + le32(0) + le32(0) + le32(0) + le32(0));
    };
    const std::string rf64Head = "RF64" + le32(0xFFFFFFFF) + "WAVE";
    struct Case {
        const char* name;
        std::string bytes;
        int64_t frames;
        bool leftZero;
    };
    // Six 16-bit samples make 12 bytes: 6 mono frames or 3 stereo frames. ds64 size 4 with a data
    // field of 0xFFFFFFFF bounds the read to 2 frames and is not left at zero. A data field of 0
    // still counts as left zero even when ds64 gives 4.
    const Case cases[] = {
        {"riff mono 16-bit", riff(chunk("fmt ", pcmFmt()) + rawChunk("data", 0, data)), 6, true},
        {"riff stereo 16-bit", riff(chunk("fmt ", fmtBody(1, 2, 48000, 16)) + rawChunk("data", 0, data)), 3, true},
        {"rf64 ds64 size 0", rf64Head + ds64(0) + chunk("fmt ", pcmFmt()) + rawChunk("data", 0xFFFFFFFF, data), 6, true},
        {"rf64 data size 0", rf64Head + ds64(4) + chunk("fmt ", pcmFmt()) + rawChunk("data", 0, data), 6, true},
        {"rf64 ds64 size 4", rf64Head + ds64(4) + chunk("fmt ", pcmFmt()) + rawChunk("data", 0xFFFFFFFF, data), 2, false},
        {"riff size 0, no samples", riff(chunk("fmt ", pcmFmt()) + rawChunk("data", 0, "")), 0, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same in.wav, and each reader is dropped before the next write.
        writeFile(dir.file("in.wav"), c.bytes);
        WavOpenResult opened = WavReader::open(dir.file("in.wav"), dir.path().string());
        ASSERT_TRUE(opened.reader) << opened.error;
        EXPECT_EQ(opened.reader->sampleCount(), c.frames);
        // sizeLeftZero is expected true even for the size-0 file with no samples, whose count is
        // 0.
        EXPECT_EQ(opened.reader->layout().sizeLeftZero, c.leftZero);
    }
}

} // namespace
