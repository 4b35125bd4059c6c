#include "suppress/suppression.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <cmath>

#include "numeric/guarded_math.h"
#include "numeric/rounding.h"
#include "spectral/hartley.h"

namespace hushband {

std::vector<int32_t> bandsOfBins(int32_t fftLength, const BandEdges& edges) {
    const int32_t binCount = fftLength / 2;
    const double length = static_cast<double>(fftLength);
    const double limit0 = length * wide(edges.edges[0]);
    const double limit1 = length * wide(edges.edges[1]);
    const double limit2 = length * wide(edges.edges[2]);
    std::vector<int32_t> bands(static_cast<std::size_t>(binCount > 0 ? binCount : 0));
    for (int32_t j = 0; j < binCount; ++j) {
        const double bin = static_cast<double>(j);
        // The edges need not be sorted: the first test that holds decides.
        bands[j] = bin < limit0 ? 0 : bin < limit1 ? 1 : bin < limit2 ? 2 : 3;
    }
    return bands;
}

FrameSet suppressNoise(const std::vector<float>& runningProfile, const FrameSpectra& spectra,
                       const NoiseProfile& noise, bool hasNoise, const BandEdges& edges,
                       const BandCoefficients& coefficients) {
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
    const std::vector<int32_t> bands = bandsOfBins(fftLength, edges);
    std::vector<float> limits(static_cast<std::size_t>(binCount));
    for (int32_t j = 0; j < binCount; ++j) {
        limits[j] = bandLimits[bands[j]];
    }

    FrameSet result;
    result.frameLength = frameLength;
    result.frameCount = frameCount;
    result.frames.assign(static_cast<std::size_t>(frameCount), std::vector<float>(static_cast<std::size_t>(frameLength)));

    const float* R = noise.rawMean.data();
    const float* K = noise.correctionRatio.data();
    const float* P = runningProfile.data();
    const double scale = static_cast<double>(fftLength);
    std::vector<float> spectrum(static_cast<std::size_t>(fftLength)); // rebuilt spectrum, inverted in place
    std::vector<float> clean(static_cast<std::size_t>(binCount));         // cleaned magnitudes of one frame
    std::vector<float> negatedImag(static_cast<std::size_t>(binCount));   // -Im of bins 0 .. binCount - 1
    float* const rebuilt = spectrum.data();
    float* const cleanRow = clean.data();
    const float* const bandLimit = limits.data();
    const float* const negatedRow = negatedImag.data();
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
        for (int32_t j = 0; j < binCount; ++j) {
            cleanRow[j] = cleanMagnitude(m[j], R[j], P[j], K[j], hasNoise, bandLimit[j]);
        }
        // float(q * cos(phase)) and float(q * -sin(phase)), cos and sin in double.
        guardedPolar(cleanRow, phi, rebuilt, negatedImag.data(), static_cast<std::size_t>(binCount), isa);
        for (int32_t j = 1; j < binCount; ++j) {
            rebuilt[fftLength - j] = negatedRow[j];
        }
        spectrum[binCount] = 0.0f;

        realInverse(fftLength, spectrum.data());

        // The inverse is unnormalised; the zero-extended tail of the analysed frame is dropped.
        std::vector<float>& frame = result.frames[i];
        for (int32_t t = 0; t < frameLength; ++t) {
            frame[t] = storedAsFloat(wide(spectrum[t]) / scale);
        }
    }
    return result;
}

} // namespace hushband
