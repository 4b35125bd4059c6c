// Frame spectrum analysis: the frames of one block become magnitude and phase spectra.
#pragma once

#include <cstdint>
#include <vector>

#include "numeric/float_rows.h"
#include "spectral/framing.h"

namespace hushband {

struct FrameSpectra {
    FloatRows magnitudes;    // frameCount rows of binCount, unnormalised, >= 0
    FloatRows phases;        // frameCount rows of binCount, radians in [-pi, pi]
    int32_t frameCount = 0;  // frames in the block
    int32_t frameLength = 0; // samples per frame before zero extension
    int32_t fftLength = 0;   // transform length; binCount = fftLength / 2
};

// The work rows of an analysis, kept by its caller from block to block; every entry a call reads
// it has written first.
struct AnalysisScratch {
    std::vector<float> spectrum; // fftLength: the spectrum of the zero-extended frame
    std::vector<float> imag;     // binCount: imaginary part of bins 0 .. binCount - 1
    std::vector<float> frame;    // frameLength: a frame that runs past the source, zero-padded
};

// Transform length for a frame: twice the smallest power of two that holds it
// (16384 for 4800 samples; 2^(p+1) for a frame of 2^p samples).
int32_t fftLengthFor(int32_t frameLength);

// sqrt(re^2 + im^2) in double; callers store it as float.
double magnitude(float re, float im);

// Transforms every frame and keeps magnitudes and phases of bins 0 to binCount - 1.
FrameSpectra analyseFrames(const FrameSet& set);

// The same for the frames of `source` as cutIntoFrames(source, frameLength, overlap,
// totalLength) cuts them, read in place: only a frame that runs past the source is copied
// (zero-padded). Gives exactly the spectra of analyseFrames on the cut frames.
FrameSpectra analyseFrames(const float* source, int32_t frameLength, int32_t overlap, int32_t totalLength);

// The same into `spectra`, whose rows are kept and written over, with the work rows of `scratch`:
// a caller that analyses block after block with one FrameSpectra and one scratch allocates their
// rows once, not for every block.
void analyseFrames(const float* source, int32_t frameLength, int32_t overlap, int32_t totalLength,
                   FrameSpectra& spectra, AnalysisScratch& scratch);

} // namespace hushband
