// The noise spectrum of one block, learnt from its noise-only frames.
#pragma once

#include <cstdint>
#include <vector>

#include "spectral/analysis.h"

namespace hushband {

struct NoiseProfile {
    std::vector<float> smoothedMean;    // binCount: mean of the noise frames' smoothed spectra
    std::vector<float> correctionRatio; // binCount: rawMean / smoothedMean
    std::vector<float> rawMean;         // binCount: mean of the noise frames' magnitudes
};

// Number of peak/valley envelope-averaging passes applied to each noise frame.
constexpr int32_t smoothingPasses = 3;

// In place: one envelope-averaging pass over spectrum[0 .. fftLength/2 - 1]. Draws the upper
// envelope through the peaks and the lower one through the valleys (findExtrema), each a
// polyline, and replaces every bin by their mean. upper and lower are caller-owned scratch
// (resized to fftLength/2 if smaller), so that a caller smoothing many spectra allocates once.
void smoothingPass(std::vector<float>& spectrum, int32_t fftLength, std::vector<float>& upper,
                   std::vector<float>& lower);

// In place: replaces spectrum[0 .. fftLength/2 - 1] by the mean of its upper and lower
// envelopes, smoothingPasses times.
void smoothSpectrum(std::vector<float>& spectrum, int32_t fftLength);

// The estimate from the frames whose noiseFlags entry is true (frameCount flags, at least one true).
NoiseProfile estimateNoiseProfile(const FrameSpectra& spectra, const std::vector<bool>& noiseFlags);

} // namespace hushband
