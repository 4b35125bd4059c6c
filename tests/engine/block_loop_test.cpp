#include "engine/block_loop.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/sizes.h"

namespace {

constexpr int32_t hop = blockLength - blockOverlap;
constexpr int32_t marker = 48000; // a block position that lies in no overlap

// A stand-in for the block processor that follows its state machine with one-bin
// estimates: block k's own estimate is 100 + k, the running profile blends 0.8 old to
// 0.2 new, and the rebuilt block is filled with the profile it was suppressed with.
// It records every call, so a test sees the order and what each block was handed.
struct FakeProcessor {
    struct Call {
        int32_t block;
        int32_t statusOnEntry;
        float profileOnEntry; // NaN when the block held no estimate
    };
    std::vector<int32_t> noisy; // per block: 1 when it has noise frames
    std::vector<Call> calls;

    BlockState operator()(BlockState state, int32_t, const BandEdges&, const BandCoefficients&, int32_t, int32_t) {
        const auto block = static_cast<int32_t>(state.samples[marker]);
        calls.push_back({block, state.status, state.profileValid ? state.runningProfile[0] : NAN});
        if (state.status == NotAnalysed) {
            state.spectra.hasNoise = noisy[block];
        }
        if (!state.spectra.hasNoise && state.status != Waiting && !state.profileValid) {
            state.status = Waiting;
            return state;
        }
        if (state.spectra.hasNoise) {
            const float own = 100.0f + static_cast<float>(block);
            state.noise.smoothedMean = {own};
            state.runningProfile = {state.profileValid ? static_cast<float>(0.8 * state.runningProfile[0] + 0.2 * own)
                                                       : own};
            state.profileValid = 1;
        }
        state.samples.assign(blockLength, state.runningProfile[0]);
        state.status = Processed;
        return state;
    }
};

std::vector<float> markedSignal(int32_t blockCount) {
    std::vector<float> signal((blockCount - 1) * hop + blockLength, 0.5f);
    for (int32_t k = 0; k < blockCount; ++k) {
        signal[k * hop + marker] = static_cast<float>(k);
    }
    return signal;
}

struct LoopRun {
    std::vector<FakeProcessor::Call> calls;
    std::vector<float> input;
    std::vector<float> output;
};

LoopRun runWith(const std::vector<int32_t>& noisy) {
    FakeProcessor fake{noisy, {}};
    LoopRun run;
    run.input = markedSignal(static_cast<int32_t>(noisy.size()));
    run.output = runBlockLoop(run.input, BandEdges{}, BandCoefficients{}, std::ref(fake));
    run.calls = fake.calls;
    return run;
}

float blockValue(const LoopRun& run, int32_t k) { return run.output[k * hop + 1000]; }

void expectCalls(const LoopRun& run, const std::vector<FakeProcessor::Call>& expected) {
    ASSERT_EQ(run.calls.size(), expected.size());
    for (size_t n = 0; n < expected.size(); ++n) {
        EXPECT_EQ(run.calls[n].block, expected[n].block) << "call " << n;
        EXPECT_EQ(run.calls[n].statusOnEntry, expected[n].statusOnEntry) << "call " << n;
        if (std::isnan(expected[n].profileOnEntry)) {
            EXPECT_TRUE(std::isnan(run.calls[n].profileOnEntry)) << "call " << n;
        } else {
            EXPECT_EQ(run.calls[n].profileOnEntry, expected[n].profileOnEntry) << "call " << n;
        }
    }
}

TEST(BlockLoop, FirstBlockNoisyProcessesEveryBlockInItsOwnIteration) {
    const LoopRun run = runWith({1, 0, 1, 0});
    const float blended = static_cast<float>(0.8 * 100.0f + 0.2 * 102.0f);
    expectCalls(run, {{0, NotAnalysed, NAN}, {1, NotAnalysed, 100}, {2, NotAnalysed, 100}, {3, NotAnalysed, blended}});
    EXPECT_EQ(blockValue(run, 0), 100);
    EXPECT_EQ(blockValue(run, 1), 100);
    EXPECT_EQ(blockValue(run, 2), blended);
    EXPECT_EQ(blockValue(run, 3), blended);
    // the overlap between two processed blocks is the mean of both
    EXPECT_EQ(run.output[2 * hop + 100], static_cast<float>(0.5 * (100.0 + static_cast<double>(blended))));
}

TEST(BlockLoop, WaitingBlocksAreBackFilledInOrderBeforeTheNextBlock) {
    const LoopRun run = runWith({0, 0, 1, 0});
    expectCalls(run, {{0, NotAnalysed, NAN},
                      {1, NotAnalysed, NAN},
                      {2, NotAnalysed, NAN},
                      {0, Waiting, 102},
                      {1, Waiting, 102},
                      {3, NotAnalysed, 102}});
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(blockValue(run, k), 102) << k;
    }
}

TEST(BlockLoop, BlocksWaitingForTheLastBlockAreBackFilledAfterTheLoop) {
    const LoopRun run = runWith({0, 0, 1});
    expectCalls(run, {{0, NotAnalysed, NAN}, {1, NotAnalysed, NAN}, {2, NotAnalysed, NAN}, {0, Waiting, 102},
                      {1, Waiting, 102}});
    for (size_t n = 0; n < run.output.size(); ++n) {
        ASSERT_EQ(run.output[n], 102) << n;
    }
}

TEST(BlockLoop, WithoutAnyNoiseFrameTheSignalPassesThroughUnchanged) {
    const LoopRun run = runWith({0, 0, 0});
    EXPECT_EQ(run.calls.size(), 3u);
    EXPECT_EQ(run.output, run.input);
}

TEST(BlockLoop, ShortAndEmptySignalsKeepTheirLength) {
    FakeProcessor fake{{0}, {}};
    std::vector<float> shortSignal(500, 0.25f);
    EXPECT_EQ(runBlockLoop(shortSignal, BandEdges{}, BandCoefficients{}, std::ref(fake)), shortSignal);
    EXPECT_TRUE(runBlockLoop({}, BandEdges{}, BandCoefficients{}, std::ref(fake)).empty());
}

} // namespace
