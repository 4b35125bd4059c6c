// Runs of the built programs in a fresh directory, standard input from /dev/null.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/program_output.h"
#include "support/temp_dir.h"
#include "numeric/instruction_set.h"
#include "wav/format.h"
#include "support/wav_bytes.h"

using namespace hushband;

namespace {

using namespace wav_bytes;
using namespace program_output;

// Paths of the two built programs, set by the build; the tests expect the verbose one to add
// status lines such as "path accepted" on standard output, which the plain one leaves out.
const std::string plain = HUSHBAND_PROGRAM;
const std::string verbose = HUSHBAND_VERBOSE_PROGRAM;

// Quiet noise with a louder tone in the middle: `count` samples, the same every time.
std::vector<int16_t> testSignal(int32_t count) {
    std::vector<int16_t> values;
    // A fixed seed makes every call give the same samples; the unsigned multiply and add wrap
    // modulo 2^32, which is defined for uint32_t.
    uint32_t state = 12345;
    for (int32_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top 10 bits of the state give 0 to 1023, so the noise lies in -512 to 511.
        const int32_t noise = static_cast<int32_t>(state >> 22) - 512;
        // A square wave is added only for i strictly between count / 3 and 2 * count / 3, and it
        // flips between -4000 and 4000 every 20 samples. For count 48000 that is i from 16001 to
        // 31999; i = 16001 gives 16001 / 20 = 800, which is even, so the tone there is -4000.
        const int32_t tone = (i > count / 3 && i < 2 * count / 3) ? ((i / 20) % 2 ? 4000 : -4000) : 0;
        // The sum stays within -4512 to 4511, so the cast to int16_t does not wrap.
        values.push_back(static_cast<int16_t>(noise + tone));
    }
    return values;
}

// One verbose run: name labels the test instance and its failure output, args are the words after
// the program name, and stdoutText is the whole standard output expected, compared exactly.
struct VerboseCase {
    const char* name;
    std::vector<std::string> args; // after the program name
    std::string stdoutText;
};

// Google Test finds this through argument-dependent lookup and prints a failing parameter by its
// name alone.
void PrintTo(const VerboseCase& c, std::ostream* os) { *os << c.name; }

// Samples in the inputs most tests write; with the 48000 Hz rate in headerLine this is one second.
constexpr int32_t oneSecond = 48000;
// The first line both programs print for the one-second canonical input: 16-bit mono at 48000 Hz,
// 96000 bytes a second, then 96000 data bytes and 48000 samples. The non-canonical test shows that
// the sixth number follows the size the data chunk claims and the seventh counts the samples read.
const std::string headerLine = "1 1 48000 96000 16 96000 48000\n";

// Argument lists named for their argc, with the program name counted: none, the input and one
// number, the input and three edges, the input and eight numbers, and the input with all eleven.
std::vector<VerboseCase> verboseCases() {
    // These eight numbers equal the thresholds and caps the help text lists as defaults.
    const std::vector<std::string> coefficients{"1.5", "3", "3", "4", "3", "2", "3", "5"};
    // Input, three band edges, then the eight numbers: 12 words, argc 13.
    std::vector<std::string> full{"in.wav", "50", "8000", "16000"};
    full.insert(full.end(), coefficients.begin(), coefficients.end());
    // Input and the eight numbers alone: 9 words, argc 10.
    std::vector<std::string> coeffs{"in.wav"};
    coeffs.insert(coeffs.end(), coefficients.begin(), coefficients.end());
    // "path accepted" comes before the header line whenever an input is named; a lone number after
    // the input (argc3) does not tune, so that run still prints "only path accepted".
    return {
        {"argc1", {}, headerLine + "only path accepted \n" + loadLine + doneLine},
        {"argc3", {"in.wav", "7"}, "path accepted \n" + headerLine + "only path accepted \n" + loadLine + doneLine},
        {"argc5",
         {"in.wav", "50", "8000", "16000"},
         "path accepted \n" + headerLine + "path and critbands accepted \n" + loadLine + doneLine},
        {"argc10", coeffs, "path accepted \n" + headerLine + "coeffs accepted \n" + loadLine + doneLine},
        {"argc13", full, "path accepted \n" + headerLine + "full parameter accepted \n" + loadLine + doneLine},
    };
}

// Runs the verbose program once for each VerboseCase that verboseCases returns.
class VerboseRuns : public testing::TestWithParam<VerboseCase> {};

TEST_P(VerboseRuns, PrintExactlyTheStatusLinesAndWriteTheOutput) {
    const VerboseCase& c = GetParam();
    // Each instance gets its own fresh directory, so no output from another case is seen.
    TempDir dir;
    // With no words the program reads original.wav, so the input is written under that name.
    const std::string input = c.args.empty() ? "original.wav" : c.args.front();
    writeFile(dir.file(input), canonicalWav(testSignal(oneSecond)));
    const ProgramRun run = runProgram(verbose, c.args, dir.path().string());
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, c.stdoutText);
    // One second of steady noise under a tone holds no noise-only frame.
    EXPECT_EQ(run.err, passThroughLine("hushband_verbose", input));
    expectValidOutput(dir.file("output.wav"), oneSecond);
    // The first 44 bytes are the RIFF, fmt and data headers of a canonical PCM file (12 + 24 + 8).
    // The output's must equal the input's byte for byte, so format and length carry over.
    EXPECT_EQ(readFile(dir.file("output.wav")).substr(0, 44), readFile(dir.file(input)).substr(0, 44));
}

// The lambda names each instance by its case, so a failure reads as
// VerboseRuns.PrintExactlyTheStatusLinesAndWriteTheOutput/argc5 rather than by an index.
INSTANTIATE_TEST_SUITE_P(Program, VerboseRuns, testing::ValuesIn(verboseCases()),
                         [](const testing::TestParamInfo<VerboseCase>& info) { return std::string(info.param.name); });

TEST(Program, PlainProgramPrintsNoStatusLines) {
    // Two word lists, none and the input with three edges, must both give only the header, load
    // and done lines, with none of the verbose program's "accepted" lines.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"original.wav", "50", "8000", "16000"}}) {
        // A fresh directory for each list, so the second run cannot see the first run's
        // output.wav.
        TempDir dir;
        writeFile(dir.file("original.wav"), canonicalWav(testSignal(oneSecond)));
        const ProgramRun run = runProgram(plain, args, dir.path().string());
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, headerLine + loadLine + doneLine);
        expectValidOutput(dir.file("output.wav"), oneSecond);
    }
}

TEST(Program, MissingInputPrintsTheErrorLineAndWritesNothing) {
    // Each case names its program, its words, and the exact standard output and error expected.
    struct Case {
        const std::string* program;
        std::vector<std::string> args;
        std::string stdoutText;
        std::string stderrText;
    };
    // The -q case prints nothing on standard output, where the others print errorLine. Without a
    // named input the programs fall back to original.wav, which is absent here, and then also
    // print a usage line.
    const std::vector<Case> cases{
        {&verbose, {"missing.wav"}, "path accepted \n" + errorLine,
         "hushband_verbose: missing.wav: No such file or directory\n"},
        {&plain, {"missing.wav"}, errorLine, "hushband: missing.wav: No such file or directory\n"},
        {&verbose, {}, errorLine,
         "hushband_verbose: original.wav: No such file or directory\n"
         "usage: hushband_verbose [options] [INPUT [EDGES...]] (see --help)\n"},
        {&plain, {"-q"}, "",
         "hushband: no input named: reading original.wav\nhushband: original.wav: No such file or directory\n"
         "usage: hushband [options] [INPUT [EDGES...]] (see --help)\n"},
        {&plain, {"."}, errorLine, "hushband: .: Is a directory\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const ProgramRun run = runProgram(*c.program, c.args, dir.path().string());
        ASSERT_FALSE(run.timedOut);
        // Streaming the expected error text tells which case failed.
        EXPECT_EQ(run.exitCode, 1) << c.stderrText;
        EXPECT_EQ(run.out, c.stdoutText);
        EXPECT_EQ(run.err, c.stderrText);
        // An empty directory afterwards shows that a failed run leaves no output.wav or any other
        // file behind.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << c.stderrText;
    }
}

TEST(Program, RefusedInputLeavesAnExistingOutputUntouched) {
    TempDir dir;
    // A two-channel file whose fmt chunk gives 40-bit samples, which the program refuses, as the
    // expected error line states.
    const std::string stereo = riff(chunk("fmt ", fmtBody(1, 2, 48000, 40)) + chunk("data", samples({1, 2, 3, 4, 5})));
    writeFile(dir.file("stereo.wav"), stereo);
    // A prior output.wav with known bytes, so the test can see that a refused run neither
    // overwrites nor deletes it.
    writeFile(dir.file("output.wav"), "sentinel");
    const ProgramRun run = runProgram(plain, {"stereo.wav"}, dir.path().string());
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, errorLine);
    EXPECT_EQ(run.err, "hushband: stereo.wav: 40-bit samples; integer samples of 8, 16, 24 or 32 bits are read\n");
    EXPECT_EQ(readFile(dir.file("output.wav")), "sentinel");
    // Only the two files written above may remain; the refused run leaves no other file.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"output.wav", "stereo.wav"}));
}

TEST(Program, NonCanonicalInputShowsItsChunksAndGetsACanonicalHeader) {
    TempDir dir;
    const std::vector<int16_t> values = testSignal(oneSecond);
    // A LIST chunk before the data, and a data size that claims 100 bytes more than the file holds.
    const std::string bytes = riff(chunk("fmt ", pcmFmt(44100)) + chunk("LIST", std::string(30, 'x')) +
                                   rawChunk("data", 2 * oneSecond + 100, samples(values)));
    writeFile(dir.file("in.wav"), bytes);
    const ProgramRun run = runProgram(plain, {"in.wav"}, dir.path().string());
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    // The data field reads 2 * 48000 + 100 = 96100, the size the chunk claims, while the sample
    // count, 48000, is what the file holds. The values 44100 Hz and 88200 bytes a second come from
    // its fmt chunk.
    EXPECT_EQ(run.out, "1 1 44100 88200 16 96100 48000\n" + loadLine + doneLine);
    expectValidOutput(dir.file("output.wav"), oneSecond);
    // The expected header uses the same fmt chunk and a data size of 96000, so the LIST chunk is
    // not carried over. Bytes 4 to 7, the RIFF size, are set to 36 + 96000 = 96036: the 4-byte
    // WAVE tag, the 24-byte fmt chunk, the 8-byte data header and the sample bytes.
    EXPECT_EQ(readFile(dir.file("output.wav")).substr(0, 44),
              riff(chunk("fmt ", pcmFmt(44100)) + rawChunk("data", 2 * oneSecond, "")).substr(0, 44)
                  .replace(4, 4, le32(36 + 2 * oneSecond)));
}

// Short files: no samples at all, and fewer samples than two blocks share (they pass through).
TEST(Program, ShortInputsGiveOutputsOfTheSameLength) {
    // Zero, one and 500 samples, each in a fresh directory; the header line gives 2 * count data
    // bytes, so 1000 bytes for 500 samples.
    for (const int32_t count : {0, 1, 500}) {
        TempDir dir;
        writeFile(dir.file("in.wav"), canonicalWav(testSignal(count)));
        const ProgramRun run = runProgram(plain, {"in.wav"}, dir.path().string());
        ASSERT_FALSE(run.timedOut);
        // The count and standard error go into the failure message, so the failing length is
        // named.
        EXPECT_EQ(run.exitCode, 0) << count << " samples: " << run.err;
        EXPECT_EQ(run.out, "1 1 48000 96000 16 " + std::to_string(2 * count) + " " + std::to_string(count) + "\n" +
                               loadLine + doneLine);
        // Nothing passes through a file without samples, so no notice says it did.
        EXPECT_EQ(run.err, count == 0 ? "" : passThroughLine("hushband", "in.wav")) << count << " samples";
        expectValidOutput(dir.file("output.wav"), count);
    }
}

TEST(Program, InputNamedOutputWavIsReplacedByAWholeOutput) {
    TempDir dir;
    // The input itself is output.wav, the name the program writes to by default.
    writeFile(dir.file("output.wav"), canonicalWav(testSignal(oneSecond)));
    const ProgramRun run = runProgram(plain, {"output.wav"}, dir.path().string());
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    expectValidOutput(dir.file("output.wav"), oneSecond);
    // The directory must hold output.wav alone afterwards, with no other file left beside it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"output.wav"});
}

// Words read in a way the user likely did not mean get a note on standard error; the run, its
// standard output and its output file are those of the same run with the words as they were read.
TEST(Program, WordNotesLeaveTheRunAsItWas) {
    // Each case pairs the words as typed (args) with the words the program is said to read them as
    // (asRead), names the file the output goes to, and gives the notes expected on standard error.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> asRead;
        const char* output;
        std::string notes;
    } cases[] = {
        {{"in.wav", "clean.wav"}, {"in.wav"}, "output.wav",
         "hushband: ignored 'clean.wav' (after the input, 3, 8 or 11 numbers set the tuning; any other count sets "
         "none); to name the output, use -o clean.wav\n"},
        {{"in.wav", "8k", "8OOO", "take_2.wav"}, {"in.wav", "8", "8", "0"}, "output.wav",
         "hushband: tuning word E0 '8k' is not a number; read as 8\n"
         "hushband: tuning word E1 '8OOO' is not a number; read as 8\n"
         "hushband: tuning word E2 'take_2.wav' is not a number but names a file; read as 0\n"},
        {{"--output", "take.wav"}, {"original.wav", "--output", "take.wav"}, "take.wav",
         "hushband: no input named: reading original.wav\n"},
    };
    // In the first case the single extra word is not a count that tunes, so it is dropped. In the
    // second, 8k and 8OOO read as 8 and take_2.wav as 0, giving three numbers. The third names no
    // input, so original.wav is read and the output goes to take.wav.
    for (const auto& c : cases) {
        std::string results[2];
        ProgramRun runs[2];
        // noted 0 runs the asRead words, which draw no note; noted 1 runs the typed words, which
        // do.
        for (int noted = 0; noted < 2; ++noted) {
            TempDir dir;
            // All three files exist in each directory, so take_2.wav names a file and original.wav
            // can be read when no input is named.
            for (const char* name : {"in.wav", "original.wav", "take_2.wav"}) {
                writeFile(dir.file(name), canonicalWav(testSignal(oneSecond)));
            }
            runs[noted] = runProgram(plain, noted ? c.args : c.asRead, dir.path().string());
            ASSERT_FALSE(runs[noted].timedOut);
            results[noted] = readFile(dir.file(c.output));
        }
        EXPECT_EQ(runs[1].exitCode, runs[0].exitCode) << c.notes;
        EXPECT_EQ(runs[1].out, runs[0].out) << c.notes;
        // The notes come first on standard error, ahead of whatever the run as read writes there.
        EXPECT_EQ(runs[1].err, c.notes + runs[0].err);
        EXPECT_EQ(results[1], results[0]) << c.notes;
        // The reference run must itself succeed, so the comparisons are not between two failed
        // runs.
        EXPECT_EQ(runs[0].exitCode, 0) << runs[0].err;
    }
}

TEST(Program, HelpAndVersionExitZeroWithoutWaiting) {
    for (const std::string* program : {&plain, &verbose}) {
        // The name each program gives itself in its usage line.
        const std::string name = program == &plain ? "hushband" : "hushband_verbose";
        for (const std::string option : {"-h", "--help"}) {
            TempDir dir;
            const ProgramRun run = runProgram(*program, {option}, dir.path().string());
            ASSERT_FALSE(run.timedOut);
            EXPECT_EQ(run.exitCode, 0);
            // rfind with start 0 can match only at position 0, so this checks that the usage line
            // opens the output.
            EXPECT_EQ(run.out.rfind("Usage: " + name + " [OPTIONS] [INPUT [WORDS...]]\n", 0), 0u) << run.out;
            EXPECT_NE(run.out.find("output.wav"), std::string::npos);
            // The defaults listed here are the same three edges and eight numbers that
            // verboseCases passes.
            EXPECT_NE(run.out.find("edges 50 8000 16000 Hz; thresholds 1.5 3 3 4; caps 3 2 3 5."), std::string::npos);
            EXPECT_EQ(dir.entries(), std::vector<std::string>{});
        }
    }
}

// --version names the instruction set the run uses: each set this machine has when
// HUSHBAND_ISA asks for it, and the widest one when it is unset or names no set.
TEST(Program, VersionNamesTheInstructionSetInUse) {
    // The last set supportedInstructionSets returns is taken as the widest; an unset variable and
    // avx1024, which names no set, should both give it.
    const std::string widest = instructionSetName(supportedInstructionSets().back());
    std::vector<std::pair<std::string, std::string>> cases{{"", widest}, {"HUSHBAND_ISA=avx1024", widest}};
    for (const InstructionSet set : supportedInstructionSets()) {
        cases.emplace_back(std::string("HUSHBAND_ISA=") + instructionSetName(set), instructionSetName(set));
    }
    // One directory serves every run here.
    TempDir dir;
    for (const std::string* program : {&plain, &verbose}) {
        const std::string name = program == &plain ? "hushband" : "hushband_verbose";
        for (const auto& [setting, expected] : cases) {
            // env -u HUSHBAND_ISA drops any value the test process inherited, an optional
            // NAME=value then sets it, and env runs the program with --version.
            std::vector<std::string> words{"-u", "HUSHBAND_ISA"};
            if (!setting.empty()) {
                words.push_back(setting);
            }
            words.insert(words.end(), {*program, "--version"});
            const ProgramRun run = runProgram("/usr/bin/env", words, dir.path().string());
            EXPECT_EQ(run.exitCode, 0) << setting;
            EXPECT_EQ(run.out, name + " " + HUSHBAND_VERSION + " (" + expected + ")\n") << setting;
        }
    }
}

} // namespace
