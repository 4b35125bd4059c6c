// The progress callback of a long call: told how far the work has come up to the whole, on
// buffers and files alike; a nonzero answer cancels the call, which then leaves its output as it
// was (a buffer untouched, a file not created or not replaced, no temporary file left behind).
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hushband/hushband.h"
#include "support/temp_dir.h"

namespace {

const std::string example = std::string(HUSHBAND_SOURCE_DIR) + "/examples/original.wav";
constexpr size_t headerBytes = 44;

std::vector<int16_t> exampleSamples() {
    const std::string bytes = readFile(example);
    std::vector<int16_t> samples((bytes.size() - headerBytes) / 2);
    std::memcpy(samples.data(), bytes.data() + headerBytes, samples.size() * 2);
    return samples;
}

// What the callback heard; it answers nonzero from its `stopAt`-th call on (0: never).
struct Heard {
    int stopAt = 0;
    int calls = 0;
    int64_t lastDone = -1;
    int64_t total = -1;
    bool backwards = false;
    std::atomic<int> inside{0};
    bool overlapped = false;
};

int listen(void* user, int64_t done, int64_t total) {
    auto& heard = *static_cast<Heard*>(user);
    heard.overlapped = heard.overlapped || heard.inside.fetch_add(1) != 0;
    heard.backwards = heard.backwards || done < heard.lastDone;
    heard.lastDone = done;
    heard.total = total;
    ++heard.calls;
    heard.inside.fetch_sub(1);
    return heard.stopAt != 0 && heard.calls >= heard.stopAt ? 1 : 0;
}

hushband_settings listening(Heard& heard, int32_t threads, int mode) {
    hushband_settings settings;
    hushband_settings_init(&settings);
    settings.threads = threads;
    settings.noise_mode = mode;
    settings.progress = listen;
    settings.progress_user = &heard;
    return settings;
}

// Two channels of the example (the second reversed): two engine runs in one call.
std::vector<int16_t> stereoSamples() {
    const std::vector<int16_t> mono = exampleSamples();
    std::vector<int16_t> stereo;
    for (size_t i = 0; i < mono.size(); ++i) {
        stereo.insert(stereo.end(), {mono[i], mono[mono.size() - 1 - i]});
    }
    return stereo;
}

TEST(Progress, ToldUpToTheWholeWithoutChangingTheOutput) {
    const std::vector<int16_t> in = stereoSamples();
    const int64_t frames = static_cast<int64_t>(in.size()) / 2;
    for (const int32_t threads : {1, 2}) {
        SCOPED_TRACE(threads);
        hushband_settings plain;
        hushband_settings_init(&plain);
        std::vector<int16_t> want(in.size());
        hushband_result result;
        ASSERT_EQ(hushband_denoise(&plain, HUSHBAND_INT16, in.data(), want.data(), frames, 2, 48000, &result),
                  HUSHBAND_OK);
        Heard heard;
        const hushband_settings settings = listening(heard, threads, HUSHBAND_NOISE_TEXT);
        std::vector<int16_t> out(in.size());
        ASSERT_EQ(hushband_denoise(&settings, HUSHBAND_INT16, in.data(), out.data(), frames, 2, 48000, &result),
                  HUSHBAND_OK);
        EXPECT_EQ(out, want);
        EXPECT_EQ(heard.total, frames * 2);
        EXPECT_EQ(heard.lastDone, frames * 2);
        EXPECT_GT(heard.calls, 2 * (frames / 96000)); // at least once a block of each channel
        EXPECT_FALSE(heard.backwards);
        EXPECT_FALSE(heard.overlapped);

        Heard fileHeard;
        const hushband_settings fileSettings = listening(fileHeard, threads, HUSHBAND_NOISE_TEXT);
        TempDir dir;
        ASSERT_EQ(hushband_denoise_file(example.c_str(), dir.file("out.wav").c_str(), &fileSettings, &result),
                  HUSHBAND_OK);
        EXPECT_EQ(fileHeard.total, frames);
        EXPECT_EQ(fileHeard.lastDone, frames);
        EXPECT_FALSE(fileHeard.backwards);
        EXPECT_FALSE(fileHeard.overlapped);
    }
}

TEST(Progress, ANonzeroAnswerCancelsAndLeavesTheOutputAsItWas) {
    const std::vector<int16_t> in = stereoSamples();
    const int64_t frames = static_cast<int64_t>(in.size()) / 2;
    struct Case {
        const char* name;
        int stopAt;
        int mode;
    };
    // At the first call (before anything is read, or while the noise is learnt) and midway.
    const Case cases[] = {{"at once", 1, HUSHBAND_NOISE_TEXT},
                          {"while learning", 1, HUSHBAND_NOISE_AUTO},
                          {"midway", 4, HUSHBAND_NOISE_TEXT},
                          {"in the last channel", 8, HUSHBAND_NOISE_AUTO}};
    for (const int32_t threads : {1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            Heard heard;
            heard.stopAt = c.stopAt;
            const hushband_settings settings = listening(heard, threads, c.mode);
            std::vector<int16_t> out(in.size(), 7);
            hushband_result result;
            EXPECT_EQ(hushband_denoise(&settings, HUSHBAND_INT16, in.data(), out.data(), frames, 2, 48000, &result),
                      HUSHBAND_CANCELLED);
            EXPECT_STREQ(result.message, "cancelled by the progress callback");
            EXPECT_TRUE(out == std::vector<int16_t>(in.size(), 7));
            // Stopped within about a block's work of the answer.
            EXPECT_LE(heard.calls, c.stopAt + 2 * threads);

            Heard fileHeard;
            fileHeard.stopAt = c.stopAt;
            const hushband_settings fileSettings = listening(fileHeard, threads, c.mode);
            TempDir dir;
            const std::string existing = dir.file("existing.wav");
            writeFile(existing, "keep me");
            EXPECT_EQ(hushband_denoise_file(example.c_str(), existing.c_str(), &fileSettings, &result),
                      HUSHBAND_CANCELLED);
            EXPECT_EQ(hushband_denoise_file(example.c_str(), dir.file("new.wav").c_str(), &fileSettings, &result),
                      HUSHBAND_CANCELLED);
            EXPECT_EQ(readFile(existing), "keep me");
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"existing.wav"});
        }
    }
    EXPECT_STREQ(hushband_status_text(HUSHBAND_CANCELLED), "cancelled");
}

} // namespace
