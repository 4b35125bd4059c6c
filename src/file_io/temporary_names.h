// Names of temporary output files, kept in static storage while they exist so that a signal
// handler can remove them before the process ends.
#pragma once

#include <signal.h>

#include <string>

namespace hushband {

// A stretch of code that creates, renames or removes a recorded temporary name. While it
// lives, the calling thread holds back asynchronous signals, and removeTemporaryNames on
// another thread waits for it to end: a name is never on disk unrecorded, and a recorded
// name is never removed after it was renamed. Once removeTemporaryNames has begun, a new
// section never starts; its thread waits for the signal to end the process.
class NamingSection {
public:
    NamingSection();
    ~NamingSection();
    NamingSection(const NamingSection&) = delete;
    NamingSection& operator=(const NamingSection&) = delete;

private:
    sigset_t saved_; // the thread's signal mask before the section
};

// Where a recorded name is kept until it is forgotten.
struct TemporaryRecord;

// Within a NamingSection: records that `name` exists in the directory `directoryFd`. As many
// names as there are writers can be recorded at once. Returns the record, or null when the
// name is longer than a directory entry or no memory is left for a record.
TemporaryRecord* recordTemporaryName(int directoryFd, const char* name);

// Within a NamingSection: the record's name no longer exists (renamed or removed).
void forgetTemporaryName(TemporaryRecord* record);

// For a signal handler that ends the process: removes every recorded name, once the naming
// sections open on other threads have ended. Async-signal-safe.
void removeTemporaryNames();

// A read-write file in `directory` that has no name: it disappears when its descriptor
// closes. Where the file system has no unnamed files, one whose name is removed at once.
// Returns the descriptor, or -1 with errno set.
int unnamedFile(const std::string& directory);

} // namespace hushband
