// The programs' key waits inside a pseudo-terminal: single keys without echo, the mode restored.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/wav_bytes.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool sameMode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The verbose program running on the slave side of a pseudo-terminal, in its own directory.
class TerminalRun {
public:
    explicit TerminalRun(const TempDir& dir) {
        const std::string program = HUSHBAND_VERBOSE_PROGRAM;
        const std::string directory = dir.path().string();
        int slave = -1;
        if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
            return;
        }
        // Read before the program exists, so that it cannot have changed the mode yet.
        ::tcgetattr(slave, &initialMode_);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(master_);
            if (::login_tty(slave) != 0 || ::chdir(directory.c_str()) != 0) {
                ::_exit(126);
            }
            ::execl(program.c_str(), program.c_str(), "in.wav", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(slave);
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;
    ~TerminalRun() {
        if (pid_ > 0 && !finished_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }

    bool started() const { return pid_ > 0 && master_ >= 0; }
    const std::string& transcript() const { return transcript_; }
    const termios& initialMode() const { return initialMode_; }

    termios mode() const {
        termios mode{};
        ::tcgetattr(master_, &mode);
        return mode;
    }

    // Waits until the program has put the terminal into single-key mode, that is, until it
    // reads the key. Seeing the prompt is not enough: the prompt line is flushed by its own
    // newline before the mode changes, and a key sent in between meets the old mode (an
    // interrupt key then raises SIGINT in the kernel, which may land after the change and
    // leave the terminal in single-key mode).
    bool waitForSingleKeyMode(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while ((mode().c_lflag & (ICANON | ECHO | ISIG)) != 0) {
            if (Clock::now() > deadline) {
                return false;
            }
            readSome(Clock::now() + 5ms); // collects any output, else pauses briefly
        }
        return true;
    }

    void signal(int signalNumber) { ::kill(pid_, signalNumber); }

    void send(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }

    // Reads output until the transcript contains `text` or the deadline passes.
    bool readUntil(const std::string& text, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (transcript_.find(text) == std::string::npos) {
            if (!readSome(deadline)) {
                return false;
            }
        }
        return true;
    }

    // True when nothing more is printed for `quiet`.
    bool staysQuiet(std::chrono::milliseconds quiet) {
        const size_t before = transcript_.size();
        readSome(Clock::now() + quiet);
        return transcript_.size() == before;
    }

    // Waits for the program to end (the deadline passed kills it); returns the wait status.
    int wait(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            readSome(Clock::now() + 20ms);
        }
        finished_ = true;
        return status;
    }

private:
    bool readSome(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fd{master_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[1024];
        const ssize_t count = ::read(master_, buffer, sizeof buffer);
        if (count <= 0) { // EIO once the slave side is closed
            return false;
        }
        transcript_.append(buffer, static_cast<size_t>(count));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    termios initialMode_{};
    bool finished_ = false;
    std::string transcript_;
};

const std::string loadPrompt = "Press key to proceed ... ";
const std::string donePrompt = "Press key to close.";

void writeInput(const TempDir& dir) {
    using namespace wav_bytes;
    std::vector<int16_t> values(4800);
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<int16_t>((i * 7919) % 2001) - 1000;
    }
    writeFile(dir.file("in.wav"), canonicalWav(values));
}

TEST(KeyWaitInTerminal, WaitsForEachKeyWithoutEchoAndRestoresTheMode) {
    TempDir dir;
    writeInput(dir);
    TerminalRun run(dir);
    ASSERT_TRUE(run.started());

    ASSERT_TRUE(run.readUntil(loadPrompt, 30s)) << run.transcript();
    // Waiting: the terminal reads single keys without echo, and nothing more is printed.
    ASSERT_TRUE(run.waitForSingleKeyMode(30s)) << run.transcript();
    EXPECT_TRUE(run.staysQuiet(300ms)) << run.transcript();
    EXPECT_FALSE(std::filesystem::exists(dir.file("output.wav")));

    run.send("#");
    ASSERT_TRUE(run.readUntil(donePrompt, 60s)) << run.transcript();
    ASSERT_TRUE(run.waitForSingleKeyMode(30s)) << run.transcript();
    EXPECT_TRUE(run.staysQuiet(300ms)) << run.transcript();
    run.send("@");
    const int status = run.wait(30s);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(run.transcript().find_first_of("#@"), std::string::npos) << run.transcript();
    EXPECT_TRUE(sameMode(run.mode(), run.initialMode()));
    EXPECT_TRUE(std::filesystem::exists(dir.file("output.wav")));
}

// The interrupt key, and a signal sent from elsewhere (kill), end a waiting run by their
// signal with the terminal's mode restored.
TEST(KeyWaitInTerminal, InterruptEndsTheRunWithTheModeRestored) {
    for (const bool key : {true, false}) {
        TempDir dir;
        writeInput(dir);
        TerminalRun run(dir);
        ASSERT_TRUE(run.started());

        ASSERT_TRUE(run.readUntil(loadPrompt, 30s)) << run.transcript();
        ASSERT_TRUE(run.waitForSingleKeyMode(30s)) << run.transcript();
        if (key) {
            run.send(std::string(1, static_cast<char>(run.initialMode().c_cc[VINTR])));
        } else {
            run.signal(SIGTERM);
        }
        const int status = run.wait(30s);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), key ? SIGINT : SIGTERM);
        EXPECT_TRUE(sameMode(run.mode(), run.initialMode())) << (key ? "interrupt key" : "SIGTERM");
        EXPECT_FALSE(std::filesystem::exists(dir.file("output.wav")));
    }
}

} // namespace
