#include "spectral/analysis.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>

#include "numeric/guarded_math.h"
#include "numeric/rounding.h"
#include "spectral/hartley.h"

namespace hushband {

int32_t fftLengthFor(int32_t frameLength) {
    assert(frameLength > 0);
    // log2 formed as log10(length) / log10(2) in double; the power of two is truncated to int.
    // This route, not a search over powers of two, is the length's definition: a quotient of
    // logarithms that rounded above an exact power of two would change the transform length,
    // and with it every output byte, so the definition is kept as it is written and the tests
    // pin its result for the frame length in use and for every power of two up to 2^29.
    const double log2Length = std::log10(static_cast<double>(frameLength)) / std::log10(2.0);
    return static_cast<int32_t>(std::pow(2.0, std::ceil(log2Length) + 1.0));
}

double magnitude(float re, float im) {
    const double r = wide(re);
    const double i = wide(im);
    return std::sqrt(r * r + i * i);
}

FrameSpectra analyseFrames(const FrameSet& set) {
    FrameSpectra spectra;
    spectra.frameCount = set.frameCount;
    spectra.frameLength = set.frameLength;
    spectra.fftLength = fftLengthFor(set.frameLength);
    const int32_t fftLength = spectra.fftLength;
    const int32_t binCount = fftLength / 2;
    assert(static_cast<int32_t>(set.frames.size()) == set.frameCount);
    assert(set.frameLength < fftLength);

    spectra.magnitudes.assign(set.frameCount, std::vector<float>(binCount));
    spectra.phases.assign(set.frameCount, std::vector<float>(binCount));
    std::vector<float> work(fftLength);   // the spectrum of the zero-extended frame
    std::vector<float> imag(binCount);    // imaginary part of bins 0 .. binCount - 1
    const InstructionSet isa = activeInstructionSet();

    for (int32_t i = 0; i < set.frameCount; ++i) {
        const std::vector<float>& frame = set.frames[i];
        assert(static_cast<int32_t>(frame.size()) >= set.frameLength);
        // The frame zero-extended to fftLength, transformed; the zeros are never written.
        realForwardZeroExtended(fftLength, frame.data(), set.frameLength, work.data());

        // The forward transform keeps the negated imaginary part of bin j at fftLength - j;
        // negation is exact.
        imag[0] = 0.0f;
        for (int32_t j = 1; j < binCount; ++j) {
            imag[j] = -work[fftLength - j];
        }
        std::vector<float>& phase = spectra.phases[i];
        std::vector<float>& magnitudeRow = spectra.magnitudes[i];
        // atan2 in double and the magnitude in double, each stored as float; the row kernels give
        // exactly those floats.
        const std::size_t bins = static_cast<std::size_t>(binCount);
        guardedAtan2(imag.data(), work.data(), phase.data(), bins, isa);
        exactMagnitudes(work.data(), imag.data(), magnitudeRow.data(), bins, isa);
    }
    return spectra;
}

} // namespace hushband
