// The noise spectrum of one block, learnt from its noise-only frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "numeric/instruction_set.h"
#include "spectral/analysis.h"
#include "suppress/extrema.h"

namespace hushband {

struct NoiseProfile {
    std::vector<float> smoothedMean;    // binCount: mean of the noise frames' smoothed spectra
    std::vector<float> correctionRatio; // binCount: rawMean / smoothedMean
    std::vector<float> rawMean;         // binCount: mean of the noise frames' magnitudes
};

// Number of peak/valley envelope-averaging passes applied to each noise frame.
constexpr int32_t smoothingPasses = 3;

// Scratch of the smoothing passes, owned by a caller that smooths many spectra so that it
// allocates once: every member is sized on first use and reused by later passes.
struct SmoothingScratch {
    ExtremaLists lists;       // the pass's peaks and valleys (findExtrema's reusable form)
    std::vector<float> upper; // at least binCount: the pass's upper envelope
    std::vector<float> lower; // at least binCount: its lower envelope
};

// In place: one envelope-averaging pass over spectrum[0 .. fftLength/2 - 1]. Draws the upper
// envelope through the peaks and the lower one through the valleys (findExtrema), each a
// polyline, and replaces every bin by their mean; the envelopes are left in scratch.upper and
// scratch.lower. set picks the kernels; every instruction set gives the same bits.
void smoothingPass(std::vector<float>& spectrum, int32_t fftLength, SmoothingScratch& scratch, InstructionSet set);

// The same pass with the kernels of the run's instruction set, leaving the envelopes in upper
// and lower (resized to fftLength/2 if smaller).
void smoothingPass(std::vector<float>& spectrum, int32_t fftLength, std::vector<float>& upper,
                   std::vector<float>& lower);

// In place: replaces spectrum[0 .. fftLength/2 - 1] by the mean of its upper and lower
// envelopes, smoothingPasses times.
void smoothSpectrum(std::vector<float>& spectrum, int32_t fftLength);

// sum[j] = float(double(in[j]) / divisor + double(sum[j])) for j < count, computed with the
// given instruction set; every set stores the same bits. The raw mean's running sum.
void addQuotients(const float* in, double divisor, float* sum, std::size_t count, InstructionSet set);

// The estimate from the frames whose noiseFlags entry is true (frameCount flags, at least one true).
NoiseProfile estimateNoiseProfile(const FrameSpectra& spectra, const std::vector<bool>& noiseFlags);

// The same estimate, taking the noise frames one at a time, so that frames from anywhere in a
// recording can be learnt from without holding them all: add the noiseCount frames' magnitude
// rows in frame order, then finish. Gives what estimateNoiseProfile gives for the same rows.
class NoiseEstimator {
public:
    NoiseEstimator(int32_t fftLength, int32_t noiseCount);

    // The next noise frame's binCount magnitudes.
    void add(const float* magnitudes);

    // The estimate, once all noiseCount frames have been added.
    NoiseProfile finish();

private:
    int32_t fftLength_;
    std::size_t binCount_;
    int32_t noiseCount_;
    double divisor_;          // noiseCount, widened
    int32_t added_ = 0;       // frames added so far
    NoiseProfile profile_;    // rawMean and the smoothed spectra's sum, until finish
    std::vector<float> work_; // binCount: the frame being smoothed
    SmoothingScratch scratch_;
    InstructionSet set_;
};

} // namespace hushband
