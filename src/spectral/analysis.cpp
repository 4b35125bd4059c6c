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

namespace {

// Into `spectra`, the spectra of frameCount frames of frameLength samples; frameAt(i) gives
// frame i's first sample, valid until the next call.
template <typename FrameAt>
void analyseEach(int32_t frameCount, int32_t frameLength, FrameAt frameAt, FrameSpectra& spectra,
                 AnalysisScratch& scratch) {
    spectra.frameCount = frameCount;
    spectra.frameLength = frameLength;
    spectra.fftLength = fftLengthFor(frameLength);
    const int32_t fftLength = spectra.fftLength;
    const int32_t binCount = fftLength / 2;
    assert(frameLength < fftLength);

    spectra.magnitudes.resize(frameCount, binCount);
    spectra.phases.resize(frameCount, binCount);
    std::vector<float>& work = scratch.spectrum;
    std::vector<float>& imag = scratch.imag;
    work.resize(static_cast<std::size_t>(fftLength));
    imag.resize(static_cast<std::size_t>(binCount));
    const InstructionSet isa = activeInstructionSet();

    for (int32_t i = 0; i < frameCount; ++i) {
        // The frame zero-extended to fftLength, transformed; the zeros are never written.
        realForwardZeroExtended(fftLength, frameAt(i), frameLength, work.data());

        // The forward transform keeps the negated imaginary part of bin j at fftLength - j;
        // negation is exact.
        imag[0] = 0.0f;
        for (int32_t j = 1; j < binCount; ++j) {
            imag[j] = -work[fftLength - j];
        }
        // atan2 in double and the magnitude in double, each stored as float; the row kernels give
        // exactly those floats.
        const std::size_t bins = static_cast<std::size_t>(binCount);
        guardedAtan2(imag.data(), work.data(), spectra.phases.row(i), bins, isa);
        exactMagnitudes(work.data(), imag.data(), spectra.magnitudes.row(i), bins, isa);
    }
}

} // namespace

FrameSpectra analyseFrames(const FrameSet& set) {
    FrameSpectra spectra;
    AnalysisScratch scratch;
    analyseEach(
        set.rowCount(), set.rowLength(), [&set](int32_t i) { return set.row(i); }, spectra, scratch);
    return spectra;
}

void analyseFrames(const float* source, int32_t frameLength, int32_t overlap, int32_t totalLength,
                   FrameSpectra& spectra, AnalysisScratch& scratch) {
    const int32_t hop = frameLength - overlap;
    analyseEach(
        segmentCount(frameLength, overlap, totalLength), frameLength,
        [&](int32_t i) {
            const int64_t start = static_cast<int64_t>(i) * hop;
            if (start + frameLength <= totalLength) {
                return source + start; // a window of the source: the frame's samples as they are
            }
            scratch.frame.resize(static_cast<std::size_t>(frameLength));
            cutSegment(source, frameLength, overlap, totalLength, i, scratch.frame.data());
            return static_cast<const float*>(scratch.frame.data());
        },
        spectra, scratch);
}

FrameSpectra analyseFrames(const float* source, int32_t frameLength, int32_t overlap, int32_t totalLength) {
    FrameSpectra spectra;
    AnalysisScratch scratch;
    analyseFrames(source, frameLength, overlap, totalLength, spectra, scratch);
    return spectra;
}

} // namespace hushband
