#include "spectral/framing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/float_rows.h"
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
    ASSERT_EQ(set.rowCount(), 30);
    ASSERT_EQ(set.rowLength(), 4800);
    EXPECT_EQ(set.row(1)[0], block[3200]);
    EXPECT_EQ(set.row(0)[3200], set.row(1)[0]);
    for (int32_t j = 0; j < 4800; ++j) {
        EXPECT_EQ(set.row(29)[j], j < 3200 ? block[92800 + j] : 0.0f) << j;
    }
}

TEST(CutIntoFrames, SecondBlockOfAShortSignalHoldsItsTailThenZeros) {
    const std::vector<float> signal = uniformNoise(96001, 2);
    const FrameSet blocks = cutIntoFrames(signal.data(), 96000, 960, 96001);
    ASSERT_EQ(blocks.rowCount(), 2);
    for (int32_t j = 0; j < 961; ++j) {
        ASSERT_EQ(blocks.row(1)[j], signal[95040 + j]);
    }
    for (int32_t j = 961; j < 96000; ++j) {
        ASSERT_EQ(blocks.row(1)[j], 0.0f);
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
    const FrameSet set = rowsOf({std::vector<float>(8, 1.0f), std::vector<float>(8, 2.0f), std::vector<float>(8, 0.1f)});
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
    std::fill(wide.row(1), wide.row(1) + 8, 0.0f);
    std::vector<float> fresh = joinFrames(wide, 8, 5, 16);
    reused.assign(40, 7.0f);
    joinFrames(wide, 8, 5, 16, reused);
    EXPECT_EQ(reused, fresh);
}

// Segments joined one by one as they arrive give what joining them all at once gives: the block's
// frames, a last segment past the output, an output that ends inside an overlap or before the
// last segment, and overlaps of a whole hop and of none.
TEST(JoinInOrder, GivesWhatJoinFramesGives) {
    struct Case {
        int32_t segmentLength, overlap, totalLength, outputLength;
    };
    for (const Case c : {Case{4800, 1600, 96000, 96000}, Case{8, 2, 22, 22}, Case{8, 2, 22, 13}, Case{8, 2, 22, 5},
                         Case{8, 4, 30, 30}, Case{8, 0, 20, 20}}) {
        const std::vector<float> source = uniformNoise(c.totalLength, 5);
        FrameSet set = cutIntoFrames(source.data(), c.segmentLength, c.overlap, c.totalLength);
        // Every segment its own, so that an overlap joined wrongly shows.
        for (int32_t i = 0; i < set.rowCount(); ++i) {
            for (int32_t j = 0; j < c.segmentLength; ++j) set.row(i)[j] = set.row(i)[j] * 0.5f + static_cast<float>(i);
        }
        std::vector<float> joined(static_cast<std::size_t>(c.outputLength), 7.0f);
        for (int32_t i = 0; i < set.rowCount(); ++i) {
            joinInOrder(joined.data(), c.outputLength, set.row(i), i, c.segmentLength, c.overlap);
        }
        EXPECT_EQ(joined, joinFrames(set, c.segmentLength, c.overlap, c.outputLength))
            << c.segmentLength << "/" << c.overlap << " into " << c.outputLength;
    }
}

} // namespace
