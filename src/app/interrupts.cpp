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
