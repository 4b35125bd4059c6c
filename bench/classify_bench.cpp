// The classifier on one block: 30 frames of 8192 magnitude bins (16384-point spectra).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "classify/classifier.h"
#include "classify/excess_statistics.h"

using namespace hushband;

namespace {

constexpr int32_t frameCount = 30;
constexpr int32_t fftLength = 16384;
// The classifier entry points receive fftLength, not binCount; each row holds fftLength / 2 = 8192
// bins.
constexpr int32_t binCount = fftLength / 2;

// Noise falling with frequency, and two loud passages with harmonic peaks; the same every run.
FloatRows block() {
    FloatRows frames(frameCount, binCount);
    uint32_t state = 10u;
    for (int32_t i = 0; i < frameCount; ++i) {
        // Frames 6 to 12 and 19 to 25 are loud, 14 of the 30, so quiet runs lie before, between
        // and after them.
        const bool loud = (i >= 6 && i < 13) || (i >= 19 && i < 26);
        const double level = loud ? 12.0 + (i % 4) : 2.0 + 0.1 * (i % 5);
        for (int32_t j = 0; j < binCount; ++j) {
            state = state * 1664525u + 1013904223u;
            // The factor (state >> 8) / 2^24 lies in [0, 1), so each bin gets level times a factor
            // in [0.5, 1.5), then falls as 1 / (1 + j / 512): bin 512 is at half the level of bin
            // 0.
            double m = level * (0.5 + static_cast<double>(state >> 8) / 16777216.0) / (1.0 + j / 512.0);
            // Peaks sit on every 37th bin below 2000 in loud frames only: 300 at bin 0, about 105
            // at bin 370.
            if (loud && j % 37 == 0 && j < 2000) m += 300.0 / (1.0 + j / 200.0);
            frames.row(i)[j] = static_cast<float>(m);
        }
    }
    return frames;
}

void BM_excessStatistics(benchmark::State& state) {
    const FloatRows magnitudes = block();
    for (auto _ : state) {
        ExcessStatistics stats = computeExcessStatistics(magnitudes, frameCount, fftLength);
        benchmark::DoNotOptimize(stats.smoothedExcess.data());
    }
}
BENCHMARK(BM_excessStatistics)->Unit(benchmark::kMicrosecond);

void BM_classifyNoiseFrames(benchmark::State& state) {
    const FloatRows magnitudes = block();
    for (auto _ : state) {
        std::vector<bool> flags = classifyNoiseFrames(magnitudes, frameCount, fftLength);
        benchmark::DoNotOptimize(flags);
    }
}
BENCHMARK(BM_classifyNoiseFrames)->Unit(benchmark::kMicrosecond);

} // namespace
