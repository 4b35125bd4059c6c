// Runs that do not end well: interrupted, killed, out of disk space, out of memory. Each
// ends by its signal or with one line on standard error and status 1, and leaves the
// directory as it was: no temporary file, an existing output.wav untouched.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/program_output.h"
#include "support/temp_dir.h"

namespace {

using namespace program_output;

const std::string plain = HUSHBAND_PROGRAM;

// Address-space limits cannot work beside a sanitizer's shadow memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

constexpr int32_t sampleRate = 48000;
constexpr int32_t threeMinutes = 180 * sampleRate;

// A canonical 48 kHz file of `count` samples: quiet noise, with a tone over it in the second
// half of every ten seconds. The same bytes every time.
std::string generatedWav(int32_t count) {
    std::string data(2 * static_cast<size_t>(count), '\0');
    uint32_t state = 12345;
    for (int32_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const int32_t noise = static_cast<int32_t>(state >> 22) - 512;
        const int32_t tone = (i / sampleRate) % 10 >= 5 ? ((i / 20) % 2 ? 4000 : -4000) : 0;
        const auto value = static_cast<uint16_t>(noise + tone);
        data[2 * i] = static_cast<char>(value & 0xff);
        data[2 * i + 1] = static_cast<char>(value >> 8);
    }
    return wav_bytes::riff(wav_bytes::chunk("fmt ", wav_bytes::pcmFmt(sampleRate)) + wav_bytes::chunk("data", data));
}

// FNV-1a, 64 bits: enough to tell one output from another.
uint64_t fnv1a(const std::string& bytes) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (const char byte : bytes) {
        hash = (hash ^ static_cast<uint8_t>(byte)) * 0x100000001b3u;
    }
    return hash;
}

// The output of generatedWav(threeMinutes) as the reference build writes it.
constexpr uint64_t threeMinuteOutputHash = 0x85cb6c1c82785d34u;

bool unnamedFilesSupported(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// Whether the process holds its temporary output open while it is still unnamed: a
// descriptor on "<dir>/#<inode> (deleted)", or, where the file system refuses unnamed
// files, a named output.wav.XXXXXX in the directory.
bool writingTemporaryOutput(pid_t pid, const std::string& dir, bool unnamed) {
    if (!unnamed) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().filename().string().rfind("output.wav.", 0) == 0) {
                return true;
            }
        }
        return false;
    }
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (fds == nullptr) {
        return false;
    }
    bool found = false;
    const std::string deleted = " (deleted)";
    while (const dirent* entry = ::readdir(fds)) {
        char target[4096];
        const ssize_t length = ::readlink((fdDir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (length <= 0) {
            continue;
        }
        const std::string link(target, static_cast<size_t>(length));
        if (link.rfind(dir + "/", 0) == 0 && link.size() > deleted.size() &&
            link.compare(link.size() - deleted.size(), deleted.size(), deleted) == 0) {
            found = true;
        }
    }
    ::closedir(fds);
    return found;
}

// Stops the program at a moment when it is writing its temporary output; false if it ended
// first. Stopped, it cannot reach the end of its run while the test sends a signal.
bool stopWhileWriting(pid_t pid, const std::string& dir, bool unnamed) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            return false;
        }
        if (writingTemporaryOutput(pid, dir, unnamed)) {
            ::kill(pid, SIGSTOP);
            siginfo_t stopped{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &stopped, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
                stopped.si_code != CLD_STOPPED) {
                return false;
            }
            if (writingTemporaryOutput(pid, dir, unnamed)) {
                return true;
            }
            ::kill(pid, SIGCONT); // caught just past the state: look again
        }
        ::usleep(1000);
    }
}

struct SignalCase {
    const char* name;
    int signalNumber;
};

class SignalMidRun : public testing::TestWithParam<SignalCase> {};

// The run is stopped while it writes, then signalled: it ends by the signal, and the
// directory holds what it held before. SIGKILL cannot be handled: that the directory is
// clean afterwards rests on the unnamed temporary file alone.
TEST_P(SignalMidRun, EndsByTheSignalAndLeavesTheDirectoryAsItWas) {
    const SignalCase& c = GetParam();
    TempDir dir;
    const std::string path = std::filesystem::canonical(dir.path()).string();
    const bool unnamed = unnamedFilesSupported(path);
    if (c.signalNumber == SIGKILL && !unnamed) {
        GTEST_SKIP() << path << " refuses O_TMPFILE: a hard kill leaves the named temporary file behind";
    }
    writeFile(dir.file("in.wav"), generatedWav(threeMinutes));
    writeFile(dir.file("output.wav"), "sentinel");
    const StartedProgram started = startProgram(plain, {"in.wav"}, path);
    ASSERT_TRUE(stopWhileWriting(started.pid, path, unnamed)) << "the run ended before it was seen writing";
    ::kill(started.pid, c.signalNumber);
    ::kill(started.pid, SIGCONT);
    const ProgramRun run = finishProgram(started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, c.signalNumber) << "exit code " << run.exitCode << ", stderr: " << run.err;
    EXPECT_EQ(run.out.find(doneLine), std::string::npos);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "output.wav"}));
    EXPECT_EQ(readFile(dir.file("output.wav")), "sentinel");
}

INSTANTIATE_TEST_SUITE_P(Program, SignalMidRun,
                         testing::Values(SignalCase{"sigterm", SIGTERM}, SignalCase{"sigint", SIGINT},
                                         SignalCase{"sighup", SIGHUP}, SignalCase{"sigkill", SIGKILL}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// Runs `body` in a child process with a private mount namespace in which a tmpfs of
// `kibibytes` is mounted on `dir`; returns what `body` returned, or "skip: <reason>" when
// this process may not mount one (not root, no namespaces).
std::string inSmallTmpfs(const std::string& dir, int kibibytes, const std::function<std::string()>& body) {
    int result[2];
    if (::pipe2(result, O_CLOEXEC) != 0) {
        return "skip: pipe failed";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::string report;
        const std::string options = "size=" + std::to_string(kibibytes) + "k";
        if (::unshare(CLONE_NEWNS) != 0) {
            report = std::string("skip: cannot make a mount namespace: ") + std::strerror(errno);
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                   ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            report = std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno);
        } else {
            report = body();
        }
        const bool sent = ::write(result[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(result[1]);
    std::string report;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(result[0], buffer, sizeof buffer)) > 0) {
        report.append(buffer, static_cast<size_t>(count));
    }
    ::close(result[0]);
    ::waitpid(pid, nullptr, 0);
    return report;
}

// The disk fills up while the output is written: one line, status 1, no completion line,
// and the directory as it was.
TEST(Program, FullDiskGivesTheReasonAndLeavesTheDirectoryAsItWas) {
    TempDir dir;
    const std::string input = dir.file("in.wav");
    writeFile(input, generatedWav(2 * sampleRate)); // 192 kB of output for a 64 kB disk
    const std::string disk = dir.file("disk");
    std::filesystem::create_directory(disk);
    const std::string report = inSmallTmpfs(disk, 64, [&] {
        writeFile(disk + "/output.wav", "sentinel");
        const ProgramRun run = runProgram(plain, {input}, disk);
        std::string entries;
        for (const auto& entry : std::filesystem::directory_iterator(disk)) {
            entries += entry.path().filename().string() + " ";
        }
        return "exit " + std::to_string(run.exitCode) + "\nstderr " + run.err + "completed " +
               std::to_string(run.out.find(doneLine) != std::string::npos) + "\nentries " + entries +
               "\noutput.wav " + readFile(disk + "/output.wav");
    });
    if (report.rfind("skip: ", 0) == 0) {
        GTEST_SKIP() << report.substr(6);
    }
    EXPECT_EQ(report, "exit 1\nstderr hushband: cannot write output.wav: No space left on device\n"
                      "completed 0\nentries output.wav \noutput.wav sentinel");
}

// A file-size limit (ulimit -f) met while the output is written is a write error like a
// full disk, not a SIGXFSZ that ends the process.
TEST(Program, FileSizeLimitGivesTheReasonAndLeavesTheDirectoryAsItWas) {
    TempDir dir;
    writeFile(dir.file("in.wav"), generatedWav(2 * sampleRate));
    writeFile(dir.file("output.wav"), "sentinel");
    const ProgramRun run = finishProgram(startProgram(plain, {"in.wav"}, dir.path().string(), [] {
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "hushband: cannot write output.wav: File too large\n");
    EXPECT_EQ(run.out.find(doneLine), std::string::npos);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "output.wav"}));
    EXPECT_EQ(readFile(dir.file("output.wav")), "sentinel");
}

enum class Outcome {
    notLoaded, // the limit is below what the dynamic loader needs: the program never runs
    endsEarly, // any of the three: not loaded, one line and status 1, or complete
    completes,
};

struct LimitCase {
    const char* name;
    rlim_t bytes; // the address-space limit of the run
    Outcome expected;
    const char* threads = nullptr; // HUSHBAND_THREADS, else the default
};

// Under an address-space limit a run either completes with the right output or ends with
// the out-of-memory line (or one about a thread that could not start), status 1 and no file
// left: never an abort. Where a run stops depends on the engine and its thread count, so
// only the ends of the table are fixed, and at least one limit must be met by the
// out-of-memory line.
TEST(Program, AddressSpaceLimitsGiveACompleteOutputOrOneLineNeverAnAbort) {
    if (sanitized) {
        GTEST_SKIP() << "a sanitizer reserves terabytes of address space for its shadow memory";
    }
    constexpr rlim_t mebibyte = 1 << 20;
    const std::vector<LimitCase> cases{
        {"too small to load", 4 * mebibyte, Outcome::notLoaded},
        {"12 MiB", 12 * mebibyte, Outcome::endsEarly},
        {"24 MiB", 24 * mebibyte, Outcome::endsEarly},
        {"48 MiB", 48 * mebibyte, Outcome::endsEarly},
        {"96 MiB", 96 * mebibyte, Outcome::endsEarly},
        // Many threads: a worker that cannot start the next one fails on a thread of its own.
        {"20 MiB, 8 threads", 20 * mebibyte, Outcome::endsEarly, "8"},
        {"32 MiB, 8 threads", 32 * mebibyte, Outcome::endsEarly, "8"},
        {"comfortable 1 GiB", 1024 * mebibyte, Outcome::completes},
    };
    TempDir dir;
    writeFile(dir.file("in.wav"), generatedWav(threeMinutes));
    int outOfMemoryRuns = 0;
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.file("output.wav"));
        const rlim_t bytes = c.bytes;
        const char* threads = c.threads;
        const ProgramRun run = finishProgram(startProgram(plain, {"in.wav"}, dir.path().string(), [bytes, threads] {
                                                 if (threads != nullptr) {
                                                     ::setenv("HUSHBAND_THREADS", threads, 1);
                                                 }
                                                 const rlimit limit{bytes, bytes};
                                                 ::setrlimit(RLIMIT_AS, &limit);
                                             }),
                                             std::chrono::minutes(5));
        ASSERT_FALSE(run.timedOut);
        ASSERT_EQ(run.signal, 0) << "ended by signal " << run.signal << ": " << run.err;
        // The exec or the dynamic loader failed: nothing ran (the loader's own line is on stderr).
        const bool notLoaded = run.exitCode == 127 && run.out.empty();
        if (c.expected == Outcome::notLoaded || notLoaded) {
            EXPECT_TRUE(notLoaded) << "exit code " << run.exitCode << ": " << run.err;
            EXPECT_NE(c.expected, Outcome::completes) << run.err;
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.wav"});
        } else if (run.exitCode == 0) {
            EXPECT_EQ(run.err, "");
            ASSERT_GE(run.out.size(), doneLine.size());
            EXPECT_EQ(run.out.substr(run.out.size() - doneLine.size()), doneLine);
            EXPECT_EQ(fnv1a(readFile(dir.file("output.wav"))), threeMinuteOutputHash);
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "output.wav"}));
        } else {
            EXPECT_NE(c.expected, Outcome::completes) << run.err;
            EXPECT_EQ(run.exitCode, 1);
            const bool outOfMemory = run.err == "hushband: out of memory\n";
            const bool oneLine = run.err.find('\n') == run.err.size() - 1;
            const bool noThread = run.err.rfind("hushband: cannot start a thread: ", 0) == 0;
            EXPECT_TRUE(outOfMemory || (oneLine && noThread)) << run.err;
            outOfMemoryRuns += outOfMemory;
            EXPECT_EQ(run.out.find(doneLine), std::string::npos);
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.wav"});
        }
    }
    EXPECT_GT(outOfMemoryRuns, 0) << "no limit between loading and completing was met by the out-of-memory line";
}

} // namespace
