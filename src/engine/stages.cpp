#include "engine/stages.h"

#include "spectral/framing.h"
#include "suppress/suppression.h"

BlockState processBlock(BlockState state, int32_t blockLength, const BandEdges& edges,
                        const BandCoefficients& coefficients, int32_t frameLength, int32_t frameOverlap) {
    if (state.status == NotAnalysed) {
        const FrameSet frames = cutIntoFrames(state.samples.data(), frameLength, frameOverlap, blockLength);
        state.spectra = analyseFrames(frames);
    }
    if (state.spectra.hasNoise == 0 && state.status != Waiting && state.profileValid == 0) {
        state.status = Waiting;
        return state;
    }

    const int32_t binCount = state.spectra.fftLength / 2;
    if (state.profileValid == 0) {
        state.runningProfile.assign(binCount, 0.0f);
    }
    if (state.spectra.hasNoise == 1) {
        state.noise = estimateNoiseProfile(state.spectra);
        if (state.profileValid == 0) {
            state.runningProfile = state.noise.smoothedMean;
            state.profileValid = 1;
        } else {
            for (int32_t j = 0; j < binCount; ++j) {
                // 0.8 old + 0.2 new, in double, stored as float
                state.runningProfile[j] = static_cast<float>(0.8 * static_cast<double>(state.runningProfile[j]) +
                                                             0.2 * static_cast<double>(state.noise.smoothedMean[j]));
            }
        }
    }

    const FrameSet cleaned = suppressNoise(state.runningProfile, state.spectra, state.noise, edges, coefficients);
    state.samples = joinFrames(cleaned, frameLength, frameOverlap, blockLength);
    state.status = Processed;
    return state;
}
