// The program's options and its pipe ends: -o into any directory, standard input and output
// through '-', refused options and targets.
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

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
        std::string target;
        std::string reason;
    };
    const std::string tooLong = std::string(252, 'x') + ".wav"; // 256 bytes: one more than an entry takes
    for (const Case& c : {Case{"missing/x.wav", "cannot create missing/x.wav: No such file or directory"},
                          Case{"sub", "cannot write sub: Is a directory"},
                          Case{"sub/", "cannot write sub/: Is a directory"},
                          Case{"in.wav/x.wav", "cannot create in.wav/x.wav: Not a directory"},
                          Case{tooLong, "cannot write " + tooLong + ": File name too long"},
                          Case{"sub/" + tooLong, "cannot write sub/" + tooLong + ": File name too long"}}) {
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

// Names up to the longest a directory entry takes are written, by either kind of temporary.
TEST(OutputOption, LongestNamesAreWritten) {
    TempDir dir;
    writeFile(dir.file("in.wav"), waitingRecording());
    const std::string bytes = plainOutput(dir);
    for (const char* named : {"0", "1"}) {
        for (const std::string& name : {std::string(245, 'a') + ".wav", std::string(251, 'b') + ".wav"}) {
            const ProgramRun run =
                shell(dir, std::string("HUSHBAND_TEST_NAMED_TEMPORARIES=") + named + " $HB -q in.wav -o " + name);
            EXPECT_EQ(run.exitCode, 0) << name.size() << " bytes: " << run.err;
            EXPECT_TRUE(readFile(dir.file(name)) == bytes) << name.size() << " bytes";
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{name, "in.wav"}));
            std::filesystem::remove(dir.file(name));
        }
    }
}

// A symbolic link at the target stays a link: the file it leads to gets the output, replaced
// whole, or created where the link leads when it does not exist yet. A link to the file that
// standard output goes to (as /dev/stdout is) puts the audio alone in that file, the console
// lines on standard error.
TEST(OutputOption, SymbolicLinksLeadToTheFileWritten) {
    struct Case {
        const char* name;
        const char* setup;      // shell lines before the run, in a directory with in.wav and real/
        const char* redirect;   // of the run's standard output
        const char* written;    // the file that must hold the output
    };
    for (const Case& c : {Case{"relative", "echo old > real/t.wav; ln -s real/t.wav link.wav", "", "real/t.wav"},
                          Case{"dangling", "ln -s real/t.wav link.wav", "", "real/t.wav"},
                          Case{"chain",
                               "echo old > real/t.wav; ln -s \"$PWD/real/t.wav\" real/l1; ln -s real/l1 link.wav", "",
                               "real/t.wav"},
                          Case{"standard output", "ln -s /proc/self/fd/1 link.wav", "> real/got.wav",
                               "real/got.wav"}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.file("in.wav"), waitingRecording());
        ProgramRun plainRun;
        const std::string bytes = plainOutput(dir, &plainRun);
        std::filesystem::create_directory(dir.file("real"));
        const ProgramRun run = shell(dir, std::string(c.setup) + " && $HB in.wav -o link.wav " + c.redirect);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.wav")));
        EXPECT_TRUE(readFile(dir.file(c.written)) == bytes);
        if (std::string(c.redirect).empty()) {
            EXPECT_EQ(run.out, plainRun.out);
        } else {
            EXPECT_EQ(run.err, plainRun.out); // the console lines, kept out of the audio
        }
    }
    // A loop of links is refused before the work, and the links stay.
    TempDir dir;
    writeFile(dir.file("in.wav"), waitingRecording());
    const ProgramRun loop = shell(dir, "ln -s a b && ln -s b a && $HB in.wav -o a");
    EXPECT_EQ(loop.exitCode, 1);
    EXPECT_EQ(loop.err, "hushband: cannot write a: Too many levels of symbolic links\n");
    EXPECT_EQ(loop.out.find(doneLine), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("a")) && std::filesystem::is_symlink(dir.file("b")));
}

// A device output (here /dev/null) as a user who cannot write in /dev: the temporary files a
// stereo WAV or a FLAC input needs go to the directory of temporary files, not beside the device.
TEST(OutputOption, DeviceOutputKeepsTemporaryFilesOutOfTheDevicesDirectory) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0 || ::access("/usr/bin/sox", X_OK) != 0) {
        GTEST_SKIP() << "needs root, setpriv and sox to run the program as nobody";
    }
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    const ProgramRun made = shell(dir, "sox -n -r 48000 -c 2 -b 16 stereo.wav synth 2 pinknoise vol 0.2 && "
                                       "sox -n -r 48000 -c 1 -b 16 mono.flac synth 2 pinknoise vol 0.2");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    for (const char* input : {"stereo.wav", "mono.flac"}) {
        const ProgramRun run = shell(dir, std::string("TMPDIR=/tmp setpriv --reuid=65534 --regid=65534 "
                                                      "--clear-groups $HB -q ") + input + " -o /dev/null");
        EXPECT_EQ(run.exitCode, 0) << input << ": " << run.err;
        EXPECT_EQ(run.err.find("cannot"), std::string::npos) << input << ": " << run.err;
    }
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// What a run on a pseudo-terminal showed there, and how it ended.
struct TerminalRun {
    int exitCode = -1; // -1: killed at the deadline, or ended by a signal
    std::string shown;
};

// Runs the program in `dir` with standard output and error on a fresh pseudo-terminal, and
// standard input too when `inputOnTerminal` (else /dev/null). "TTY" in `args` stands for the
// terminal's device path.
TerminalRun runOnTerminal(const TempDir& dir, std::vector<std::string> args, bool inputOnTerminal) {
    TerminalRun result;
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        return result;
    }
    const std::string device = ::ttyname(slave);
    std::vector<char*> argv{const_cast<char*>(plain.c_str())};
    for (std::string& arg : args) {
        if (arg == "TTY") {
            arg = device;
        }
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const std::string directory = dir.path().string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(master);
        if (::login_tty(slave) != 0 || ::chdir(directory.c_str()) != 0) {
            ::_exit(126);
        }
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (!inputOnTerminal && (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0)) {
            ::_exit(126);
        }
        ::execv(plain.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(slave);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd ready{master, POLLIN, 0};
        if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) {
            ::kill(pid, SIGKILL); // waiting, as for a key: a failure
            break;
        }
        char buffer[4096];
        const ssize_t count = ::read(master, buffer, sizeof buffer);
        if (count <= 0) {
            break; // EIO once the program has ended
        }
        result.shown.append(buffer, static_cast<size_t>(count));
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

// Audio is never written to a terminal, and a terminal is no recording: each is refused with
// one line and status 2 before anything is read or written.
TEST(OutputOption, TerminalsAreRefused) {
    struct Case {
        std::vector<std::string> args;
        bool inputOnTerminal;
        std::string line;
    };
    const std::string toTerminal = "not writing audio to it (redirect standard output, or name a file with -o)";
    for (const Case& c :
         {Case{{"in.wav", "-o", "-"}, false,
               "hushband: standard output is a terminal: not writing audio to it (redirect it, or name a file "
               "with -o)"},
          Case{{"in.wav", "-o", "/dev/tty"}, false, "hushband: /dev/tty is a terminal: " + toTerminal},
          Case{{"in.wav", "-o", "TTY"}, false, "hushband: TTY is a terminal: " + toTerminal},
          Case{{"-"}, true,
               "hushband: standard input is a terminal: pipe a recording into hushband or name a file"}}) {
        TempDir dir;
        writeFile(dir.file("in.wav"), waitingRecording());
        const TerminalRun run = runOnTerminal(dir, c.args, c.inputOnTerminal);
        std::string line = c.line;
        if (line.find("TTY") != std::string::npos) {
            line.replace(line.find("TTY"), 3, run.shown.substr(10, run.shown.find(" is a") - 10));
            EXPECT_EQ(line.find("/dev/pts/"), 10u) << run.shown;
        }
        EXPECT_EQ(run.exitCode, 2) << c.args.back();
        EXPECT_EQ(run.shown, line + "\r\n") << c.args.back(); // the terminal ends lines with CR LF
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.wav"});
    }
}

// A path with a line end or another control character is shown with escapes, so that each
// message stays one line.
TEST(OutputOption, PathsInMessagesStayOnOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    for (const Case& c :
         {Case{{"a\nb.wav"}, "hushband: a\\nb.wav: No such file or directory\n"},
          Case{{"in.wav", "-o", "no\ndir/x.wav"},
               "hushband: cannot create no\\ndir/x.wav: No such file or directory\n"},
          Case{{"in.wav", "-o", "x\t\x1b[2J.mp3"},
               "hushband: x\\t\\x1B[2J.mp3: '.mp3' names no format hushband writes; end the name with .wav, .flac, "
               ".aiff, .caf, .w64, .ogg, .opus or .au (or give none to keep the input's)\n"}}) {
        TempDir dir;
        writeFile(dir.file("in.wav"), waitingRecording());
        const ProgramRun run = runProgram(plain, c.args, dir.path().string());
        EXPECT_NE(run.exitCode, 0);
        EXPECT_EQ(run.err, c.line);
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
