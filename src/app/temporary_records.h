// The program's record of its temporary output files' names, kept in static storage while they
// exist so that a signal handler can remove them before the process ends.
#pragma once

namespace hushband {

// Installs the record as the hook of file_io/temporary_names.h: every name made from then on is
// kept. Call before any file is named.
void recordTemporaryNames();

// For a signal handler that ends the process: removes every recorded name, once the naming
// sections open on other threads have ended. Once it has begun, a new section never starts:
// its thread waits for the signal to end the process. Async-signal-safe.
void removeTemporaryNames();

} // namespace hushband
