#include "file_io/temporary_names.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <new>

#include <fcntl.h>
#include <pthread.h>
#include <sys/select.h>
#include <unistd.h>

namespace hushband {

// The records form a list that only grows: a record that is forgotten is taken again by the
// next name, so the list is as long as the most names that ever existed at once. A record is
// filled before it is linked in, and the handler reads the list only once every naming section
// has ended, so it never sees a half-written record.
struct TemporaryRecord {
    std::atomic<bool> taken{false};
    int directoryFd = -1;
    char name[NAME_MAX + 1] = {}; // one directory entry, NUL-terminated
    TemporaryRecord* next = nullptr;
};

namespace {

// Lock-free atomics only: the signal handler reads them.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<TemporaryRecord*>::is_always_lock_free);

std::atomic<TemporaryRecord*> records{nullptr};
std::atomic<int> openSections{0};
std::atomic<bool> removing{false};

// select, unlike nanosleep, is on POSIX's list of calls a signal handler may make.
void pauseBriefly() {
    timeval interval{0, 100}; // 0.1 ms
    ::select(0, nullptr, nullptr, nullptr, &interval);
}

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

NamingSection::NamingSection() {
    const sigset_t held = asynchronousSignals();
    ::pthread_sigmask(SIG_BLOCK, &held, &saved_);
    // Sequentially consistent, paired with removeTemporaryNames: either this section is
    // seen open there and waited for, or `removing` is seen here.
    openSections.fetch_add(1);
    if (removing.load()) {
        openSections.fetch_sub(1);
        for (;;) {
            ::pause(); // the handler on another thread is ending the process
        }
    }
}

NamingSection::~NamingSection() {
    openSections.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

TemporaryRecord* recordTemporaryName(int directoryFd, const char* name) {
    const size_t length = std::strlen(name);
    if (length >= sizeof TemporaryRecord::name) {
        return nullptr;
    }
    TemporaryRecord* record = nullptr;
    for (TemporaryRecord* free = records.load(); free != nullptr && record == nullptr; free = free->next) {
        bool expected = false;
        if (free->taken.compare_exchange_strong(expected, true)) {
            record = free;
        }
    }
    if (record == nullptr) {
        record = new (std::nothrow) TemporaryRecord;
        if (record == nullptr) {
            return nullptr;
        }
        record->taken.store(true);
        record->directoryFd = directoryFd;
        std::memcpy(record->name, name, length + 1);
        record->next = records.load();
        while (!records.compare_exchange_weak(record->next, record)) {
        }
        return record;
    }
    record->directoryFd = directoryFd;
    std::memcpy(record->name, name, length + 1);
    return record;
}

void forgetTemporaryName(TemporaryRecord* record) {
    record->taken.store(false);
}

void removeTemporaryNames() {
    removing.store(true);
    while (openSections.load() != 0) {
        pauseBriefly();
    }
    for (const TemporaryRecord* record = records.load(); record != nullptr; record = record->next) {
        if (record->taken.load()) {
            ::unlinkat(record->directoryFd, record->name, 0);
        }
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
