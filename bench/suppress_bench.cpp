// Noise estimation and suppression for one block: 30 frames of 4800 samples, 16384-point spectra.
#include <benchmark/benchmark.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "numeric/instruction_set.h"
#include "suppress/noise_profile.h"
#include "suppress/suppression.h"

using namespace hushband;

namespace {

constexpr int32_t frameCount = 30;
constexpr int32_t frameSamples = 4800;
constexpr int32_t fftLength = 16384;
// One row per frame holds 8192 bins, half the transform length.
constexpr int32_t binCount = fftLength / 2;

struct Block {
    FrameSpectra spectra;
    std::vector<bool> noiseFlags;
};

// Builds a synthetic block without any transform: magnitudes from a fixed-seed generator and
// phases from a formula, so every call gives the same spectra. Only the noise flags vary: the
// first noiseFrames frames are flagged, so block(10) marks frames 0 to 9.
Block block(int32_t noiseFrames) {
    Block result;
    FrameSpectra& spectra = result.spectra;
    spectra.frameCount = frameCount;
    spectra.frameLength = frameSamples;
    spectra.fftLength = fftLength;
    spectra.magnitudes.resize(frameCount, binCount);
    spectra.phases.resize(frameCount, binCount);
    uint32_t state = 12345u;
    for (int32_t i = 0; i < frameCount; ++i) {
        float* m = spectra.magnitudes.row(i);
        float* phi = spectra.phases.row(i);
        for (int32_t j = 0; j < binCount; ++j) {
            // The usual 32-bit linear congruential step; its top 24 bits over 2^24 give [0, 1), so
            // the magnitudes lie in [0.5, 10.5) and never reach zero.
            state = state * 1664525u + 1013904223u;
            m[j] = 0.5f + static_cast<float>(state >> 8) / 16777216.0f * 10.0f;
            // fmod of a non-negative value lies in [0, 2 pi), so subtracting pi puts every phase
            // in [-pi, pi).
            phi[j] = static_cast<float>(std::fmod(0.37 * j * (i + 1), 6.283185307179586) - 3.141592653589793);
        }
        result.noiseFlags.push_back(i < noiseFrames);
    }
    return result;
}

void BM_estimateNoiseProfile(benchmark::State& state) {
    // The argument is the number of frames flagged as noise-only: 1, 10 or all 30.
    const Block noisy = block(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        NoiseProfile profile = estimateNoiseProfile(noisy.spectra, noisy.noiseFlags);
        benchmark::DoNotOptimize(profile.correctionRatio.data());
    }
    state.SetLabel("noise frames of 30");
}
BENCHMARK(BM_estimateNoiseProfile)->Arg(1)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond);

// The three smoothing passes of one noise frame, with each instruction set's kernels
// (arg: 0 portable, 1 sse2, 2 avx2, 3 avx512; skipped where the processor lacks it).
void BM_smoothingPasses(benchmark::State& state) {
    // The argument is cast straight to an InstructionSet, and the loop below checks it against the
    // processor's sets, so an unsupported one is skipped instead of running kernels this machine
    // cannot execute.
    const InstructionSet set = static_cast<InstructionSet>(state.range(0));
    bool supported = false;
    for (const InstructionSet s : supportedInstructionSets()) {
        supported = supported || s == set;
    }
    if (!supported) {
        state.SkipWithError("instruction set not supported here");
        return;
    }
    const FrameSpectra spectra = block(1).spectra;
    const std::vector<float> magnitudes(spectra.magnitudes.row(0), spectra.magnitudes.row(0) + binCount);
    SmoothingScratch scratch;
    std::vector<float> w;
    for (auto _ : state) {
        // Restoring w each iteration makes every timed set of passes start from the same
        // unsmoothed row rather than smoothing the previous result again.
        w = magnitudes;
        for (int32_t pass = 0; pass < smoothingPasses; ++pass) {
            smoothingPass(w, fftLength, scratch, set);
        }
        benchmark::DoNotOptimize(w.data());
    }
    state.SetLabel(instructionSetName(set));
}
BENCHMARK(BM_smoothingPasses)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_suppressNoise(benchmark::State& state) {
    const int32_t noiseFrames = static_cast<int32_t>(state.range(0));
    const FrameSpectra spectra = block(noiseFrames).spectra;
    // The estimate comes from a separate block with ten noise frames. With argument 0 the timed
    // block has no noise frames of its own, noiseFrames > 0 is false, and the block uses this
    // estimate as a borrowed one.
    const Block estimated = block(10);
    const NoiseProfile noise = estimateNoiseProfile(estimated.spectra, estimated.noiseFlags);
    const std::vector<float> runningProfile = noise.smoothedMean;
    BandEdges edges;
    // The 50, 8000 and 16000 Hz edges are given as fractions of 44100 Hz.
    edges.edges = {static_cast<float>(50.0 / 44100.0), static_cast<float>(8000.0 / 44100.0),
                   static_cast<float>(16000.0 / 44100.0)};
    const BandCoefficients coefficients;
    // As a block's stages run it: the work rows and the frames' destination kept from block to block.
    SuppressionScratch scratch;
    // The destination is allocated once; the callback copies each finished frame i into row i.
    FrameSet out(frameCount, frameSamples);
    for (auto _ : state) {
        suppressNoise(runningProfile, spectra, noise, noiseFrames > 0, edges, coefficients, scratch,
                      [&out](int32_t i, const float* frame) { std::copy(frame, frame + frameSamples, out.row(i)); });
        benchmark::DoNotOptimize(out.row(0));
    }
    state.SetLabel("30 frames; arg 0 = borrowed estimate");
}
BENCHMARK(BM_suppressNoise)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace
