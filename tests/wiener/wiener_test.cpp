// The Wiener mode's engine: reconstruction at unit gain, the gain recursion, the frame order of
// the streamed run on every thread count and instruction set, and smooth frame joins.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/pipeline.h"
#include "support/test_signals.h"
#include "wiener/wiener.h"
#include "engine/wiener_engine.h"
#include "run/wiener_noise.h"

using namespace hushband;

namespace {

// Runs the engine over `input` and returns its output, checking that every sample is handed to
// the sink exactly once.
std::vector<float> run(const std::vector<float>& input, const EngineSettings& settings) {
    const auto count = static_cast<int64_t>(input.size());
    const SampleSource source = [&](int64_t first, int64_t n, float* samples) {
        EXPECT_GE(first, 0);
        for (int64_t i = 0; i < n; ++i) {
            samples[i] = first + i < count ? input[static_cast<size_t>(first + i)] : 0.0f;
        }
        return std::string();
    };
    std::vector<float> output(input.size(), NAN);
    std::vector<int> handed(input.size(), 0);
    const SampleSink sink = [&](int64_t first, const float* samples, int64_t n) {
        EXPECT_GE(first, 0);
        EXPECT_LE(first + n, count);
        for (int64_t i = 0; i < n; ++i) {
            output[static_cast<size_t>(first + i)] = samples[i];
            ++handed[static_cast<size_t>(first + i)];
        }
        return std::string();
    };
    const EngineResult result = runEngine(count, source, sink, settings);
    EXPECT_EQ(result.failure.message, "");
    EXPECT_TRUE(std::all_of(handed.begin(), handed.end(), [](int h) { return h == 1; }));
    return output;
}

EngineSettings wienerSettings(std::shared_ptr<const WienerNoise> noise, int32_t threads = 1) {
    EngineSettings settings;
    settings.method = Method::wiener;
    settings.wienerNoise = std::move(noise);
    settings.threads = threads;
    return settings;
}

// A flat noise power of `level` per bin for frames of `length`.
std::shared_ptr<const WienerNoise> flatNoise(int32_t length, float level) {
    auto noise = std::make_shared<WienerNoise>();
    noise->frameLength = length;
    noise->power.assign(static_cast<size_t>(length / 2 + 1), level);
    return noise;
}

TEST(WienerFraming, FrameLengthIsTheNearestPowerOfTwo) {
    const struct {
        int32_t rate;
        double ms;
        int32_t length;
    } cases[] = {
        {16000, 64.0, 1024}, {22050, 64.0, 1024}, {44100, 64.0, 2048}, {48000, 64.0, 4096},
        {8000, 4.0, 32},     {8000, 1.0, 16},     {384000, 500.0, 65536},
        // The step up comes at 512 * sqrt(2) = 724.08 samples: 724 at 45.25 ms, 724.16 at 45.26 ms.
        {16000, 45.25, 512}, {16000, 45.26, 1024},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wienerFrameLength(c.rate, c.ms), c.length) << c.rate << " Hz, " << c.ms << " ms";
    }
}

TEST(WienerEngine, UnitGainGivesBackTheInput) {
    // A floor of 0 dB holds every gain at 1. Lengths: shorter than a hop, than a frame, a chunk
    // and a bit, several chunks.
    WienerCoefficients unit;
    unit.floorDb = 0.0;
    for (const int32_t frameLength : {16, 1024, 4096}) {
        for (const int64_t length : {int64_t{3}, int64_t{frameLength - 1},
                                     int64_t{wienerChunkFrames} * frameLength / 4 + 7, int64_t{200001}}) {
            for (const int32_t threads : {1, 3}) {
                SCOPED_TRACE("frame " + std::to_string(frameLength) + ", length " + std::to_string(length) +
                             ", threads " + std::to_string(threads));
                const std::vector<float> input = uniformNoise(static_cast<int32_t>(length), 7u, 0.5f);
                EngineSettings settings = wienerSettings(flatNoise(frameLength, 1.0f), threads);
                settings.wiener = unit;
                const std::vector<float> output = run(input, settings);
                double worst = 0.0;
                for (size_t i = 0; i < input.size(); ++i) {
                    worst = std::max(worst, std::fabs(static_cast<double>(output[i]) - input[i]));
                }
                // The transforms' own rounding at 4096 points reaches about 2e-5: within a 16-bit step.
                EXPECT_LT(worst, 1.0 / 32768.0);
            }
        }
    }
}

TEST(WienerGains, FollowTheTwoStepRecursionFrameByFrame) {
    // Written out from the published estimates: the decision-directed
    // xi = a * A^2(prev) / lambda + (1 - a) * max(gamma - 1, 0) with A(prev) = G1(prev) * |Y(prev)|,
    // G1 = xi / (1 + xi), A^2(prev) / lambda = 1 at the start; then the second step
    // xi2 = (G1 * |Y|)^2 / lambda and G = max(xi2 / (1 + xi2), floor). The floor binds in bins 0
    // and 1 of some frames, where the next frame's estimate must still use G1.
    WienerNoise noise;
    noise.frameLength = 4;
    noise.power = {1.0f, 2.0f, 0.0f};
    const float powers[4][3] = {{4.0f, 1.0f, 0.0f}, {0.5f, 9.0f, 3.0f}, {30.0f, 0.25f, 0.0f}, {1.0f, 1.0f, 1.0f}};
    WienerCoefficients coefficients;
    coefficients.smoothing = 0.9;
    coefficients.floorDb = -20.0;
    const double floorGain = 0.1;
    double cleanOverNoise[3] = {1.0, 1.0, 1.0};
    int floored = 0;
    WienerState state;
    for (const auto& frame : powers) {
        float gains[3];
        wienerGains(frame, noise, coefficients, state, gains);
        for (int k = 0; k < 3; ++k) {
            const double lambda = std::max(static_cast<double>(noise.power[k]), 1e-20);
            const double gamma = frame[k] / lambda;
            const double xi = 0.9 * cleanOverNoise[k] + 0.1 * std::max(gamma - 1.0, 0.0);
            const double first = xi / (1.0 + xi);
            const double clean = first * std::sqrt(static_cast<double>(frame[k]));
            cleanOverNoise[k] = clean * clean / lambda;
            const double refined = cleanOverNoise[k];
            floored += refined / (1.0 + refined) < floorGain;
            const double gain = std::max(refined / (1.0 + refined), floorGain);
            EXPECT_EQ(gains[k], static_cast<float>(gain)) << "bin " << k;
        }
    }
    EXPECT_GE(floored, 2);
}

// The whole run written as a plain loop over the frames, one after the other.
std::vector<float> frameByFrame(const std::vector<float>& input, const WienerNoise& noise,
                                const WienerCoefficients& coefficients) {
    const WienerFraming framing(noise.frameLength);
    const int32_t n = framing.length();
    const auto count = static_cast<int64_t>(input.size());
    std::vector<float> sum(input.size() + static_cast<size_t>(2 * n), 0.0f); // from sample -n
    std::vector<float> frame(static_cast<size_t>(n));
    std::vector<float> power(static_cast<size_t>(framing.binCount()));
    std::vector<float> gains(power.size());
    WienerState state;
    for (int64_t k = 0; k < framing.frameCount(count); ++k) {
        const int64_t start = framing.frameStart(k);
        for (int32_t t = 0; t < n; ++t) {
            frame[t] = start + t >= 0 && start + t < count ? input[static_cast<size_t>(start + t)] : 0.0f;
        }
        framing.analyse(frame.data(), power.data());
        wienerGains(power.data(), noise, coefficients, state, gains.data());
        framing.synthesise(frame.data(), gains.data());
        for (int32_t t = 0; t < n; ++t) {
            sum[static_cast<size_t>(start + n + t)] += frame[t];
        }
    }
    return std::vector<float>(sum.begin() + n, sum.begin() + n + count);
}

// The instruction set is the process's own: the program's runs check every set.
TEST(WienerEngine, StreamedRunIsThePlainFrameLoopOnEveryThreadCount) {
    // A tone that comes and goes over white noise, learnt from its first half second; 40 s, over a
    // hundred chunks, so that on several threads chunks finish their analysis out of order.
    const int32_t rate = 16000;
    const int32_t length = 40 * rate + 123;
    std::vector<float> input = uniformNoise(length, 3u, 0.05f);
    for (int32_t t = rate; t < length; ++t) {
        input[t] += static_cast<float>(0.3 * std::sin(0.2 * t) * ((t / 4000) % 2));
    }
    const SampleSource source = [&](int64_t first, int64_t n, float* samples) {
        for (int64_t i = 0; i < n; ++i) {
            samples[i] = first + i < length ? input[static_cast<size_t>(first + i)] : 0.0f;
        }
        return std::string();
    };
    NoiseRequest request;
    request.endSeconds = 0.5;
    const WienerLearning learnt = learnWienerNoise(request, "0-0.5", source, length, rate, 1024);
    ASSERT_EQ(learnt.error, "");
    ASSERT_TRUE(learnt.noise);
    const std::vector<float> expected = frameByFrame(input, *learnt.noise, WienerCoefficients{});
    for (const int32_t threads : {1, 2, 5}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const std::vector<float> output = run(input, wienerSettings(learnt.noise, threads));
        ASSERT_EQ(output.size(), expected.size());
        EXPECT_EQ(0, std::memcmp(output.data(), expected.data(), sizeof(float) * expected.size()));
    }
}

TEST(WienerEngine, LengthKnownOnlyAtTheEndGivesTheSameSamples) {
    // The input's length is told only when the run asks past it, as a stream learns it at its
    // end: every length gives the samples of the run that knew it from the start, on one thread
    // and several, with a noise and without one (the input passes through). The lengths sit
    // around the ends of the first and second chunk's samples, where a chunk is the last or not.
    const int32_t frameLength = 1024;
    const int64_t chunkSpan = int64_t{wienerChunkFrames} * frameLength / 4;
    const std::vector<float> whole = uniformNoise(static_cast<int32_t>(5 * chunkSpan + 100), 11u, 0.3f);
    for (const bool withNoise : {true, false}) {
        for (const int64_t length : {int64_t{0}, int64_t{1}, int64_t{frameLength}, chunkSpan - 1, chunkSpan,
                                     chunkSpan + 1, 2 * chunkSpan, 2 * chunkSpan + 1, 5 * chunkSpan + 77}) {
            for (const int32_t threads : {1, 3}) {
                SCOPED_TRACE(std::string(withNoise ? "noise" : "none") + ", length " + std::to_string(length) +
                             ", threads " + std::to_string(threads));
                const std::vector<float> input(whole.begin(), whole.begin() + length);
                EngineSettings settings = wienerSettings(withNoise ? flatNoise(frameLength, 0.01f) : nullptr, threads);
                const std::vector<float> expected = run(input, settings);
                int64_t told = 0;     // samples the run has been told exist
                int64_t released = 0; // samples it said it will not read again
                bool ended = false;
                settings.awaitLength = [&](int64_t wanted) {
                    EXPECT_FALSE(ended);
                    if (wanted <= length) {
                        told = std::max(told, wanted);
                        return int64_t{-1};
                    }
                    ended = true;
                    return length;
                };
                settings.released = [&](int64_t firstNeeded) {
                    EXPECT_GE(firstNeeded, released);
                    released = firstNeeded;
                };
                const SampleSource source = [&](int64_t first, int64_t n, float* samples) {
                    EXPECT_GE(first, released);
                    EXPECT_TRUE(ended || first + n <= told) << "read up to " << first + n << " of " << told;
                    for (int64_t i = 0; i < n; ++i) {
                        samples[i] = first + i < length ? input[static_cast<size_t>(first + i)] : 0.0f;
                    }
                    return std::string();
                };
                std::vector<float> output;
                const SampleSink sink = [&](int64_t first, const float* samples, int64_t n) {
                    EXPECT_EQ(first, static_cast<int64_t>(output.size()));
                    output.insert(output.end(), samples, samples + n);
                    return std::string();
                };
                const EngineResult result = runEngine(0, source, sink, settings);
                EXPECT_EQ(result.failure.message, "");
                EXPECT_EQ(result.anyNoise, withNoise && length > 0);
                EXPECT_TRUE(ended);
                ASSERT_EQ(output.size(), expected.size());
                // An empty input leaves both empty, and memcmp may not be handed their null data.
                EXPECT_TRUE(expected.empty() ||
                            std::memcmp(output.data(), expected.data(), sizeof(float) * expected.size()) == 0);
            }
        }
    }
}

TEST(WienerEngine, AStoppedWaitEndsTheRunWithAnError) {
    EngineSettings settings = wienerSettings(flatNoise(1024, 0.01f), 2);
    settings.awaitLength = [](int64_t) { return int64_t{-2}; };
    const SampleSource source = [](int64_t, int64_t, float*) { return std::string(); };
    int64_t handed = 0;
    const SampleSink sink = [&](int64_t, const float*, int64_t n) {
        handed += n;
        return std::string();
    };
    EXPECT_EQ(runEngine(0, source, sink, settings).failure.message, "the run was stopped");
    settings.wienerNoise = nullptr;
    EXPECT_EQ(runEngine(0, source, sink, settings).failure.message, "the run was stopped");
    EXPECT_EQ(handed, 0);
}

TEST(WienerEngine, SineInWhiteNoiseComesOutWithoutStepsAtFrameEdges) {
    // 48 kHz: a second of white noise, then a 1 kHz tone over it that starts and stops every
    // 7000 samples, so that the gains change from frame to frame. A step where frames meet shows
    // as a peak of the second difference (a high-pass that barely passes the tone) at a frame
    // edge; the edges lie every hop samples. Hard-edged frames that reconstruct as well put
    // hundreds of peaks there.
    const int32_t rate = 48000;
    const int32_t length = 6 * rate;
    std::vector<float> input = uniformNoise(length, 5u, 0.05f);
    for (int32_t t = rate; t < length; ++t) {
        input[t] += static_cast<float>(0.3 * std::sin(2.0 * 3.141592653589793 * 1000.0 * t / rate) * ((t / 7000) % 2));
    }
    const SampleSource source = [&](int64_t first, int64_t n, float* samples) {
        for (int64_t i = 0; i < n; ++i) {
            samples[i] = first + i < length ? input[static_cast<size_t>(first + i)] : 0.0f;
        }
        return std::string();
    };
    NoiseRequest request;
    request.endSeconds = 1.0;
    const int32_t frameLength = wienerFrameLength(rate, 64.0);
    const WienerLearning learnt = learnWienerNoise(request, "0-1", source, length, rate, frameLength);
    ASSERT_TRUE(learnt.noise);
    const std::vector<float> output = run(input, wienerSettings(learnt.noise, 2));
    const int32_t hop = frameLength / 4;
    // Peaks of the second difference well above its typical size, by their place in the hop.
    std::vector<double> steps;
    for (int32_t t = rate + 1; t + 1 < length; ++t) {
        steps.push_back(std::fabs(static_cast<double>(output[t + 1]) - 2.0 * output[t] + output[t - 1]));
    }
    std::vector<double> sorted = steps;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double typical = sorted[sorted.size() / 2];
    int64_t nearEdges = 0;
    int64_t peaks = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i] > 4.0 * typical) {
            ++peaks;
            const int32_t phase = static_cast<int32_t>((rate + 1 + static_cast<int64_t>(i)) % hop);
            nearEdges += phase <= 2 || phase >= hop - 2;
        }
    }
    const double chance = static_cast<double>(peaks) * 5.0 / hop; // 5 of every hop positions are near an edge
    EXPECT_LE(static_cast<double>(nearEdges), 2.0 * chance + 2.0) << peaks << " peaks in all";
}

} // namespace
