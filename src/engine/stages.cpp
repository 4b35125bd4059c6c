#include "engine/stages.h"

#include <cassert>
#include <cstddef>
#include <utility>

#include "classify/classifier.h"
#include "engine/sizes.h"
#include "numeric/rounding.h"
#include "spectral/framing.h"
#include "suppress/suppression.h"

namespace hushband {

namespace {

// The running profile's blend: the weights of the carried profile and of the block's own
// smoothed mean.
constexpr double oldWeight = 0.8;
constexpr double newWeight = 0.2;

} // namespace

AnalysedBlock analyseBlock(const float* samples) {
    AnalysedBlock block;
    analyseBlock(samples, block);
    return block;
}

void analyseBlock(const float* samples, AnalysedBlock& block) {
    block.hasNoise = false;
    block.ownEstimate = NoiseProfile{};
    analyseFrames(samples, frameLength, frameOverlap, blockLength, block.spectra);
    block.noiseFlags = classifyNoiseFrames(block.spectra.magnitudes, block.spectra.frameCount, block.spectra.fftLength);
    assert(static_cast<int32_t>(block.noiseFlags.size()) == block.spectra.frameCount);
    for (const bool flag : block.noiseFlags) {
        if (flag) {
            block.hasNoise = true;
            break;
        }
    }
    if (block.hasNoise) {
        block.ownEstimate = estimateNoiseProfile(block.spectra, block.noiseFlags);
    }
}

std::shared_ptr<const BlockEstimate> seededEstimate(NoiseProfile noise) {
    auto estimate = std::make_shared<BlockEstimate>();
    estimate->runningProfile = noise.smoothedMean;
    estimate->noise = std::move(noise);
    return estimate;
}

void analyseSeededBlock(const float* samples, AnalysedBlock& block) {
    block.noiseFlags.clear();
    block.ownEstimate = NoiseProfile{};
    analyseFrames(samples, frameLength, frameOverlap, blockLength, block.spectra);
    block.hasNoise = true;
}

std::shared_ptr<const BlockEstimate> advanceChain(NoiseChain& chain, AnalysedBlock& block) {
    if (!block.hasNoise) {
        return chain.latest;
    }
    auto estimate = std::make_shared<BlockEstimate>();
    estimate->noise = std::move(block.ownEstimate);
    const std::vector<float>& fresh = estimate->noise.smoothedMean;
    if (!chain.latest) {
        estimate->runningProfile = fresh;
    } else {
        const std::vector<float>& old = chain.latest->runningProfile;
        assert(old.size() == fresh.size());
        estimate->runningProfile.resize(fresh.size());
        for (std::size_t j = 0; j < fresh.size(); ++j) {
            estimate->runningProfile[j] = storedAsFloat(oldWeight * wide(old[j]) + newWeight * wide(fresh[j]));
        }
    }
    chain.latest = std::move(estimate);
    return chain.latest;
}

std::vector<float> suppressBlock(const AnalysedBlock& block, const BlockEstimate& estimate, const BandEdges& edges,
                                 const BandCoefficients& coefficients) {
    std::vector<float> output;
    suppressBlock(block, estimate, edges, coefficients, output);
    return output;
}

namespace {

// The cleaned frames of the thread's latest block, kept for its next one.
thread_local FrameSet cleaned;

} // namespace

void suppressBlock(const AnalysedBlock& block, const BlockEstimate& estimate, const BandEdges& edges,
                   const BandCoefficients& coefficients, std::vector<float>& output) {
    suppressNoise(estimate.runningProfile, block.spectra, estimate.noise, block.hasNoise, edges, coefficients,
                  cleaned);
    joinFrames(cleaned, frameLength, frameOverlap, blockLength, output);
}

} // namespace hushband
