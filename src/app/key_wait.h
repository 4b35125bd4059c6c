// The console key wait.
#pragma once

namespace hushband {

// Flushes standard output and, when standard input is a terminal, waits for one key and
// ignores it: the key is read without echo, and the terminal's mode is restored afterwards.
// The interrupt key (Ctrl-C) still interrupts: the mode is restored and SIGINT raised, and
// the quit key likewise raises SIGQUIT. When standard input is not a terminal it returns
// at once without reading, so runs from scripts never block.
void waitForKey();

// For a signal handler that ends the process: puts back the terminal's mode if a key wait
// has changed it. Async-signal-safe.
void restoreTerminalAfterSignal();

} // namespace hushband
