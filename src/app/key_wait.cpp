#include "app/key_wait.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <termios.h>
#include <unistd.h>

namespace hushband {

namespace {

// The mode to put back should a signal end the process during a wait; lock-free for the
// signal handler that reads it.
termios modeBeforeWait{};
std::atomic<bool> waiting{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Puts the terminal into single-key mode and restores the saved mode when it goes out of scope.
class SingleKeyMode {
public:
    explicit SingleKeyMode(const termios& saved) : saved_(saved) {
        termios single = saved;
        // No line editing, no echo, and the signal keys arrive as plain bytes so that the
        // mode can be restored before the signal is raised.
        single.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        single.c_cc[VMIN] = 1;
        single.c_cc[VTIME] = 0;
        modeBeforeWait = saved;
        waiting.store(true);
        // TCSAFLUSH drops keys typed before the prompt: the wait is for a key pressed after it.
        active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &single) == 0;
    }
    SingleKeyMode(const SingleKeyMode&) = delete;
    SingleKeyMode& operator=(const SingleKeyMode&) = delete;
    ~SingleKeyMode() { restore(); }

    void restore() {
        if (active_) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
            active_ = false;
        }
        waiting.store(false);
    }

private:
    termios saved_;
    bool active_ = false;
};

} // namespace

void restoreTerminalAfterSignal() {
    if (waiting.load()) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &modeBeforeWait);
    }
}

bool canWaitForKey() {
    return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

bool waitForKey() {
    termios saved{};
    if (!canWaitForKey() || ::tcgetattr(STDIN_FILENO, &saved) != 0) {
        std::fflush(stdout);
        return false;
    }
    SingleKeyMode mode(saved);
    // The prompt appears only once echo is off, so a key pressed in answer is never echoed.
    std::fflush(stdout);
    unsigned char key = 0;
    ssize_t count = 0;
    do {
        count = ::read(STDIN_FILENO, &key, 1);
    } while (count < 0 && errno == EINTR);
    // A key that sends several bytes (an arrow key, say) counts as one key.
    ::tcflush(STDIN_FILENO, TCIFLUSH);
    mode.restore();

    if (count == 1 && (saved.c_lflag & ISIG) != 0) {
        if (saved.c_cc[VINTR] != _POSIX_VDISABLE && key == saved.c_cc[VINTR]) {
            std::raise(SIGINT);
        } else if (saved.c_cc[VQUIT] != _POSIX_VDISABLE && key == saved.c_cc[VQUIT]) {
            std::raise(SIGQUIT);
        }
    }
    return true;
}

} // namespace hushband
