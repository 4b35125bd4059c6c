// The three stages of one block's trip through the denoising chain. Analysis and
// suppression depend on nothing but their block (and the estimate handed to suppression);
// only the in-order step between them carries state from block to block.
#pragma once

#include <memory>
#include <vector>

#include "spectral/analysis.h"
#include "suppress/bands.h"
#include "suppress/noise_profile.h"
#include "suppress/suppression.h"

namespace hushband {

// What a block yields without looking at any other block.
struct AnalysedBlock {
    FrameSpectra spectra;         // magnitudes and phases of the block's frames
    std::vector<bool> noiseFlags; // frameCount; true for a noise-only frame
    bool hasNoise = false;        // true when any noiseFlags entry is true
    NoiseProfile ownEstimate;     // the block's own noise estimate; set only when hasNoise
};

// The work rows of one block's stages. Whoever takes blocks through the stages keeps one per block
// in flight and hands it to each stage, so that block after block reuses the same rows.
struct BlockScratch {
    AnalysisScratch analysis;
    SuppressionScratch suppression;
};

// Cuts blockLength samples into frames, transforms them, marks the noise-only frames and,
// when there are any, estimates the noise from them.
AnalysedBlock analyseBlock(const float* samples);

// The same into `block`, whose spectra rows are kept and written over, so that a caller that
// analyses block after block with one AnalysedBlock (and one scratch) allocates them once.
void analyseBlock(const float* samples, AnalysedBlock& block, BlockScratch& scratch);

// The estimate a block is suppressed with.
struct BlockEstimate {
    std::vector<float> runningProfile; // binCount: the running noise profile
    NoiseProfile noise;                // the latest block's own estimate
};

// An estimate learnt before the run (from a stretch of the recording the user names, or from its
// quietest frames), with the running profile its smoothed mean, as the first block with noise
// frames has it.
std::shared_ptr<const BlockEstimate> seededEstimate(NoiseProfile noise);

// For a run with such an estimate: cuts blockLength samples into frames and transforms them, as
// analyseBlock does, but marks no frame and learns nothing; the block counts as having noise
// frames of its own, so the caps limit its subtraction with the learnt estimate.
void analyseSeededBlock(const float* samples, AnalysedBlock& block, BlockScratch& scratch);

// The only state that lives across blocks: the estimate the latest block was suppressed
// with, or none while no block has had noise frames.
struct NoiseChain {
    std::shared_ptr<const BlockEstimate> latest;
};

// The in-order step, taken once per block in block order. A block with noise frames
// starts a new estimate: its own, with the running profile taken unchanged from its
// smoothed mean when it is the first, else blended 0.8 old to 0.2 new; the block's own
// estimate is moved out of it. A block without noise frames shares the latest estimate,
// unchanged. Returns the estimate the block is suppressed with, or nothing while no
// estimate exists (the block waits).
std::shared_ptr<const BlockEstimate> advanceChain(NoiseChain& chain, AnalysedBlock& block);

// Suppresses the noise in every frame of the block with `estimate`, resynthesises the frames
// and joins them into blockLength samples.
std::vector<float> suppressBlock(const AnalysedBlock& block, const BlockEstimate& estimate, const BandEdges& edges,
                                 const BandCoefficients& coefficients);

// The same into `output`, whose storage is reused, with the work rows of `scratch`: each frame is
// joined into the output as soon as it is resynthesised.
void suppressBlock(const AnalysedBlock& block, const BlockEstimate& estimate, const BandEdges& edges,
                   const BandCoefficients& coefficients, std::vector<float>& output, BlockScratch& scratch);

} // namespace hushband
