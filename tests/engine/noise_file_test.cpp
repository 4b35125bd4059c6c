/*
 * Tests that write and read noise profile files: the CRC-32 checksum, the byte layout of a version
 * 1 subtraction profile and a version 2 Wiener profile, bit-exact round trips, and the messages
 * for foreign, cut, damaged and newer bytes. The helpers read and write little-endian 32-bit words
 * at byte offsets. After a patch they can recompute the trailing checksum, so that the decoder
 * gets past the checksum and reaches the check that the case targets. The writer test checks that
 * the target file changes only when commit is called.
 */
#include "engine/noise_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/learnt_noise.h"
#include "engine/sizes.h"
#include "support/temp_dir.h"
#include "support/test_signals.h"

using namespace hushband;

namespace {

// A profile of two channels: the first learnt from white noise, the second with none.
SavedNoise learntProfile() {
    // Builds a 48000-sample signal; the source below serves it in the form that learnNoise reads.
    const std::vector<float> signal = uniformNoise(48000, 3u, 0.05f);
    // Returning an empty string tells the reader that the read succeeded; the lambda refers to
    // signal, so it must not outlive this function.
    const SampleSource source = [&signal](int64_t first, int64_t count, float* samples) {
        for (int64_t i = 0; i < count; ++i) {
            // Samples asked for past the end of the signal come back as 0.0f, so a start near the
            // end still fills its whole window.
            samples[i] = first + i < static_cast<int64_t>(signal.size()) ? signal[first + i] : 0.0f;
        }
        return std::string();
    };
    // Four windows 3200 samples apart; the count passed is starts.size(), so all four are used.
    const std::vector<int64_t> starts = {0, 3200, 6400, 9600};
    LearntNoise learnt = learnNoise(source, starts, starts.size());
    EXPECT_TRUE(learnt.noise);
    SavedNoise saved;
    // The rate is only stored, as a header word; it plays no part in learning.
    saved.sampleRate = 44100;
    // A null channel is written as a state word of 0 with zero bytes for its arrays.
    saved.channels = {seededEstimate(std::move(*learnt.noise)), nullptr};
    return saved;
}

// Little-endian: the byte at `at` is the lowest. For example, bytes 01 00 00 00 give 1. The cast
// to uint8_t keeps a byte of 0x80 or more from being sign-extended across the higher bits.
uint32_t u32At(const std::string& bytes, std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
    }
    return value;
}

// The inverse of u32At, writing the lowest byte first.
void setU32(std::string& bytes, std::size_t at, uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
    }
}

// The checksum made good again after a change, so that the check behind it is reached.
void reseal(std::string& bytes) {
    // The checksum covers every byte but the last four and is stored in those four.
    setU32(bytes, bytes.size() - 4, crc32Of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 4));
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    // memcmp compares the bit patterns, so NaN payloads and the sign of zero must match as well,
    // which == would not require.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(NoiseFile, ChecksumIsZlibsCrc32) {
    const char* check = "123456789"; // the check value of CRC-32 as zlib and PNG compute it
    EXPECT_EQ(crc32Of(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
    // No bytes give 0, and the null pointer is not read when the length is 0.
    EXPECT_EQ(crc32Of(nullptr, 0), 0u);
}

TEST(NoiseFile, RoundTripKeepsEveryBitAndTheLayout) {
    const SavedNoise saved = learntProfile();
    const std::string bytes = encodeNoiseFile(saved);
    const auto bins = static_cast<std::size_t>(noiseFileBinCount());
    EXPECT_EQ(bins, static_cast<std::size_t>(fftLengthFor(frameLength) / 2));
    // A 24-byte header (8-byte magic, then version, rate, channel count and bins, 4 bytes each),
    // then per channel a 4-byte state word and three float arrays of `bins` values, then the
    // 4-byte checksum.
    ASSERT_EQ(bytes.size(), 24 + 2 * (4 + 12 * bins) + 4);
    EXPECT_EQ(bytes.substr(0, 8), std::string("HBNOISE\0", 8));
    EXPECT_EQ(u32At(bytes, 8), 1u) << "the subtraction's profile keeps the first version, which older builds read";
    EXPECT_EQ(u32At(bytes, 12), 44100u);
    EXPECT_EQ(u32At(bytes, 16), 2u);
    EXPECT_EQ(u32At(bytes, 20), bins);
    // The first channel's state word sits at offset 24; 1 means that an estimate follows.
    EXPECT_EQ(u32At(bytes, 24), 1u);
    float first = 0.0f; // the first channel's smoothed mean, bin 0, little-endian
    const uint32_t firstBits = u32At(bytes, 28);
    std::memcpy(&first, &firstBits, 4);
    EXPECT_EQ(first, saved.channels[0]->noise.smoothedMean[0]);
    // The first channel takes 4 + 12 * bins bytes from offset 24, so the second channel's state
    // word starts at 28 + 12 * bins.
    EXPECT_EQ(u32At(bytes, 28 + 12 * bins), 0u) << "the second channel holds no estimate";

    const DecodedNoise decoded = decodeNoiseFile(bytes);
    ASSERT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.noise.sampleRate, 44100);
    ASSERT_EQ(decoded.noise.channels.size(), 2u);
    ASSERT_TRUE(decoded.noise.channels[0]);
    EXPECT_FALSE(decoded.noise.channels[1]);
    const BlockEstimate& in = *saved.channels[0];
    const BlockEstimate& out = *decoded.noise.channels[0];
    EXPECT_TRUE(sameBits(out.noise.smoothedMean, in.noise.smoothedMean));
    EXPECT_TRUE(sameBits(out.noise.correctionRatio, in.noise.correctionRatio));
    EXPECT_TRUE(sameBits(out.noise.rawMean, in.noise.rawMean));
    // The running profile is not among the three stored arrays, yet it must come back with the
    // same bits.
    EXPECT_TRUE(sameBits(out.runningProfile, in.runningProfile));
}

TEST(NoiseFile, RefusesForeignCutDamagedAndNewerBytes) {
    // A good file; each case below changes one thing in it.
    const std::string good = encodeNoiseFile(learntProfile());
    const std::size_t bins = static_cast<std::size_t>(noiseFileBinCount());
    const std::string foreign = "not a noise profile (it does not start as one)";
    const std::string cut = "the noise profile is cut short";
    const std::string damaged = "the noise profile is damaged (its checksum or its sizes do not match its bytes)";
    const std::string badChannel = "the noise profile is damaged (channel 1 holds no valid estimate)";
    // `good` with the 32-bit number at `at` set to `value`, the checksum made good again or not.
    const auto patched = [&good](std::size_t at, uint32_t value, bool resealed) {
        std::string bytes = good;
        setU32(bytes, at, value);
        if (resealed) {
            reseal(bytes);
        }
        return bytes;
    };
    std::string flipped = good;
    // Byte 1000 lies inside the first channel's float data, so only the checksum can catch the
    // change.
    flipped[1000] = static_cast<char>(flipped[1000] ^ 4); // a bit of a float
    // Unresealed changes fail the checksum and give the generic damage message. Resealed ones pass
    // it and reach the version, count or channel checks. A trailing extra byte counts as damage
    // because the sizes no longer match, while a missing byte counts as cut.
    const struct {
        const char* name;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"empty", "", foreign},
        {"a WAV file", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), foreign},
        {"magic only", good.substr(0, 8), cut},
        {"cut by one byte", good.substr(0, good.size() - 1), cut},
        {"cut in half", good.substr(0, good.size() / 2), cut},
        {"a byte after the end", good + '\0', damaged},
        {"a bit flipped in a float", flipped, damaged},
        {"the checksum changed", patched(good.size() - 4, u32At(good, good.size() - 4) ^ 1u, false), damaged},
        {"the rate changed", patched(12, 48000, false), damaged},
        {"no channels", patched(16, 0, true), damaged},
        {"version 0", patched(8, 0, true), damaged},
        {"a newer version", patched(8, 3, true),
         "the noise profile is of a newer format (version 3; this program reads up to version 2)"},
        {"a state of 2", patched(24, 2, true), badChannel},
        {"a NaN", patched(28, 0x7FC00000u, true), badChannel},
        {"an infinity", patched(32, 0x7F800000u, true), badChannel},
    };
    // Every refusal must leave the channels empty, and notAProfile is set only for bytes that do
    // not start as a profile.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedNoise decoded = decodeNoiseFile(c.bytes);
        EXPECT_EQ(decoded.error, c.error);
        EXPECT_EQ(decoded.notAProfile, c.error == foreign);
        EXPECT_TRUE(decoded.noise.channels.empty());
    }
    // Sound bytes of another transform length: one channel of 4 bins.
    std::string other = good.substr(0, 24);
    // One channel of 4 bins: 24 header bytes, a state word of 0, 48 zero bytes and the checksum,
    // 80 bytes in all. Each part is sound, so only the bin count is refused.
    setU32(other, 16, 1);
    setU32(other, 20, 4);
    other += std::string(4 + 12 * 4 + 4, '\0');
    reseal(other);
    EXPECT_EQ(decodeNoiseFile(other).error,
              "the noise profile has 4 bins per spectrum, this program uses " + std::to_string(bins));
}

TEST(NoiseFile, MismatchNamesTheRateOrTheChannels) {
    const SavedNoise saved = learntProfile();
    // The rate is compared first, then the channel count; a match gives an empty string.
    EXPECT_EQ(noiseFileMismatch(saved, 44100, 2), "");
    EXPECT_EQ(noiseFileMismatch(saved, 48000, 2),
              "the noise profile was learnt at 44100 Hz, the recording is at 48000 Hz");
    EXPECT_EQ(noiseFileMismatch(saved, 44100, 1), "the noise profile holds 2 channels, the recording has 1 channel");
}

TEST(NoiseFile, WriterReplacesTheTargetOnlyOnCommit) {
    TempDir dir;
    const std::string path = dir.file("noise.prof");
    writeFile(path, "old");
    const SavedNoise saved = learntProfile();
    {
        // The writer is destroyed without a commit: the old file must stay and no temporary file
        // may remain.
        NoiseFileWriter writer;
        ASSERT_EQ(writer.open(path).message, "");
        ASSERT_EQ(writer.write(saved).message, "");
    } // never committed
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"noise.prof"}) << "no temporary left behind";

    NoiseFileWriter writer;
    ASSERT_EQ(writer.open(path).message, "");
    ASSERT_EQ(writer.write(saved).message, "");
    // Only commit puts the new bytes at the target path.
    ASSERT_EQ(writer.commit().message, "");
    EXPECT_EQ(readFile(path), encodeNoiseFile(saved));
    const DecodedNoise read = readNoiseFile(path);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.noise.channels.size(), 2u);

    // A file that cannot be opened also counts as not a profile; the message carries the system's
    // error text.
    EXPECT_EQ(readNoiseFile(dir.file("absent")).error, "cannot open the file: No such file or directory");
    EXPECT_TRUE(readNoiseFile(dir.file("absent")).notAProfile);
    EXPECT_EQ(readNoiseFile(dir.path().string()).error, "cannot read the file: Is a directory");
    NoiseFileWriter nowhere;
    // Failing to open in a missing directory is an output failure.
    const Failure refused = nowhere.open(dir.file("no/such/dir"));
    EXPECT_EQ(refused.kind, FailureKind::output);
    EXPECT_NE(refused.message, "");
}

TEST(NoiseFile, WienerProfileRoundTripsAndRefusesDamage) {
    SavedNoise saved;
    saved.sampleRate = 16000;
    saved.method = Method::wiener;
    saved.wienerFrameLength = 16;
    auto noise = std::make_shared<WienerNoise>();
    noise->frameLength = 16;
    // Nine bins, 16 / 2 + 1. The 1e-7f keeps the first value, at k = 0, above zero.
    for (int k = 0; k < 9; ++k) {
        noise->power.push_back(0.25f * static_cast<float>(k) + 1e-7f);
    }
    saved.wienerChannels = {nullptr, noise};
    const std::string good = encodeNoiseFile(saved);
    // The Wiener header is 32 bytes: the 24 common bytes, then the method at 24 and the frame
    // length at 28. Each channel is a state word and 9 floats.
    ASSERT_EQ(good.size(), 32 + 2 * (4 + 4 * 9) + 4);
    EXPECT_EQ(u32At(good, 8), 2u);
    const DecodedNoise decoded = decodeNoiseFile(good);
    ASSERT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.noise.method, Method::wiener);
    EXPECT_EQ(decoded.noise.wienerFrameLength, 16);
    // A Wiener profile fills only wienerChannels and leaves the subtraction channels empty.
    EXPECT_TRUE(decoded.noise.channels.empty());
    ASSERT_EQ(decoded.noise.wienerChannels.size(), 2u);
    EXPECT_FALSE(decoded.noise.wienerChannels[0]);
    ASSERT_TRUE(decoded.noise.wienerChannels[1]);
    EXPECT_TRUE(sameBits(decoded.noise.wienerChannels[1]->power, noise->power));
    EXPECT_EQ(noiseFileMismatch(decoded.noise, 16000, 2), "");
    EXPECT_EQ(noiseFileMismatch(decoded.noise, 16000, 1), "the noise profile holds 2 channels, the recording has 1 channel");

    const std::string damaged = "the noise profile is damaged (its checksum or its sizes do not match its bytes)";
    const auto patched = [&good](std::size_t at, uint32_t value) {
        std::string bytes = good;
        setU32(bytes, at, value);
        reseal(bytes);
        return bytes;
    };
    // All these cases are resealed. The first channel takes bytes 32 to 72, so offset 76 is the
    // first power value of channel 2, the one with an estimate. With a frame length of 16, 8 bins
    // do not fit, because 16 / 2 + 1 = 9.
    const struct {
        const char* name;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"another method", patched(24, 2), damaged},
        {"a frame length not a power of two", patched(28, 24), damaged},
        {"bins that do not fit the frame", patched(20, 8), damaged},
        {"cut by one float", good.substr(0, good.size() - 8) + good.substr(good.size() - 4), damaged},
        {"a negative power", patched(32 + 40 + 4, 0xBF800000u), "the noise profile is damaged (channel 2 holds no "
                                                                "valid estimate)"},
    };
    // After any refusal no Wiener channel may remain.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedNoise refused = decodeNoiseFile(c.bytes);
        EXPECT_EQ(refused.error, c.error);
        EXPECT_TRUE(refused.noise.wienerChannels.empty());
    }
}

} // namespace
