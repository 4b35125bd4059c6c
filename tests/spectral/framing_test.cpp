#include "spectral/framing.h"

#include <gtest/gtest.h>

#include "support/test_signals.h"
#include "wav/format.h"

using namespace hushband;

namespace {

TEST(SegmentCount, CoversTheSourceWithOverlappingSegments) {
    struct Case {
        int32_t segmentLength, overlap, totalLength, expected;
    };
    const Case cases[] = {
        {4800, 1600, 96000, 30},  // (96000 - 1600) / 3200 = 29.5
        {96000, 960, 441000, 5},  // 4.63
        {96000, 960, 961, 1},     {96000, 960, 96000, 1},  {96000, 960, 96001, 2},
        {96000, 960, 191040, 2},  {96000, 960, 191041, 3}, {96000, 960, 0, 0},
        {96000, 960, 1, 1},       // shorter than the overlap: one zero-padded segment, not none
        {96000, 960, 960, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(segmentCount(c.segmentLength, c.overlap, c.totalLength), c.expected)
            << c.segmentLength << "/" << c.overlap << " over " << c.totalLength;
    }
}

// Beyond 2^24 samples a float no longer holds every length, yet one sample past a block
// boundary still needs a block of its own. Checked at every boundary up to the longest
// signal the reader accepts.
TEST(SegmentCount, SeesTheSamplePastEachBlockBoundaryOfLongSignals) {
    EXPECT_EQ(segmentCount(96000, 960, 16823041), 178); // 960 + 177 * 95040 + 1
    const int64_t hop = 95040;
    for (int64_t k = 1; 960 + k * hop + 1 <= maxSampleCount; ++k) {
        const auto boundary = static_cast<int32_t>(960 + k * hop); // k blocks end exactly here
        ASSERT_EQ(segmentCount(96000, 960, boundary), k) << boundary;
        ASSERT_EQ(segmentCount(96000, 960, boundary + 1), k + 1) << boundary + 1;
    }
    EXPECT_EQ(segmentCount(96000, 960, static_cast<int32_t>(maxSampleCount)), 22596);
}

TEST(CutIntoFrames, CopiesOverlappingSegmentsAndZeroPadsTheLast) {
    const std::vector<float> block = uniformNoise(96000, 1);
    const FrameSet set = cutIntoFrames(block.data(), 4800, 1600, 96000);
    ASSERT_EQ(set.frameCount, 30);
    ASSERT_EQ(set.frameLength, 4800);
    ASSERT_EQ(set.frames.size(), 30u);
    EXPECT_EQ(set.frames[1][0], block[3200]);
    EXPECT_EQ(set.frames[0][3200], set.frames[1][0]);
    for (int32_t j = 0; j < 4800; ++j) {
        EXPECT_EQ(set.frames[29][j], j < 3200 ? block[92800 + j] : 0.0f) << j;
    }
}

TEST(CutIntoFrames, SecondBlockOfAShortSignalHoldsItsTailThenZeros) {
    const std::vector<float> signal = uniformNoise(96001, 2);
    const FrameSet blocks = cutIntoFrames(signal.data(), 96000, 960, 96001);
    ASSERT_EQ(blocks.frameCount, 2);
    for (int32_t j = 0; j < 961; ++j) {
        ASSERT_EQ(blocks.frames[1][j], signal[95040 + j]);
    }
    for (int32_t j = 961; j < 96000; ++j) {
        ASSERT_EQ(blocks.frames[1][j], 0.0f);
    }
}

TEST(JoinFrames, CutThenJoinIsLosslessBitForBit) {
    struct Case {
        int32_t segmentLength, overlap, totalLength;
    };
    const Case cases[] = {{4800, 1600, 96000}, {96000, 960, 96000}, {96000, 960, 96001},
                          {96000, 960, 441000}, {96000, 960, 500},
                          {8, 2, 22},   // the last segment runs past the source
                          {8, 5, 30}};  // overlap longer than the hop: positions shared by three segments
    for (const Case& c : cases) {
        const std::vector<float> source = uniformNoise(c.totalLength, 3);
        const FrameSet set = cutIntoFrames(source.data(), c.segmentLength, c.overlap, c.totalLength);
        EXPECT_EQ(joinFrames(set, c.segmentLength, c.overlap, c.totalLength), source) << c.totalLength;
    }
}

TEST(JoinFrames, AveragesOverlapsAndRespectsTheOutputLength) {
    FrameSet set;
    set.frameLength = 8;
    set.frameCount = 3;
    set.frames = {std::vector<float>(8, 1.0f), std::vector<float>(8, 2.0f), std::vector<float>(8, 0.1f)};
    // hop 6: segment 0 owns 0..5 and averages 6..7 with segment 1, and so on.
    const std::vector<float> joined = joinFrames(set, 8, 2, 22);
    const float mean12 = static_cast<float>(0.5 * (2.0 + static_cast<double>(0.1f)));
    const std::vector<float> expected = {1, 1, 1, 1, 1, 1, 1.5f, 1.5f, 2, 2, 2, 2, mean12, mean12,
                                         0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0, 0};
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(joinFrames(set, 8, 2, 7), std::vector<float>(expected.begin(), expected.begin() + 7));

    // Joined into a run left over from a longer one: what no segment reaches is cleared, with
    // overlaps up to a hop and wider (which leave gaps that are cleared too).
    std::vector<float> reused(40, 7.0f);
    joinFrames(set, 8, 2, 22, reused);
    EXPECT_EQ(reused, expected);
    FrameSet wide = set;
    wide.frames[1].assign(8, 0.0f);
    std::vector<float> fresh = joinFrames(wide, 8, 5, 16);
    reused.assign(40, 7.0f);
    joinFrames(wide, 8, 5, 16, reused);
    EXPECT_EQ(reused, fresh);
}

} // namespace
