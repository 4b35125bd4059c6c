// Interrupts while a named temporary output exists: for every signal from outside that ends
// the process, the name goes, an existing output stays, and the process ends by the signal.
// (The unnamed temporary needs no removal; the program tests interrupt whole runs.)
#include "app/interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "file_io/temporary_names.h"
#include "wav/writer.h"

namespace {

using namespace hushband;

struct InterruptCase {
    const char* name;
    bool hangupIgnoredAtStart; // as under nohup: it must stay ignored
    std::vector<int> sent;     // in this order
    int endingSignal;
};

class Interrupts : public testing::TestWithParam<InterruptCase> {};

TEST_P(Interrupts, RemoveTheTemporaryNameAndEndTheProcessByTheSignal) {
    const InterruptCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("output.wav"), "sentinel");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit noCore{0, 0}; // SIGQUIT and SIGXCPU would dump core
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (c.hangupIgnoredAtStart) {
            ::signal(SIGHUP, SIG_IGN);
        }
        removeTemporaryOutputOnInterrupt();
        WavWriter writer(TemporaryKind::named);
        const std::vector<float> samples(1000, 0.25f);
        if (!writer.open(dir.file("output.wav"), WavHeader{}, 32767.0).empty() ||
            !writer.writeSamples(0, samples.data(), 1000).empty() || ::write(ready[1], "r", 1) != 1) {
            ::_exit(2);
        }
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer did not open";
    ::close(ready[0]);
    ASSERT_EQ(dir.entries().size(), 2u) << "no named temporary beside output.wav";
    for (const int signalNumber : c.sent) {
        ::kill(pid, signalNumber);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.endingSignal);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"output.wav"});
    EXPECT_EQ(readFile(dir.file("output.wav")), "sentinel");
}

INSTANTIATE_TEST_SUITE_P(Program, Interrupts,
                         testing::Values(InterruptCase{"sigint", false, {SIGINT}, SIGINT},
                                         InterruptCase{"sigterm", false, {SIGTERM}, SIGTERM},
                                         InterruptCase{"sighup", false, {SIGHUP}, SIGHUP},
                                         InterruptCase{"sigquit", false, {SIGQUIT}, SIGQUIT},
                                         InterruptCase{"sigusr1", false, {SIGUSR1}, SIGUSR1},
                                         InterruptCase{"sigusr2", false, {SIGUSR2}, SIGUSR2},
                                         InterruptCase{"sigalrm", false, {SIGALRM}, SIGALRM},
                                         InterruptCase{"sigxcpu", false, {SIGXCPU}, SIGXCPU},
                                         InterruptCase{"sigpipe", false, {SIGPIPE}, SIGPIPE},
                                         InterruptCase{"sigrtmax", false, {SIGRTMAX}, SIGRTMAX},
                                         InterruptCase{"sigabrt_from_outside", false, {SIGABRT}, SIGABRT},
                                         InterruptCase{"ignored_sighup_stays_ignored", true, {SIGHUP, SIGTERM},
                                                       SIGTERM}),
                         [](const testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

// abort() on the process's own thread, inside a naming section that the removal of the names
// would wait for, ends the process by SIGABRT at once: only a SIGABRT from outside removes them.
TEST(Interrupts, SelfAbortInsideANamingSectionEndsAtOnce) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        removeTemporaryOutputOnInterrupt();
        NamingSection section;
        std::abort();
    }
    const auto endBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < endBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the process hung in its signal handler";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
}

// An interrupt while standard output is busy: the child prints line after line into a pipe that
// nobody reads, so it stops inside stdio with the pipe full and a buffer waiting. A handler that
// touched stdio would wait on that pipe forever; the process must end by the signal at once.
TEST(Interrupts, EndTheProcessWhileStandardOutputIsBlocked) {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(out[0]);
            if (::dup2(out[1], STDOUT_FILENO) < 0) {
                ::_exit(2);
            }
            removeTemporaryOutputOnInterrupt();
            for (unsigned long line = 0;; ++line) {
                std::printf("line %lu of a long report on standard output\n", line);
            }
        }
        ::close(out[1]);
        const int capacity = ::fcntl(out[0], F_GETPIPE_SZ);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int queued = 0;
        while (::ioctl(out[0], FIONREAD, &queued) == 0 && queued < capacity &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(queued, capacity) << "the pipe never filled";
        ::kill(pid, signalNumber);
        const auto endBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < endBy) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (ended == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the process hung in its signal handler";
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << "status " << status;
        }
        ::close(out[0]);
    }
}

} // namespace
