// Spectral flatness: how noise-like one magnitude spectrum is.
#pragma once

#include <cstdint>
#include <vector>

#include "numeric/float_rows.h"
#include "numeric/instruction_set.h"

namespace hushband {

// 10 * ln(geometric mean / arithmetic mean) of bins 0 to fftLength/2 - 1 of
// magnitudes[frameIndex], computed in double. 0 for a flat spectrum, negative
// for a peaky one, -inf when a bin is 0, NaN when all bins are 0.
// Takes the fast route of guardedFlatness.
float spectralFlatness(const FloatRows& magnitudes, int32_t fftLength, int32_t frameIndex);

// The measure of bins 0 to fftLength/2 - 1 of `frame` as defined: a running product of per-bin
// powers m^(2/fftLength) and a running sum, both in double, then 10 * ln(product / mean).
float definedFlatness(const float* frame, int32_t fftLength);

// The same float as definedFlatness, without a power per bin: the logarithm of the product comes
// from the floats' exponents and a product of their significands. A frame whose result lies too
// close to a float rounding boundary for the error bound of this route, or that holds a value
// other than a positive normal float or zero, takes definedFlatness; *tookDefinedPath tells which.
float guardedFlatness(const float* frame, int32_t fftLength, bool* tookDefinedPath);

// guardedFlatness in two steps, so that the sums of several frames can be formed side by side.
// The sum is formed exactly as definedFlatness forms it, so both share the arithmetic mean. The
// product of the magnitudes is held as four partial products of significands in [1, 2) (bin j
// goes to partial j mod 4) and the sum of the exponents; each partial is renormalised to
// [0.5, 1) after every bin j with j mod 1024 = 1023, so 256 factors per partial stay below
// 2^256. Zero bins add to the sum only.
struct FlatnessSums {
    double sum = 0.0;
    double partial[4] = {1.0, 1.0, 1.0, 1.0};
    int64_t exponentSum = 0;
    bool hasZero = false;
    bool unusual = false; // a value other than a positive normal float or zero: the sums stop
};

// Adds bins begin .. end - 1 of frame, in order, to sums.
void addToFlatnessSums(const float* frame, int32_t begin, int32_t end, FlatnessSums& sums);

// guardedFlatness of frame from the sums of all its bins.
float finishFlatness(const float* frame, int32_t fftLength, FlatnessSums sums, bool* tookDefinedPath);

// flatness[k] = spectralFlatness(magnitudes, fftLength, frames[k]) for k < count. With AVX-512
// the sums of eight frames are formed side by side; every set gives the same bits.
void flatnessOfFrames(const FloatRows& magnitudes, int32_t fftLength, const int32_t* frames, int32_t count,
                      float* flatness, InstructionSet set);

// The same measure of bins 0 to fftLength/2 - 1 of one spectrum, but with its
// running product and sum held in single precision (each step evaluated in
// double, stored as float). The classifier scores its mean signal spectrum so.
float singlePrecisionFlatness(const std::vector<float>& spectrum, int32_t fftLength);

} // namespace hushband
