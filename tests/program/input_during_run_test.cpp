// The input as the program meets it during a run: a FIFO instead of a file, and a file whose
// path is replaced or that shrinks while the program waits for its key after loading.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wav_bytes.h"

namespace {

using namespace std::chrono_literals;

// A few blocks of a ramp over a square wave: enough samples for several reads.
std::string inputBytes() {
    std::vector<int16_t> values(300000);
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<int16_t>((i * 37) % 4000 - 2000 + ((i / 5000) % 2 == 0 ? 3000 : -3000));
    }
    return wav_bytes::canonicalWav(values);
}

// The output of an undisturbed run on `bytes`.
std::string plainOutput(const std::string& bytes) {
    TempDir dir;
    writeFile(dir.file("in.wav"), bytes);
    const ProgramRun run = runProgram(HUSHBAND_PROGRAM, {"in.wav"}, dir.path().string());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return readFile(dir.file("output.wav"));
}

TEST(InputDuringRun, AFifoGivesTheOutputOfAFileAndLeavesNothingBehind) {
    const std::string bytes = inputBytes();
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("in.wav").c_str(), 0600), 0);
    std::thread feeder([&] {
        // Blocks until the program opens the FIFO for reading.
        const int fd = ::open(dir.file("in.wav").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (written <= 0) {
                    break;
                }
                done += static_cast<size_t>(written);
            }
            ::close(fd);
        }
    });
    const ProgramRun run = runProgram(HUSHBAND_PROGRAM, {"in.wav"}, dir.path().string());
    // Should the program never have opened it, open it here so that the feeder returns.
    const int unblock = ::open(dir.file("in.wav").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    feeder.join();
    ::close(unblock);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(dir.file("output.wav")), plainOutput(bytes));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "output.wav"}));
}

// The program on the slave side of a pseudo-terminal, so that it waits for a key after loading.
class TerminalRun {
public:
    explicit TerminalRun(const TempDir& dir) {
        const std::string program = HUSHBAND_PROGRAM;
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (::chdir(dir.path().c_str()) != 0) {
                ::_exit(126);
            }
            ::execl(program.c_str(), program.c_str(), "in.wav", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;
    ~TerminalRun() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }

    // Reads until the transcript holds `text`; false at the end of the output or after 60 s.
    bool readUntil(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (transcript_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fd{master_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got <= 0) {
                return false; // EIO once the program has ended
            }
            transcript_.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }

    // Presses a key once the program waits for one: its key wait drops keys typed before it
    // switched the terminal to single keys without echo.
    void pressKey() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        termios mode{};
        while (::tcgetattr(master_, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) != 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_EQ(::write(master_, "x", 1), 1);
    }

    // Reads the rest of the output, answering the key wait at the end of a completed run, and
    // waits for the program; its exit status, or -1.
    int finish() {
        if (readUntil("Press key to close.")) {
            pressKey();
        }
        readUntil(std::string(1, '\0')); // never printed: reads to the end
        ::waitpid(pid_, &status_, 0);
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

    const std::string& transcript() const { return transcript_; }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = -1;
    std::string transcript_;
};

struct ChangeCase {
    const char* name;
    void (*apply)(const TempDir& dir);
    bool fails; // the run ends with the read error instead of the undisturbed output
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class ChangeDuringRun : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeDuringRun, ReplacingThePathChangesNothingShrinkingIsAReadError) {
    const ChangeCase& c = GetParam();
    const std::string bytes = inputBytes();
    TempDir dir;
    writeFile(dir.file("in.wav"), bytes);
    TerminalRun run(dir);
    ASSERT_TRUE(run.readUntil("Press key to proceed")) << run.transcript();
    c.apply(dir);
    run.pressKey();
    const int status = run.finish();
    if (c.fails) {
        EXPECT_EQ(status, 1) << run.transcript();
        EXPECT_NE(run.transcript().find("hushband: in.wav: the file shrank while it was read"), std::string::npos)
            << run.transcript();
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.wav"}) << "no output and no temporary file";
    } else {
        EXPECT_EQ(status, 0) << run.transcript();
        EXPECT_NE(run.transcript().find("Press key to close."), std::string::npos) << run.transcript();
        EXPECT_EQ(readFile(dir.file("output.wav")), plainOutput(bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeDuringRun,
    testing::Values(ChangeCase{"replaced",
                               [](const TempDir& dir) {
                                   writeFile(dir.file("other.wav"), wav_bytes::canonicalWav({1, 2, 3}));
                                   std::filesystem::rename(dir.file("other.wav"), dir.file("in.wav"));
                               },
                               false},
                    ChangeCase{"removed", [](const TempDir& dir) { std::filesystem::remove(dir.file("in.wav")); },
                               false},
                    ChangeCase{"truncated",
                               [](const TempDir& dir) { ASSERT_EQ(::truncate(dir.file("in.wav").c_str(), 200044), 0); },
                               true}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

} // namespace
