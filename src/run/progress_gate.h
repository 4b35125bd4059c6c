// A long call's progress as the caller hears of it: the caller's check is asked from one thread at
// a time, and once it has said stop, the run's reads fail so that the engine ends at the next
// block.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace hushband {

class ProgressGate {
public:
    // `check` may be empty: the gate then never stops.
    ProgressGate(std::function<bool(int64_t done, int64_t total)> check, int64_t total)
        : check_(std::move(check)), total_(total) {}

    // Tells the check that `done` samples are done (or how many were done last, when below that);
    // false once it has said stop.
    bool goOn(int64_t done) {
        if (!check_) {
            return true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return false;
        }
        done_ = done > done_ ? done : done_;
        if (!check_(done_, total_)) {
            stopped_ = true;
        }
        return !stopped_;
    }
    // Asks the check again with the samples done so far.
    bool goOn() { return goOn(0); }

    bool stopped() const { return stopped_; }

    // The error a read gives once stopped.
    static const char* stopReason() { return "cancelled by the progress callback"; }

private:
    std::function<bool(int64_t, int64_t)> check_;
    const int64_t total_;
    std::mutex mutex_;
    int64_t done_ = 0;
    std::atomic<bool> stopped_{false};
};

} // namespace hushband
