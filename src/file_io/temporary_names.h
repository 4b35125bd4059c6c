// Names of temporary output files, told to a hook that the program installs so that its signal
// handler can remove them before the process ends. A library installs none: its temporary
// files are then removed only by the writers themselves.
#pragma once

#include <signal.h>

#include <string>

namespace hushband {

// Where the hook keeps a recorded name until it is forgotten.
struct TemporaryRecord;

// What the hook does; each member is called from the thread that names the file.
struct TemporaryNameHook {
    // A naming section starts (asynchronous signals are already held back on the thread) or ends.
    void (*sectionStarts)();
    void (*sectionEnds)();
    // Within a section: `name` exists in the directory `directoryFd`. Returns the record, or
    // null when it cannot be kept.
    TemporaryRecord* (*record)(int directoryFd, const char* name);
    // Within a section: the record's name no longer exists (renamed or removed).
    void (*forget)(TemporaryRecord* record);
};

// Installs `hook` (kept, not copied) before any file is named; null removes it.
void installTemporaryNameHook(const TemporaryNameHook* hook);

// A stretch of code that creates, renames or removes a recorded temporary name. With a hook
// installed, the calling thread holds back asynchronous signals while it lives, and the hook
// hears of its start and end: a name is never on disk unrecorded, and a recorded name is never
// removed after it was renamed. Without one it does nothing.
class NamingSection {
public:
    NamingSection();
    ~NamingSection();
    NamingSection(const NamingSection&) = delete;
    NamingSection& operator=(const NamingSection&) = delete;

private:
    const TemporaryNameHook* hook_; // the hook told of the section, or null
    sigset_t saved_;                // the thread's signal mask before the section
};

// Within a NamingSection: records that `name` exists in the directory `directoryFd`. Returns
// the record, or null when the hook cannot keep it; without a hook, a record that stands for
// every name no hook keeps.
TemporaryRecord* recordTemporaryName(int directoryFd, const char* name);

// Within a NamingSection: the record's name no longer exists (renamed or removed).
void forgetTemporaryName(TemporaryRecord* record);

// A read-write file in `directory` that has no name: it disappears when its descriptor
// closes. Where the file system has no unnamed files, one whose name is removed at once.
// Returns the descriptor, or -1 with errno set.
int unnamedFile(const std::string& directory);

} // namespace hushband
