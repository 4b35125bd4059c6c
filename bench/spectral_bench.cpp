// Speed of the spectral engine at the system's sizes: one 16384-point transform each way,
// and the analysis of one block of 30 frames of 4800 samples.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "spectral/analysis.h"
#include "spectral/hartley.h"

using namespace hushband;

namespace {

constexpr int32_t fftLength = 16384;
constexpr int32_t frameLength = 4800;
constexpr int32_t frameCount = 30;

std::vector<float> noise(int32_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> samples(count);
    for (float& v : samples) {
        v = uniform(generator);
    }
    return samples;
}

// Each iteration transforms a fresh copy of the same input, so the values stay in range;
// the copy is timed too (about 2 us of the total).
void BM_RealForward(benchmark::State& state) {
    const std::vector<float> input = noise(fftLength, 1u);
    std::vector<float> data(fftLength);
    for (auto _ : state) {
        data = input;
        realForward(fftLength, data.data());
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RealForward);

void BM_RealInverse(benchmark::State& state) {
    std::vector<float> spectrum = noise(fftLength, 2u);
    realForward(fftLength, spectrum.data());
    std::vector<float> data(fftLength);
    for (auto _ : state) {
        data = spectrum;
        realInverse(fftLength, data.data());
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RealInverse);

void BM_AnalyseBlock(benchmark::State& state) {
    FrameSet set;
    set.frameLength = frameLength;
    set.frameCount = frameCount;
    for (int32_t i = 0; i < frameCount; ++i) {
        set.frames.push_back(noise(frameLength, 100u + static_cast<uint32_t>(i)));
    }
    for (auto _ : state) {
        FrameSpectra spectra = analyseFrames(set);
        benchmark::DoNotOptimize(spectra.magnitudes.data());
    }
}
BENCHMARK(BM_AnalyseBlock)->Unit(benchmark::kMillisecond);

}  // namespace
