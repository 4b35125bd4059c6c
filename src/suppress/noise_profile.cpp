#include "suppress/noise_profile.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

#include "numeric/rounding.h"
#include "suppress/clean_kernels.h"
#include "suppress/extrema.h"
#include "suppress/smoothing_kernels.h"

namespace hushband {

void smoothingPass(std::vector<float>& spectrum, int32_t fftLength, SmoothingScratch& scratch, InstructionSet set) {
    const int32_t binCount = fftLength / 2;
    assert(binCount >= 1);
    assert(spectrum.size() >= static_cast<std::size_t>(binCount));
    if (scratch.upper.size() < static_cast<std::size_t>(binCount)) {
        scratch.upper.resize(static_cast<std::size_t>(binCount));
    }
    if (scratch.lower.size() < static_cast<std::size_t>(binCount)) {
        scratch.lower.resize(static_cast<std::size_t>(binCount));
    }
    findExtrema(spectrum.data(), fftLength, set, scratch.lists);
    const ExtremaLists& lists = scratch.lists;

    smoothing_detail::smoothingKernels(set).averageEnvelopes(spectrum.data(), binCount, lists.peaks.data(),
                                                             lists.valleys.data(), scratch.upper.data(),
                                                             scratch.lower.data());
}

void smoothingPass(std::vector<float>& spectrum, int32_t fftLength, std::vector<float>& upper,
                   std::vector<float>& lower) {
    SmoothingScratch scratch;
    scratch.upper.swap(upper);
    scratch.lower.swap(lower);
    smoothingPass(spectrum, fftLength, scratch, activeInstructionSet());
    upper.swap(scratch.upper);
    lower.swap(scratch.lower);
}

void smoothSpectrum(std::vector<float>& spectrum, int32_t fftLength) {
    SmoothingScratch scratch;
    for (int32_t pass = 0; pass < smoothingPasses; ++pass) {
        smoothingPass(spectrum, fftLength, scratch, activeInstructionSet());
    }
}

void addQuotients(const float* in, double divisor, float* sum, std::size_t count, InstructionSet set) {
    const std::size_t j = clean_rows::cleanKernels(set).addQuotients(in, divisor, sum, count);
    clean_rows::cleanKernelsPortable.addQuotients(in + j, divisor, sum + j, count - j);
}

NoiseProfile estimateNoiseProfile(const FrameSpectra& spectra, const std::vector<bool>& noiseFlags) {
    const int32_t binCount = spectra.fftLength / 2;
    assert(binCount >= 1);
    assert(noiseFlags.size() >= static_cast<std::size_t>(spectra.frameCount));
    assert(spectra.magnitudes.size() >= static_cast<std::size_t>(spectra.frameCount));

    int32_t noiseCount = 0;
    for (int32_t i = 0; i < spectra.frameCount; ++i) {
        noiseCount += noiseFlags[i] ? 1 : 0;
    }
    assert(noiseCount >= 1);
    const double divisor = static_cast<double>(noiseCount);

    NoiseProfile profile;
    profile.smoothedMean.assign(static_cast<std::size_t>(binCount), 0.0f);
    profile.correctionRatio.assign(static_cast<std::size_t>(binCount), 0.0f);
    profile.rawMean.assign(static_cast<std::size_t>(binCount), 0.0f);

    // Scratch shared by all noise frames of the call.
    std::vector<float> w(static_cast<std::size_t>(binCount));
    SmoothingScratch scratch;
    const InstructionSet set = activeInstructionSet();
    const std::size_t bins = static_cast<std::size_t>(binCount);

    // Both means are running sums in single precision, in frame order, as the result depends
    // on it. rawMean divides each term before adding it; smoothedMean sums first and divides
    // once below. Adding each smoothed spectrum as soon as it is made keeps that order per bin.
    for (int32_t i = 0; i < spectra.frameCount; ++i) {
        if (!noiseFlags[i]) {
            continue;
        }
        const std::vector<float>& row = spectra.magnitudes[i];
        assert(row.size() >= bins);
        const float* m = row.data();
        addQuotients(m, divisor, profile.rawMean.data(), bins, set);
        std::copy(m, m + binCount, w.begin());
        for (int32_t pass = 0; pass < smoothingPasses; ++pass) {
            smoothingPass(w, spectra.fftLength, scratch, set);
        }
        // The sum of two floats in double rounds to the float sum (53 >= 2 * 24 + 2), so this
        // is the float addition, which the compiler may run on vector lanes.
        float* smoothedMean = profile.smoothedMean.data();
        const float* smoothed = w.data();
        for (std::size_t j = 0; j < bins; ++j) {
            smoothedMean[j] = storedAsFloat(wide(smoothedMean[j]) + wide(smoothed[j]));
        }
    }

    for (int32_t j = 0; j < binCount; ++j) {
        profile.smoothedMean[j] = storedAsFloat(wide(profile.smoothedMean[j]) / divisor);
        profile.correctionRatio[j] = storedAsFloat(wide(profile.rawMean[j]) / wide(profile.smoothedMean[j]));
    }
    return profile;
}

} // namespace hushband
