// Spectral flatness: how noise-like one magnitude spectrum is.
#pragma once

#include <cstdint>
#include <vector>

namespace hushband {

// 10 * ln(geometric mean / arithmetic mean) of bins 0 to fftLength/2 - 1 of
// magnitudes[frameIndex], computed in double. 0 for a flat spectrum, negative
// for a peaky one, -inf when a bin is 0, NaN when all bins are 0.
// Takes the fast route of guardedFlatness.
float spectralFlatness(const std::vector<std::vector<float>>& magnitudes, int32_t fftLength, int32_t frameIndex);

// The measure of bins 0 to fftLength/2 - 1 of `frame` as defined: a running product of per-bin
// powers m^(2/fftLength) and a running sum, both in double, then 10 * ln(product / mean).
float definedFlatness(const float* frame, int32_t fftLength);

// The same float as definedFlatness, without a power per bin: the logarithm of the product comes
// from the floats' exponents and a product of their significands. A frame whose result lies too
// close to a float rounding boundary for the error bound of this route, or that holds a value
// other than a positive normal float or zero, takes definedFlatness; *tookDefinedPath tells which.
float guardedFlatness(const float* frame, int32_t fftLength, bool* tookDefinedPath);

// The same measure of bins 0 to fftLength/2 - 1 of one spectrum, but with its
// running product and sum held in single precision (each step evaluated in
// double, stored as float). The classifier scores its mean signal spectrum so.
float singlePrecisionFlatness(const std::vector<float>& spectrum, int32_t fftLength);

} // namespace hushband
