// Spectral subtraction of the noise estimate from every frame of a block, and
// resynthesis of the frames' time signals with their own phases.
#pragma once

#include <vector>

#include "spectral/analysis.h"
#include "spectral/framing.h"
#include "suppress/bands.h"
#include "suppress/noise_profile.h"

// One frame of spectra.frameLength samples per analysed frame. Reads runningProfile,
// the magnitudes, phases and hasNoise of spectra, and noise.correctionRatio and
// noise.rawMean; changes none of them.
FrameSet suppressNoise(const std::vector<float>& runningProfile, const FrameSpectra& spectra,
                       const NoiseProfile& noise, const BandEdges& edges, const BandCoefficients& coefficients);
