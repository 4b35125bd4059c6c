// What an interrupt does to a run: SIGINT, SIGTERM, SIGHUP and every other signal from outside
// whose default action ends the process (SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE, ...) put back the
// terminal's mode if a key wait had changed it, remove the temporary output file's name, when
// it has one, and then end the process by the same signal, so that its exit status still shows
// the signal. An existing output file is never touched.
#pragma once

namespace hushband {

// Installs the handlers, and the record of temporary names they remove
// (app/temporary_records.h). A signal that was ignored when the program started (as under
// nohup) stays ignored.
void removeTemporaryOutputOnInterrupt();

// Makes a write beyond the file-size limit (ulimit -f) fail with EFBIG, reported like any
// other write error, instead of ending the process by SIGXFSZ.
void failWritesBeyondFileSizeLimit();

} // namespace hushband
