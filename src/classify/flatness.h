// Spectral flatness: how noise-like one frame's magnitude spectrum is.
#pragma once

#include <cstdint>
#include <vector>

// 10 * ln(geometric mean / arithmetic mean) of bins 0 to fftLength/2 - 1 of
// magnitudes[frameIndex], computed in double. 0 for a flat spectrum, negative
// for a peaky one, -inf when a bin is 0, NaN when all bins are 0.
float spectralFlatness(const std::vector<std::vector<float>>& magnitudes, int32_t fftLength, int32_t frameIndex);
