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

// rowCount rows of count floats: rows already there keep their storage and their old values, as
// every entry is written before it is read.
void sizeRows(std::vector<std::vector<float>>& rows, int32_t rowCount, int32_t count) {
    rows.resize(static_cast<std::size_t>(rowCount));
    for (std::vector<float>& row : rows) {
        row.resize(static_cast<std::size_t>(count));
    }
}

// The transform's work rows, one set per thread, kept from call to call.
struct AnalysisScratch {
    std::vector<float> work; // fftLength: the spectrum of the zero-extended frame
    std::vector<float> imag; // binCount: imaginary part of bins 0 .. binCount - 1
};

thread_local AnalysisScratch scratch;

// Into `spectra`, the spectra of frameCount frames of frameLength samples; frameAt(i) gives
// frame i's first sample, valid until the next call.
template <typename FrameAt>
void analyseEach(int32_t frameCount, int32_t frameLength, FrameAt frameAt, FrameSpectra& spectra) {
    spectra.frameCount = frameCount;
    spectra.frameLength = frameLength;
    spectra.fftLength = fftLengthFor(frameLength);
    const int32_t fftLength = spectra.fftLength;
    const int32_t binCount = fftLength / 2;
    assert(frameLength < fftLength);

    sizeRows(spectra.magnitudes, frameCount, binCount);
    sizeRows(spectra.phases, frameCount, binCount);
    std::vector<float>& work = scratch.work;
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
        std::vector<float>& phase = spectra.phases[i];
        std::vector<float>& magnitudeRow = spectra.magnitudes[i];
        // atan2 in double and the magnitude in double, each stored as float; the row kernels give
        // exactly those floats.
        const std::size_t bins = static_cast<std::size_t>(binCount);
        guardedAtan2(imag.data(), work.data(), phase.data(), bins, isa);
        exactMagnitudes(work.data(), imag.data(), magnitudeRow.data(), bins, isa);
    }
}

} // namespace

FrameSpectra analyseFrames(const FrameSet& set) {
    assert(static_cast<int32_t>(set.frames.size()) == set.frameCount);
    FrameSpectra spectra;
    analyseEach(
        set.frameCount, set.frameLength,
        [&set](int32_t i) {
            assert(static_cast<int32_t>(set.frames[i].size()) >= set.frameLength);
            return set.frames[i].data();
        },
        spectra);
    return spectra;
}

void analyseFrames(const float* source, int32_t frameLength, int32_t overlap, int32_t totalLength,
                   FrameSpectra& spectra) {
    const int32_t hop = frameLength - overlap;
    std::vector<float> padded; // a frame that runs past the source, zero-padded as cutSegment pads it
    analyseEach(
        segmentCount(frameLength, overlap, totalLength), frameLength,
        [&](int32_t i) {
            const int64_t start = static_cast<int64_t>(i) * hop;
            if (start + frameLength <= totalLength) {
                return source + start; // a window of the source: the frame's samples as they are
            }
            padded = cutSegment(source, frameLength, overlap, totalLength, i);
            return static_cast<const float*>(padded.data());
        },
        spectra);
}

FrameSpectra analyseFrames(const float* source, int32_t frameLength, int32_t overlap, int32_t totalLength) {
    FrameSpectra spectra;
    analyseFrames(source, frameLength, overlap, totalLength, spectra);
    return spectra;
}

} // namespace hushband
