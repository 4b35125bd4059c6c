// Files of several channels, other sample formats and other containers through the built
// program: each channel comes out as the same samples alone in a mono file would; a FLAC file
// gives what a WAV file with the same samples gives; foreign and broken files are refused with
// one line, exit status 1 and nothing written.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "support/child_process.h"
#include "support/program_output.h"
#include "support/temp_dir.h"
#include "support/wav_read.h"
#include "samples/sample_format.h"
#include "wav/format.h"

using namespace hushband;

namespace {

using namespace program_output;

const std::string program = HUSHBAND_PROGRAM;
// Five seconds at 48 kHz, so every channel holds 240000 samples; wavFile() takes its frame count
// from the first channel, so all channels built here share this length.
constexpr int32_t frames = 5 * 48000; // three blocks

// Channel `channel` of the test recordings: the bundled speech under pink noise, each channel
// from its own place in it and at its own level, so that every channel has noise-only frames
// of its own and no two are alike.
std::vector<float> channelSignal(int32_t channel) {
    // Static, so the bundled recording is read once per test process and then shared by every call
    // and every channel.
    static const wav_read::WavReadResult speech = wav_read::readWavFile(HUSHBAND_SOURCE_DIR "/examples/original.wav");
    const std::vector<float>& all = speech.wav->signal;
    std::vector<float> signal(frames);
    // Each channel is quieter than the one before: channel 0 keeps the full level, channel 3 gets
    // 0.7 and channel 5 gets 0.5.
    const float gain = 1.0f - 0.1f * static_cast<float>(channel);
    for (int32_t i = 0; i < frames; ++i) {
        // Each channel starts 7919 samples further into the recording and wraps around at its end,
        // so channel 2 begins at sample 15838. Only the gain and the start differ, so no two
        // channels hold the same samples.
        signal[i] = gain * all[static_cast<size_t>((i + 7919 * channel) % static_cast<int32_t>(all.size()))];
    }
    return signal;
}

// A WAV file of `channels` channels in `format` through the program's own writer encoding.
std::string wavFile(const std::vector<std::vector<float>>& channels, SampleFormat format, bool extensible) {
    // The header comes from the program's own wavHeader(), so a test file differs from what the
    // program writes only in its samples.
    WavOutputFormat output;
    output.format = format;
    output.channels = static_cast<int32_t>(channels.size());
    output.sampleRate = 48000;
    output.extensible = extensible;
    // The frame count comes from the first channel, so every channel passed in must be at least
    // this long.
    const int64_t count = static_cast<int64_t>(channels[0].size());
    const std::vector<uint8_t> header = wavHeader(output, count);
    std::string bytes(header.begin(), header.end());
    // A buffer one stored sample wide: each call below encodes a single sample into it.
    const int32_t width = storedBytes(format);
    std::vector<uint8_t> sample(static_cast<size_t>(width));
    for (int64_t i = 0; i < count; ++i) {
        for (const std::vector<float>& channel : channels) {
            // Samples are encoded one at a time, each channel in turn for each frame, which
            // interleaves them as a WAV file stores them.
            encodeChannel(&channel[static_cast<size_t>(i)], 1, format, integerScale(bitsOf(format)), sample.data());
            bytes.append(sample.begin(), sample.end());
        }
    }
    // A RIFF chunk with an odd byte count is followed by one pad byte, so an odd total gets a zero
    // appended.
    return bytes + (bytes.size() % 2 ? std::string(1, '\0') : "");
}

// The input is the only argument and the run happens in `dir`, so the output lands beside it as
// output.<input's extension>, as the tests read it. The run is returned so that callers can
// inspect its standard output.
ProgramRun denoise(const TempDir& dir, const std::string& input) {
    const ProgramRun run = runProgram(program, {input}, dir.path().string());
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run;
}

struct ChannelCase {
    const char* name;
    int32_t channels;
    SampleFormat format;
    bool extensible;
};

// GoogleTest prints a case by its short name in failure messages instead of dumping its bytes.
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

class ChannelsAlone : public testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelsAlone, EachChannelComesOutAsItsMonoFileDoes) {
    const ChannelCase& c = GetParam();
    TempDir dir;
    std::vector<std::vector<float>> channels;
    for (int32_t channel = 0; channel < c.channels; ++channel) {
        channels.push_back(channelSignal(channel));
    }
    // All channels of the case go into one interleaved file.
    writeFile(dir.file("all.wav"), wavFile(channels, c.format, c.extensible));
    denoise(dir, "all.wav");
    const wav_read::WavReadResult all = wav_read::readWavFile(dir.file("output.wav"));
    ASSERT_TRUE(all.wav) << all.error;
    EXPECT_EQ(all.wav->format, c.format);
    ASSERT_EQ(static_cast<int32_t>(all.wav->channels.size()), c.channels);
    // Equal sizes show that the output kept the input's channel count, sample width and header
    // layout.
    EXPECT_EQ(readFile(dir.file("output.wav")).size(), readFile(dir.file("all.wav")).size());
    for (int32_t channel = 0; channel < c.channels; ++channel) {
        // Each mono run gets its own directory, so its output.wav never overwrites the
        // multichannel output read above.
        TempDir alone;
        writeFile(alone.file("one.wav"), wavFile({channels[channel]}, c.format, c.extensible));
        denoise(alone, "one.wav");
        const wav_read::WavReadResult one = wav_read::readWavFile(alone.file("output.wav"));
        ASSERT_TRUE(one.wav) << one.error;
        // The comparison is bitwise over all 240000 samples, so even a difference in the last bit
        // of a float sample fails.
        EXPECT_EQ(std::memcmp(all.wav->channels[channel].data(), one.wav->signal.data(), sizeof(float) * frames), 0)
            << "channel " << channel;
        // Without this check, a program that copied its input unchanged would pass the comparison
        // above.
        EXPECT_NE(one.wav->signal, channels[channel]) << "channel " << channel << " came out unchanged";
    }
}

// The cases pair each of three sample formats with both plain and extensible headers, for two and
// for six channels.
INSTANTIATE_TEST_SUITE_P(Program, ChannelsAlone,
                         testing::Values(ChannelCase{"stereo_16", 2, SampleFormat::int16, false},
                                         ChannelCase{"stereo_24", 2, SampleFormat::int24, true},
                                         ChannelCase{"stereo_float", 2, SampleFormat::float32, false},
                                         ChannelCase{"six_16", 6, SampleFormat::int16, true},
                                         ChannelCase{"six_24", 6, SampleFormat::int24, false},
                                         ChannelCase{"six_float", 6, SampleFormat::float32, true}),
                         [](const testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

// With --noise each channel learns its noise from its own samples: the stereo file gives per
// channel what the mono file of that channel gives with the same option.
TEST(Program, EachChannelLearnsItsOwnNoise) {
    TempDir dir;
    // Channels 0 and 3 differ in level (1.0 against 0.7) and in where they start in the speech, so
    // a noise estimate shared between channels would show.
    const std::vector<std::vector<float>> channels{channelSignal(0), channelSignal(3)};
    writeFile(dir.file("both.wav"), wavFile(channels, SampleFormat::int16, false));
    for (int32_t channel = 0; channel < 2; ++channel) {
        writeFile(dir.file("one" + std::to_string(channel) + ".wav"),
                  wavFile({channels[channel]}, SampleFormat::int16, false));
    }
    // One mode learns the noise on its own; the other takes it from the stretch between 0.5 s and
    // 1.5 s.
    for (const char* noise : {"--noise=auto", "--noise=0.5-1.5"}) {
        SCOPED_TRACE(noise);
        const ProgramRun run = runProgram(program, {"both.wav", noise, "-o", "both.out.wav"}, dir.path().string());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const wav_read::WavReadResult both = wav_read::readWavFile(dir.file("both.out.wav"));
        ASSERT_TRUE(both.wav) << both.error;
        for (int32_t channel = 0; channel < 2; ++channel) {
            const std::string one = "one" + std::to_string(channel);
            const ProgramRun alone = runProgram(program, {one + ".wav", noise, "-o", one + ".out.wav"},
                                                dir.path().string());
            ASSERT_EQ(alone.exitCode, 0) << alone.err;
            const wav_read::WavReadResult mono = wav_read::readWavFile(dir.file(one + ".out.wav"));
            ASSERT_TRUE(mono.wav) << mono.error;
            EXPECT_EQ(both.wav->channels[channel], mono.wav->signal) << "channel " << channel;
        }
        // A learnt estimate is not the blocks' own: the option changed the result.
        const ProgramRun plain = runProgram(program, {"one0.wav", "-o", "plain.wav"}, dir.path().string());
        ASSERT_EQ(plain.exitCode, 0) << plain.err;
        EXPECT_NE(readFile(dir.file("plain.wav")), readFile(dir.file("one0.out.wav")));
    }
}

// The samples of a file libsndfile reads, as integers at `bits` bits, interleaved.
std::vector<int32_t> sndfileIntegers(const std::string& path, int32_t bits, SF_INFO& info) {
    // `info` is reset and then filled by sf_open, so after a call it describes the file read last.
    // Callers rely on this when they check info.format.
    info = SF_INFO{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (file == nullptr) {
        return {};
    }
    std::vector<int32_t> values(static_cast<size_t>(info.frames * info.channels));
    // libsndfile's integer read scales every sample to the full 32-bit range, whatever its stored
    // width.
    EXPECT_EQ(sf_readf_int(file, values.data(), info.frames), info.frames);
    sf_close(file);
    for (int32_t& value : values) {
        // An arithmetic shift brings the value back to `bits` bits with its sign: at 16 bits,
        // 0x7FFF0000 becomes 32767.
        value >>= 32 - bits;
    }
    return values;
}

// Writes integers of `bits` bits.
void writeSndfile(const std::string& path, int format, int32_t channels, std::vector<int32_t> values, int32_t bits) {
    for (int32_t& value : values) {
        // The shift is done unsigned because shifting a negative signed value left is undefined.
        // At 16 bits, -1 becomes 0xFFFF0000, which libsndfile stores back as -1.
        value = static_cast<int32_t>(static_cast<uint32_t>(value) << (32 - bits));
    }
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // `values` is interleaved, so the frame count is its length divided by the channel count.
    ASSERT_EQ(sf_writef_int(file, values.data(), static_cast<sf_count_t>(values.size()) / channels),
              static_cast<sf_count_t>(values.size()) / channels);
    sf_close(file);
}

struct FlacCase {
    const char* name;
    int subtype;
    SampleFormat format;
};

void PrintTo(const FlacCase& c, std::ostream* os) { *os << c.name; }

class FlacAsWav : public testing::TestWithParam<FlacCase> {};

TEST_P(FlacAsWav, GivesTheSamplesTheWavFileGives) {
    const FlacCase& c = GetParam();
    const int32_t bits = bitsOf(c.format);
    TempDir dir;
    const std::vector<std::vector<float>> channels{channelSignal(0), channelSignal(1)};
    writeFile(dir.file("in.wav"), wavFile(channels, c.format, false));
    denoise(dir, "in.wav");
    SF_INFO info;
    // The FLAC file holds the very integers of the WAV file.
    const std::vector<int32_t> input = sndfileIntegers(dir.file("in.wav"), bits, info);
    // The subtype of the case goes with the FLAC container, so the FLAC file keeps the WAV file's
    // sample width.
    writeSndfile(dir.file("in.flac"), SF_FORMAT_FLAC | c.subtype, 2, input, bits);
    const ProgramRun run = denoise(dir, "in.flac");
    // The first line of standard output is checked. For 16 bits it must read "1 2 48000 192000 16
    // 960000 480000": 48000·2·2 bytes per second, 240000·2·2 bytes of samples and 2·240000
    // samples.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
              "1 2 48000 " + std::to_string(48000 * 2 * bits / 8) + " " + std::to_string(bits) + " " +
                  std::to_string(frames * 2 * bits / 8) + " " + std::to_string(2 * frames));
    // Only these four files exist: each run wrote output.<its input's extension> and nothing else.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.flac", "in.wav", "output.flac", "output.wav"}));
    const std::vector<int32_t> fromWav = sndfileIntegers(dir.file("output.wav"), bits, info);
    const std::vector<int32_t> fromFlac = sndfileIntegers(dir.file("output.flac"), bits, info);
    // `info` is the one filled by the read of output.flac just above, so this checks the output's
    // container and subtype.
    EXPECT_EQ(info.format, SF_FORMAT_FLAC | c.subtype);
    EXPECT_EQ(fromFlac, fromWav);
    // The output must differ from the input, so a copy of the input cannot pass.
    EXPECT_NE(fromFlac, input);
}

INSTANTIATE_TEST_SUITE_P(Program, FlacAsWav,
                         testing::Values(FlacCase{"sixteen_bit", SF_FORMAT_PCM_16, SampleFormat::int16},
                                         FlacCase{"twenty_four_bit", SF_FORMAT_PCM_24, SampleFormat::int24}),
                         [](const testing::TestParamInfo<FlacCase>& info) { return std::string(info.param.name); });

TEST(Program, AiffInAiffOutKeepsItsContainerAndSamples) {
    TempDir dir;
    writeFile(dir.file("in.wav"), wavFile({channelSignal(2)}, SampleFormat::int16, false));
    denoise(dir, "in.wav");
    SF_INFO info;
    // The upper-case extension is kept: the output is looked for as output.AIFF.
    writeSndfile(dir.file("take.AIFF"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1,
                 sndfileIntegers(dir.file("in.wav"), 16, info), 16);
    denoise(dir, "take.AIFF");
    const std::vector<int32_t> fromWav = sndfileIntegers(dir.file("output.wav"), 16, info);
    EXPECT_EQ(sndfileIntegers(dir.file("output.AIFF"), 16, info), fromWav);
    // The last read filled `info`, so this checks the format of output.AIFF.
    EXPECT_EQ(info.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
}

// With -o the name's extension chooses the container (none: the input's) and the samples keep
// the input's format; '-o -' streams WAV in that format, from a file or a pipe of any container.
TEST(Program, OutputNameChoosesTheContainer) {
    TempDir dir;
    writeFile(dir.file("in.wav"), wavFile({channelSignal(0), channelSignal(1)}, SampleFormat::int24, false));
    denoise(dir, "in.wav");
    const std::string wavBytes = readFile(dir.file("output.wav"));
    SF_INFO info;
    // The integers of the WAV output are the reference that every non-WAV output below must match.
    const std::vector<int32_t> expected = sndfileIntegers(dir.file("output.wav"), 24, info);
    writeSndfile(dir.file("in.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, sndfileIntegers(dir.file("in.wav"), 24, info),
                 24);
    struct Case {
        const char* line;
        const char* file;
        int format; // as libsndfile names it; 0: the bytes of output.wav
    };
    const Case cases[] = {
        {"$HB in.wav -o clean.flac", "clean.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"$HB -o CLEAN.AIF in.flac", "CLEAN.AIF", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"$HB in.flac -o plain", "plain", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"$HB in.flac -o clean.wav", "clean.wav", 0},
        {"HUSHBAND_THREADS=2 $HB in.flac -o - > streamed.wav", "streamed.wav", 0},
        {"cat in.flac | $HB - -o - > piped.wav", "piped.wav", 0},
        {"cat in.flac | $HB -", "output.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // bash runs each line with HB set to the program's path, so a case can use pipes,
        // redirection and an environment variable.
        const ProgramRun run = runProgram("/bin/bash", {"-c", "HB=" + program + "; " + c.line}, dir.path().string());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // A WAV result must equal the WAV output of in.wav byte for byte, header included.
        if (c.format == 0) {
            EXPECT_TRUE(readFile(dir.file(c.file)) == wavBytes);
        } else {
            EXPECT_EQ(sndfileIntegers(dir.file(c.file), 24, info), expected);
            EXPECT_EQ(info.format, c.format);
        }
        // The output is removed after each case, so no later case can pass on a file an earlier
        // one left.
        std::filesystem::remove(dir.file(c.file));
    }
}

TEST(Program, AnOutputNameOfNoKnownFormatIsRefusedBeforeAnything) {
    TempDir dir;
    // The input does not exist, so exit status 2 and this message show that the output name is
    // checked before any input is opened.
    const ProgramRun run = runProgram(program, {"missing.wav", "-o", "clean.mp3"}, dir.path().string());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "hushband: clean.mp3: '.mp3' names no format hushband writes; end the name with .wav, .flac, "
                       ".aiff, .caf, .w64, .ogg, .opus or .au (or give none to keep the input's)\n");
    // Nothing is created, not even an empty output file.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

struct ForeignCase {
    const char* name;
    std::string file;
    std::string bytes;
    std::string reasonStart; // the refusal after "hushband: FILE: " begins so
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

// A whole file written by libsndfile, as bytes.
std::string sndfileBytes(int format) {
    TempDir dir;
    std::vector<int32_t> values(48000);
    for (size_t i = 0; i < values.size(); ++i) {
        // Stepping by 7919 modulo 60000 and subtracting 30000 keeps every value in -30000..29999,
        // within 16 bits.
        values[i] = static_cast<int32_t>((i * 7919) % 60000) - 30000;
    }
    // The name has no extension, so `format` alone decides the container.
    writeSndfile(dir.file("f"), format, 1, values, 16);
    return readFile(dir.file("f"));
}

std::vector<ForeignCase> foreignCases() {
    const std::string flac = sndfileBytes(SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    std::string aiff = sndfileBytes(SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    // The COMM chunk's size made far larger than the file.
    const size_t comm = aiff.find("COMM");
    // AIFF sizes are big-endian, so writing the first byte of COMM's size field makes that size
    // enormous while the rest of the file stays intact.
    aiff[comm + 4] = '\x7f';
    return {
        {"truncated_flac", "take.flac", flac.substr(0, flac.size() / 2), "damaged or truncated FLAC file: it gives "},
        {"flac_cut_in_header", "take.flac", flac.substr(0, 20), "damaged or unsupported FLAC file ("},
        {"aiff_bad_chunk", "take.aiff", aiff, "damaged or unsupported AIFF file ("},
        {"mp3_renamed", "take.wav", std::string("\xff\xfb\x90\x64", 4) + std::string(400, '\x55'), "an MP3 file, "},
    };
}

class ForeignFiles : public testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignFiles, AreRefusedWithOneLineAndNothingWritten) {
    const ForeignCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file(c.file), c.bytes);
    const ProgramRun run = runProgram(program, {c.file}, dir.path().string());
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1);
    const std::string prefix = "hushband: " + c.file + ": " + c.reasonStart;
    // Only the start of the message is fixed; the rest may carry details such as counts.
    EXPECT_EQ(run.err.substr(0, prefix.size()), prefix) << run.err;
    // The first newline is the last character, so standard error holds exactly one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    // Standard output holds errorLine and nothing else.
    EXPECT_EQ(run.out, errorLine);
    // Only the input remains, so a refused file leaves no partial output behind.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{c.file});
}

INSTANTIATE_TEST_SUITE_P(Program, ForeignFiles, testing::ValuesIn(foreignCases()),
                         [](const testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

} // namespace
