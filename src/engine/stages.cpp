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
    block.spectra = analyseFrames(samples, frameLength, frameOverlap, blockLength);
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
    return block;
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
    const FrameSet cleaned =
        suppressNoise(estimate.runningProfile, block.spectra, estimate.noise, block.hasNoise, edges, coefficients);
    return joinFrames(cleaned, frameLength, frameOverlap, blockLength);
}

} // namespace hushband
