// A lock-free ring of interleaved float frames between one producer thread and one consumer
// thread. Both ends count frames from the start of the run (64-bit, never wrapping), so a
// position in the ring is also a position in the audio: the consumer can ask for frame N.
// The storage is allocated once, by the constructor; pushing and taking never allocate.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

namespace hushband::plugins {

class FrameRing {
public:
    // capacity: frames, rounded up to a power of two.
    FrameRing(int64_t capacity, int32_t channels)
        : channels_(channels), capacity_(roundUp(capacity)),
          samples_(new float[static_cast<size_t>(capacity_ * channels)]()) {}

    int64_t capacity() const { return capacity_; }
    // Empties the ring; only while neither end is in use.
    void reset() {
        written_.store(0);
        taken_.store(0);
    }
    // The positions: frames ever written, frames ever taken.
    int64_t written() const { return written_.load(std::memory_order_acquire); }
    int64_t taken() const { return taken_.load(std::memory_order_acquire); }

    // Producer: free frames, and the frames from `samples` (interleaved) appended.
    int64_t freeFrames() const { return capacity_ - (written_.load(std::memory_order_relaxed) - taken()); }
    void push(const float* samples, int64_t frames) {
        const int64_t at = written_.load(std::memory_order_relaxed);
        copyIn(at, samples, frames);
        written_.store(at + frames, std::memory_order_release);
    }
    // Producer: the longest run of free frames that lies in one piece of storage, for a writer
    // that fills the ring in place (then commit()).
    float* freeRun(int64_t* frames) {
        const int64_t at = written_.load(std::memory_order_relaxed);
        *frames = std::min(freeFrames(), capacity_ - (at & (capacity_ - 1)));
        return samples_.get() + (at & (capacity_ - 1)) * channels_;
    }
    void commit(int64_t frames) {
        written_.store(written_.load(std::memory_order_relaxed) + frames, std::memory_order_release);
    }

    // Consumer: the longest run of ready frames in one piece of storage, from position taken().
    const float* readyRun(int64_t* frames) const {
        const int64_t at = taken_.load(std::memory_order_relaxed);
        *frames = std::min(written() - at, capacity_ - (at & (capacity_ - 1)));
        return samples_.get() + (at & (capacity_ - 1)) * channels_;
    }
    // Consumer: frames from position `at` (taken() <= at, at + frames <= written()).
    void copyOut(int64_t at, float* samples, int64_t frames) const {
        while (frames > 0) {
            const int64_t offset = at & (capacity_ - 1);
            const int64_t run = std::min(frames, capacity_ - offset);
            std::memcpy(samples, samples_.get() + offset * channels_,
                        static_cast<size_t>(run * channels_) * sizeof(float));
            samples += run * channels_;
            at += run;
            frames -= run;
        }
    }
    // Consumer: gives frames up to position `to` back to the producer.
    void takeTo(int64_t to) { taken_.store(to, std::memory_order_release); }

private:
    static int64_t roundUp(int64_t frames) {
        int64_t size = 1;
        while (size < frames) size *= 2;
        return size;
    }
    void copyIn(int64_t at, const float* samples, int64_t frames) {
        while (frames > 0) {
            const int64_t offset = at & (capacity_ - 1);
            const int64_t run = std::min(frames, capacity_ - offset);
            std::memcpy(samples_.get() + offset * channels_, samples,
                        static_cast<size_t>(run * channels_) * sizeof(float));
            samples += run * channels_;
            at += run;
            frames -= run;
        }
    }

    const int32_t channels_;
    const int64_t capacity_;
    std::unique_ptr<float[]> samples_;
    alignas(64) std::atomic<int64_t> written_{0};
    alignas(64) std::atomic<int64_t> taken_{0};
};

} // namespace hushband::plugins
