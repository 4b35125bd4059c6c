#include "engine/pipeline.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <sched.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include "engine/sizes.h"
#include "engine/stages.h"
#include "engine/thread_failure.h"
#include "engine/thread_handoff.h"
#include "spectral/framing.h"
#include "engine/wiener_engine.h"

namespace hushband {

namespace {

constexpr int32_t blockHop = blockLength - blockOverlap; // samples each block adds to the output

// Blocks in flight per thread: enough to keep every thread busy while the in-order steps wait
// for a slow block, few enough that memory stays flat (a block in flight holds up to its
// spectra, about 2 MB).
constexpr int32_t tokensPerThread = 2;

enum class JobKind {
    Fresh,       // met for the first time, in block order
    BackFill,    // waited for the first estimate, read and analysed again to be suppressed with it
    PassThrough, // no block had noise frames: the input block is the output block
};

// Drops what an analysis holds but the storage of its spectra rows, which the job's next
// analysis writes over: rows allocated afresh for every block cost clearing that showed in
// profiles. A job holds at most one block's rows, so memory stays flat.
void release(AnalysedBlock& analysed) {
    analysed.noiseFlags.clear();
    analysed.hasNoise = false;
    analysed.ownEstimate = NoiseProfile{};
}

// One block on its way through the pipeline.
struct Job {
    JobKind kind = JobKind::Fresh;
    int32_t block = 0;
    std::vector<float> samples;                     // blockLength: the input
    AnalysedBlock analysed;                         // until suppressed
    BlockScratch scratch;                           // the stages' work rows, kept for the job's next block
    std::shared_ptr<const BlockEstimate> estimate;  // what the block is suppressed with; none: it waits
    std::vector<float> output;                      // blockLength; empty while the block waits
};

// Mark the hand-offs of a pass's state and stages from the calling thread to the pipeline's
// threads, and back at the end of the pass.
char pipelineStart = 0;
char pipelineEnd = 0;

// Joins the output blocks into the output signal and hands each stretch to the sink as soon as
// it is settled: a block's own samples at once, the overlap with a neighbour once both blocks are
// at hand. Keeps only the halves of overlaps whose other block has not arrived yet.
class OutputJoin {
public:
    OutputJoin(int64_t sampleCount, int32_t blockCount, const SampleSink& sink, const ProgressReport& progress)
        : sampleCount_(sampleCount), blockCount_(blockCount), sink_(sink), progress_(progress) {}

    // The length, once it is known during the run; before that no block is the last and every
    // sample lies within. Set before the last block is read.
    void setLength(int64_t sampleCount, int32_t blockCount) {
        sampleCount_.store(sampleCount, std::memory_order_relaxed);
        blockCount_.store(blockCount, std::memory_order_relaxed);
    }

    // Block k's output, blockLength samples; each block arrives once.
    std::string add(int32_t k, const std::vector<float>& output) {
        assert(static_cast<int32_t>(output.size()) == blockLength);
        const bool last = k == blockCount_.load(std::memory_order_relaxed) - 1;
        const int64_t base = static_cast<int64_t>(k) * blockHop;
        const int32_t ownBegin = k == 0 ? 0 : blockOverlap;
        const int32_t ownEnd = last ? blockLength : blockHop;
        std::string error = emit(base + ownBegin, output.data() + ownBegin, ownEnd - ownBegin);
        if (error.empty() && k > 0) {
            error = meet(k - 1, tails_, heads_, output.data(), false);
        }
        if (error.empty() && !last) {
            error = meet(k, heads_, tails_, output.data() + blockHop, true);
        }
        return error;
    }

private:
    // The overlap after block `boundary`: when the other half is there, write the mean of both;
    // else keep this half until it comes. `mine` is the block's half (blockOverlap samples),
    // `isTail` tells whether it is the tail of block `boundary` or the head of its successor.
    std::string meet(int32_t boundary, std::map<int32_t, std::vector<float>>& others,
                     std::map<int32_t, std::vector<float>>& own, const float* mine, bool isTail) {
        const auto other = others.find(boundary);
        if (other == others.end()) {
            own.emplace(boundary, std::vector<float>(mine, mine + blockOverlap));
            return {};
        }
        const float* tail = isTail ? mine : other->second.data();
        const float* head = isTail ? other->second.data() : mine;
        std::vector<float> mean(blockOverlap);
        overlapMean(tail, head, mean.data(), blockOverlap);
        others.erase(other);
        return emit(static_cast<int64_t>(boundary + 1) * blockHop, mean.data(), blockOverlap);
    }

    // Hands output samples first .. first + count - 1 to the sink, as far as the signal reaches.
    std::string emit(int64_t first, const float* samples, int64_t count) {
        const int64_t kept = std::clamp<int64_t>(sampleCount_.load(std::memory_order_relaxed) - first, 0, count);
        if (kept == 0) {
            return {};
        }
        std::string error = sink_(first, samples, kept);
        written_ += kept;
        if (error.empty() && progress_) {
            progress_(written_);
        }
        return error;
    }

    // Set by the source's thread, read by the write step's: the block's hand-off orders them.
    std::atomic<int64_t> sampleCount_;
    std::atomic<int32_t> blockCount_;
    const SampleSink& sink_;
    const ProgressReport& progress_;
    std::map<int32_t, std::vector<float>> tails_; // by block: its last blockOverlap output samples
    std::map<int32_t, std::vector<float>> heads_; // by the block before: a block's first blockOverlap samples
    int64_t written_ = 0;
};

// The run's shared state and its stages. The source and the in-order step meet in one place:
// the in-order step publishes the first estimate, and the source then schedules the blocks that
// waited for it ahead of the next fresh block.
class Engine {
public:
    Engine(int64_t sampleCount, const SampleSource& source, const SampleSink& sink, const EngineSettings& settings)
        : blockCount_(settings.awaitLength ? std::numeric_limits<int32_t>::max()
                                           : segmentCount(blockLength, blockOverlap, static_cast<int32_t>(sampleCount))),
          lengthKnown_(!settings.awaitLength),
          source_(source),
          settings_(settings),
          join_(settings.awaitLength ? std::numeric_limits<int64_t>::max() : sampleCount, blockCount_, sink,
                settings.progress) {
        if (settings.seed) {
            // Every block has its estimate at once: none waits, and the chain never moves.
            chainStarted_ = true;
            firstEstimate_ = settings.seed;
            firstNoisyBlock_ = 0;
        }
    }

    EngineResult run() {
        try {
            runPass();
            // Blocks still waiting: the first estimate came too late for the source to take them
            // up (or from the last block), or no block had noise frames and they pass through.
            {
                std::lock_guard<std::mutex> lock(mutex_);
                finalPass_ = true;
            }
            runPass();
        } catch (...) {
            fail(caughtFailure());
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return {failure_, firstEstimate_ != nullptr};
    }

private:
    void runPass() {
        if (settings_.threads <= 1) {
            while (Job* job = next()) {
                analyse(*job);
                step(*job);
                suppress(*job);
                write(*job);
            }
            return;
        }
        const int32_t threads = arenaThreads(settings_.threads);
        tbb::task_arena arena(threads);
        arena.execute([&] {
            using tbb::filter_mode;
            const tbb::filter<void, void> stages =
                tbb::make_filter<void, Job*>(filter_mode::serial_in_order,
                                             StageRun(*this, &source_, [](Engine& e, Job*) { return e.next(); })) &
                tbb::make_filter<Job*, Job*>(filter_mode::parallel, StageRun(*this, nullptr, [](Engine& e, Job* job) {
                                                 e.analyse(*job);
                                                 return job;
                                             })) &
                tbb::make_filter<Job*, Job*>(filter_mode::serial_in_order,
                                             StageRun(*this, &chain_, [](Engine& e, Job* job) {
                                                 e.step(*job);
                                                 return job;
                                             })) &
                tbb::make_filter<Job*, Job*>(filter_mode::parallel, StageRun(*this, nullptr, [](Engine& e, Job* job) {
                                                 e.suppress(*job);
                                                 return job;
                                             })) &
                // The job leaves the pipeline: nothing is passed on.
                tbb::make_filter<Job*, void>(filter_mode::serial_in_order,
                                             StageRun(*this, &join_, [](Engine& e, Job* job) -> Job* {
                                                 e.write(*job);
                                                 return nullptr;
                                             }));
            handOff(&pipelineStart);
            tbb::parallel_pipeline(static_cast<size_t>(threads * tokensPerThread), stages);
        });
        takeOver(&pipelineEnd);
    }

    // One stage of a pass as the pipeline library runs it, on a thread of its choosing: `stage`
    // takes the job its predecessor passed on (none for the source) and gives the job it passes on,
    // if any; `own` is the state of an in-order stage, else null. The library keeps its stages in
    // order out of ThreadSanitizer's sight, so every hand-off between its threads is declared here
    // and nowhere else: the thread takes over the pass's state from the thread that started the pass
    // (before it reads anything, this runner included), the job from its previous stage and `own`
    // from the stage's previous run, and hands them on at the end. Jobs that wait for reuse pass
    // between threads under mutex_, which the sanitizer sees.
    class StageRun {
    public:
        using Stage = Job* (*)(Engine& engine, Job* job);

        StageRun(Engine& engine, const void* own, Stage stage) : engine_(&engine), own_(own), stage_(stage) {}

        // As the source: no job comes in, and none going out ends the pass.
        Job* operator()(tbb::flow_control& control) const {
            Job* const job = (*this)(nullptr);
            if (job == nullptr) {
                control.stop();
            }
            return job;
        }

        Job* operator()(Job* job) const {
            takeOver(&pipelineStart);
            if (job != nullptr) {
                takeOver(job);
            }
            if (own_ != nullptr) {
                takeOver(own_);
            }
            Job* const passed = stage_(*engine_, job);
            if (own_ != nullptr) {
                handOff(own_);
            }
            if (passed != nullptr) {
                handOff(passed);
            }
            handOff(&pipelineEnd);
            return passed;
        }

    private:
        Engine* engine_;
        const void* own_;
        Stage stage_;
    };

    // The source: the next block to take, read; null when this pass has nothing more to do.
    Job* next() {
        if (!lengthKnown_ && !awaitLength()) {
            return nullptr;
        }
        Job* job = nullptr;
        int64_t firstNeeded = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (failure_.failed()) {
                return nullptr;
            }
            // Blocks before the first block with noise frames waited; once its estimate exists they
            // come first. In the final pass, without any estimate, every block waited.
            const int32_t waitingEnd = firstEstimate_ ? firstNoisyBlock_ : finalPass_ ? blockCount_ : 0;
            JobKind kind = JobKind::Fresh;
            int32_t block = 0;
            if (nextWaiting_ < waitingEnd) {
                kind = firstEstimate_ ? JobKind::BackFill : JobKind::PassThrough;
                block = nextWaiting_++;
            } else if (!finalPass_ && nextFresh_ < blockCount_) {
                block = nextFresh_++;
            } else {
                return nullptr;
            }
            if (freeJobs_.empty()) {
                jobs_.push_back(std::make_unique<Job>());
                freeJobs_.push_back(jobs_.back().get());
            }
            job = freeJobs_.back();
            freeJobs_.pop_back();
            job->kind = kind;
            job->block = block;
            job->estimate = kind == JobKind::BackFill ? firstEstimate_ : nullptr;
            firstNeeded = static_cast<int64_t>(std::min(block, firstToRead())) * blockHop;
        }
        if (settings_.released) {
            settings_.released(firstNeeded);
        }
        job->samples.resize(blockLength);
        const std::string error =
            source_(static_cast<int64_t>(job->block) * blockHop, blockLength, job->samples.data());
        if (!error.empty()) {
            fail({FailureKind::input, error});
            recycle(job);
            return nullptr;
        }
        return job;
    }

    // For input whose length is not known yet: waits until the next fresh block, if it is the
    // source's next job, is known to exist and whether it is the last. False when the run failed.
    bool awaitLength() {
        int32_t fresh = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const int32_t waitingEnd = firstEstimate_ ? firstNoisyBlock_ : 0;
            if (finalPass_ || nextWaiting_ < waitingEnd) {
                return true;
            }
            fresh = nextFresh_;
        }
        // Block k exists while the length exceeds k * blockHop + blockOverlap (segmentCount), so
        // its successor's first sample tells whether block k is the last.
        const int64_t length = settings_.awaitLength(static_cast<int64_t>(fresh) * blockHop + blockLength + 1);
        if (length < -1) {
            fail({FailureKind::internal, "the run was stopped"});
        } else if (length >= 0) {
            const int32_t count = segmentCount(blockLength, blockOverlap, static_cast<int32_t>(length));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                blockCount_ = count;
            }
            join_.setLength(length, count);
            lengthKnown_ = true;
        }
        return !failed();
    }

    // The first block the source may still be asked for, but the one being taken: a block that may
    // yet wait for the first estimate (every one from nextWaiting_ while there is no estimate), or
    // the next fresh one.
    int32_t firstToRead() const {
        const int32_t waitingEnd = firstEstimate_ ? firstNoisyBlock_ : std::numeric_limits<int32_t>::max();
        return nextWaiting_ < waitingEnd ? nextWaiting_ : nextFresh_;
    }

    // A job that has left the pipeline, ready for the next block.
    void recycle(Job* job) {
        release(job->analysed);
        job->estimate.reset();
        job->output.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        freeJobs_.push_back(job);
    }

    void analyse(Job& job) {
        if (job.kind == JobKind::PassThrough || failed()) {
            return;
        }
        if (settings_.seed) {
            analyseSeededBlock(job.samples.data(), job.analysed, job.scratch);
        } else {
            analyseBlock(job.samples.data(), job.analysed, job.scratch);
        }
    }

    // The in-order step: only fresh blocks move the chain; back-filled blocks bring their estimate.
    void step(Job& job) {
        if (job.kind != JobKind::Fresh || failed()) {
            return;
        }
        if (settings_.seed) {
            job.estimate = settings_.seed;
            return;
        }
        job.estimate = advanceChain(chain_, job.analysed);
        if (!job.estimate) {
            // Only the blocks before the first block with noise frames wait. A waiting block keeps
            // nothing but its place: it is read and analysed again once the estimate exists.
            assert(!chainStarted_);
            release(job.analysed);
            return;
        }
        if (!chainStarted_) {
            chainStarted_ = true;
            std::lock_guard<std::mutex> lock(mutex_);
            firstNoisyBlock_ = job.block;
            firstEstimate_ = job.estimate;
        }
    }

    void suppress(Job& job) {
        if (failed()) {
            return;
        }
        if (job.kind == JobKind::PassThrough) {
            job.output.swap(job.samples);
        } else if (job.estimate) {
            suppressBlock(job.analysed, *job.estimate, settings_.edges, settings_.coefficients, job.output,
                          job.scratch);
            release(job.analysed);
        }
    }

    // The ordered write; the job then leaves the pipeline.
    void write(Job& job) {
        if (!job.output.empty() && !failed()) {
            std::string error = join_.add(job.block, job.output);
            if (!error.empty()) {
                fail({FailureKind::output, std::move(error)});
            }
        }
        recycle(&job);
    }

    void fail(Failure failure) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_.failed()) {
            failure_ = std::move(failure);
        }
        failed_.store(true, std::memory_order_relaxed);
    }
    bool failed() const { return failed_.load(std::memory_order_relaxed); }

    int32_t blockCount_;        // guarded by mutex_ while the length is being learnt
    bool lengthKnown_;          // the source's own
    const SampleSource& source_;
    const EngineSettings& settings_;

    NoiseChain chain_;           // the in-order step's own
    bool chainStarted_ = false;  // the in-order step's own: a block with noise frames has passed
    OutputJoin join_;  // the write step's own

    std::mutex mutex_; // guards the fields below, shared by the source and the in-order step
    std::vector<std::unique_ptr<Job>> jobs_;             // every job made; at most the blocks in flight
    std::vector<Job*> freeJobs_;                         // those not in flight
    std::shared_ptr<const BlockEstimate> firstEstimate_; // of the first block with noise frames
    int32_t firstNoisyBlock_ = -1;                       // its index
    int32_t nextFresh_ = 0;                              // the next block met for the first time
    int32_t nextWaiting_ = 0;                            // the next waiting block to take up again
    bool finalPass_ = false;
    Failure failure_;
    std::atomic<bool> failed_{false}; // failure_ is set: the remaining stages skip their work
};

} // namespace

int32_t arenaThreads(int32_t asked) {
    const auto limit = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    return static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(asked), std::max<size_t>(limit, 1)));
}

EngineResult runEngine(int64_t sampleCount, const SampleSource& source, const SampleSink& sink,
                       const EngineSettings& settings) {
    if (sampleCount <= 0 && !settings.awaitLength) {
        return {};
    }
    if (settings.method == Method::wiener) {
        return runWienerEngine(sampleCount, source, sink, settings);
    }
    Engine engine(sampleCount, source, sink, settings);
    return engine.run();
}

int32_t usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return std::clamp(CPU_COUNT(&set), 1, maxThreads);
}

} // namespace hushband
