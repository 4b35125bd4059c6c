// The denoiser behind both plugins: a hushband stream per channel on a worker thread, fed and
// drained through two lock-free rings, so that the host's process callback only copies samples.
//
// The output is the input denoised as the program denoises it, delayed by a latency that is fixed
// when the first callback comes: the frames the stream may hold back with the chosen method and
// way of finding the noise (about one block for the subtraction, a Wiener frame and 31 of its hops
// for the Wiener method; the learning stretch or the first minute when longer), and
// a margin in which the worker finishes a block before its samples are due. In a host that runs
// in real time the callback therefore never waits. A host that runs faster than real time (sox,
// ffmpeg, an export) outruns the worker; its callback then waits for the samples, which are the
// same.
//
// The worker runs a mono stream per channel and puts every output frame in order into the output
// ring. With a known estimate a stream gives each frame in time, and the worker waits for it.
// With the blocks' own frames, the blocks before the first block with noise-only frames wait for
// its estimate, longer than any fixed latency: their frames pass through undenoised (the stream's
// late copy is dropped), and from the first such block on the frames are the stream's again.
// Which blocks have noise-only frames the worker asks the library of each block alone
// (hushband_denoise's noise_found) until every channel has found one, so the choice depends on
// the input alone, never on the timing of the threads. Each channel passes through until its own
// first such block.
//
// Threads: create(), activate(), deactivate() and the destructor are the host's set-up calls
// (they allocate, start and join the worker); run() is the process callback and never allocates,
// locks or touches a file. No call throws.
#pragma once

#include "plugins/controls.h"
#include "plugins/frame_ring.h"

#include <hushband/hushband.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore.h>
#include <string>
#include <thread>

namespace hushband::plugins {

// The fixed latency in frames for these control values at this rate, and its parts.
struct Latency {
    int64_t heldBack; // the most frames the stream holds back in this mode
    int64_t margin;   // the worker's time to finish a block, and the most frames one callback piece carries
    int64_t total() const { return heldBack + margin; }
};
// With a noise profile the estimate is known from the start, whatever the noise control says.
Latency latencyFor(const float* controlValues, int32_t sampleRate, bool profile = false);

// The text of the noise setting for these control values, as the program's --noise takes it
// ("0-1.5", "auto"), or "" for the blocks' own frames ("auto" for the Wiener method).
std::string noiseText(const float* controlValues);

class Denoiser {
public:
    // Null when the channel count or rate is out of range or memory is short.
    static Denoiser* create(int32_t channels, double sampleRate) noexcept;
    ~Denoiser();
    Denoiser(const Denoiser&) = delete;
    Denoiser& operator=(const Denoiser&) = delete;

    // Starts a fresh run (the stream opens with the control values of the first callback).
    void activate() noexcept;
    void deactivate() noexcept;

    // The process callback. controlValues: controlCount values in the order of `controls`, read
    // on the first callback after activate() only. in and out may be the same buffers. Returns the
    // latency in frames.
    int64_t run(const float* const* in, float* const* out, int64_t frames, const float* controlValues) noexcept;

    // Hands over a noise profile (of this rate, one channel: each channel's stream uses it) to
    // be used in place of the noise control from the next run on: the first callback after the
    // next activate(), or after the current one when no callback has come yet. A set-up call, off
    // the callback's thread; a profile handed over earlier and not yet taken is freed. The
    // profile stays in use for later runs until another one comes.
    void offerProfile(hushband_profile* profile) noexcept;
    // Whether `profile` fits this denoiser; if not, why, in `why`.
    bool fits(const hushband_profile* profile, std::string* why) const;

private:
    enum class Step { progress, idle, awaitStream };

    Denoiser(int32_t channels, int32_t sampleRate);
    void work() noexcept;
    Step cycle();
    bool prepare();
    bool feed();
    void probe();
    bool drain(int32_t channel);
    bool known(int64_t frame) const;
    bool passesThrough(int64_t frame, int32_t channel) const;
    bool passThrough(int64_t until);
    void fail(const char* message);
    void silence(const char* message);
    void produce(float* destination, int64_t from, int64_t to);
    void wake();
    void awaitWorker();

    const int32_t channels_;
    const int32_t sampleRate_;
    const int64_t pieceLimit_;
    FrameRing input_;
    std::unique_ptr<float[]> piece_;

    // Set by the first callback, read by the worker after the semaphore that follows.
    float settings_[controlCount] = {};
    Latency latency_{0, 0};
    bool started_ = false;
    bool profiled_ = false;               // this run uses a profile
    hushband_profile* claimed_ = nullptr; // a profile the callback took over for the worker
    std::atomic<hushband_profile*> offered_{nullptr};
    int64_t fed_ = 0; // frames the callback has put in

    std::atomic<bool> stopping_{false};
    std::atomic<bool> settingsReady_{false};
    std::atomic<bool> silent_{false};        // no worker or no memory: the output is silence
    std::atomic<FrameRing*> ready_{nullptr}; // the output, once the worker has made its ring
    sem_t work_;                             // callback to worker: input or room
    sem_t cycleEnd_;                         // worker to callback: a cycle ended
    std::thread worker_;

    // The worker's own.
    std::unique_ptr<FrameRing> output_;
    hushband_profile* profile_ = nullptr; // the profile in use
    std::unique_ptr<float[]> history_;    // the input, for frames that pass through and for probes
    int64_t historyCapacity_ = 0;
    std::unique_ptr<float[]> dropped_; // room for a stream's late frames
    std::unique_ptr<float[]> mono_;    // one channel of the input, for its stream
    // Each channel has a mono stream of its own, as a channel of a file is denoised on its own.
    struct Lane {
        hushband_stream* stream = nullptr;
        int64_t given = 0;                // frames the stream has given
        std::unique_ptr<float[]> samples; // those not yet in the output, [first, given), by frame
        int64_t first = 0;
        // The blocks' own frames: the first block found to have noise-only frames (-1: none yet)
        // and the blocks asked about so far.
        int64_t found = -1;
        int64_t probed = 0;
    };
    Lane lanes_[2];
    bool failed_ = false;
    int64_t streamFed_ = 0;
    bool probing_ = false;
    // A block's samples and their denoised copy, for asking about it.
    std::unique_ptr<float[]> probeIn_;
    std::unique_ptr<float[]> probeOut_;
    int64_t awaitingSince_ = -1; // steady clock, milliseconds: since when a frame is owed
};

} // namespace hushband::plugins
