#include "engine/wiener_engine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include "engine/thread_failure.h"
#include "engine/thread_handoff.h"

namespace hushband {

namespace {

// Chunks in flight per thread.
constexpr int32_t chunksPerThread = 2;

// Samples handed over at a time when the input passes through; when its length becomes known
// only as it arrives, fewer, so that passing through holds back less than any framing would.
constexpr int64_t passStretch = 65536;
constexpr int64_t awaitedPassStretch = 128;

// One chunk of frames on its way through the stages.
struct Chunk {
    int64_t firstFrame = 0;
    int32_t frames = 0;
    std::vector<float> span;  // the samples the chunk's frames cover
    std::vector<float> rows;  // frames * N: each frame's spectrum, then its windowed output
    std::vector<float> power; // frames * bins
    std::vector<float> gains; // frames * bins
    int64_t outputEnd = 0;    // the output's length as far as the source knew it when reading the chunk
};

// Marks the hand-offs of a run's state between its threads for ThreadSanitizer.
char runStart = 0;
char runEnd = 0;

class WienerRun {
public:
    WienerRun(int64_t sampleCount, const SampleSource& source, const SampleSink& sink, const EngineSettings& settings)
        : source_(source), sink_(sink), settings_(settings), framing_(settings.wienerNoise->frameLength),
          lengthKnown_(!settings.awaitLength),
          sampleCount_(lengthKnown_ ? sampleCount : std::numeric_limits<int64_t>::max()),
          frameCount_(lengthKnown_ ? framing_.frameCount(sampleCount) : std::numeric_limits<int64_t>::max()),
          accumulated_(static_cast<size_t>(framing_.length()), 0.0f), accumulatedStart_(framing_.frameStart(0)) {}

    EngineResult run() {
        try {
            runStages();
        } catch (...) {
            fail(caughtFailure());
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return {failure_, sampleCount_ > 0}; // an empty input found no noise, as a run that knew its length
    }

private:
    void runStages() {
        if (settings_.threads <= 1) {
            while (Chunk* chunk = next()) {
                analyse(*chunk);
                gains(*chunk);
                synthesise(*chunk);
                join(*chunk);
            }
            return;
        }
        const int32_t threads = arenaThreads(settings_.threads);
        tbb::task_arena arena(threads);
        arena.execute([&] {
            using tbb::filter_mode;
            const tbb::filter<void, void> stages =
                tbb::make_filter<void, Chunk*>(filter_mode::serial_in_order,
                                               [this](tbb::flow_control& control) {
                                                   takeOver(&runStart); // before the closure is read
                                                   Chunk* chunk = staged(&source_, [this](Chunk*) { return next(); },
                                                                        nullptr);
                                                   if (chunk == nullptr) {
                                                       control.stop();
                                                   }
                                                   return chunk;
                                               }) &
                tbb::make_filter<Chunk*, Chunk*>(filter_mode::parallel,
                                                 [this](Chunk* chunk) {
                                                     takeOver(&runStart);
                                                     return staged(nullptr, [this](Chunk* c) { analyse(*c); return c; },
                                                                   chunk);
                                                 }) &
                tbb::make_filter<Chunk*, Chunk*>(filter_mode::serial_in_order,
                                                 [this](Chunk* chunk) {
                                                     takeOver(&runStart);
                                                     return staged(&state_, [this](Chunk* c) { gains(*c); return c; },
                                                                   chunk);
                                                 }) &
                tbb::make_filter<Chunk*, Chunk*>(filter_mode::parallel,
                                                 [this](Chunk* chunk) {
                                                     takeOver(&runStart);
                                                     return staged(nullptr,
                                                                   [this](Chunk* c) { synthesise(*c); return c; },
                                                                   chunk);
                                                 }) &
                tbb::make_filter<Chunk*, void>(filter_mode::serial_in_order, [this](Chunk* chunk) {
                    takeOver(&runStart);
                    staged(&accumulated_, [this](Chunk* c) -> Chunk* { join(*c); return nullptr; }, chunk);
                });
            handOff(&runStart);
            tbb::parallel_pipeline(static_cast<size_t>(threads * chunksPerThread), stages);
        });
        takeOver(&runEnd);
    }

    // Runs one stage on a pipeline thread, declaring what it takes over and hands on.
    template <typename Stage>
    Chunk* staged(const void* own, const Stage& stage, Chunk* chunk) {
        takeOver(&runStart);
        if (chunk != nullptr) {
            takeOver(chunk);
        }
        if (own != nullptr) {
            takeOver(own);
        }
        Chunk* const passed = stage(chunk);
        if (own != nullptr) {
            handOff(own);
        }
        if (passed != nullptr) {
            handOff(passed);
        }
        handOff(&runEnd);
        return passed;
    }

    // The next chunk, read; null when there is none left or the run failed.
    Chunk* next() {
        if (!lengthKnown_ && !awaitLength()) {
            return nullptr;
        }
        Chunk* chunk = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (failure_.failed() || nextFrame_ >= frameCount_) {
                return nullptr;
            }
            if (free_.empty()) {
                chunks_.push_back(std::make_unique<Chunk>());
                free_.push_back(chunks_.back().get());
            }
            chunk = free_.back();
            free_.pop_back();
        }
        chunk->firstFrame = nextFrame_;
        chunk->frames = static_cast<int32_t>(std::min<int64_t>(wienerChunkFrames, frameCount_ - nextFrame_));
        nextFrame_ += chunk->frames;
        const int32_t n = framing_.length();
        const int64_t spanStart = framing_.frameStart(chunk->firstFrame);
        const int64_t spanLength = static_cast<int64_t>(chunk->frames - 1) * framing_.hop() + n;
        chunk->span.resize(static_cast<size_t>(spanLength));
        chunk->outputEnd = sampleCount_;
        if (settings_.released) {
            settings_.released(std::max<int64_t>(spanStart, 0));
        }
        // The first frames start before the recording: zeros there.
        const int64_t before = std::clamp<int64_t>(-spanStart, 0, spanLength);
        std::fill(chunk->span.begin(), chunk->span.begin() + before, 0.0f);
        if (before < spanLength) {
            const std::string error = source_(spanStart + before, spanLength - before, chunk->span.data() + before);
            if (!error.empty()) {
                fail({FailureKind::input, error});
                recycle(chunk);
                return nullptr;
            }
        }
        return chunk;
    }

    // For input whose length is not known yet: waits until the samples of a whole next chunk
    // exist (its frames then all exist, and none of their output reaches past the input), or
    // the input has ended and its length tells the frames. False when the run failed.
    bool awaitLength() {
        const int64_t wanted = framing_.frameStart(nextFrame_ + wienerChunkFrames - 1) + framing_.length();
        const int64_t length = settings_.awaitLength(wanted);
        if (length < -1) {
            fail({FailureKind::internal, "the run was stopped"});
        } else if (length >= 0) {
            sampleCount_ = length;
            frameCount_ = framing_.frameCount(length);
            lengthKnown_ = true;
        }
        return !failed();
    }

    void recycle(Chunk* chunk) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(chunk);
    }

    void analyse(Chunk& chunk) {
        if (failed()) {
            return;
        }
        const int32_t n = framing_.length();
        const int32_t bins = framing_.binCount();
        chunk.rows.resize(static_cast<size_t>(chunk.frames) * n);
        chunk.power.resize(static_cast<size_t>(chunk.frames) * bins);
        for (int32_t i = 0; i < chunk.frames; ++i) {
            float* row = chunk.rows.data() + static_cast<size_t>(i) * n;
            std::memcpy(row, chunk.span.data() + static_cast<size_t>(i) * framing_.hop(), sizeof(float) * n);
            framing_.analyse(row, chunk.power.data() + static_cast<size_t>(i) * bins);
        }
    }

    void gains(Chunk& chunk) {
        if (failed()) {
            return;
        }
        const int32_t bins = framing_.binCount();
        chunk.gains.resize(static_cast<size_t>(chunk.frames) * bins);
        for (int32_t i = 0; i < chunk.frames; ++i) {
            wienerGains(chunk.power.data() + static_cast<size_t>(i) * bins, *settings_.wienerNoise, settings_.wiener,
                        state_, chunk.gains.data() + static_cast<size_t>(i) * bins);
        }
    }

    void synthesise(Chunk& chunk) {
        if (failed()) {
            return;
        }
        const int32_t n = framing_.length();
        const int32_t bins = framing_.binCount();
        for (int32_t i = 0; i < chunk.frames; ++i) {
            framing_.synthesise(chunk.rows.data() + static_cast<size_t>(i) * n,
                                chunk.gains.data() + static_cast<size_t>(i) * bins);
        }
    }

    // Adds the chunk's frames into the output in frame order; after each frame, the hop of samples
    // that no later frame reaches is settled and handed to the sink with the chunk's others.
    void join(Chunk& chunk) {
        if (!failed()) {
            const int32_t n = framing_.length();
            const int32_t hop = framing_.hop();
            settled_.clear();
            int64_t settledFirst = -1;
            for (int32_t i = 0; i < chunk.frames; ++i) {
                const float* row = chunk.rows.data() + static_cast<size_t>(i) * n;
                for (int32_t t = 0; t < n; ++t) {
                    accumulated_[t] += row[t];
                }
                const int64_t first = std::max<int64_t>(accumulatedStart_, 0);
                const int64_t end = std::min<int64_t>(accumulatedStart_ + hop, chunk.outputEnd);
                if (first < end) {
                    if (settledFirst < 0) {
                        settledFirst = first;
                    }
                    settled_.insert(settled_.end(), accumulated_.begin() + (first - accumulatedStart_),
                                    accumulated_.begin() + (end - accumulatedStart_));
                }
                std::memmove(accumulated_.data(), accumulated_.data() + hop, sizeof(float) * (n - hop));
                std::fill(accumulated_.end() - hop, accumulated_.end(), 0.0f);
                accumulatedStart_ += hop;
            }
            if (!settled_.empty()) {
                const std::string error = sink_(settledFirst, settled_.data(), static_cast<int64_t>(settled_.size()));
                written_ += static_cast<int64_t>(settled_.size());
                if (!error.empty()) {
                    fail({FailureKind::output, error});
                } else if (settings_.progress) {
                    settings_.progress(written_);
                }
            }
        }
        recycle(&chunk);
    }

    void fail(Failure failure) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_.failed()) {
            failure_ = std::move(failure);
        }
        failed_.store(true, std::memory_order_relaxed);
    }
    bool failed() const { return failed_.load(std::memory_order_relaxed); }

    const SampleSource& source_;
    const SampleSink& sink_;
    const EngineSettings& settings_;
    const WienerFraming framing_;

    bool lengthKnown_;                   // the source's own
    int64_t sampleCount_;                // the source's own: the length, once known
    int64_t frameCount_;                 // the source's own: the frames, once the length is known
    int64_t nextFrame_ = 0;              // the source's own
    WienerState state_;                  // the gain step's own
    std::vector<float> accumulated_;     // the join's own: output samples from accumulatedStart_, N of them
    int64_t accumulatedStart_;           // the join's own
    std::vector<float> settled_;         // the join's own
    int64_t written_ = 0;                // the join's own

    std::mutex mutex_; // guards the fields below
    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::vector<Chunk*> free_;
    Failure failure_;
    std::atomic<bool> failed_{false};
};

// No noise to take out: the input is the output. With settings.awaitLength, as much of it as
// there turns out to be.
EngineResult passThrough(int64_t sampleCount, const SampleSource& source, const SampleSink& sink,
                         const EngineSettings& settings) {
    EngineResult result;
    try {
        bool lengthKnown = !settings.awaitLength;
        const int64_t stretch = lengthKnown ? passStretch : awaitedPassStretch;
        std::vector<float> samples;
        for (int64_t first = 0; !lengthKnown || first < sampleCount; first += stretch) {
            if (!lengthKnown) {
                const int64_t length = settings.awaitLength(first + stretch);
                if (length < -1) {
                    result.failure = {FailureKind::internal, "the run was stopped"};
                    return result;
                }
                if (length >= 0) {
                    sampleCount = length;
                    lengthKnown = true;
                    if (first >= sampleCount) {
                        break;
                    }
                }
            }
            const int64_t count = lengthKnown ? std::min(stretch, sampleCount - first) : stretch;
            if (settings.released) {
                settings.released(first);
            }
            samples.resize(static_cast<size_t>(count));
            result.failure = failureIf(FailureKind::input, source(first, count, samples.data()));
            if (!result.failure.failed()) {
                result.failure = failureIf(FailureKind::output, sink(first, samples.data(), count));
            }
            if (result.failure.failed()) {
                return result;
            }
            if (settings.progress) {
                settings.progress(first + count);
            }
        }
    } catch (...) {
        result.failure = caughtFailure();
    }
    return result;
}

} // namespace

EngineResult runWienerEngine(int64_t sampleCount, const SampleSource& source, const SampleSink& sink,
                             const EngineSettings& settings) {
    if (sampleCount <= 0 && !settings.awaitLength) {
        return {};
    }
    if (!settings.wienerNoise) {
        return passThrough(sampleCount, source, sink, settings);
    }
    try {
        WienerRun run(sampleCount, source, sink, settings);
        return run.run();
    } catch (...) {
        return {caughtFailure(), false};
    }
}

} // namespace hushband
