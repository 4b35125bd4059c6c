// The block pipeline: the recording streams through in blocks, each block is read, analysed,
// taken through the in-order noise chain, suppressed and written where it belongs, with the
// analysis and suppression of several blocks running at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/stages.h"
#include "failure/failure.h"
#include "suppress/bands.h"
#include "wiener/wiener.h"

namespace hushband {

// Fills samples[0 .. count - 1] with input samples first .. first + count - 1, zero beyond the
// end of the input. Called from one thread at a time. Returns empty, or why it could not: the
// run then fails as the input's (FailureKind::input) with that line.
using SampleSource = std::function<std::string(int64_t first, int64_t count, float* samples)>;

// Takes output samples first .. first + count - 1. Called from one thread at a time; every
// output sample is handed over exactly once, not necessarily in order (blocks that waited for
// a noise estimate are written later). Returns empty, or why it could not: the run then fails
// as the output's (FailureKind::output) with that line.
using SampleSink = std::function<std::string(int64_t first, const float* samples, int64_t count)>;

// Told after each write how many output samples have been handed to the sink so far.
using ProgressReport = std::function<void(int64_t samplesWritten)>;

struct EngineSettings {
    BandEdges edges;
    BandCoefficients coefficients;
    int32_t threads = 1;     // threads that run the stages; 1 runs them all on the calling thread
    ProgressReport progress; // may be empty
    // When set, a noise estimate learnt before the run (seededEstimate): every block is
    // suppressed with it as with its own, whatever its frames hold; no block waits and the
    // classifier does not run. Null: the blocks' own noise-only frames give the estimates.
    std::shared_ptr<const BlockEstimate> seed;
    // The method. The Wiener mode takes none of the fields above but threads and progress: its
    // coefficients and its noise (learnt before the run; null: the input passes through).
    Method method = Method::subtract;
    WienerCoefficients wiener;
    std::shared_ptr<const WienerNoise> wienerNoise;
    // For input whose length becomes known only as it arrives: called from the source's thread
    // before a fresh block is taken, with the number of samples that tell whether that block is
    // the last one (through the first sample of its successor). Waits until that many samples
    // exist and returns -1, or until the input has ended and returns its length (which must
    // hold every sample already read); a value below -1 stops the run with an error. Empty:
    // sampleCount is the length.
    std::function<int64_t(int64_t wanted)> awaitLength;
    // Told, before each read of the source, that samples before this index will not be read
    // again (a block that waits for the first estimate is read again later). May be empty.
    std::function<void(int64_t firstNeeded)> released;
};

struct EngineResult {
    Failure failure;       // none when every output sample reached the sink
    bool anyNoise = false; // some block had noise-only frames (or a seed was given); without any, the input passes through
};

// The threads an arena of the run's own gets for `asked`: runs at once in one process (library
// calls on several threads) each keep their own thread count, and none limits the others as a
// process-wide cap would. The thread library lends an arena no more threads than its limit for
// the process (the cores it may run on, unless the process sets another) and warns on standard
// error when asked for more, so a larger count runs as that many.
int32_t arenaThreads(int32_t asked);

// Denoises sampleCount samples from `source` into `sink` (with settings.awaitLength, as many as it
// tells; sampleCount is then ignored). The output does not depend on the
// number of threads. Memory stays bounded by the number of blocks in flight, whatever the length
// and however many blocks wait for the first noise estimate: a waiting block keeps nothing but its
// place and is read and analysed again once the estimate exists.
EngineResult runEngine(int64_t sampleCount, const SampleSource& source, const SampleSink& sink,
                       const EngineSettings& settings);

// The most threads a run may be given.
constexpr int32_t maxThreads = 256;

// The cores this process may run on (its CPU affinity), at least 1.
int32_t usableCores();

} // namespace hushband
