// One block of 96000 samples (2 s at 48 kHz) through the three stages: framing, analysis and
// classification, noise estimation, the in-order step, suppression, resynthesis and rejoining.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sizes.h"
#include "engine/stages.h"

using namespace hushband;

namespace {

constexpr double sampleRate = 48000.0;

// Steady noise under a voiced burst in the middle of the block, the same every run.
std::vector<float> noisyBlock() {
    std::vector<float> block(blockLength);
    uint32_t state = 2024u;
    for (int32_t t = 0; t < blockLength; ++t) {
        state = state * 1664525u + 1013904223u;
        double value = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.02;
        if (t >= 30000 && t < 66000) {
            for (int harmonic = 1; harmonic <= 8; ++harmonic) {
                value += 0.25 / harmonic * std::sin(2.0 * M_PI * 150.0 * harmonic * t / sampleRate);
            }
        }
        block[t] = static_cast<float>(value);
    }
    return block;
}

void BM_oneBlock(benchmark::State& state) {
    const std::vector<float> samples = noisyBlock();
    const BandEdges edges{{static_cast<float>(50.0 / sampleRate), static_cast<float>(8000.0 / sampleRate),
                           static_cast<float>(16000.0 / sampleRate)}};
    // As a pipeline job runs block after block: its analysis, work rows and output kept.
    AnalysedBlock block;
    BlockScratch scratch;
    std::vector<float> out;
    for (auto _ : state) {
        NoiseChain chain;
        analyseBlock(samples.data(), block, scratch);
        const std::shared_ptr<const BlockEstimate> estimate = advanceChain(chain, block);
        if (!estimate) {
            state.SkipWithError("the benchmark block has no noise frames");
            break;
        }
        suppressBlock(block, *estimate, edges, BandCoefficients{}, out, scratch);
        benchmark::DoNotOptimize(out.data());
    }
    // seconds of audio per second of processing
    state.counters["realtime_factor"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * blockLength / sampleRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_oneBlock)->Unit(benchmark::kMillisecond);

} // namespace
