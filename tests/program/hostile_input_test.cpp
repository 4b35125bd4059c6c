// Hostile input through the built program: each malformed or unusual file either denoises
// into a whole output or is refused with one line on standard error, exit status 1 and an
// existing output.wav left byte for byte as it was; odd number words run to a valid output.
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/program_output.h"
#include "engine/sizes.h"
#include "support/temp_dir.h"
#include "wav/format.h"
#include "support/wav_bytes.h"

using namespace hushband;

namespace {

using namespace wav_bytes;
using namespace program_output;

const std::string program = HUSHBAND_PROGRAM;
const std::string sentinel = "an earlier output.wav that a refused run must leave alone";

// `count` samples of a sawtooth, enough for several frames.
std::vector<int16_t> someSamples(int32_t count) {
    std::vector<int16_t> values;
    for (int32_t i = 0; i < count; ++i) {
        values.push_back(static_cast<int16_t>((i * 37) % 2000 - 1000));
    }
    return values;
}

constexpr int32_t acceptedCount = 5000;

struct FileCase {
    const char* name;
    std::string bytes;
    std::string reason;     // the refusal after "hushband: in.wav: ", or empty for an accepted file
    std::string headerLine; // an accepted file's header line
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

std::vector<FileCase> fileCases() {
    const std::vector<int16_t> three{1000, -2000, 32767};
    const std::string data = chunk("data", samples(three));
    const std::string canonical = canonicalWav(three);
    const std::string values = samples(someSamples(acceptedCount));
    const std::string fmt = chunk("fmt ", pcmFmt());
    const std::string countText = std::to_string(acceptedCount);
    return {
        {"empty", "", "not a WAV file: need a 12-byte RIFF header, have 0 bytes", ""},
        {"header_cut_at_40_bytes", canonical.substr(0, 40), "no data chunk: the file ends at offset 40", ""},
        {"not_riff", "RIFX" + canonical.substr(4), "not a RIFF file: expected 'RIFF' at offset 0, found 'RIFX'", ""},
        {"mp3_with_id3_tag", std::string("ID3\x03\x00\x00\x00\x00\x00\x0f", 10) + "TIT2" + std::string(20, '\0'),
         "an MP3 file, which hushband does not read (its lossy coding would be decoded and coded again); convert it "
         "to WAV or FLAC first, e.g. with 'ffmpeg -i IN.mp3 OUT.wav' or 'sox IN.mp3 OUT.wav'",
         ""},
        {"text", "Just some notes, not a recording at all.\n",
         "not a sound file: neither WAV nor any other format hushband reads (FLAC, AIFF, CAF, W64, Ogg Vorbis or Opus, "
         "AU)",
         ""},
        {"riff_but_avi", canonical.substr(0, 8) + "AVI " + canonical.substr(12),
         "not a WAVE file: expected 'WAVE' at offset 8, found 'AVI '", ""},
        {"forty_bit", riff(chunk("fmt ", fmtBody(1, 1, 48000, 40)) + data),
         "40-bit samples; integer samples of 8, 16, 24 or 32 bits are read", ""},
        {"zero_bits", riff(chunk("fmt ", fmtBody(1, 1, 48000, 0)) + data),
         "0-bit samples; integer samples of 8, 16, 24 or 32 bits are read", ""},
        {"zero_channels", riff(chunk("fmt ", fmtBody(1, 0, 48000, 16)) + data),
         "0 channels: the file declares no audio channel", ""},
        {"extensible_unknown_sub_format", riff(chunk("fmt ", extensibleFmt(2)) + data),
         "WAV file with an unknown sample encoding (extensible sub-format 00000002-0000-0010-8000-00aa00389b71); only "
         "PCM and float samples are read; convert it to PCM first, e.g. with 'sox IN -b 24 OUT.wav' or 'ffmpeg -i IN "
         "OUT.wav'",
         ""},
        {"sample_rate_zero", canonicalWav(three, 0), "sample rate 0; expected a positive rate", ""},
        // A writer that forgot the pad byte: the walk lands inside the next chunk's tag.
        {"odd_chunk_without_pad", riff(fmt + rawChunk("junk", 3, "abc") + data),
         "no data chunk: 'ata\\x06' chunk at offset 48 declares 3892314112 bytes but the file ends at offset 61", ""},
        {"odd_chunks_with_pad_before_data",
         riff(fmt + chunk("junk", "abc") + chunk("LIST", std::string(27, 'i')) + chunk("data", values)), "",
         "1 1 48000 96000 16 " + std::to_string(2 * acceptedCount) + " " + countText + "\n"},
        {"data_size_all_ones", riff(fmt + rawChunk("data", 0xFFFFFFFF, values)), "",
         "1 1 48000 96000 16 -1 " + countText + "\n"},
        {"odd_data_size", riff(fmt + rawChunk("data", 2 * acceptedCount + 1, values + "\x7f")), "",
         "1 1 48000 96000 16 " + std::to_string(2 * acceptedCount + 1) + " " + countText + "\n"},
    };
}

class HostileFiles : public testing::TestWithParam<FileCase> {};

TEST_P(HostileFiles, AreRefusedWithOneLineOrDenoisedWhole) {
    const FileCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("in.wav"), c.bytes);
    writeFile(dir.file("output.wav"), sentinel);
    const ProgramRun run = runProgram(program, {"in.wav"}, dir.path().string());
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    if (!c.reason.empty()) {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "hushband: in.wav: " + c.reason + "\n");
        EXPECT_EQ(run.out, errorLine);
        EXPECT_EQ(readFile(dir.file("output.wav")), sentinel);
    } else {
        EXPECT_EQ(run.exitCode, 0);
        // A short sawtooth has no noise-only frame: it passes through, and the run says so.
        EXPECT_EQ(run.err, passThroughLine("hushband", "in.wav"));
        EXPECT_EQ(run.out, c.headerLine + loadLine + doneLine);
        expectValidOutput(dir.file("output.wav"), acceptedCount);
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "output.wav"}));
}

INSTANTIATE_TEST_SUITE_P(Program, HostileFiles, testing::ValuesIn(fileCases()),
                         [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(Program, UnreadableInputIsRefusedWithTheReason) {
    TempDir dir;
    writeFile(dir.file("in.wav"), canonicalWav(someSamples(100)));
    writeFile(dir.file("output.wav"), sentinel);
    ASSERT_EQ(::chmod(dir.file("in.wav").c_str(), 0), 0);
    const int probe = ::open(dir.file("in.wav").c_str(), O_RDONLY);
    if (probe >= 0) {
        ::close(probe);
        GTEST_SKIP() << "this user reads files without read permission (root), so mode 000 does not stop reading";
    }
    const ProgramRun run = runProgram(program, {"in.wav"}, dir.path().string());
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "hushband: in.wav: Permission denied\n");
    EXPECT_EQ(run.out, errorLine);
    EXPECT_EQ(readFile(dir.file("output.wav")), sentinel);
}

// ---- Number words that are not plain numbers: atof's value is used as it is.

constexpr int32_t wordsInputSeconds = 4;

// The first seconds of the bundled example: speech with pauses over noise, so that blocks
// have noise frames and the caps and thresholds both come into play.
std::string exampleOpening(int32_t seconds) {
    const std::string example = readFile(HUSHBAND_SOURCE_DIR "/examples/original.wav");
    constexpr size_t rate = 48000; // the example's, checked by the header line of each run
    return riff(chunk("fmt ", example.substr(20, 16)) + chunk("data", example.substr(44, 2 * rate * seconds)));
}

struct WordsCase {
    const char* name;
    std::vector<std::string> words;  // after the input path
    std::vector<std::string> sameAs; // words that must give the same output, if any
    int32_t zeroSamples = 0;         // leading samples that must be written as 0
    std::string notes = {};          // on standard error: the words that are not wholly numbers
};

void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> fullForm(const std::vector<std::string>& edges, const std::vector<std::string>& thresholds,
                                  const std::vector<std::string>& caps) {
    std::vector<std::string> words = edges;
    words.insert(words.end(), thresholds.begin(), thresholds.end());
    words.insert(words.end(), caps.begin(), caps.end());
    return words;
}

std::vector<WordsCase> wordsCases() {
    const std::vector<std::string> edges{"50", "8000", "16000"};
    const std::vector<std::string> thresholds{"1.5", "3", "3", "4"};
    const std::vector<std::string> caps{"3", "2", "3", "5"};
    auto four = [](const std::string& word) { return std::vector<std::string>(4, word); };
    return {
        {"edges_not_a_number", {"nan", "nan", "nan"}, {}},
        // 1e300 Hz over the rate is beyond float range: stored as infinity.
        {"edges_huge_and_infinite", {"1e300", "inf", "-1e300"}, {"inf", "infinity", "-inf"}},
        {"edges_negative", {"-50", "-8000", "-16000"}, {}},
        {"edges_hex_empty_and_words", {"0x1F40", "", "8000Hz"}, {"8000", "0", "8000"}, 0,
         "hushband: tuning word E1 '' is not a number; read as 0\n"
         "hushband: tuning word E2 '8000Hz' is not a number; read as 8000\n"},
        {"edges_past_half_the_rate", {"30000", "48000", "96000"}, {}},
        {"caps_and_thresholds_zero", fullForm(edges, four("0"), four("0")), {}},
        {"caps_and_thresholds_negative", fullForm(edges, four("-2"), four("-2")), {}},
        {"caps_and_thresholds_not_a_number", fullForm(edges, four("nan"), four("nan")), {}},
        {"caps_and_thresholds_infinite", fullForm(edges, four("inf"), four("1e300")),
         fullForm(edges, four("inf"), four("inf"))},
        // Both blocks with noise frames turn every bin infinite and their samples NaN: written as 0.
        {"caps_minus_infinity", fullForm(edges, thresholds, four("-inf")), {}, 2 * (blockLength - blockOverlap)},
        {"coefficients_words", fullForm(edges, {" 1.5", "3x", "+3", "4e0"}, {"3.0", "2", ".3e1", "5"}),
         fullForm(edges, thresholds, caps), 0, "hushband: tuning word T1 '3x' is not a number; read as 3\n"},
    };
}

class NumberWords : public testing::TestWithParam<WordsCase> {};

TEST_P(NumberWords, RunToAValidOutput) {
    const WordsCase& c = GetParam();
    const int32_t sampleCount = wordsInputSeconds * 48000;
    const std::string header = "1 1 48000 96000 16 " + std::to_string(2 * sampleCount) + " " +
                               std::to_string(sampleCount) + "\n";
    auto outputOf = [&](const std::vector<std::string>& words, const std::string& notes) {
        TempDir dir;
        writeFile(dir.file("in.wav"), exampleOpening(wordsInputSeconds));
        std::vector<std::string> args{"in.wav"};
        args.insert(args.end(), words.begin(), words.end());
        const ProgramRun run = runProgram(program, args, dir.path().string());
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, notes);
        EXPECT_EQ(run.out, header + loadLine + doneLine);
        expectValidOutput(dir.file("output.wav"), sampleCount);
        return readFile(dir.file("output.wav"));
    };
    const std::string output = outputOf(c.words, c.notes);
    const std::string zeros(2 * static_cast<size_t>(c.zeroSamples), '\0');
    EXPECT_TRUE(output.compare(wavHeaderLength, zeros.size(), zeros) == 0)
        << "the first " << c.zeroSamples << " samples should be 0";
    if (!c.sameAs.empty()) {
        EXPECT_TRUE(output == outputOf(c.sameAs, "")) << "the words should have the same values";
    }
}

INSTANTIATE_TEST_SUITE_P(Program, NumberWords, testing::ValuesIn(wordsCases()),
                         [](const testing::TestParamInfo<WordsCase>& info) { return std::string(info.param.name); });

} // namespace
