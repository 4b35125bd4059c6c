// Spectral subtraction of the noise estimate from every frame of a block; the cleaned
// magnitudes are resynthesised with the frames' own phases (spectral/synthesis.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "numeric/instruction_set.h"
#include "numeric/rounding.h"
#include "spectral/analysis.h"
#include "spectral/framing.h"
#include "spectral/synthesis.h"
#include "suppress/bands.h"
#include "suppress/noise_profile.h"

namespace hushband {

// The work rows of a suppression, kept by its caller from block to block: rows allocated afresh
// for every block cost page faults and zeroing that showed in profiles. Every entry a call reads
// it has written first.
struct SuppressionScratch {
    std::vector<int32_t> bands;  // binCount
    std::vector<float> limits;   // binCount: the factor limit of each bin
    std::vector<float> clean;    // binCount: cleaned magnitudes of one frame
    std::vector<float> frame;    // frameLength: one resynthesised frame
    SynthesisScratch synthesis;  // the resynthesis's own
};

// Takes the resynthesised frames in order 0, 1, 2, ...: frame `index`, frameLength samples,
// valid until the next call.
using FrameHandler = std::function<void(int32_t index, const float* frame)>;

// Suppresses the noise in every analysed frame and resynthesises it, spectra.frameLength samples,
// which go to `take`. Reads runningProfile, the magnitudes and phases of spectra, and
// noise.correctionRatio and noise.rawMean; changes none of them. hasNoise tells whether the block
// itself has noise frames.
void suppressNoise(const std::vector<float>& runningProfile, const FrameSpectra& spectra, const NoiseProfile& noise,
                   bool hasNoise, const BandEdges& edges, const BandCoefficients& coefficients,
                   SuppressionScratch& scratch, const FrameHandler& take);

// The same, with the frames kept: one row per analysed frame.
FrameSet suppressNoise(const std::vector<float>& runningProfile, const FrameSpectra& spectra,
                       const NoiseProfile& noise, bool hasNoise, const BandEdges& edges,
                       const BandCoefficients& coefficients);

// Band 0..3 of each bin 0 .. fftLength/2 - 1: band 0 if j < fftLength * edge 0, else band 1 if
// j < fftLength * edge 1, else band 2 if j < fftLength * edge 2, else band 3. The products are
// taken in double (not truncated) and the comparisons are strict.
std::vector<int32_t> bandsOfBins(int32_t fftLength, const BandEdges& edges);

// Cleaned magnitude of one bin of magnitude m, with the noise's raw mean R, the running
// profile P and the correction ratio K of that bin. `limit` is the bin's band entry of
// ratioCaps when hasNoise is true (a larger subtraction factor is held at the cap), else of
// ratioThresholds (a larger factor is replaced by 1). Each step evaluated in double,
// stored as float. The result may be negative.
inline float cleanMagnitude(float m, float R, float P, float K, bool hasNoise, float limit) {
    // subtractionFactor: the bin's level over the noise's raw mean, limited per band
    float e = storedAsFloat(wide(m) / wide(R));
    if (e > limit) {
        e = hasNoise ? limit : 1.0f;
    }
    // e * P is exact in double, so this test catches every zero factor. In exact arithmetic
    // the three steps below give m - e * P * K, which is m for a zero factor: a silent bin
    // stays silent and a band capped at 0 is left as it is, instead of dividing by zero.
    const double scale = wide(e) * wide(P);
    if (scale == 0.0) {
        return m;
    }
    float q = storedAsFloat(wide(m) / scale);
    q = storedAsFloat(wide(q) - wide(K));
    q = storedAsFloat(wide(q) * wide(e) * wide(P));
    return q;
}

// clean[j] = cleanMagnitude(m[j], R[j], P[j], K[j], hasNoise, limit[j]) for j < count, computed
// with the given instruction set; every set stores the same bits. Portable is the loop above.
void cleanMagnitudes(const float* m, const float* R, const float* P, const float* K, const float* limit,
                     bool hasNoise, float* clean, std::size_t count, InstructionSet set);

} // namespace hushband
