#include "engine/learnt_noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/sizes.h"
#include "spectral/analysis.h"
#include "support/test_signals.h"

using namespace hushband;

namespace {

constexpr int32_t hop = frameLength - frameOverlap;

SampleSource memorySource(const std::vector<float>& signal) {
    return [&signal](int64_t first, int64_t count, float* samples) {
        for (int64_t i = 0; i < count; ++i) {
            const int64_t p = first + i;
            samples[i] = p < static_cast<int64_t>(signal.size()) ? signal[p] : 0.0f;
        }
        return std::string();
    };
}

// --- the request as written -------------------------------------------------------------------

TEST(ParseNoiseRequest, ReadsSecondsAndMinutesAndRefusesTheRest) {
    struct Case {
        const char* text;
        double start;
        double end;
    };
    for (const Case& c : {Case{"0-1", 0.0, 1.0}, Case{"1.5-3", 1.5, 3.0}, Case{".5-2.", 0.5, 2.0},
                          Case{"0:01.5-0:03", 1.5, 3.0}, Case{"1:30-2:05.25", 90.0, 125.25},
                          Case{"2-2", 2.0, 2.0}, Case{"0:59.9-61", 59.9, 61.0}}) {
        SCOPED_TRACE(c.text);
        const ParsedNoiseRequest parsed = parseNoiseRequest(c.text);
        EXPECT_EQ(parsed.error, "");
        EXPECT_FALSE(parsed.request.quietest);
        EXPECT_EQ(parsed.request.startSeconds, c.start);
        EXPECT_EQ(parsed.request.endSeconds, c.end);
    }
    EXPECT_TRUE(parseNoiseRequest("auto").request.quietest);

    const std::string expected =
        ": expected auto, or START-END in seconds (0.5-2) or in minutes and seconds (0:00.5-0:02)";
    for (const char* malformed : {"", "AUTO", "1", "1-", "-1", "1-2-3", "1--2", "a-b", "1e1-20", "1,5-2", " 1-2",
                                  "1-2 ", "0:60-1:00", "1:2:3-4", ":30-1:00", "0:123-0:200",
                                  "+1-2", ".-1", "0x1-2"}) {
        SCOPED_TRACE(malformed);
        EXPECT_EQ(parseNoiseRequest(malformed).error, std::string("--noise ") + malformed + expected);
        EXPECT_TRUE(parseNoiseRequest(malformed).otherForm) << "the program takes it for a profile's file";
    }
    EXPECT_FALSE(parseNoiseRequest("auto").otherForm);
    EXPECT_FALSE(parseNoiseRequest("1-2").otherForm);
    EXPECT_FALSE(parseNoiseRequest("3-1.5").otherForm);
    EXPECT_EQ(parseNoiseRequest("3-1.5").error, "--noise 3-1.5: the stretch ends before it starts");
    EXPECT_EQ(parseNoiseRequest("1:00-59").error, "--noise 1:00-59: the stretch ends before it starts");
}

// --- the stretch's frames ---------------------------------------------------------------------

TEST(StretchFrames, StartAtTheNearestSampleAndEndWithTheLastWholeFrame) {
    struct Case {
        const char* text;
        int64_t first;      // the first frame's first sample
        std::size_t count;  // frames
        const char* error;  // after "--noise TEXT: "
    };
    const int64_t tenSeconds = 480000; // at 48 kHz
    for (const Case& c : {
             Case{"0-1", 0, 14, ""},                      // (48000 - 4800) / 3200 = 13.5: 14 frames
             Case{"0:01.5-0:03", 72000, 22, ""},          // 72000 samples: 22 frames
             Case{"1-1.1", 48000, 1, ""},                  // exactly one frame
             Case{"0.0000105-0.2", 1, 2, ""},              // 0.504 samples rounds up
             Case{"0.0000104-0.2", 0, 2, ""},              // 0.4992 rounds down
             Case{"9-10", 432000, 14, ""},                 // ends on the last sample
             Case{"9-10.0000104", 432000, 14, ""},         // 480000.4992 rounds to the last sample
             Case{"9-10.0000105", 0, 0, "the stretch ends past the end of the recording (10 s)"}, // 480000.504
             Case{"1-1.09", 0, 0, "the stretch is shorter than one frame (4800 samples, 0.1 s at 48000 Hz)"},
             Case{"2-2", 0, 0, "the stretch is shorter than one frame (4800 samples, 0.1 s at 48000 Hz)"},
             Case{"9-10.0001", 0, 0, "the stretch ends past the end of the recording (10 s)"},
             Case{"0-99999999999999999999", 0, 0, "the stretch ends past the end of the recording (10 s)"},
         }) {
        SCOPED_TRACE(c.text);
        const ParsedNoiseRequest parsed = parseNoiseRequest(c.text);
        ASSERT_EQ(parsed.error, "");
        const StretchFrames frames = stretchFrames(parsed.request, c.text, 48000, tenSeconds);
        if (*c.error != '\0') {
            EXPECT_EQ(frames.error, std::string("--noise ") + c.text + ": " + c.error);
            EXPECT_TRUE(frames.starts.empty());
            continue;
        }
        EXPECT_EQ(frames.error, "");
        ASSERT_EQ(frames.starts.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(frames.starts[i], c.first + static_cast<int64_t>(i) * hop);
        }
    }
    // The frame's length in seconds follows the rate.
    EXPECT_EQ(stretchFrames(parseNoiseRequest("0-0.2").request, "0-0.2", 16000, 160000).error,
              "--noise 0-0.2: the stretch is shorter than one frame (4800 samples, 0.3 s at 16000 Hz)");
}

// --- the quietest frames ----------------------------------------------------------------------

// 70 s at 8 kHz of noise that repeats every hop, so that frames of the same loudness hold the
// same samples and tie: digital silence over the first three frames, a quiet stretch at a quarter
// of the level over frames 10 to 18, and past the first minute a stretch quieter still.
std::vector<float> quietestFixture() {
    const std::vector<float> period = uniformNoise(hop, 5u);
    std::vector<float> signal(70 * 8000);
    for (std::size_t t = 0; t < signal.size(); ++t) {
        const float level = t < 11200 ? 0.0f : t >= 32000 && t < 64000 ? 0.25f : t >= 480000 ? 1.0f / 64 : 1.0f;
        signal[t] = level * period[t % hop];
    }
    return signal;
}

TEST(QuietestFrames, ChoosesATenthOfTheFirstMinuteQuietestFirstTiesInFileOrder) {
    const std::vector<float> signal = quietestFixture();
    const QuietestFrames quietest = quietestFrames(memorySource(signal), static_cast<int64_t>(signal.size()), 8000);
    ASSERT_EQ(quietest.error, "");
    // 149 whole frames in the first 480000 samples, less the three of digital silence.
    EXPECT_EQ(quietest.wanted, 14u);
    ASSERT_EQ(quietest.candidates.size(), 146u);
    // The quiet frames in file order; then frame 19 (two thirds quiet), frame 3 (a third silent),
    // frame 9 (a third quiet); then the loud frames, which tie, in file order.
    const std::vector<int64_t> first{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 3, 9, 4, 5, 6};
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(quietest.candidates[i], first[i] * hop) << "candidate " << i;
    }
    EXPECT_EQ(quietest.candidates.back(), 148 * hop); // the last frame that ends within the minute

    // A recording shorter than a frame has no candidate, but still wants one.
    const QuietestFrames tiny = quietestFrames(memorySource(signal), frameLength - 1, 8000);
    EXPECT_TRUE(tiny.candidates.empty());
    EXPECT_EQ(tiny.wanted, 1u);
}

// --- learning ---------------------------------------------------------------------------------

// The estimate learnt from frames anywhere is the one the block estimator gives for the same
// frames of the whole recording's analysis, marked as noise.
TEST(LearnNoise, GivesTheEstimateOfTheChosenFramesInFileOrderPassingOverUnfitOnes) {
    const std::vector<float> signal = quietestFixture();
    const SampleSource source = memorySource(signal);
    const QuietestFrames quietest = quietestFrames(source, static_cast<int64_t>(signal.size()), 8000);
    const FrameSpectra all = analyseFrames(signal.data(), frameLength, frameOverlap, 50 * hop + frameLength);

    auto expectEstimateOf = [&](const LearntNoise& learnt, const std::vector<int64_t>& frames) {
        ASSERT_EQ(learnt.error, "");
        ASSERT_EQ(learnt.frames.size(), frames.size());
        std::vector<bool> flags(all.frameCount, false);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(learnt.frames[i], frames[i] * hop);
            flags[frames[i]] = true;
        }
        const NoiseProfile expected = estimateNoiseProfile(all, flags);
        ASSERT_TRUE(learnt.noise.has_value());
        EXPECT_EQ(learnt.noise->smoothedMean, expected.smoothedMean);
        EXPECT_EQ(learnt.noise->rawMean, expected.rawMean);
        EXPECT_EQ(learnt.noise->correctionRatio, expected.correctionRatio);
    };
    {
        SCOPED_TRACE("the quietest frames");
        expectEstimateOf(learnNoise(source, quietest.candidates, quietest.wanted),
                         {3, 4, 5, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    }
    {
        // Frame 1 is digital silence, whose zero magnitudes cannot be learnt from: the next
        // candidate takes its place.
        SCOPED_TRACE("a silent candidate");
        expectEstimateOf(learnNoise(source, {40 * hop, 1 * hop, 7 * hop, 30 * hop}, 3), {7, 30, 40});
    }
    const LearntNoise silent = learnNoise(source, {0, hop, 2 * hop}, 3);
    EXPECT_EQ(silent.error, "");
    EXPECT_FALSE(silent.noise.has_value());
    EXPECT_TRUE(silent.frames.empty());

    const SampleSource failing = [](int64_t, int64_t, float*) { return std::string("the file shrank"); };
    EXPECT_EQ(learnNoise(failing, {0}, 1).error, "the file shrank");
    EXPECT_EQ(quietestFrames(failing, 100000, 8000).error, "the file shrank");
}

} // namespace
