// The console key wait.
#pragma once

namespace hushband {

// Whether a person can answer a key wait: standard input and standard output are both
// terminals and the program is in the foreground process group of its input's terminal.
// Otherwise a wait would stop the program in the background (SIGTTIN), or hang a run whose
// output goes to a file with its prompt unseen.
bool canWaitForKey();

// Flushes standard output and, when a person can answer (canWaitForKey), waits for one key and
// ignores it: the key is read without echo, and the terminal's mode is restored afterwards.
// The interrupt key (Ctrl-C) still interrupts: the mode is restored and SIGINT raised, and
// the quit key likewise raises SIGQUIT. Otherwise it returns at once without reading, so runs
// from scripts never block. Returns whether it waited.
bool waitForKey();

// For a signal handler that ends the process: puts back the terminal's mode if a key wait
// has changed it. Async-signal-safe.
void restoreTerminalAfterSignal();

} // namespace hushband
