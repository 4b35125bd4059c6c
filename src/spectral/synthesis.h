// Frame spectrum synthesis, the mirror of the analysis: the magnitudes and phases of one frame
// become its time signal again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "numeric/instruction_set.h"

namespace hushband {

// The work rows of a synthesis, kept by its caller from frame to frame and block to block; every
// entry a call reads it has written first.
struct SynthesisScratch {
    std::vector<float> spectrum;    // fftLength: the rebuilt spectrum, inverted in place
    std::vector<float> negatedImag; // binCount: -Im of bins 0 .. binCount - 1
};

// frame[0 .. frameLength) = the first frameLength samples of the signal whose bins 0 ..
// fftLength/2 - 1 have magnitudes[j] (of either sign) and phases[j], and whose Nyquist bin is 0:
// each bin polar to rectangular (float(m * cos(phase)) and float(m * -sin(phase)), cos and sin in
// double), mirrored into the real transform's layout, inverse transformed and divided by
// fftLength (scaleByLength). The samples from frameLength on, the zero extension of the analysed
// frame, are dropped. fftLength is a power of two, at least 4, and frameLength at most fftLength.
void synthesiseFrame(const float* magnitudes, const float* phases, int32_t fftLength, int32_t frameLength,
                     float* frame, SynthesisScratch& scratch, InstructionSet set);

// out[t] = float(double(in[t]) / fftLength) for t < count (fftLength positive), computed with the
// given instruction set; every set stores the same bits.
void scaleByLength(const float* in, int32_t fftLength, float* out, std::size_t count, InstructionSet set);

} // namespace hushband
