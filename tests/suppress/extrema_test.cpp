#include "suppress/extrema.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace hushband;

namespace {

struct ExtremaCase {
    const char* name;
    std::vector<float> spectrum;
    int32_t fftLength;
    std::vector<int32_t> peaks;
    std::vector<int32_t> valleys;
};

void PrintTo(const ExtremaCase& c, std::ostream* os) { *os << c.name; }

class FindExtrema : public testing::TestWithParam<ExtremaCase> {};

TEST_P(FindExtrema, ListsInteriorExtremaFramedByBothEnds) {
    const ExtremaCase& c = GetParam();
    const ExtremaLists lists = findExtrema(c.spectrum, c.fftLength);
    EXPECT_EQ(lists.peaks, c.peaks);
    EXPECT_EQ(lists.valleys, c.valleys);
    EXPECT_EQ(lists.peakCount, static_cast<int32_t>(c.peaks.size()));
    EXPECT_EQ(lists.valleyCount, static_cast<int32_t>(c.valleys.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindExtrema,
    testing::Values(
        // Flat top (3, 3) and flat bottom (0, 0) give nothing; 1 between 3 and 5 is a valley,
        // 5 between 1 and 0 a peak.
        ExtremaCase{"plateaus", {1, 3, 3, 1, 5, 0, 0, 2}, 16, {0, 4, 7}, {0, 3, 7}},
        // The last bin closes both lists although it is a local high.
        ExtremaCase{"alternating", {0, 2, 0, 2, 0, 2}, 12, {0, 1, 3, 5}, {0, 2, 4, 5}},
        ExtremaCase{"shoulder", {1, 2, 2, 3}, 8, {0, 3}, {0, 3}},
        ExtremaCase{"increasing", {1, 2, 3, 4, 5}, 10, {0, 4}, {0, 4}},
        ExtremaCase{"decreasing", {5, 4, 3, 2, 1}, 10, {0, 4}, {0, 4}},
        ExtremaCase{"constant", {7, 7, 7, 7, 7}, 10, {0, 4}, {0, 4}},
        // fftLength 11 holds 5 bins: bin 4 is an end, not the valley it would be among 6 bins.
        ExtremaCase{"oddLength", {0, 1, 0, 1, 0, 1}, 11, {0, 1, 3, 4}, {0, 2, 4}},
        // fftLength 6 holds 3 bins: with the values behind it read, bin 2 (3 before a 0) would be
        // a peak and bin 3 a valley.
        ExtremaCase{"beyondLastBin", {1, 2, 3, 0, 9, 0}, 6, {0, 2}, {0, 2}},
        ExtremaCase{"singleBin", {4, 1, 4}, 2, {0, 0}, {0, 0}}),
    [](const testing::TestParamInfo<ExtremaCase>& info) { return std::string(info.param.name); });

} // namespace
