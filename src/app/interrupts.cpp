#include "app/interrupts.h"

#include <cerrno>
#include <csignal>

#include <signal.h>
#include <unistd.h>

#include "app/key_wait.h"
#include "app/progress.h"
#include "app/temporary_records.h"

namespace hushband {

namespace {

// Every signal whose default action ends the process and that may come from outside it, then
// the real-time signals up to SIGRTMAX. The faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
// SIGSYS) keep their default action: they come from a broken state, in which waiting for a
// naming section could hang; so does SIGABRT when the process aborts itself. SIGXFSZ is
// ignored (failWritesBeyondFileSizeLimit).
constexpr int interrupts[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM,
                              SIGPROF, SIGXCPU, SIGPIPE, SIGPOLL, SIGABRT, SIGSTKFLT, SIGPWR};

// Calls `handle` with each signal that ends the process by default and has a handler here.
template <typename Handle> void forEachInterrupt(const Handle& handle) {
    for (const int signalNumber : interrupts) {
        handle(signalNumber);
    }
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
        handle(signalNumber);
    }
}

// The handler may interrupt any code, stdio and malloc included (whose locks it may then hold),
// so it makes only async-signal-safe calls (POSIX's list) and touches lock-free atomics only:
//   restoreTerminalAfterSignal   tcsetattr
//   eraseProgressLineNow         write
//   removeTemporaryNames         unlinkat, select (to wait for a naming section on another thread)
//   here                         getpid, sigemptyset, sigaction, raise, and errno saved and restored
// Never printf, fflush, malloc or anything that takes a lock: a handler that flushes standard
// output while the interrupted code holds it, or waits on a full pipe with it, hangs the process.
void onInterrupt(int signalNumber, siginfo_t* info, void* /*context*/) {
    const int savedErrno = errno; // a handler leaves errno as it found it
    // abort() here (a broken invariant, perhaps inside a naming section) ends the process at once.
    const bool selfAbort = signalNumber == SIGABRT && (info == nullptr || info->si_code != SI_USER ||
                                                       info->si_pid == ::getpid());
    if (!selfAbort) {
        restoreTerminalAfterSignal();
        eraseProgressLineNow();
        removeTemporaryNames();
    }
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
    recordTemporaryNames();
    struct sigaction action {};
    action.sa_sigaction = onInterrupt;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    // One handler at a time per thread.
    forEachInterrupt([&action](int signalNumber) { sigaddset(&action.sa_mask, signalNumber); });
    forEachInterrupt([&action](int signalNumber) {
        struct sigaction previous {};
        if (::sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            ::sigaction(signalNumber, &action, nullptr);
        }
    });
}

void failWritesBeyondFileSizeLimit() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

} // namespace hushband
