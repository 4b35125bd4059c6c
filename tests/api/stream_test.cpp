// Streams through the C interface: however the input is cut into writes and the output into
// reads, the frames read out are the whole-buffer call's; a stream can be closed anywhere; bad
// calls and failures come back as codes and messages, and a failed stream keeps its failure.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hushband/hushband.h"
#include "support/temp_dir.h"
#include "support/test_signals.h"

namespace {

// The example recording read by exampleSamples below; its path starts from HUSHBAND_SOURCE_DIR.
const std::string example = std::string(HUSHBAND_SOURCE_DIR) + "/examples/original.wav";
// Every stream and whole-buffer call in this file runs at this rate, so a second in a noise
// stretch is 48000 frames; for example, 5.5 s is frame 264000.
constexpr int32_t rate = 48000;
constexpr size_t headerBytes = 44; // the example has the canonical header

// Decodes the example on the first call and keeps the samples for the rest of the run. Everything
// after the 44 header bytes is copied as 16-bit values, and an odd trailing byte is dropped by the
// division by 2.
const std::vector<int16_t>& exampleSamples() {
    static const std::vector<int16_t> samples = [] {
        const std::string bytes = readFile(example);
        std::vector<int16_t> values((bytes.size() - headerBytes) / 2);
        std::memcpy(values.data(), bytes.data() + headerBytes, values.size() * 2);
        return values;
    }();
    return samples;
}

// Channel `channel` of a test recording: a loud tone for two and a half blocks (blocks without
// noise-only frames, which wait for the first estimate), then the example (reversed in odd
// channels, so that each channel learns noise of its own).
std::vector<float> channelSignal(int32_t channel) {
    const std::vector<int16_t>& speech = exampleSamples();
    std::vector<float> signal;
    // 240000 frames are 5 s at 48000 Hz. Adding the channel number shifts the tone's phase, so the
    // channels differ from their first sample.
    for (int32_t i = 0; i < 240000; ++i) {
        signal.push_back(0.5f * static_cast<float>(std::sin(0.0576 * i + channel)));
    }
    for (size_t i = 0; i < speech.size(); ++i) {
        // Odd channels read the example from its last sample back to its first.
        const int16_t value = channel % 2 == 0 ? speech[i] : speech[speech.size() - 1 - i];
        // Dividing by 32767 maps the 16-bit range to about -1 to 1, the scale that interleaved
        // multiplies back out.
        signal.push_back(static_cast<float>(value) / 32767.0f);
    }
    return signal;
}

// Interleaved samples of `format` as bytes.
std::vector<uint8_t> interleaved(const std::vector<std::vector<float>>& channels, int format) {
    // Every channel must hold as many samples as channel 0. Frame i of channel c lands at slot i *
    // channels + c.
    const size_t frames = channels[0].size();
    // HUSHBAND_INT16 takes two bytes a sample, and any other format is written as 4-byte floats.
    const size_t width = format == HUSHBAND_INT16 ? 2 : 4;
    std::vector<uint8_t> bytes(frames * channels.size() * width);
    for (size_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < channels.size(); ++c) {
            uint8_t* at = bytes.data() + (i * channels.size() + c) * width;
            if (format == HUSHBAND_INT16) {
                // Each sample is scaled and then rounded half away from zero, so 0.5 gives 16383.5
                // and then 16384. Nothing is clamped, so the floats must stay within -1 to 1.
                const auto value = static_cast<int16_t>(std::lround(channels[c][i] * 32767.0f));
                std::memcpy(at, &value, 2);
            } else {
                // Floats are copied bit for bit, in the machine's byte order.
                std::memcpy(at, &channels[c][i], 4);
            }
        }
    }
    return bytes;
}

// What one run gave: the status code, and the message and noise_found from its result. It also
// holds the output bytes, which are cleared whenever the status is not OK, so failed runs carry no
// output to compare.
struct Outcome {
    int status = HUSHBAND_OK;
    std::string message;
    int noiseFound = 0;
    std::vector<uint8_t> output;
};

// Denoises the whole input in one hushband_denoise call into an output of the same byte size. The
// frame count is the byte size over channels times sample width; for example, 2 channels of int16
// take 4 bytes a frame.
Outcome wholeBuffer(const hushband_settings& settings, int format, int32_t channels, const std::vector<uint8_t>& input) {
    const size_t frameBytes = static_cast<size_t>(channels) * (format == HUSHBAND_INT16 ? 2 : 4);
    Outcome outcome;
    outcome.output.resize(input.size());
    hushband_result result;
    outcome.status = hushband_denoise(&settings, format, input.data(), outcome.output.data(),
                                      static_cast<int64_t>(input.size() / frameBytes), channels, rate, &result);
    // The message and noise_found are kept whatever the status, so a streamed run can be compared
    // against them.
    outcome.message = result.message;
    outcome.noiseFound = result.noise_found;
    if (outcome.status != HUSHBAND_OK) {
        outcome.output.clear();
    }
    return outcome;
}

// Writes of 1 to 3 frames, about a thousand, or a block and more, each followed by reads of
// small capacities until none is ready; then finish and the rest.
Outcome streamed(const hushband_settings& settings, int format, int32_t channels, const std::vector<uint8_t>& input,
                 uint32_t seed) {
    const size_t frameBytes = static_cast<size_t>(channels) * (format == HUSHBAND_INT16 ? 2 : 4);
    const auto frames = static_cast<int64_t>(input.size() / frameBytes);
    // The fixed seed makes every write size and read capacity the same from run to run.
    std::mt19937 random(seed);
    Outcome outcome;
    hushband_result result;
    hushband_stream* stream = nullptr;
    outcome.status = hushband_stream_open(&stream, &settings, format, channels, rate, &result);
    if (outcome.status != HUSHBAND_OK) {
        outcome.message = result.message;
        return outcome;
    }
    // Large enough for the largest capacity the drain asks for, 5000 frames.
    std::vector<uint8_t> buffer(5000 * frameBytes);
    // Reads with random capacities until a read gives no frames or fails, appending each read's
    // frames to the output. It returns the status of the last read.
    const auto drain = [&] {
        for (;;) {
            const int64_t capacity = std::uniform_int_distribution<int64_t>(1, 5000)(random);
            int64_t got = -1;
            const int status = hushband_stream_read(stream, buffer.data(), capacity, &got, &result);
            if (status != HUSHBAND_OK) {
                return status;
            }
            // got must lie between 0 and the capacity asked for.
            EXPECT_TRUE(got >= 0 && got <= capacity);
            if (got == 0) {
                return status;
            }
            outcome.output.insert(outcome.output.end(), buffer.begin(), buffer.begin() + got * frameBytes);
        }
    };
    // done counts the frames handed to the stream so far. Writing stops at the first write or
    // drain that fails.
    for (int64_t done = 0; done < frames && outcome.status == HUSHBAND_OK;) {
        int64_t count = 0;
        // Each write picks one of three sizes: 1 to 3 frames, 900 to 1099 frames, or 96000 to
        // 205999 frames, the last spanning a block or more.
        switch (random() % 3) {
        case 0: count = 1 + random() % 3; break;
        case 1: count = 900 + random() % 200; break;
        default: count = 96000 + random() % 110000; break;
        }
        // The last write is cut to the frames left, so exactly the whole input is written.
        count = std::min(count, frames - done);
        outcome.status = hushband_stream_write(stream, input.data() + done * frameBytes, count, &result);
        done += count;
        if (outcome.status == HUSHBAND_OK) {
            // Draining after every write checks that output can be read before the stream is
            // finished.
            outcome.status = drain();
        }
    }
    if (outcome.status == HUSHBAND_OK) {
        // Finish runs only once every frame is written. noise_found is taken from its result, the
        // one compared with the whole-buffer call's.
        outcome.status = hushband_stream_finish(stream, &result);
        outcome.noiseFound = result.noise_found;
    }
    if (outcome.status == HUSHBAND_OK) {
        // A drain after finish collects the output that was held back until the end was known.
        outcome.status = drain();
    }
    // The message comes from whichever call ran last, which is the failing one when a call failed.
    outcome.message = result.message;
    if (outcome.status != HUSHBAND_OK) {
        outcome.output.clear();
    }
    // The stream is closed on every path past a successful open, whether the run failed or not.
    hushband_stream_close(stream);
    return outcome;
}

// Starts from hushband_settings_init's defaults and sets only the noise choice, the thread count
// and the method. A null noise is what the traces call own.
hushband_settings settingsWith(const char* noise, int32_t threads, int32_t method = HUSHBAND_METHOD_SUBTRACT) {
    hushband_settings settings;
    hushband_settings_init(&settings);
    settings.noise = noise;
    settings.threads = threads;
    settings.method = method;
    return settings;
}

// Any method other than Wiener is named subtract in traces and expected messages.
const char* methodName(int32_t method) { return method == HUSHBAND_METHOD_WIENER ? "wiener" : "subtract"; }

// Each case runs the whole-buffer call once as the reference, then streams the same input twice
// with different seeds. Both streamed runs must give the reference's status, noise_found and
// bytes.
TEST(Stream, AnySplitGivesTheWholeBuffersSamples) {
    struct Case {
        int32_t channels;
        int format;
        const char* noise;
        int32_t threads;
        int32_t method = HUSHBAND_METHOD_SUBTRACT;
    };
    const int32_t wiener = HUSHBAND_METHOD_WIENER;
    const Case cases[] = {
        {1, HUSHBAND_INT16, nullptr, 1},           {1, HUSHBAND_FLOAT32, nullptr, 2},
        {2, HUSHBAND_INT16, nullptr, 2},           {2, HUSHBAND_FLOAT32, nullptr, 1},
        {1, HUSHBAND_INT16, "auto", 2},            {2, HUSHBAND_FLOAT32, "auto", 1},
        {1, HUSHBAND_FLOAT32, "5.5-7", 1},         {2, HUSHBAND_INT16, "5.5-7", 2},
        {1, HUSHBAND_INT16, nullptr, 2, wiener},   {2, HUSHBAND_FLOAT32, "auto", 1, wiener},
        {2, HUSHBAND_INT16, "5.5-7", 2, wiener},   {1, HUSHBAND_FLOAT32, "5.5-7", 1, wiener},
    };
    // Both channels are built once, and a one-channel case uses only the first.
    std::vector<std::vector<float>> signals{channelSignal(0), channelSignal(1)};
    // The seed rises with every streamed run, so no two runs share a split.
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, format " + std::to_string(c.format) + ", noise " +
                     (c.noise == nullptr ? "own" : c.noise) + ", threads " + std::to_string(c.threads) + ", " +
                     methodName(c.method));
        const std::vector<uint8_t> input =
            interleaved({signals.begin(), signals.begin() + c.channels}, c.format);
        const hushband_settings settings = settingsWith(c.noise, c.threads, c.method);
        const Outcome expected = wholeBuffer(settings, c.format, c.channels, input);
        // The reference must succeed, or there would be nothing to compare against.
        ASSERT_EQ(expected.status, HUSHBAND_OK) << expected.message;
        for (int split = 0; split < 2; ++split) {
            const Outcome got = streamed(settings, c.format, c.channels, input, seed++);
            ASSERT_EQ(got.status, HUSHBAND_OK) << got.message;
            EXPECT_EQ(got.noiseFound, expected.noiseFound);
            // Sizes are checked first, so a length mismatch stops this split before the byte
            // comparison.
            ASSERT_EQ(got.output.size(), expected.output.size());
            EXPECT_TRUE(got.output == expected.output);
        }
    }
}

// A profile learnt from one recording denoises a stream of it as it denoises the whole buffer,
// for either method; a profile that does not fit the stream is refused at open.
TEST(Stream, ProfilesAndMethodsAtOpen) {
    const std::vector<std::vector<float>> signals{channelSignal(0), channelSignal(1)};
    const std::vector<uint8_t> input = interleaved(signals, HUSHBAND_INT16);
    const int64_t frames = static_cast<int64_t>(signals[0].size());
    for (const int32_t method : {HUSHBAND_METHOD_SUBTRACT, HUSHBAND_METHOD_WIENER}) {
        SCOPED_TRACE(methodName(method));
        hushband_settings learning;
        hushband_settings_init(&learning);
        // Noise is learnt from the stretch from 5.5 s to 7 s, which is frames 264000 to 336000 at
        // 48000 Hz.
        learning.noise_mode = HUSHBAND_NOISE_STRETCH;
        learning.noise_start = 5.5;
        learning.noise_end = 7.0;
        learning.method = method;
        hushband_profile* profile = nullptr;
        hushband_result result;
        // The profile is learnt, with this pass's method, from the same two-channel int16 input
        // that is denoised below.
        ASSERT_EQ(hushband_profile_learn(&profile, &learning, HUSHBAND_INT16, input.data(), frames, 2, rate, &result),
                  HUSHBAND_OK)
            << result.message;
        hushband_settings settings;
        hushband_settings_init(&settings);
        // The profile takes the place of the stretch, so this run must give the learning run's
        // samples.
        settings.noise_mode = HUSHBAND_NOISE_PROFILE;
        settings.noise_profile = profile;
        settings.threads = 2;
        settings.method = method;
        const Outcome expected = wholeBuffer(settings, HUSHBAND_INT16, 2, input);
        ASSERT_EQ(expected.status, HUSHBAND_OK) << expected.message;
        // The learning settings denoise the input directly, giving the samples the profile has to
        // reproduce.
        const Outcome learnt = wholeBuffer(learning, HUSHBAND_INT16, 2, input);
        EXPECT_TRUE(expected.output == learnt.output) << "a profile gives the samples of the run it was learnt in";
        // Streaming with the profile, split by seed 7, must match the whole-buffer run.
        const Outcome got = streamed(settings, HUSHBAND_INT16, 2, input, 7);
        ASSERT_EQ(got.status, HUSHBAND_OK) << got.message;
        EXPECT_EQ(got.noiseFound, expected.noiseFound);
        EXPECT_TRUE(got.output == expected.output);

        struct Refusal {
            const char* name;
            int32_t channels;
            int32_t method;
            const char* message;
        };
        // The method this profile was not learnt for.
        const int32_t other = method == HUSHBAND_METHOD_WIENER ? HUSHBAND_METHOD_SUBTRACT : HUSHBAND_METHOD_WIENER;
        const std::string otherMethod = std::string("settings.noise_profile: the noise profile was learnt for the ") +
                                        methodName(method) + " method, this call uses the " + methodName(other) +
                                        " method";
        // Each refusal breaks one fit: a one-channel stream against a two-channel profile, or the
        // other method.
        const Refusal refusals[] = {
            {"another channel count", 1, method,
             "settings.noise_profile: the noise profile holds 2 channels, the recording has 1 channel"},
            {"the other method", 2, other, otherMethod.c_str()},
        };
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(r.name);
            // settings is changed in place. Each refusal sets its own method, and settings is not
            // used again in this pass.
            settings.method = r.method;
            // Seeded with a non-null value, so the check below shows that a refused open writes
            // nullptr.
            hushband_stream* stream = reinterpret_cast<hushband_stream*>(&settings);
            EXPECT_EQ(hushband_stream_open(&stream, &settings, HUSHBAND_INT16, r.channels, rate, &result),
                      HUSHBAND_ERROR_ARGUMENT);
            EXPECT_EQ(stream, nullptr);
            EXPECT_STREQ(result.message, r.message);
        }
        // Freed after the last open that uses it in this pass.
        hushband_profile_free(profile);
    }
}

// The last block is known only at the end: lengths on either side of a block's edge, none at
// all, and input without noise-only frames (every block waits and passes through).
TEST(Stream, LengthsAtTheBlocksEdges) {
    // Noise from the support helper, longer than any length the cases take.
    const std::vector<float> noise = uniformNoise(300000, 7, 0.05f);
    // A steady tone for the case without noise-only frames, where every block waits and passes
    // through.
    std::vector<float> tone(200000);
    for (size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.5f * static_cast<float>(std::sin(0.0576 * static_cast<double>(i)));
    }
    struct Case {
        const std::vector<float>* signal;
        size_t length;
        const char* noise;
        int32_t method = HUSHBAND_METHOD_SUBTRACT;
    };
    // A stretch gives every block its estimate at once, so none waits for the end. The Wiener
    // method's chunks of frames take 32768 samples at this rate (32 hops of 1024); its noise is
    // learnt as `auto` without a setting.
    const int32_t wiener = HUSHBAND_METHOD_WIENER;
    // 96000, 191040 and 32768 sit on block or chunk edges, each paired with a case one frame
    // longer. 191040 is 96000 plus the 95040 frames the first block gives out in
    // OutputComesAsBlocksComplete. Lengths of 0 and 1 cover empty and nearly empty streams.
    const Case cases[] = {
        {&noise, 0, nullptr},  {&noise, 1, nullptr},    {&noise, 96000, "0-1"},    {&noise, 96001, "0-1"},
        {&noise, 191040, "0-1"}, {&noise, 191041, "0-1"}, {&noise, 191041, "auto"}, {&noise, 96000, nullptr},
        {&noise, 0, "auto"},   {&noise, 0, "0-1"},      {&noise, 47999, "0-1"},    {&tone, 200000, nullptr},
        {&noise, 0, nullptr, wiener},        {&noise, 1, nullptr, wiener},       {&noise, 32768, "0-0.5", wiener},
        {&noise, 32769, "0-0.5", wiener},    {&noise, 65535, "auto", wiener},    {&noise, 47999, "0-1", wiener},
        {&noise, 0, "0-0.5", wiener},        {&tone, 200000, nullptr, wiener},
    };
    uint32_t seed = 100;
    for (const Case& c : cases) {
        // One thread takes each block through to its output before the next one is asked for, so
        // a block that was not known to be the last keeps its tail; two read ahead.
        for (const int32_t threads : {1, 2}) {
            SCOPED_TRACE(std::to_string(c.length) + " frames, noise " + (c.noise == nullptr ? "own" : c.noise) +
                         ", threads " + std::to_string(threads) + ", " + methodName(c.method));
            const std::vector<uint8_t> input =
                interleaved({std::vector<float>(c.signal->begin(), c.signal->begin() + c.length)}, HUSHBAND_INT16);
            const hushband_settings settings = settingsWith(c.noise, threads, c.method);
            const Outcome expected = wholeBuffer(settings, HUSHBAND_INT16, 1, input);
            const Outcome got = streamed(settings, HUSHBAND_INT16, 1, input, seed++);
            // Status and message are compared rather than required to be OK, so a length the
            // whole-buffer call refuses must be refused by the stream with the same words.
            EXPECT_EQ(got.status, expected.status);
            EXPECT_EQ(got.message, expected.message);
            EXPECT_EQ(got.noiseFound, expected.noiseFound);
            EXPECT_TRUE(got.output == expected.output);
        }
    }
}

// With a known estimate a block comes out once the sample after it is written, before the end.
TEST(Stream, OutputComesAsBlocksComplete) {
    // 400000 frames of noise in one int16 channel, enough for the writes below.
    const std::vector<uint8_t> input = interleaved({uniformNoise(400000, 3, 0.05f)}, HUSHBAND_INT16);
    // Viewed as samples so that writes can step by frames; with one channel, a frame is one
    // sample.
    const auto* samples = reinterpret_cast<const int16_t*>(input.data());
    // The 0-1 stretch, frames 0 to 48000, lies inside the first block, so its estimate is known
    // without waiting for the end.
    hushband_settings settings = settingsWith("0-1", 1);
    hushband_result result;
    hushband_stream* stream = nullptr;
    ASSERT_EQ(hushband_stream_open(&stream, &settings, HUSHBAND_INT16, 1, rate, &result), HUSHBAND_OK);
    std::vector<int16_t> out(400000);
    int64_t got = 0;
    // Exactly 96000 frames, the first block's length.
    ASSERT_EQ(hushband_stream_write(stream, samples, 96000, &result), HUSHBAND_OK);
    // The first block's end is written, but not the sample that tells whether it is the last.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Even after a 200 ms wait for the stream's work, no output may be ready yet.
    ASSERT_EQ(hushband_stream_read(stream, out.data(), 400000, &got, &result), HUSHBAND_OK);
    EXPECT_EQ(got, 0);
    // One frame more shows that the first block is not the last, which lets it out.
    ASSERT_EQ(hushband_stream_write(stream, samples + 96000, 1, &result), HUSHBAND_OK);
    int64_t total = 0;
    // Polls every 10 ms for up to 500 tries, about 5 s, until some output appears.
    for (int tries = 0; tries < 500 && total == 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(hushband_stream_read(stream, out.data(), 400000, &total, &result), HUSHBAND_OK);
    }
    EXPECT_EQ(total, 95040); // the first block but the overlap it shares with the next
    // The stream is closed without a finish.
    hushband_stream_close(stream);
}

// Closing stops the work wherever it is: waiting for input, learning, in the middle of blocks.
TEST(Stream, CloseAnywhere) {
    // Two float32 channels take 8 bytes a frame, the divisor used for the frame count below.
    const std::vector<uint8_t> input = interleaved({channelSignal(0), channelSignal(1)}, HUSHBAND_FLOAT32);
    const int64_t frames = static_cast<int64_t>(input.size() / 8);
    // 48 streams in all: three noise choices, four written lengths, finished or not, and two
    // methods.
    for (const char* noise : {static_cast<const char*>(nullptr), "auto", "5-7"}) {
        // The written lengths run from nothing, through 1000 and 300000 frames, to the whole
        // input.
        for (const int64_t written : {int64_t{0}, int64_t{1000}, int64_t{300000}, frames}) {
            for (const bool finish : {false, true}) {
                for (const int32_t method : {HUSHBAND_METHOD_SUBTRACT, HUSHBAND_METHOD_WIENER}) {
                    SCOPED_TRACE(std::string(noise == nullptr ? "own" : noise) + ", " + std::to_string(written) +
                                 " frames" + (finish ? ", finished" : "") + ", " + methodName(method));
                    const hushband_settings settings = settingsWith(noise, 2, method);
                    hushband_result result;
                    hushband_stream* stream = nullptr;
                    ASSERT_EQ(hushband_stream_open(&stream, &settings, HUSHBAND_FLOAT32, 2, rate, &result),
                              HUSHBAND_OK);
                    std::thread finisher;
                    // A write of zero frames is skipped rather than made.
                    if (written > 0) {
                        ASSERT_EQ(hushband_stream_write(stream, input.data(), written, &result), HUSHBAND_OK);
                    }
                    if (finish) {
                        // The call that waits for the work runs on; close waits for it to return.
                        finisher = std::thread([stream] { hushband_stream_finish(stream, nullptr); });
                        // The finishing thread gets at least 20 ms before the join.
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        // Joined before close, so close runs only after finish has returned.
                        finisher.join();
                    }
                    hushband_stream_close(stream);
                }
            }
        }
    }
    // Closing a null stream must return with nothing to free.
    hushband_stream_close(nullptr);
}

TEST(Stream, BadCallsAndFailuresComeBackAsCodesAndMessages) {
    hushband_result result;
    // Seeded with a non-null value and reset before each open, so it shows whether a refused open
    // wrote nullptr.
    hushband_stream* stream = reinterpret_cast<hushband_stream*>(&result);
    struct Open {
        hushband_stream** stream;
        int format;
        int32_t channels;
        int32_t rate;
        const char* noise;
        const char* message;
    };
    // Each open breaks one argument: a null stream pointer, format 3, zero channels, zero rate, or
    // a stretch that ends before it starts, whose message is not checked.
    const Open opens[] = {
        {nullptr, HUSHBAND_INT16, 1, rate, nullptr, "stream is NULL"},
        {&stream, 3, 1, rate, nullptr, "format is 3, expected HUSHBAND_INT16 (1) or HUSHBAND_FLOAT32 (2)"},
        {&stream, HUSHBAND_INT16, 0, rate, nullptr, "channels is 0, expected 1 to 65535"},
        {&stream, HUSHBAND_INT16, 1, 0, nullptr, "sample_rate is 0, expected more than 0"},
        {&stream, HUSHBAND_INT16, 1, rate, "2-1", nullptr},
    };
    for (const Open& open : opens) {
        stream = reinterpret_cast<hushband_stream*>(&result);
        const hushband_settings settings = settingsWith(open.noise, 1);
        EXPECT_EQ(hushband_stream_open(open.stream, &settings, open.format, open.channels, open.rate, &result),
                  HUSHBAND_ERROR_ARGUMENT);
        // The result carries the same status as the return code.
        EXPECT_EQ(result.status, HUSHBAND_ERROR_ARGUMENT);
        if (open.message != nullptr) {
            EXPECT_STREQ(result.message, open.message);
        }
        // When the stream pointer itself is null, the local pointer is never reached and keeps its
        // seed; otherwise it must now be nullptr.
        EXPECT_EQ(stream, open.stream == nullptr ? reinterpret_cast<hushband_stream*>(&result) : nullptr);
    }

    // Seeded with 7, so the refused read below shows that it sets got to 0.
    int64_t got = 7;
    int16_t samples[4] = {1, 2, 3, 4};
    EXPECT_EQ(hushband_stream_read(nullptr, samples, 4, &got, &result), HUSHBAND_ERROR_ARGUMENT);
    EXPECT_STREQ(result.message, "stream is NULL");
    EXPECT_EQ(got, 0);
    EXPECT_EQ(hushband_stream_write(nullptr, samples, 1, &result), HUSHBAND_ERROR_ARGUMENT);
    EXPECT_EQ(hushband_stream_finish(nullptr, &result), HUSHBAND_ERROR_ARGUMENT);

    // Null settings are accepted at open. With two int16 channels, samples holds 2 frames.
    ASSERT_EQ(hushband_stream_open(&stream, nullptr, HUSHBAND_INT16, 2, rate, &result), HUSHBAND_OK);
    EXPECT_EQ(hushband_stream_write(stream, nullptr, 1, &result), HUSHBAND_ERROR_ARGUMENT);
    EXPECT_STREQ(result.message, "input is NULL");
    // A negative frame count is refused, as are a null got and a null buffer in the reads that
    // follow.
    EXPECT_EQ(hushband_stream_write(stream, samples, -1, &result), HUSHBAND_ERROR_ARGUMENT);
    EXPECT_EQ(hushband_stream_read(stream, samples, 2, nullptr, nullptr), HUSHBAND_ERROR_ARGUMENT);
    EXPECT_EQ(hushband_stream_read(stream, nullptr, 2, &got, &result), HUSHBAND_ERROR_ARGUMENT);
    EXPECT_EQ(hushband_stream_read(stream, samples, -1, &got, &result), HUSHBAND_ERROR_ARGUMENT);
    // The refused calls left the stream as it was.
    EXPECT_EQ(hushband_stream_write(stream, samples, 2, &result), HUSHBAND_OK);
    // A write of zero frames is accepted.
    EXPECT_EQ(hushband_stream_write(stream, samples, 0, &result), HUSHBAND_OK);
    EXPECT_EQ(hushband_stream_finish(stream, &result), HUSHBAND_OK);
    // Once the stream is finished, a write is refused with a message of its own.
    EXPECT_EQ(hushband_stream_write(stream, samples, 1, &result), HUSHBAND_ERROR_ARGUMENT);
    EXPECT_STREQ(result.message, "the stream is finished: nothing more can be written");
    int16_t out[8] = {};
    EXPECT_EQ(hushband_stream_read(stream, out, 8, &got, &result), HUSHBAND_OK);
    // Both written frames come out in one read, and the next read finds nothing.
    EXPECT_EQ(got, 2);
    EXPECT_EQ(hushband_stream_read(stream, out, 8, &got, &result), HUSHBAND_OK);
    EXPECT_EQ(got, 0);
    // Finishing a second time is accepted.
    EXPECT_EQ(hushband_stream_finish(stream, &result), HUSHBAND_OK);
    hushband_stream_close(stream);

    // A stretch past the end fails the stream at finish, as the whole buffer is refused; every
    // later call says so again.
    const hushband_settings settings = settingsWith("0-3", 1);
    // A 0-3 stretch over 96000 frames, which is 2 s at 48000 Hz, ends past the input; the stream
    // only knows this at finish.
    ASSERT_EQ(hushband_stream_open(&stream, &settings, HUSHBAND_INT16, 1, rate, &result), HUSHBAND_OK);
    const std::vector<int16_t> two(96000, 100);
    ASSERT_EQ(hushband_stream_write(stream, two.data(), 96000, &result), HUSHBAND_OK);
    EXPECT_EQ(hushband_stream_finish(stream, &result), HUSHBAND_ERROR_ARGUMENT);
    // Copied, because later calls overwrite result.message.
    const std::string message = result.message;
    std::vector<int16_t> whole(two.size());
    // The whole-buffer call refuses the same input with the same message.
    EXPECT_EQ(hushband_denoise(&settings, HUSHBAND_INT16, two.data(), whole.data(), 96000, 1, rate, &result),
              HUSHBAND_ERROR_ARGUMENT);
    EXPECT_EQ(message, result.message);
    // Read, write and finish each repeat the failure and its message.
    EXPECT_EQ(hushband_stream_read(stream, out, 8, &got, &result), HUSHBAND_ERROR_ARGUMENT);
    EXPECT_EQ(message, result.message);
    EXPECT_EQ(hushband_stream_write(stream, samples, 1, &result), HUSHBAND_ERROR_ARGUMENT);
    EXPECT_EQ(message, result.message);
    EXPECT_EQ(hushband_stream_finish(stream, &result), HUSHBAND_ERROR_ARGUMENT);
    EXPECT_EQ(message, result.message);
    hushband_stream_close(stream);

    // Input that waits for the first minute goes to a temporary file; where none can be made,
    // the write says so, and so does every later call.
    const char* const saved = std::getenv("TMPDIR");
    const std::string savedValue = saved != nullptr ? saved : "";
    ::setenv("TMPDIR", "/nonexistent-hushband", 1);
    const hushband_settings quietest = settingsWith("auto", 1);
    ASSERT_EQ(hushband_stream_open(&stream, &quietest, HUSHBAND_INT16, 1, rate, &result), HUSHBAND_OK);
    // TMPDIR is restored right after the open. The write below still names the missing directory,
    // so the stream keeps the directory it saw at open.
    saved != nullptr ? ::setenv("TMPDIR", savedValue.c_str(), 1) : ::unsetenv("TMPDIR");
    // 600000 frames, 12.5 s at 48000 Hz, of one constant value.
    const std::vector<int16_t> waiting(600000, 100);
    // The failure comes back as HUSHBAND_ERROR_OUTPUT, with a message naming the directory and the
    // system's reason.
    EXPECT_EQ(hushband_stream_write(stream, waiting.data(), 600000, &result), HUSHBAND_ERROR_OUTPUT);
    EXPECT_STREQ(result.message,
                 "cannot create a temporary file in /nonexistent-hushband for waiting input: No such file or directory");
    // Finish and read return the same failure code again.
    EXPECT_EQ(hushband_stream_finish(stream, &result), HUSHBAND_ERROR_OUTPUT);
    EXPECT_EQ(hushband_stream_read(stream, out, 8, &got, &result), HUSHBAND_ERROR_OUTPUT);
    hushband_stream_close(stream);
}

} // namespace
