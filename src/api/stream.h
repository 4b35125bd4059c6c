// A stream: interleaved samples written in pieces of any size and read back denoised as blocks
// complete, the frames read out, in order, exactly those denoiseInterleaved gives for the whole
// buffer. Each channel runs the engine on a worker thread of its own (with the run's thread
// count), whose source waits for the frames it asks for and whose length becomes known at
// finish(); its sink fills the channel's ordered output, which read() copies from.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/denoise.h"

namespace hushband {

class Stream {
public:
    // How a stream runs: the engine's settings (edges, coefficients, threads, and the method
    // with its coefficients; the rest is the stream's), and where the noise is: `seeds`, when
    // not empty, holds each channel's estimate learnt before (null: the channel's own noise-only
    // frames); else `noise`, when set, is learnt from each channel's samples as for a buffer
    // (noiseText as written, for messages). The Wiener method takes `wienerNoises` (a profile's,
    // one per channel; null: the channel passes through) when not empty, else learns as `noise`
    // says, as `auto` when it says nothing.
    struct Setup {
        EngineSettings engine;
        std::optional<NoiseRequest> noise;
        std::string noiseText;
        std::vector<std::shared_ptr<const BlockEstimate>> seeds;
        std::vector<std::shared_ptr<const WienerNoise>> wienerNoises;
    };
    // The setup of a buffer's run with `tuning` at sampleRate Hz.
    static Setup setupOf(const Tuning& tuning, int32_t sampleRate);

    // A stream of `channels` channels at sampleRate Hz (both > 0) in `type`; input that waits
    // beyond a small bound is kept in unnamed files in spoolDirectory. Starts the workers.
    // Throws what starting a thread throws.
    Stream(SampleType type, int32_t channels, int32_t sampleRate, Setup setup, std::string spoolDirectory);
    // Stops the workers wherever they are and waits for them.
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Takes `frames` frames from `input`, waiting while more than a few blocks of input are not
    // yet asked for by the work. After finish(), or past maxSampleCount frames in all, refused
    // as a setting without harm to the stream.
    RunOutcome write(const void* input, int64_t frames);
    // Copies up to `capacity` frames that are ready into `output`; `frames` says how many. Never
    // waits.
    RunOutcome read(void* output, int64_t capacity, int64_t& frames);
    // No more input: waits until every output frame is ready (read() then gives the rest) and
    // tells whether noise was found.
    RunOutcome finish();
    // After a finish() that succeeded: the channels (from 0, ascending) in which no block had
    // noise-only frames and no estimate was given.
    std::vector<int32_t> passedChannels();

private:
    struct ChannelInput;
    struct ChannelOutput;

    void start();
    void stop();
    void work(int32_t channel);
    // The worker's ends; each called by that channel's worker, one call at a time.
    std::string readInput(int32_t channel, int64_t first, int64_t count, float* samples);
    int64_t awaitInput(int32_t channel, int64_t wanted);
    void releaseInput(int32_t channel, int64_t firstNeeded);
    void takeOutput(int32_t channel, int64_t first, const float* samples, int64_t count);
    // The samples a noise search for `request` needs (the first minute, or up to the stretch's
    // end, and `beyond` more) or the input's end: the length to learn from, or -1 when the stream
    // stopped. Holds the lock.
    int64_t awaitLearning(std::unique_lock<std::mutex>& lock, int32_t channel, const NoiseRequest& request,
                          int64_t beyond = 0);
    // The Wiener method's noise for a channel, learnt as the setup says; false when the stream
    // failed or stopped.
    bool learnWiener(int32_t channel, const SampleSource& source, EngineSettings& settings);

    // Under the lock: the worker of `input` asks for the samples before `end`, or waits for them.
    void askLocked(ChannelInput& input, int64_t end);
    void awaitWritten(std::unique_lock<std::mutex>& lock, ChannelInput& input, int64_t end);
    // Under the lock: the stream fails with `outcome`, unless it failed already; every wait ends.
    void failLocked(const RunOutcome& outcome);
    bool haltedLocked() const { return stopping_ || failure_.failure != RunFailure::none; }
    // Under the lock: keeps `count` samples of a channel beyond its end; moves the oldest
    // samples kept in memory to the channel's unnamed file beyond the bound. Empty or why not.
    std::string appendLocked(ChannelInput& input, const float* samples, int64_t count);
    std::string spillLocked(ChannelInput& input);
    // Under the lock: keeps a chunk's storage for the next chunk.
    void spareLocked(std::unique_ptr<float[]> chunk);

    const SampleType type_;
    const int32_t channels_;
    const int32_t sampleRate_;
    const Setup setup_;
    const std::string spoolDirectory_;

    std::mutex mutex_; // guards everything below
    std::condition_variable inputArrived_;  // workers wait for input (or the end)
    std::condition_variable inputAskedFor_; // write waits for the workers to ask for more
    std::condition_variable channelDone_;   // finish waits for the workers
    std::vector<std::unique_ptr<ChannelInput>> inputs_;
    std::vector<std::unique_ptr<ChannelOutput>> outputs_;
    int64_t written_ = 0;  // frames written
    int64_t readOut_ = 0;  // frames read out
    bool finished_ = false;
    bool stopping_ = false;
    bool writerWaits_ = false; // write waits for the workers to ask for more
    int32_t channelsDone_ = 0;
    RunOutcome failure_;   // the first failure; none while the stream is sound
    bool anyNoise_ = false;
    std::vector<int32_t> passedChannels_; // channels whose run found no noise
    std::vector<std::unique_ptr<float[]>> spareChunks_; // storage of chunks given up, for new ones
    std::vector<std::thread> workers_;
};

} // namespace hushband
