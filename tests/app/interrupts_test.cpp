// Interrupts while a named temporary output exists: the name goes, an existing output stays,
// and the process ends by the signal. (The unnamed temporary needs no removal; the program
// tests interrupt whole runs.)
#include "app/interrupts.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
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
                                         InterruptCase{"ignored_sighup_stays_ignored", true, {SIGHUP, SIGTERM},
                                                       SIGTERM}),
                         [](const testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

} // namespace
