#include "engine/block_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/sizes.h"
#include "engine/stages.h"
#include "spectral/framing.h"
#include "support/block_signals.h"

using namespace hushband;

namespace {

const BandEdges edges{{50.0f / 48000, 8000.0f / 48000, 16000.0f / 48000}};

struct LoopCase {
    const char* name;
    std::vector<bool> noisy;         // per block: the block has noise frames
    std::vector<int32_t> estimateOf; // per block: the block whose estimate suppresses it, -1: passes through
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class BlockLoop : public testing::TestWithParam<LoopCase> {};

// The output of every case is built from the stages by hand: block k suppressed with the
// estimate the in-order step returned for block estimateOf[k], and the blocks joined.
TEST_P(BlockLoop, SuppressesEachBlockWithTheRightEstimate) {
    const LoopCase& c = GetParam();
    const std::vector<float> signal = block_signals::blockSignal(c.noisy);
    const auto sampleCount = static_cast<int32_t>(signal.size());
    const auto blockCount = static_cast<int32_t>(c.noisy.size());
    ASSERT_EQ(segmentCount(blockLength, blockOverlap, sampleCount), blockCount);

    FrameSet blocks = cutIntoFrames(signal.data(), blockLength, blockOverlap, sampleCount);
    std::vector<AnalysedBlock> analysed;
    std::vector<std::shared_ptr<const BlockEstimate>> estimates;
    NoiseChain chain;
    for (const std::vector<float>& block : blocks.frames) {
        analysed.push_back(analyseBlock(block.data()));
        ASSERT_EQ(analysed.back().hasNoise, c.noisy[analysed.size() - 1]) << "fixture block " << analysed.size() - 1;
        estimates.push_back(advanceChain(chain, analysed.back()));
    }
    for (int32_t k = 0; k < blockCount; ++k) {
        if (c.estimateOf[k] >= 0) {
            ASSERT_NE(estimates[c.estimateOf[k]], nullptr);
            blocks.frames[k] = suppressBlock(analysed[k], *estimates[c.estimateOf[k]], edges, BandCoefficients{});
        }
    }
    const std::vector<float> expected = joinFrames(blocks, blockLength, blockOverlap, sampleCount);

    EXPECT_EQ(runBlockLoop(signal, edges, BandCoefficients{}), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockLoop,
    testing::Values(
        // Every block is suppressed with the estimate its own step returned: the first one's
        // own, a copy of it, the blend with the third block's, and a copy of the blend.
        LoopCase{"firstBlockNoisy", {true, false, true, false}, {0, 1, 2, 3}},
        // Blocks before the first noisy block wait and take that block's first estimate.
        LoopCase{"waitingBlocksBackFilled", {false, false, true, false}, {2, 2, 2, 3}},
        // When the first noisy block is the last one, the waiting blocks still take its estimate.
        LoopCase{"lastBlockFirstNoisy", {false, false, true}, {2, 2, 2}},
        // Without any noise frame the signal passes through unchanged.
        LoopCase{"noNoiseAnywhere", {false, false}, {-1, -1}}),
    [](const testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

TEST(BlockLoopEdges, ShortAndEmptySignalsKeepTheirLengthAndPassThrough) {
    const std::vector<float> shortSignal(500, 0.25f);
    EXPECT_EQ(runBlockLoop(shortSignal, edges, BandCoefficients{}), shortSignal);
    EXPECT_TRUE(runBlockLoop({}, edges, BandCoefficients{}).empty());
}

} // namespace
