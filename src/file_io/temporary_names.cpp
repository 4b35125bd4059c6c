#include "file_io/temporary_names.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace hushband {

namespace {

std::atomic<const TemporaryNameHook*> installedHook{nullptr};

// What stands for the record of a name that no hook keeps: never read, only told apart from
// null and from the hook's records.
alignas(std::max_align_t) char unkeptName;
TemporaryRecord* const unkept = reinterpret_cast<TemporaryRecord*>(&unkeptName);

// Every signal that may arrive from outside; the synchronous ones (faults) stay deliverable.
sigset_t asynchronousSignals() {
    sigset_t set;
    sigfillset(&set);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
        sigdelset(&set, fault);
    }
    return set;
}

} // namespace

void installTemporaryNameHook(const TemporaryNameHook* hook) {
    installedHook.store(hook);
}

NamingSection::NamingSection() : hook_(installedHook.load()), saved_() {
    if (hook_ != nullptr) {
        const sigset_t held = asynchronousSignals();
        ::pthread_sigmask(SIG_BLOCK, &held, &saved_);
        hook_->sectionStarts();
    }
}

NamingSection::~NamingSection() {
    if (hook_ != nullptr) {
        hook_->sectionEnds();
        ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
}

TemporaryRecord* recordTemporaryName(int directoryFd, const char* name) {
    const TemporaryNameHook* hook = installedHook.load();
    return hook != nullptr ? hook->record(directoryFd, name) : unkept;
}

void forgetTemporaryName(TemporaryRecord* record) {
    const TemporaryNameHook* hook = installedHook.load();
    if (hook != nullptr && record != unkept) {
        hook->forget(record);
    }
}

int unnamedFile(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
    std::string name = directory + "/.hushband-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) {
        ::unlink(name.c_str());
    }
    return named;
}

} // namespace hushband
