// Speed of the spectral engine at the system's sizes: one 16384-point transform each way on
// every instruction set this processor runs (portable first, so the figures stand side by
// side), the zero-extended forward transform of a 4800-sample frame against zero-filling and
// the in-place one, and the analysis of one block of 30 frames of 4800 samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <random>
#include <vector>

#include "numeric/instruction_set.h"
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
void realForwardOn(benchmark::State& state, InstructionSet set) {
    const HartleyPlan plan(fftLength, set);
    const std::vector<float> input = noise(fftLength, 1u);
    std::vector<float> data(fftLength);
    for (auto _ : state) {
        data = input;
        plan.forward(data.data());
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
}

void realInverseOn(benchmark::State& state, InstructionSet set) {
    const HartleyPlan plan(fftLength, set);
    std::vector<float> spectrum = noise(fftLength, 2u);
    plan.forward(spectrum.data());
    std::vector<float> data(fftLength);
    for (auto _ : state) {
        data = spectrum;
        plan.inverse(data.data());
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
}

// What analysis did per frame: zero the buffer, copy the frame in, transform in place.
void zeroFillForwardOn(benchmark::State& state, InstructionSet set) {
    const HartleyPlan plan(fftLength, set);
    const std::vector<float> frame = noise(frameLength, 3u);
    std::vector<float> data(fftLength);
    for (auto _ : state) {
        std::fill(data.begin(), data.end(), 0.0f);
        std::copy(frame.begin(), frame.end(), data.begin());
        plan.forward(data.data());
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
}

// The same spectrum straight from the frame: the zeros are never written or read.
void zeroExtendedForwardOn(benchmark::State& state, InstructionSet set) {
    const HartleyPlan plan(fftLength, set);
    const std::vector<float> frame = noise(frameLength, 3u);
    std::vector<float> data(fftLength);
    for (auto _ : state) {
        plan.forwardZeroExtended(frame.data(), frameLength, data.data());
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
}

// One benchmark per kernel and instruction set, named kernel/set.
const bool registered = [] {
    struct Kernel {
        const char* name;
        void (*run)(benchmark::State&, InstructionSet);
    };
    const Kernel kernels[] = {{"BM_RealForward", realForwardOn},
                              {"BM_RealInverse", realInverseOn},
                              {"BM_FrameForwardZeroFilled", zeroFillForwardOn},
                              {"BM_FrameForwardZeroExtended", zeroExtendedForwardOn}};
    for (const Kernel& kernel : kernels) {
        for (const InstructionSet set : supportedInstructionSets()) {
            const std::string name = std::string(kernel.name) + "/" + instructionSetName(set);
            benchmark::RegisterBenchmark(name.c_str(), kernel.run, set)->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

void BM_AnalyseBlock(benchmark::State& state) {
    FrameSet set(frameCount, frameLength);
    for (int32_t i = 0; i < frameCount; ++i) {
        const std::vector<float> frame = noise(frameLength, 100u + static_cast<uint32_t>(i));
        std::copy(frame.begin(), frame.end(), set.row(i));
    }
    for (auto _ : state) {
        FrameSpectra spectra = analyseFrames(set);
        benchmark::DoNotOptimize(spectra.magnitudes.row(0));
    }
}
BENCHMARK(BM_AnalyseBlock)->Unit(benchmark::kMillisecond);

}  // namespace
