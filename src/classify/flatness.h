// Spectral flatness: how noise-like one magnitude spectrum is.
#pragma once

#include <cstdint>
#include <vector>

namespace hushband {

// 10 * ln(geometric mean / arithmetic mean) of bins 0 to fftLength/2 - 1 of
// magnitudes[frameIndex], computed in double. 0 for a flat spectrum, negative
// for a peaky one, -inf when a bin is 0, NaN when all bins are 0.
float spectralFlatness(const std::vector<std::vector<float>>& magnitudes, int32_t fftLength, int32_t frameIndex);

// The same measure of bins 0 to fftLength/2 - 1 of one spectrum, but with its
// running product and sum held in single precision (each step evaluated in
// double, stored as float). The classifier scores its mean signal spectrum so.
float singlePrecisionFlatness(const std::vector<float>& spectrum, int32_t fftLength);

} // namespace hushband
