/*
 * Removes the noise estimate from every frame of a block and resynthesises each frame.
 * suppressNoise sizes the caller's scratch rows and settles each bin's band and factor limit once
 * per block. Then, frame by frame in order, it cleans the magnitudes with the active instruction
 * set's kernel, resynthesises them with the frame's own phases, and hands the frame to the
 * handler. The handler must take the frame before the next frame reuses the same rows. The
 * FrameSet overload is that loop with a handler that copies each frame into its own row.
 */
#include "suppress/suppression.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>

#include "numeric/rounding.h"
#include "suppress/clean_kernels.h"

namespace hushband {

void cleanMagnitudes(const float* m, const float* R, const float* P, const float* K, const float* limit,
                     bool hasNoise, float* clean, std::size_t count, InstructionSet set) {
    // The set's kernel returns j, the number of leading entries it has cleaned. The portable table
    // cleans entries j .. count - 1, so the kernel is free to leave a short tail to the loop.
    const std::size_t j = clean_rows::cleanKernels(set).clean(m, R, P, K, limit, hasNoise, clean, count);
    clean_rows::cleanKernelsPortable.clean(m + j, R + j, P + j, K + j, limit + j, hasNoise, clean + j, count - j);
}

namespace {

// bands[j] for j < fftLength / 2, by the rule of bandsOfBins.
void fillBandsOfBins(int32_t fftLength, const BandEdges& edges, int32_t* bands) {
    // Band limits are the products fftLength * edge in double, compared with each bin number. With
    // fftLength 512 and edge 0 at 0.25, limit0 is 128: bins 0..127 are band 0, and bin 128 already
    // fails the strict test.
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

} // namespace

std::vector<int32_t> bandsOfBins(int32_t fftLength, const BandEdges& edges) {
    const int32_t binCount = fftLength / 2;
    // The size is clamped at 0, so a fftLength below 2 gives an empty vector and the fill loop
    // runs no times.
    std::vector<int32_t> bands(static_cast<std::size_t>(binCount > 0 ? binCount : 0));
    fillBandsOfBins(fftLength, edges, bands.data());
    return bands;
}

FrameSet suppressNoise(const std::vector<float>& runningProfile, const FrameSpectra& spectra,
                       const NoiseProfile& noise, bool hasNoise, const BandEdges& edges,
                       const BandCoefficients& coefficients) {
    FrameSet result(spectra.frameCount, spectra.frameLength);
    SuppressionScratch scratch;
    // Each frame is copied out at once, since the pointer handed to the handler holds that frame
    // only until the next frame is written over it.
    suppressNoise(runningProfile, spectra, noise, hasNoise, edges, coefficients, scratch,
                  [&result](int32_t i, const float* frame) {
                      std::copy(frame, frame + result.rowLength(), result.row(i));
                  });
    return result;
}

void suppressNoise(const std::vector<float>& runningProfile, const FrameSpectra& spectra, const NoiseProfile& noise,
                   bool hasNoise, const BandEdges& edges, const BandCoefficients& coefficients,
                   SuppressionScratch& scratch, const FrameHandler& take) {
    const int32_t fftLength = spectra.fftLength;
    const int32_t binCount = fftLength / 2;
    const int32_t frameCount = spectra.frameCount;
    const int32_t frameLength = spectra.frameLength;
    // The preconditions: each row the loop reads holds at least binCount entries, and each
    // spectrum holds frameCount rows.
    assert(fftLength >= 4 && fftLength % 2 == 0);
    assert(frameLength >= 0 && frameLength <= fftLength);
    assert(runningProfile.size() >= static_cast<std::size_t>(binCount));
    assert(noise.rawMean.size() >= static_cast<std::size_t>(binCount));
    assert(noise.correctionRatio.size() >= static_cast<std::size_t>(binCount));
    assert(spectra.magnitudes.rowCount() >= frameCount && spectra.magnitudes.rowLength() >= binCount);
    assert(spectra.phases.rowCount() >= frameCount && spectra.phases.rowLength() >= binCount);

    // The factor limit of every bin depends only on its band and on the block's hasNoise,
    // so it is settled once for all frames.
    const std::array<float, 4>& bandLimits = hasNoise ? coefficients.ratioCaps : coefficients.ratioThresholds;
    const std::size_t bins = static_cast<std::size_t>(binCount);
    // Rows kept from an earlier block are only resized, so a block no longer than the last reuses
    // their storage.
    scratch.bands.resize(bins);
    scratch.limits.resize(bins);
    scratch.clean.resize(bins);
    scratch.frame.resize(static_cast<std::size_t>(frameLength));
    int32_t* const bands = scratch.bands.data();
    float* const limits = scratch.limits.data();
    fillBandsOfBins(fftLength, edges, bands);
    // The per-band limit is spread out per bin, so the cleaning kernels take one more plain array
    // instead of the band lookup.
    for (int32_t j = 0; j < binCount; ++j) {
        limits[j] = bandLimits[bands[j]];
    }

    const float* R = noise.rawMean.data();
    const float* K = noise.correctionRatio.data();
    const float* P = runningProfile.data();
    float* const cleanRow = scratch.clean.data();
    float* const frame = scratch.frame.data();
    // The instruction set is queried once per block and used for cleaning and synthesis alike.
    const InstructionSet isa = activeInstructionSet();

    // The steps run in order clean, synthesise, take. cleanRow and frame are shared by all frames,
    // so each frame must be handed out before the next one is cleaned.
    for (int32_t i = 0; i < frameCount; ++i) {
        cleanMagnitudes(spectra.magnitudes.row(i), R, P, K, limits, hasNoise, cleanRow, bins, isa);
        synthesiseFrame(cleanRow, spectra.phases.row(i), fftLength, frameLength, frame, scratch.synthesis, isa);
        take(i, frame);
    }
}

} // namespace hushband
