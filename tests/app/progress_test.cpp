/*
 * Tests progressText, which formats a percentage and the elapsed and total audio time from a frame
 * count and sample rate. It also tests ProgressDisplay, which draws that text into a temporary
 * file at most once per redrawInterval, using a clock the fixture moves by hand. It checks the
 * redraw throttling, what clear writes, that nothing is written when the display is hidden, and
 * that destruction clears the line.
 */
#include "app/progress.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace hushband;

namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

struct TextCase {
    int64_t done;
    int64_t total;
    int32_t rate;
    const char* text;
};

TEST(ProgressText, PercentAndAudioTime) {
    // Percent and time are truncated, not rounded. 40320 of 96000 is 42%, and 40320 / 48000 = 0.84
    // s shows as 0:00. 754 s shows as 12:34. 3599 s plus 7999 frames stays 0:59:59, in h:mm:ss
    // form because the total of 7322 s is 2:02:02. It is 49% because the ratio is 0.4916.
    const std::vector<TextCase> cases{
        {0, 96000, 48000, "   0%  0:00 of 0:02"},
        {40320, 96000, 48000, "  42%  0:00 of 0:02"},
        {96000, 96000, 48000, " 100%  0:02 of 0:02"},
        {754 * 16000, 1791 * 16000, 16000, "  42%  12:34 of 29:51"},
        {3599 * 8000 + 7999, 7322 * 8000, 8000, "  49%  0:59:59 of 2:02:02"}, // an hour or more: h:mm:ss
        {0, 0, 44100, " 100%  0:00 of 0:00"},                                 // an empty file is done
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(progressText(c.done, c.total, c.rate), c.text) << c.done << " of " << c.total;
    }
}

// A display writing into a temporary file, with a clock the test moves by hand.
class DisplayTest : public ::testing::Test {
protected:
    // tmpfile can return null, and every later step writes to file_.
    void SetUp() override { ASSERT_NE(file_, nullptr); }
    void TearDown() override { std::fclose(file_); }

    // 480000 frames at 48000 Hz is a 10 s total. The clock returns now_, so only advance moves
    // time.
    ProgressDisplay display(bool shown) {
        return ProgressDisplay(480000, 48000, file_, shown, [this] { return now_; });
    }
    void advance(milliseconds step) { now_ += step; }
    // The stream is flushed and rewound before reading back from the start, since the same stream
    // was used for writing.
    std::string written() {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) {
            text += static_cast<char>(c);
        }
        return text;
    }

private:
    std::FILE* file_ = std::tmpfile();
    TimePoint now_{};
};

TEST_F(DisplayTest, RedrawsInPlaceAtMostEveryInterval) {
    ProgressDisplay progress = display(true);
    // The first update draws at once. Each drawing begins with \r and never ends a line.
    progress.update(0);
    advance(milliseconds(100));
    progress.update(96000); // too soon: skipped
    advance(ProgressDisplay::redrawInterval - milliseconds(100));
    // This update comes exactly redrawInterval after the first drawing, so it draws: 240000 of
    // 480000 is 50% and 0:05.
    progress.update(240000);
    EXPECT_EQ(written(), "\r   0%  0:00 of 0:10\r  50%  0:05 of 0:10");
}

TEST_F(DisplayTest, ClearBlanksTheLineAndTheNextUpdateDrawsAtOnce) {
    ProgressDisplay progress = display(true);
    progress.update(480000);
    progress.clear();
    progress.clear(); // nothing left to clear
    progress.update(480000);
    const std::string line = " 100%  0:10 of 0:10";
    // clear writes \r, spaces the width of the last line, then \r. The second clear adds nothing.
    // The update after the clear draws even though no time has passed.
    EXPECT_EQ(written(), "\r" + line + "\r" + std::string(line.size(), ' ') + "\r\r" + line);
}

TEST_F(DisplayTest, NotShownWritesNothing) {
    {
        ProgressDisplay progress = display(false);
        progress.update(0);
        advance(milliseconds(1000));
        progress.update(480000);
        progress.clear();
    }
    // A hidden display writes nothing, including at its destruction.
    EXPECT_EQ(written(), "");
}

TEST_F(DisplayTest, DestructionClearsTheLine) {
    {
        ProgressDisplay progress = display(true);
        progress.update(48000);
    }
    // 48000 of 480000 frames is 10% and 0:01. Destruction then writes the same blanking as clear.
    const std::string line = "  10%  0:01 of 0:10";
    EXPECT_EQ(written(), "\r" + line + "\r" + std::string(line.size(), ' ') + "\r");
}

} // namespace
