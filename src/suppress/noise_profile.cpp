#include "suppress/noise_profile.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <utility>

#include "numeric/rounding.h"
#include "suppress/clean_rows.h"
#include "suppress/extrema.h"
#include "suppress/smoothing_kernels.h"

namespace hushband {

clean_rows::AddQuotientsRow clean_rows::addQuotientsRowFor(InstructionSet set) {
#if defined(__x86_64__)
    return pickForSet<AddQuotientsRow>(set, nullptr, addQuotientsRowSse2, addQuotientsRowAvx2, addQuotientsRowAvx512);
#else
    (void)set;
    return nullptr;
#endif
}

namespace {

// Fills envelope[0 .. binCount-1] with the polyline through w at the anchorCount listed bins
// (ascending, first 0, last binCount - 1). Between listed bins a and b:
//   envelope[h] = (h - a) * (w[b] - w[a]) / (b - a) + w[a]
// evaluated in double in that order and stored as float; at h = a it is w[a] itself.
void drawEnvelope(float* envelope, const float* w, const int32_t* anchors, int32_t anchorCount, int32_t binCount) {
    for (int32_t p = 0; p + 1 < anchorCount; ++p) {
        const int32_t a = anchors[p];
        const int32_t b = anchors[p + 1];
        const double wa = wide(w[a]);
        const double rise = wide(w[b]) - wa;
        const double run = static_cast<double>(b - a);
        envelope[a] = w[a];
        for (int32_t h = a + 1; h < b; ++h) {
            envelope[h] = storedAsFloat(static_cast<double>(h - a) * rise / run + wa);
        }
    }
    envelope[binCount - 1] = w[binCount - 1];
}

} // namespace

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

    const smoothing_detail::SmoothingKernels* kernels = smoothing_detail::kernelsFor(set);
    if (kernels != nullptr) {
        kernels->averageEnvelopes(spectrum.data(), binCount, lists.peaks.data(), lists.valleys.data(),
                                  scratch.upper.data(), scratch.lower.data());
        return;
    }

    float* upper = scratch.upper.data();
    float* lower = scratch.lower.data();
    drawEnvelope(upper, spectrum.data(), lists.peaks.data(), lists.peakCount, binCount);
    drawEnvelope(lower, spectrum.data(), lists.valleys.data(), lists.valleyCount, binCount);
    for (int32_t h = 0; h < binCount; ++h) {
        spectrum[h] = storedAsFloat((wide(upper[h]) + wide(lower[h])) * 0.5);
    }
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
    const clean_rows::AddQuotientsRow row = clean_rows::addQuotientsRowFor(set);
    std::size_t j = row != nullptr ? row(in, divisor, sum, count) : 0;
    for (; j < count; ++j) {
        sum[j] = storedAsFloat(wide(in[j]) / divisor + wide(sum[j]));
    }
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
        profile_.smoothedMean[j] = storedAsFloat(wide(profile_.smoothedMean[j]) / divisor_);
        profile_.correctionRatio[j] = storedAsFloat(wide(profile_.rawMean[j]) / wide(profile_.smoothedMean[j]));
    }
    return std::move(profile_);
}

NoiseProfile estimateNoiseProfile(const FrameSpectra& spectra, const std::vector<bool>& noiseFlags) {
    assert(noiseFlags.size() >= static_cast<std::size_t>(spectra.frameCount));
    assert(spectra.magnitudes.size() >= static_cast<std::size_t>(spectra.frameCount));

    int32_t noiseCount = 0;
    for (int32_t i = 0; i < spectra.frameCount; ++i) {
        noiseCount += noiseFlags[i] ? 1 : 0;
    }
    NoiseEstimator estimator(spectra.fftLength, noiseCount);
    for (int32_t i = 0; i < spectra.frameCount; ++i) {
        if (noiseFlags[i]) {
            assert(spectra.magnitudes[i].size() >= static_cast<std::size_t>(spectra.fftLength / 2));
            estimator.add(spectra.magnitudes[i].data());
        }
    }
    return estimator.finish();
}

} // namespace hushband
