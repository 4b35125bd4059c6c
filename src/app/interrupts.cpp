#include "app/interrupts.h"

#include <cerrno>
#include <csignal>

#include <signal.h>

#include "app/key_wait.h"
#include "app/progress.h"
#include "wav/temporary_names.h"

namespace hushband {

namespace {

constexpr int interrupts[] = {SIGINT, SIGTERM, SIGHUP};

// The handler may interrupt any code, stdio and malloc included (whose locks it may then hold),
// so it makes only async-signal-safe calls (POSIX's list) and touches lock-free atomics only:
//   restoreTerminalAfterSignal   tcsetattr
//   eraseProgressLineNow         write
//   removeTemporaryNames         unlinkat, select (to wait for a naming section on another thread)
//   here                         sigemptyset, sigaction, raise, and errno saved and restored
// Never printf, fflush, malloc or anything that takes a lock: a handler that flushes standard
// output while the interrupted code holds it, or waits on a full pipe with it, hangs the process.
void onInterrupt(int signalNumber) {
    const int savedErrno = errno; // a handler leaves errno as it found it
    restoreTerminalAfterSignal();
    eraseProgressLineNow();
    removeTemporaryNames();
    // The default action, raised again: the signal is held back until the handler returns
    // and then ends the process.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    ::raise(signalNumber);
    errno = savedErrno;
}

} // namespace

void removeTemporaryOutputOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : interrupts) {
        sigaddset(&action.sa_mask, signalNumber); // one handler at a time per thread
    }
    for (const int signalNumber : interrupts) {
        struct sigaction previous {};
        if (::sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            ::sigaction(signalNumber, &action, nullptr);
        }
    }
}

void failWritesBeyondFileSizeLimit() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

} // namespace hushband
