// The program's options and its pipe ends: -o into any directory, standard input and output
// through '-', refused options and targets.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/block_signals.h"
#include "support/child_process.h"
#include "support/program_output.h"
#include "support/temp_dir.h"
#include "support/wav_bytes.h"

using namespace hushband;

namespace {

using namespace program_output;

const std::string plain = HUSHBAND_PROGRAM;

// A recording whose first block has no noise-only frames, so it waits for the estimate of the
// second and its output comes after the output of the blocks behind it.
std::string waitingRecording() {
    std::vector<int16_t> values;
    for (float sample : block_signals::blockSignal({false, true, true})) {
        values.push_back(static_cast<int16_t>(std::lround(sample * 20000.0f)));
    }
    return wav_bytes::canonicalWav(values);
}

// Runs a shell line in `dir` with the program as $HB.
ProgramRun shell(const TempDir& dir, const std::string& line) {
    return runProgram("/bin/bash", {"-c", "HB=" + plain + "; " + line}, dir.path().string());
}

// What the plain run writes for in.wav in `dir`, then removed so it does not stand in the way.
std::string plainOutput(const TempDir& dir, ProgramRun* run = nullptr) {
    const ProgramRun plainRun = runProgram(plain, {"in.wav"}, dir.path().string());
    EXPECT_EQ(plainRun.exitCode, 0) << plainRun.err;
    if (run != nullptr) {
        *run = plainRun;
    }
    const std::string bytes = readFile(dir.file("output.wav"));
    std::filesystem::remove(dir.file("output.wav"));
    return bytes;
}

TEST(OutputOption, WritesIntoAnotherDirectoryWhatTheDefaultWrites) {
    TempDir dir;
    writeFile(dir.file("in.wav"), waitingRecording());
    ProgramRun expected;
    const std::string bytes = plainOutput(dir, &expected);
    std::filesystem::create_directory(dir.file("sub"));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-o", "sub/x.wav", "in.wav"},
                                                 {"in.wav", "--output=sub/x.wav"}}) {
        const ProgramRun run = runProgram(plain, args, dir.path().string());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, expected.out);
        EXPECT_EQ(readFile(dir.file("sub/x.wav")), bytes);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "sub"}));
    }
}

TEST(OutputOption, UnwritableTargetIsReportedBeforeTheWorkAndLeavesNothing) {
    struct Case {
        const char* target;
        const char* reason;
    };
    for (const Case& c : {Case{"missing/x.wav", "cannot create missing/x.wav.XXXXXX: No such file or directory"},
                          Case{"sub", "cannot write sub: Is a directory"},
                          Case{"sub/", "cannot write sub/: Is a directory"},
                          Case{"in.wav/x.wav", "cannot create in.wav/x.wav.XXXXXX: Not a directory"}}) {
        TempDir dir;
        writeFile(dir.file("in.wav"), wav_bytes::canonicalWav(std::vector<int16_t>(48000, 5)));
        std::filesystem::create_directory(dir.file("sub"));
        const ProgramRun run = runProgram(plain, {"in.wav", "-o", c.target}, dir.path().string());
        EXPECT_EQ(run.exitCode, 1) << c.target;
        EXPECT_EQ(run.err, std::string("hushband: ") + c.reason + "\n");
        EXPECT_EQ(run.out.find(doneLine), std::string::npos);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "sub"})) << c.target;
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("sub"))) << c.target;
    }
}

// Standard output carries the audio alone, byte for byte what the file holds, even when the
// first block's output comes last; the console lines go to standard error.
TEST(OutputOption, PipesGiveTheFileBytes) {
    TempDir dir;
    writeFile(dir.file("in.wav"), waitingRecording());
    ProgramRun fileRun;
    const std::string bytes = plainOutput(dir, &fileRun);
    for (const char* threads : {"1", "2"}) {
        const std::string env = std::string("HUSHBAND_THREADS=") + threads + " ";
        for (const std::string& line : {env + "$HB in.wav -o - 2>err", env + "cat in.wav | $HB -o - - 2>err",
                                        env + "$HB - -o- < in.wav 2>err"}) {
            const ProgramRun run = shell(dir, line);
            EXPECT_EQ(run.exitCode, 0) << line;
            EXPECT_TRUE(run.out == bytes) << line << ": " << run.out.size() << " bytes";
            EXPECT_EQ(readFile(dir.file("err")), fileRun.out) << line;
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"err", "in.wav"})) << line;
        }
    }
    const ProgramRun run = shell(dir, "cat in.wav | $HB - -o piped.wav");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, fileRun.out);
    EXPECT_EQ(readFile(dir.file("piped.wav")), bytes);
}

// A target that is a device or a named pipe (/dev/null, a FIFO) gets the audio written into it,
// as standard output would: the node stays what it was, never replaced by a regular file. The
// test uses a FIFO of its own, so that a fault could not replace a device of the machine.
TEST(OutputOption, NamedPipesAreWrittenIntoNotReplaced) {
    TempDir dir;
    writeFile(dir.file("in.wav"), waitingRecording());
    const std::string bytes = plainOutput(dir);
    const ProgramRun toFifo = shell(dir, "mkfifo pipe && { timeout 30 cat pipe > got & } && $HB in.wav -o pipe && wait");
    EXPECT_EQ(toFifo.exitCode, 0) << toFifo.err;
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("pipe")));
    EXPECT_TRUE(readFile(dir.file("got")) == bytes);
    // Only WAV is streamed: another container's name on a pipe is refused before the work.
    const ProgramRun flac = shell(dir, "mkfifo out.flac && $HB in.wav -o out.flac");
    EXPECT_EQ(flac.exitCode, 1);
    EXPECT_NE(flac.err.find("only WAV is streamed"), std::string::npos) << flac.err;
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("out.flac")));
}

TEST(OutputOption, StandardInputThatIsNoWavIsRefusedByName) {
    TempDir dir;
    const ProgramRun run = shell(dir, "echo hello | $HB - -o -");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "hushband: standard input: not a WAV file: need a 12-byte RIFF header, have 6 bytes\n" +
                           errorLine);
}

TEST(OutputOption, QuietRunPrintsNothingButWritesTheOutput) {
    TempDir dir;
    writeFile(dir.file("in.wav"), waitingRecording());
    const std::string bytes = plainOutput(dir);
    const ProgramRun run = runProgram(plain, {"in.wav", "-q", "-o", "q.wav"}, dir.path().string());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(dir.file("q.wav")), bytes);
}

TEST(OutputOption, WrongOptionsEndWithStatusTwoBeforeAnything) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"in.wav", "--quite"}, {"-o", "a.wav", "in.wav", "-o", "b.wav"}, {"in.wav", "-o"}}) {
        TempDir dir;
        writeFile(dir.file("in.wav"), wav_bytes::canonicalWav(std::vector<int16_t>(4800, 5)));
        const ProgramRun run = runProgram(plain, args, dir.path().string());
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("hushband: ", 0), 0u);
        EXPECT_EQ(run.err.find("(try --help)\n"), run.err.size() - 13);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.wav"});
    }
}

} // namespace
