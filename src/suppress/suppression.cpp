#include "suppress/suppression.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <cmath>

#include "numeric/guarded_math.h"
#include "numeric/rounding.h"
#include "spectral/hartley.h"
#include "suppress/clean_rows.h"

namespace hushband {

clean_rows::SuppressionRows clean_rows::suppressionRowsFor(InstructionSet set) {
#if defined(__x86_64__)
    return pickForSet<SuppressionRows>(set, {}, {cleanRowSse2, scaleRowSse2}, {cleanRowAvx2, scaleRowAvx2},
                                       {cleanRowAvx512, scaleRowAvx512});
#else
    (void)set;
    return {};
#endif
}

void cleanMagnitudes(const float* m, const float* R, const float* P, const float* K, const float* limit,
                     bool hasNoise, float* clean, std::size_t count, InstructionSet set) {
    const clean_rows::CleanRow row = clean_rows::suppressionRowsFor(set).clean;
    std::size_t j = row != nullptr ? row(m, R, P, K, limit, hasNoise, clean, count) : 0;
    for (; j < count; ++j) {
        clean[j] = cleanMagnitude(m[j], R[j], P[j], K[j], hasNoise, limit[j]);
    }
}

namespace {

// bands[j] for j < fftLength / 2, by the rule of bandsOfBins.
void fillBandsOfBins(int32_t fftLength, const BandEdges& edges, int32_t* bands) {
    const int32_t binCount = fftLength / 2;
    const double length = static_cast<double>(fftLength);
    const double limit0 = length * wide(edges.edges[0]);
    const double limit1 = length * wide(edges.edges[1]);
    const double limit2 = length * wide(edges.edges[2]);
    for (int32_t j = 0; j < binCount; ++j) {
        const double bin = static_cast<double>(j);
        // The edges need not be sorted: the first test that holds decides.
        bands[j] = bin < limit0 ? 0 : bin < limit1 ? 1 : bin < limit2 ? 2 : 3;
    }
}

// The working rows of one call. Each thread keeps its own from call to call, so that a block's
// suppression allocates nothing but its result: rows allocated afresh for every block cost
// page faults and zeroing that showed in profiles. Every entry a call reads it has written
// itself first.
struct Scratch {
    std::vector<int32_t> bands;      // binCount
    std::vector<float> limits;       // binCount: the factor limit of each bin
    std::vector<float> spectrum;     // fftLength: rebuilt spectrum, inverted in place
    std::vector<float> clean;        // binCount: cleaned magnitudes of one frame
    std::vector<float> negatedImag;  // binCount: -Im of bins 0 .. binCount - 1
};

thread_local Scratch scratch;

} // namespace

void scaleByLength(const float* in, int32_t fftLength, float* out, std::size_t count, InstructionSet set) {
    const double length = static_cast<double>(fftLength);
    if ((fftLength & (fftLength - 1)) != 0) {
        for (std::size_t t = 0; t < count; ++t) out[t] = storedAsFloat(wide(in[t]) / length);
        return;
    }
    // For fftLength = 2^k (k <= 30) the quotient x / 2^k and the product x * 2^-k are both the
    // exact value: a float x is 0 or at least 2^-149 in magnitude, so x * 2^-k is 0 or at least
    // 2^-179, far from the double subnormals where it could round. Infinities and NaN come out
    // of a product as out of the quotient.
    const double reciprocal = 1.0 / length; // exact
    const clean_rows::ScaleRow row = clean_rows::suppressionRowsFor(set).scale;
    std::size_t t = row != nullptr ? row(in, reciprocal, out, count) : 0;
    for (; t < count; ++t) out[t] = storedAsFloat(wide(in[t]) * reciprocal);
}

std::vector<int32_t> bandsOfBins(int32_t fftLength, const BandEdges& edges) {
    const int32_t binCount = fftLength / 2;
    std::vector<int32_t> bands(static_cast<std::size_t>(binCount > 0 ? binCount : 0));
    fillBandsOfBins(fftLength, edges, bands.data());
    return bands;
}

FrameSet suppressNoise(const std::vector<float>& runningProfile, const FrameSpectra& spectra,
                       const NoiseProfile& noise, bool hasNoise, const BandEdges& edges,
                       const BandCoefficients& coefficients) {
    FrameSet result;
    suppressNoise(runningProfile, spectra, noise, hasNoise, edges, coefficients, result);
    return result;
}

void suppressNoise(const std::vector<float>& runningProfile, const FrameSpectra& spectra, const NoiseProfile& noise,
                   bool hasNoise, const BandEdges& edges, const BandCoefficients& coefficients, FrameSet& result) {
    const int32_t fftLength = spectra.fftLength;
    const int32_t binCount = fftLength / 2;
    const int32_t frameCount = spectra.frameCount;
    const int32_t frameLength = spectra.frameLength;
    assert(fftLength >= 4 && fftLength % 2 == 0);
    assert(frameLength >= 0 && frameLength <= fftLength);
    assert(runningProfile.size() >= static_cast<std::size_t>(binCount));
    assert(noise.rawMean.size() >= static_cast<std::size_t>(binCount));
    assert(noise.correctionRatio.size() >= static_cast<std::size_t>(binCount));
    assert(spectra.magnitudes.size() >= static_cast<std::size_t>(frameCount));
    assert(spectra.phases.size() >= static_cast<std::size_t>(frameCount));

    // The factor limit of every bin depends only on its band and on the block's hasNoise,
    // so it is settled once for all frames.
    const std::array<float, 4>& bandLimits = hasNoise ? coefficients.ratioCaps : coefficients.ratioThresholds;
    const std::size_t bins = static_cast<std::size_t>(binCount);
    scratch.bands.resize(bins);
    scratch.limits.resize(bins);
    scratch.spectrum.resize(static_cast<std::size_t>(fftLength));
    scratch.clean.resize(bins);
    scratch.negatedImag.resize(bins);
    int32_t* const bands = scratch.bands.data();
    float* const limits = scratch.limits.data();
    fillBandsOfBins(fftLength, edges, bands);
    for (int32_t j = 0; j < binCount; ++j) {
        limits[j] = bandLimits[bands[j]];
    }

    // Every sample of every frame is written below.
    result.frameLength = frameLength;
    result.frameCount = frameCount;
    result.frames.resize(static_cast<std::size_t>(frameCount));
    for (std::vector<float>& frame : result.frames) {
        frame.resize(static_cast<std::size_t>(frameLength));
    }

    const float* R = noise.rawMean.data();
    const float* K = noise.correctionRatio.data();
    const float* P = runningProfile.data();
    float* const rebuilt = scratch.spectrum.data();
    float* const cleanRow = scratch.clean.data();
    float* const negatedRow = scratch.negatedImag.data();
    const InstructionSet isa = activeInstructionSet();

    for (int32_t i = 0; i < frameCount; ++i) {
        const std::vector<float>& magnitudes = spectra.magnitudes[i];
        const std::vector<float>& phases = spectra.phases[i];
        assert(magnitudes.size() >= static_cast<std::size_t>(binCount));
        assert(phases.size() >= static_cast<std::size_t>(binCount));
        const float* m = magnitudes.data();
        const float* phi = phases.data();

        // Each bin with its own phase, in the real transform's layout: Re at index j,
        // -Im at index fftLength - j. Bin 0 has no imaginary slot; the Nyquist slot is 0.
        cleanMagnitudes(m, R, P, K, limits, hasNoise, cleanRow, bins, isa);
        // float(q * cos(phase)) and float(q * -sin(phase)), cos and sin in double.
        guardedPolar(cleanRow, phi, rebuilt, negatedRow, bins, isa);
        for (int32_t j = 1; j < binCount; ++j) {
            rebuilt[fftLength - j] = negatedRow[j];
        }
        rebuilt[binCount] = 0.0f;

        realInverse(fftLength, rebuilt);

        // The inverse is unnormalised; the zero-extended tail of the analysed frame is dropped.
        scaleByLength(rebuilt, fftLength, result.frames[i].data(), static_cast<std::size_t>(frameLength), isa);
    }
}

} // namespace hushband
