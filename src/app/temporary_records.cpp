#include "app/temporary_records.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <new>

#include <sys/select.h>
#include <unistd.h>

#include "file_io/temporary_names.h"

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

void sectionStarts() {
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

void sectionEnds() {
    openSections.fetch_sub(1);
}

TemporaryRecord* record(int directoryFd, const char* name) {
    const size_t length = std::strlen(name);
    if (length >= sizeof TemporaryRecord::name) {
        return nullptr;
    }
    TemporaryRecord* taken = nullptr;
    for (TemporaryRecord* free = records.load(); free != nullptr && taken == nullptr; free = free->next) {
        bool expected = false;
        if (free->taken.compare_exchange_strong(expected, true)) {
            taken = free;
        }
    }
    if (taken == nullptr) {
        taken = new (std::nothrow) TemporaryRecord;
        if (taken == nullptr) {
            return nullptr;
        }
        taken->taken.store(true);
        taken->directoryFd = directoryFd;
        std::memcpy(taken->name, name, length + 1);
        taken->next = records.load();
        while (!records.compare_exchange_weak(taken->next, taken)) {
        }
        return taken;
    }
    taken->directoryFd = directoryFd;
    std::memcpy(taken->name, name, length + 1);
    return taken;
}

void forget(TemporaryRecord* kept) {
    kept->taken.store(false);
}

const TemporaryNameHook hook{sectionStarts, sectionEnds, record, forget};

} // namespace

void recordTemporaryNames() {
    installTemporaryNameHook(&hook);
}

void removeTemporaryNames() {
    removing.store(true);
    while (openSections.load() != 0) {
        pauseBriefly();
    }
    for (const TemporaryRecord* kept = records.load(); kept != nullptr; kept = kept->next) {
        if (kept->taken.load()) {
            ::unlinkat(kept->directoryFd, kept->name, 0);
        }
    }
}

} // namespace hushband
