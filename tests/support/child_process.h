// Runs a built program as a child process: in a given working directory, standard input
// from /dev/null, standard output and error captured, killed if it outlives its deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct ProgramRun {
    int exitCode = -1;      // when it exited normally
    int signal = 0;         // when a signal ended it
    bool timedOut = false;  // killed at the deadline
    std::string out;        // standard output
    std::string err;        // standard error
};

// A program started and not yet waited for; its output waits in the pipes.
struct StartedProgram {
    pid_t pid = -1;
    int outFd = -1; // read end of its standard output
    int errFd = -1; // read end of its standard error
};

// Starts `program`; `inChild` runs in the child just before the exec (to set a resource
// limit, say) and may use only what is safe after a fork.
inline StartedProgram startProgram(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& workDir, const std::function<void()>& inChild = {}) {
    StartedProgram started;
    int outPipe[2];
    int errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) {
        return started;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(outPipe[1], STDOUT_FILENO) < 0 ||
            ::dup2(errPipe[1], STDERR_FILENO) < 0 || ::chdir(workDir.c_str()) != 0) {
            ::_exit(126);
        }
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        if (inChild) {
            inChild();
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    started.pid = pid;
    started.outFd = outPipe[0];
    started.errFd = errPipe[0];
    return started;
}

// Collects the output of a started program until it ends, and how it ended.
inline ProgramRun finishProgram(const StartedProgram& started,
                                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    ProgramRun run;
    if (started.pid < 0) {
        run.err = "pipe failed";
        return run;
    }
    const pid_t pid = started.pid;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{started.outFd, POLLIN, 0}, {started.errFd, POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[4096];
                const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
                if (count > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(count));
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) {
            ::close(fd.fd);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::string& workDir, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return finishProgram(startProgram(program, args, workDir), timeout);
}
