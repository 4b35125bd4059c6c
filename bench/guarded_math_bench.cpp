// The guarded row kernels on real spectra, each instruction set side by side with the portable
// (defined) path, with the share of values that the guard sent to the defined path.
// Rows: the 30 frames of each of four noisy blocks of 96000 samples (speech-like bursts over
// white noise), transformed as the analysis transforms them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "classify/flatness.h"
#include "engine/sizes.h"
#include "numeric/guarded_math.h"
#include "numeric/instruction_set.h"
#include "spectral/analysis.h"
#include "spectral/framing.h"
#include "spectral/hartley.h"

using namespace hushband;

namespace {

// Only the tone frequencies in noisyBlock use it.
constexpr double sampleRate = 48000.0;

// The seed changes only the noise; every block gets the same burst at samples 30000 to 65999, a
// 150 Hz tone with 8 harmonics, harmonic h at amplitude 0.25 / h.
std::vector<float> noisyBlock(uint32_t seed) {
    std::vector<float> block(static_cast<std::size_t>(blockLength));
    uint32_t state = seed;
    for (int32_t t = 0; t < blockLength; ++t) {
        state = state * 1664525u + 1013904223u;
        // (state >> 8) / 2^24 is in [0, 1), so the noise is uniform in [-0.01, 0.01).
        double value = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.02;
        if (t >= 30000 && t < 66000) {
            for (int harmonic = 1; harmonic <= 8; ++harmonic) {
                value += 0.25 / harmonic * std::sin(2.0 * M_PI * 150.0 * harmonic * t / sampleRate);
            }
        }
        block[static_cast<std::size_t>(t)] = static_cast<float>(value);
    }
    return block;
}

// Parallel lists with one entry per frame of all four blocks, in the same order, each entry
// holding binCount values.
struct Rows {
    std::vector<std::vector<float>> re, im, magnitude, phase, clean;
};

const Rows& rows() {
    // A function-local static, built on the first call; each benchmark calls rows() before its
    // timing loop, so the transforms are never timed.
    static const Rows all = [] {
        Rows r;
        for (const uint32_t seed : {2024u, 7u, 99u, 31337u}) {
            const std::vector<float> block = noisyBlock(seed);
            const FrameSet frames = cutIntoFrames(block.data(), frameLength, frameOverlap, blockLength);
            const int32_t fftLength = fftLengthFor(frameLength);
            const std::size_t binCount = static_cast<std::size_t>(fftLength / 2);
            for (int32_t i = 0; i < frames.rowCount(); ++i) {
                // The frame is zero-padded to fftLength before realForward transforms it in place.
                std::vector<float> work(static_cast<std::size_t>(fftLength), 0.0f);
                std::copy(frames.row(i), frames.row(i) + frameLength, work.begin());
                realForward(fftLength, work.data());
                std::vector<float> re(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(binCount));
                std::vector<float> im(binCount, 0.0f);
                // Imaginary parts come from the mirrored entries fftLength - j, negated; im[0]
                // stays 0 because its mirror is never read.
                for (std::size_t j = 1; j < binCount; ++j) {
                    im[j] = static_cast<float>(-1.0 * static_cast<double>(work[static_cast<std::size_t>(fftLength) - j]));
                }
                std::vector<float> magnitude(binCount);
                std::vector<float> phase(binCount);
                // Magnitudes and phases come from the portable path, so every instruction set runs
                // on the same inputs.
                exactMagnitudes(re.data(), im.data(), magnitude.data(), binCount, InstructionSet::Portable);
                guardedAtan2(im.data(), re.data(), phase.data(), binCount, InstructionSet::Portable);
                // Cleaned magnitudes have both signs and a wide spread; scale some, flip others.
                std::vector<float> clean(binCount);
                // Every third bin is scaled by -0.37, the rest by 0.81: a magnitude of 2.0 gives
                // -0.74 at j = 3 and 1.62 at j = 4.
                for (std::size_t j = 0; j < binCount; ++j) {
                    clean[j] = static_cast<float>(static_cast<double>(magnitude[j]) * (j % 3 == 0 ? -0.37 : 0.81));
                }
                r.re.push_back(std::move(re));
                r.im.push_back(std::move(im));
                r.magnitude.push_back(std::move(magnitude));
                r.phase.push_back(std::move(phase));
                r.clean.push_back(std::move(clean));
            }
        }
        return r;
    }();
    return all;
}

// The counters are summed over all iterations, so the rate is the share over the whole run;
// kIsRate divides values by the elapsed time.
void reportRate(benchmark::State& state, double fallbacks, double values) {
    state.counters["fallback_rate"] = fallbacks / values;
    state.counters["fallbacks"] = fallbacks;
    state.counters["values"] = values;
    state.counters["values_per_s"] = benchmark::Counter(values, benchmark::Counter::kIsRate);
}

void atan2Rows(benchmark::State& state, InstructionSet set) {
    const Rows& r = rows();
    // One buffer serves every row, since every row has binCount entries.
    std::vector<float> out(r.re.front().size());
    double fallbacks = 0.0;
    double values = 0.0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < r.re.size(); ++i) {
            // guardedAtan2 returns how many values went to the defined path; the sum is kept in a
            // double for the counters.
            fallbacks += static_cast<double>(guardedAtan2(r.im[i].data(), r.re[i].data(), out.data(), out.size(), set));
            values += static_cast<double>(out.size());
            benchmark::DoNotOptimize(out.data());
        }
    }
    reportRate(state, fallbacks, values);
}

void polarRows(benchmark::State& state, InstructionSet set) {
    const Rows& r = rows();
    std::vector<float> re(r.clean.front().size());
    std::vector<float> negIm(re.size());
    double fallbacks = 0.0;
    double values = 0.0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < r.clean.size(); ++i) {
            fallbacks += static_cast<double>(
                guardedPolar(r.clean[i].data(), r.phase[i].data(), re.data(), negIm.data(), re.size(), set));
            values += static_cast<double>(re.size());
            benchmark::DoNotOptimize(re.data());
            benchmark::DoNotOptimize(negIm.data());
        }
    }
    reportRate(state, fallbacks, values);
}

void magnitudeRows(benchmark::State& state, InstructionSet set) {
    const Rows& r = rows();
    std::vector<float> out(r.re.front().size());
    double values = 0.0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < r.re.size(); ++i) {
            // No fallback count is taken here, so only throughput is reported.
            exactMagnitudes(r.re[i].data(), r.im[i].data(), out.data(), out.size(), set);
            values += static_cast<double>(out.size());
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["values_per_s"] = benchmark::Counter(values, benchmark::Counter::kIsRate);
}

// Flatness of every frame: the defined product of powers against the guarded route.
void flatnessFrames(benchmark::State& state, bool guarded) {
    const Rows& r = rows();
    const int32_t fftLength = fftLengthFor(frameLength);
    double fallbacks = 0.0;
    double frames = 0.0;
    for (auto _ : state) {
        for (const std::vector<float>& magnitude : r.magnitude) {
            // The flag starts true and only the guarded call writes it, so the defined run reports
            // a fallback rate of 1.
            bool tookDefinedPath = true;
            const float value = guarded ? guardedFlatness(magnitude.data(), fftLength, &tookDefinedPath)
                                        : definedFlatness(magnitude.data(), fftLength);
            benchmark::DoNotOptimize(value);
            fallbacks += tookDefinedPath ? 1.0 : 0.0;
            frames += 1.0;
        }
    }
    reportRate(state, fallbacks, frames);
}

// Registration happens while this namespace-scope bool is initialised, before the benchmark runner
// starts; each supported set, the portable one included, gets its three row benchmarks, while
// flatness takes no set and is registered once for each route.
const bool registered = [] {
    for (const InstructionSet set : supportedInstructionSets()) {
        const std::string name = instructionSetName(set);
        benchmark::RegisterBenchmark(("atan2_rows/" + name).c_str(), atan2Rows, set)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("polar_rows/" + name).c_str(), polarRows, set)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("magnitude_rows/" + name).c_str(), magnitudeRows, set)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("flatness_frames/defined", flatnessFrames, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("flatness_frames/guarded", flatnessFrames, true)->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
