/*
 * Learns a block's noise profile from its noise frames. Each frame's magnitudes are divided by the
 * frame count and added into a running raw mean. A copy of the frame is smoothed smoothingPasses
 * times by envelope averaging and added undivided. finish divides that sum once and stores raw
 * over smoothed mean per bin. NoiseEstimator carries these sums between calls, so exactly
 * noiseCount frames must be added in frame order before finish. estimateNoiseProfile counts the
 * flagged frames and feeds them through one estimator.
 */
#include "suppress/noise_profile.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <utility>

#include "numeric/rounding.h"
#include "suppress/clean_kernels.h"
#include "suppress/extrema.h"
#include "suppress/smoothing_kernels.h"

namespace hushband {

void smoothingPass(std::vector<float>& spectrum, int32_t fftLength, SmoothingScratch& scratch, InstructionSet set) {
    const int32_t binCount = fftLength / 2;
    assert(binCount >= 1);
    assert(spectrum.size() >= static_cast<std::size_t>(binCount));
    // The envelope rows are only grown, never shrunk, so repeated passes over one length allocate
    // only on the first.
    if (scratch.upper.size() < static_cast<std::size_t>(binCount)) {
        scratch.upper.resize(static_cast<std::size_t>(binCount));
    }
    if (scratch.lower.size() < static_cast<std::size_t>(binCount)) {
        scratch.lower.resize(static_cast<std::size_t>(binCount));
    }
    // The lists live in scratch and may be longer than peakCount and valleyCount; only their
    // framed prefixes are the extrema.
    findExtrema(spectrum.data(), fftLength, set, scratch.lists);
    const ExtremaLists& lists = scratch.lists;

    // Reads the spectrum and both lists, leaves the envelopes in scratch, and overwrites the
    // spectrum with their mean.
    smoothing_detail::smoothingKernels(set).averageEnvelopes(spectrum.data(), binCount, lists.peaks.data(),
                                                             lists.valleys.data(), scratch.upper.data(),
                                                             scratch.lower.data());
}

void smoothingPass(std::vector<float>& spectrum, int32_t fftLength, std::vector<float>& upper,
                   std::vector<float>& lower) {
    SmoothingScratch scratch;
    // Swapping lends the caller's storage to the scratch without copying; swapping back leaves the
    // envelopes in upper and lower.
    scratch.upper.swap(upper);
    scratch.lower.swap(lower);
    smoothingPass(spectrum, fftLength, scratch, activeInstructionSet());
    upper.swap(scratch.upper);
    lower.swap(scratch.lower);
}

void smoothSpectrum(std::vector<float>& spectrum, int32_t fftLength) {
    SmoothingScratch scratch;
    // One scratch serves every pass, so the lists and envelopes are allocated only on the first
    // pass.
    for (int32_t pass = 0; pass < smoothingPasses; ++pass) {
        smoothingPass(spectrum, fftLength, scratch, activeInstructionSet());
    }
}

void addQuotients(const float* in, double divisor, float* sum, std::size_t count, InstructionSet set) {
    // The vector row covers the largest multiple of its lane count; the portable row adds the
    // rest. With count 10 and 4 lanes, j is 8 and 2 bins remain.
    const std::size_t j = clean_rows::cleanKernels(set).addQuotients(in, divisor, sum, count);
    clean_rows::cleanKernelsPortable.addQuotients(in + j, divisor, sum + j, count - j);
}

NoiseEstimator::NoiseEstimator(int32_t fftLength, int32_t noiseCount)
    : fftLength_(fftLength),
      binCount_(static_cast<std::size_t>(fftLength / 2)),
      noiseCount_(noiseCount),
      divisor_(static_cast<double>(noiseCount)),
      work_(binCount_),
      set_(activeInstructionSet()) {
    assert(binCount_ >= 1);
    assert(noiseCount >= 1);
    // Both sums start at zero; correctionRatio is only filled in finish.
    profile_.smoothedMean.assign(binCount_, 0.0f);
    profile_.correctionRatio.assign(binCount_, 0.0f);
    profile_.rawMean.assign(binCount_, 0.0f);
}

void NoiseEstimator::add(const float* m) {
    assert(added_ < noiseCount_);
    ++added_;
    // Both means are running sums in single precision, in frame order, as the result depends
    // on it. rawMean divides each term before adding it; smoothedMean sums first and divides
    // once in finish. Adding each smoothed spectrum as soon as it is made keeps that order per bin.
    addQuotients(m, divisor_, profile_.rawMean.data(), binCount_, set_);
    // Smoothing runs in place, so it works on a copy and leaves the caller's row untouched.
    std::copy(m, m + binCount_, work_.begin());
    for (int32_t pass = 0; pass < smoothingPasses; ++pass) {
        smoothingPass(work_, fftLength_, scratch_, set_);
    }
    // The sum of two floats in double rounds to the float sum (53 >= 2 * 24 + 2), so this
    // is the float addition, which the compiler may run on vector lanes.
    float* smoothedMean = profile_.smoothedMean.data();
    const float* smoothed = work_.data();
    for (std::size_t j = 0; j < binCount_; ++j) {
        smoothedMean[j] = storedAsFloat(wide(smoothedMean[j]) + wide(smoothed[j]));
    }
}

NoiseProfile NoiseEstimator::finish() {
    assert(added_ == noiseCount_);
    for (std::size_t j = 0; j < binCount_; ++j) {
        // A single division of the sum: with noiseCount 2, a sum of 3 gives 1.5, and a raw mean of
        // 1.2 then gives a ratio of 0.8.
        profile_.smoothedMean[j] = storedAsFloat(wide(profile_.smoothedMean[j]) / divisor_);
        profile_.correctionRatio[j] = storedAsFloat(wide(profile_.rawMean[j]) / wide(profile_.smoothedMean[j]));
    }
    // The profile is moved out, so the estimator no longer holds it.
    return std::move(profile_);
}

NoiseProfile estimateNoiseProfile(const FrameSpectra& spectra, const std::vector<bool>& noiseFlags) {
    assert(noiseFlags.size() >= static_cast<std::size_t>(spectra.frameCount));
    assert(spectra.magnitudes.rowCount() >= spectra.frameCount);
    assert(spectra.magnitudes.rowLength() >= spectra.fftLength / 2);

    // The estimator needs its divisor up front, so the flagged frames are counted first; a count
    // of zero trips the constructor's assertion.
    int32_t noiseCount = 0;
    for (int32_t i = 0; i < spectra.frameCount; ++i) {
        noiseCount += noiseFlags[i] ? 1 : 0;
    }
    NoiseEstimator estimator(spectra.fftLength, noiseCount);
    // Ascending frame index gives the order in which the single-precision sums must be built.
    for (int32_t i = 0; i < spectra.frameCount; ++i) {
        if (noiseFlags[i]) {
            estimator.add(spectra.magnitudes.row(i));
        }
    }
    return estimator.finish();
}

} // namespace hushband
