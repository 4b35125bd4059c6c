// One block's trip through the denoising chain, and the record that carries it.
#pragma once

#include <cstdint>
#include <vector>

#include "spectral/analysis.h"
#include "suppress/bands.h"
#include "suppress/noise_profile.h"

enum BlockStatus : int32_t {
    NotAnalysed = 0, // frames not yet cut or analysed
    Processed = 1,   // suppressed and rebuilt; samples holds the denoised block
    Waiting = 2,     // analysed, no noise frame and no estimate yet; samples holds the input
};

struct BlockState {
    std::vector<float> samples;        // blockLength: the input copy, then the rebuilt block
    int32_t status = NotAnalysed;      // a BlockStatus
    int32_t profileValid = 0;          // 1 when runningProfile and noise hold an estimate
    std::vector<float> runningProfile; // binCount: the running noise profile
    FrameSpectra spectra;              // the block's frame spectra and noise flags
    NoiseProfile noise;                // the latest noise estimate, own or handed over
};

// Takes the block through analysis, noise estimation, the running-profile update,
// suppression and rejoining; returns the updated record. A block without noise frames
// while no estimate exists comes back Waiting, analysed but otherwise unchanged.
BlockState processBlock(BlockState state, int32_t blockLength, const BandEdges& edges,
                        const BandCoefficients& coefficients, int32_t frameLength, int32_t frameOverlap);
