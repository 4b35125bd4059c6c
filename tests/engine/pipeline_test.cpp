#include "engine/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/sizes.h"
#include "engine/stages.h"
#include "spectral/framing.h"
#include "support/block_signals.h"

using namespace hushband;

namespace {

const BandEdges edges{{50.0f / 48000, 8000.0f / 48000, 16000.0f / 48000}};

// The engine's input and output in memory: the sink records how often each sample was written.
struct MemoryRun {
    std::vector<float> output;
    std::vector<int> writes;          // per output sample
    std::vector<int64_t> progress;    // every progress report
    std::vector<std::string> events;  // in order: "read K" (block K read), "wrote K" (block K's own samples)
    EngineResult result;
};

MemoryRun runInMemory(const std::vector<float>& signal, int32_t threads, int64_t failReadAt = -1,
                      int64_t failWriteAt = -1, std::shared_ptr<const BlockEstimate> seed = nullptr) {
    MemoryRun run;
    const auto length = static_cast<int64_t>(signal.size());
    run.output.assign(signal.size(), 0.0f);
    run.writes.assign(signal.size(), 0);
    std::mutex eventsLock; // the source and the sink may run at once
    const auto record = [&](const std::string& event) {
        const std::lock_guard<std::mutex> hold(eventsLock);
        run.events.push_back(event);
    };
    const SampleSource source = [&](int64_t first, int64_t count, float* samples) {
        record("read " + std::to_string(first / block_signals::blockHop));
        if (failReadAt >= first && failReadAt < first + count) {
            return std::string("the input is gone");
        }
        for (int64_t i = 0; i < count; ++i) {
            samples[i] = first + i < length ? signal[first + i] : 0.0f;
        }
        return std::string();
    };
    const SampleSink sink = [&](int64_t first, const float* samples, int64_t count) {
        if (failWriteAt >= first && failWriteAt < first + count) {
            return std::string("the disk is full");
        }
        // Block k's own samples start at k * blockHop, after the overlap with block k - 1.
        if (first == 0 || first % block_signals::blockHop == blockOverlap) {
            record("wrote " + std::to_string(first / block_signals::blockHop));
        }
        for (int64_t i = 0; i < count; ++i) {
            run.output[first + i] = samples[i];
            ++run.writes[first + i];
        }
        return std::string();
    };
    EngineSettings settings;
    settings.edges = edges;
    settings.threads = threads;
    settings.seed = std::move(seed);
    settings.progress = [&](int64_t written) { run.progress.push_back(written); };
    run.result = runEngine(length, source, sink, settings);
    return run;
}

struct PipelineCase {
    const char* name;
    std::vector<bool> noisy;         // per block: the block has noise frames
    std::vector<int32_t> estimateOf; // per block: the block whose estimate suppresses it, -1: passes through
};

void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

class Pipeline : public testing::TestWithParam<PipelineCase> {};

// The output of every case is built from the stages by hand: block k suppressed with the
// estimate the in-order step returned for block estimateOf[k], and the blocks joined. The
// engine must give it bit for bit with any number of threads, writing each sample once.
TEST_P(Pipeline, SuppressesEachBlockWithTheRightEstimateOnAnyThreadCount) {
    const PipelineCase& c = GetParam();
    const std::vector<float> signal = block_signals::blockSignal(c.noisy);
    const auto sampleCount = static_cast<int32_t>(signal.size());
    const auto blockCount = static_cast<int32_t>(c.noisy.size());
    ASSERT_EQ(segmentCount(blockLength, blockOverlap, sampleCount), blockCount);

    FrameSet blocks = cutIntoFrames(signal.data(), blockLength, blockOverlap, sampleCount);
    std::vector<AnalysedBlock> analysed;
    std::vector<std::shared_ptr<const BlockEstimate>> estimates;
    NoiseChain chain;
    for (int32_t k = 0; k < blocks.rowCount(); ++k) {
        analysed.push_back(analyseBlock(blocks.row(k)));
        ASSERT_EQ(analysed.back().hasNoise, c.noisy[analysed.size() - 1]) << "fixture block " << analysed.size() - 1;
        estimates.push_back(advanceChain(chain, analysed.back()));
    }
    for (int32_t k = 0; k < blockCount; ++k) {
        if (c.estimateOf[k] >= 0) {
            ASSERT_NE(estimates[c.estimateOf[k]], nullptr);
            const std::vector<float> output =
                suppressBlock(analysed[k], *estimates[c.estimateOf[k]], edges, BandCoefficients{});
            std::copy(output.begin(), output.end(), blocks.row(k));
        }
    }
    const std::vector<float> expected = joinFrames(blocks, blockLength, blockOverlap, sampleCount);
    const bool anyNoise = std::find(c.noisy.begin(), c.noisy.end(), true) != c.noisy.end();

    for (const int32_t threads : {1, 2, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const MemoryRun run = runInMemory(signal, threads);
        ASSERT_EQ(run.result.failure.message, "");
        EXPECT_EQ(run.result.anyNoise, anyNoise);
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(std::count(run.writes.begin(), run.writes.end(), 1), sampleCount) << "each sample written once";
        EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
        ASSERT_FALSE(run.progress.empty());
        EXPECT_EQ(run.progress.back(), sampleCount);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pipeline,
    testing::Values(
        // Every block is suppressed with the estimate its own step returned: the first one's
        // own, a copy of it, the blend with the third block's, and a copy of the blend.
        PipelineCase{"firstBlockNoisy", {true, false, true, false}, {0, 1, 2, 3}},
        // Blocks before the first noisy block wait and take that block's first estimate.
        PipelineCase{"waitingBlocksBackFilled", {false, false, true, false}, {2, 2, 2, 3}},
        // Many waiting blocks: with several threads the source takes them up again while later
        // fresh blocks are still in flight, and the two kinds meet in the ordered writes.
        PipelineCase{"manyWaitingBlocks",
                     {false, false, false, false, false, true, false, true, false, false},
                     {5, 5, 5, 5, 5, 5, 6, 7, 8, 9}},
        // When the first noisy block is the last one, the waiting blocks still take its estimate.
        PipelineCase{"lastBlockFirstNoisy", {false, false, true}, {2, 2, 2}},
        // Without any noise frame the signal passes through unchanged.
        PipelineCase{"noNoiseAnywhere", {false, false, false}, {-1, -1, -1}}),
    [](const testing::TestParamInfo<PipelineCase>& info) { return std::string(info.param.name); });

// The blocks that waited for the first estimate are read, suppressed and written again as soon
// as it exists, ahead of the fresh blocks after it: not at the end of the run.
TEST(PipelineOrder, WaitingBlocksGoOutAsSoonAsTheFirstEstimateExists) {
    const std::vector<float> signal =
        block_signals::blockSignal({false, false, false, false, false, true, false, true, false, false});
    const auto position = [](const std::vector<std::string>& events, const std::string& event, int occurrence) {
        int seen = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i] == event && ++seen == occurrence) return static_cast<int>(i);
        }
        return -1;
    };

    // One thread: each block goes through every stage before the next one is read.
    const MemoryRun one = runInMemory(signal, 1);
    ASSERT_EQ(one.result.failure.message, "");
    std::vector<std::string> reads;
    for (const std::string& event : one.events) {
        if (event.rfind("read ", 0) == 0) reads.push_back(event);
    }
    EXPECT_EQ(reads, (std::vector<std::string>{"read 0", "read 1", "read 2", "read 3", "read 4", "read 5", "read 0",
                                               "read 1", "read 2", "read 3", "read 4", "read 6", "read 7", "read 8",
                                               "read 9"}));
    const int nextFresh = position(one.events, "read 6", 1);
    for (int k = 0; k <= 5; ++k) {
        const int written = position(one.events, "wrote " + std::to_string(k), 1);
        EXPECT_GE(written, 0) << "block " << k;
        EXPECT_LT(written, nextFresh) << "block " << k << " written after the next fresh block was read";
    }

    // Two threads: a few fresh blocks may be read ahead while block 5 finds the estimate, but
    // no more than the blocks in flight; the waiting ones come before the last block.
    const MemoryRun two = runInMemory(signal, 2);
    ASSERT_EQ(two.result.failure.message, "");
    const int reread = position(two.events, "read 0", 2);
    EXPECT_GE(reread, 0);
    EXPECT_LT(reread, position(two.events, "read 9", 1));
}

TEST(PipelineEdges, ShortAndEmptySignalsKeepTheirLengthAndPassThrough) {
    const std::vector<float> shortSignal(500, 0.25f);
    const MemoryRun run = runInMemory(shortSignal, 2);
    EXPECT_EQ(run.result.failure.message, "");
    EXPECT_EQ(run.output, shortSignal);
    EXPECT_EQ(runInMemory({}, 2).progress.size(), 0u);
}

// A failed read or write stops the run with its reason, whichever block it hits, and no sample
// past a failed read is written for the blocks that follow it.
TEST(PipelineEdges, ReadAndWriteFailuresStopTheRunWithTheirReason) {
    const std::vector<float> signal = block_signals::blockSignal({false, true, false, false});
    for (const int32_t threads : {1, 2}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const MemoryRun readFailure = runInMemory(signal, threads, 3 * block_signals::blockHop + 5);
        EXPECT_EQ(readFailure.result.failure.kind, FailureKind::input);
        EXPECT_EQ(readFailure.result.failure.message, "the input is gone");
        EXPECT_EQ(readFailure.writes.back(), 0);
        const MemoryRun writeFailure = runInMemory(signal, threads, -1, 2 * block_signals::blockHop + 5);
        EXPECT_EQ(writeFailure.result.failure.kind, FailureKind::output);
        EXPECT_EQ(writeFailure.result.failure.message, "the disk is full");
    }
}

// With a learnt estimate every block is suppressed with it as with its own, in one pass, whatever
// the classifier would say of the block.
TEST(PipelineSeeded, SuppressesEveryBlockWithTheSeedOnAnyThreadCount) {
    const std::vector<float> signal = block_signals::blockSignal({false, false, true, false});
    const auto sampleCount = static_cast<int32_t>(signal.size());
    const std::vector<float> noise = block_signals::noisyBlock(4);
    const std::shared_ptr<const BlockEstimate> seed = seededEstimate(analyseBlock(noise.data()).ownEstimate);

    FrameSet blocks = cutIntoFrames(signal.data(), blockLength, blockOverlap, sampleCount);
    AnalysedBlock analysed;
    BlockScratch scratch;
    std::vector<float> output;
    for (int32_t k = 0; k < blocks.rowCount(); ++k) {
        analyseSeededBlock(blocks.row(k), analysed, scratch);
        suppressBlock(analysed, *seed, edges, BandCoefficients{}, output, scratch);
        std::copy(output.begin(), output.end(), blocks.row(k));
    }
    const std::vector<float> expected = joinFrames(blocks, blockLength, blockOverlap, sampleCount);
    for (const int32_t threads : {1, 2, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const MemoryRun run = runInMemory(signal, threads, -1, -1, seed);
        ASSERT_EQ(run.result.failure.message, "");
        EXPECT_TRUE(run.result.anyNoise);
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(std::count(run.writes.begin(), run.writes.end(), 1), sampleCount) << "each sample written once";
    }
}

} // namespace
