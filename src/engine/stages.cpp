/*
 * Runs the per-block stages of the subtract method. Analysis cuts a block into frames, transforms
 * them, and finds its noise-only frames and its own estimate, either through the classifier or
 * with a seed and no classification. advanceChain is called once per block in block order and
 * folds that estimate into the one NoiseChain. Suppression then works only from the analysed block
 * and the estimate it was handed. Each in-place variant reuses its caller's AnalysedBlock and
 * BlockScratch.
 */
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
// The two weights add to 1, so a steady profile carries through unchanged; old 10 and fresh 20
// blend to 0.8*10 + 0.2*20 = 12.
constexpr double newWeight = 0.2;

} // namespace

// A fresh scratch per call means its work rows are allocated on every call.
AnalysedBlock analyseBlock(const float* samples) {
    AnalysedBlock block;
    BlockScratch scratch;
    analyseBlock(samples, block, scratch);
    return block;
}

void analyseBlock(const float* samples, AnalysedBlock& block, BlockScratch& scratch) {
    // A reused block still holds the previous block's flags and estimate, so both are reset before
    // analysis.
    block.hasNoise = false;
    block.ownEstimate = NoiseProfile{};
    analyseFrames(samples, frameLength, frameOverlap, blockLength, block.spectra, scratch.analysis);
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

void analyseSeededBlock(const float* samples, AnalysedBlock& block, BlockScratch& scratch) {
    block.noiseFlags.clear();
    block.ownEstimate = NoiseProfile{};
    analyseFrames(samples, frameLength, frameOverlap, blockLength, block.spectra, scratch.analysis);
    // noiseFlags stay empty, but hasNoise makes advanceChain take the seed path it never reaches.
    block.hasNoise = true;
}

std::shared_ptr<const BlockEstimate> advanceChain(NoiseChain& chain, AnalysedBlock& block) {
    // With no earlier estimate this returns null and the block waits.
    if (!block.hasNoise) {
        return chain.latest;
    }
    auto estimate = std::make_shared<BlockEstimate>();
    // Moving the estimate out leaves block.ownEstimate emptied, so a block must not pass through
    // this step twice.
    estimate->noise = std::move(block.ownEstimate);
    const std::vector<float>& fresh = estimate->noise.smoothedMean;
    if (!chain.latest) {
        estimate->runningProfile = fresh;
    } else {
        const std::vector<float>& old = chain.latest->runningProfile;
        assert(old.size() == fresh.size());
        estimate->runningProfile.resize(fresh.size());
        for (std::size_t j = 0; j < fresh.size(); ++j) {
            // The blend is computed wide and then stored as float.
            estimate->runningProfile[j] = storedAsFloat(oldWeight * wide(old[j]) + newWeight * wide(fresh[j]));
        }
    }
    chain.latest = std::move(estimate);
    return chain.latest;
}

std::vector<float> suppressBlock(const AnalysedBlock& block, const BlockEstimate& estimate, const BandEdges& edges,
                                 const BandCoefficients& coefficients) {
    std::vector<float> output;
    BlockScratch scratch;
    suppressBlock(block, estimate, edges, coefficients, output, scratch);
    return output;
}

void suppressBlock(const AnalysedBlock& block, const BlockEstimate& estimate, const BandEdges& edges,
                   const BandCoefficients& coefficients, std::vector<float>& output, BlockScratch& scratch) {
    // The frames cover the block: (frameCount - 1) * hop + frameLength >= blockLength, so every
    // output sample is written.
    assert(block.spectra.frameCount == segmentCount(frameLength, frameOverlap, blockLength));
    assert(block.spectra.frameLength == frameLength);
    // Resizing keeps the vector's storage, and the join writes every sample.
    output.resize(blockLength);
    float* const joined = output.data();
    suppressNoise(estimate.runningProfile, block.spectra, estimate.noise, block.hasNoise, edges, coefficients,
                  scratch.suppression, [joined](int32_t i, const float* frame) {
                      joinInOrder(joined, blockLength, frame, i, frameLength, frameOverlap);
                  });
}

} // namespace hushband
