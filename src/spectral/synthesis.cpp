#include "spectral/synthesis.h"

#include <cassert>

#include "numeric/guarded_math.h"
#include "numeric/rounding.h"
#include "spectral/hartley.h"
#include "spectral/hartley_kernels.h"

namespace hushband {

void synthesiseFrame(const float* magnitudes, const float* phases, int32_t fftLength, int32_t frameLength,
                     float* frame, SynthesisScratch& scratch, InstructionSet set) {
    assert(fftLength >= 4 && fftLength % 2 == 0);
    assert(frameLength >= 0 && frameLength <= fftLength);
    const int32_t binCount = fftLength / 2;
    const std::size_t bins = static_cast<std::size_t>(binCount);
    scratch.spectrum.resize(static_cast<std::size_t>(fftLength));
    scratch.negatedImag.resize(bins);
    float* const rebuilt = scratch.spectrum.data();
    float* const negatedRow = scratch.negatedImag.data();

    // Each bin with its own phase, in the real transform's layout: Re at index j, -Im at index
    // fftLength - j. Bin 0 has no imaginary slot; the Nyquist slot is 0.
    guardedPolar(magnitudes, phases, rebuilt, negatedRow, bins, set);
    for (int32_t j = 1; j < binCount; ++j) {
        rebuilt[fftLength - j] = negatedRow[j];
    }
    rebuilt[binCount] = 0.0f;

    realInverse(fftLength, rebuilt);

    // The inverse is unnormalised; the zero-extended tail of the analysed frame is dropped.
    scaleByLength(rebuilt, fftLength, frame, static_cast<std::size_t>(frameLength), set);
}

void scaleByLength(const float* in, int32_t fftLength, float* out, std::size_t count, InstructionSet set) {
    const double length = static_cast<double>(fftLength);
    if ((fftLength & (fftLength - 1)) != 0) {
        for (std::size_t t = 0; t < count; ++t) out[t] = storedAsFloat(wide(in[t]) / length);
        return;
    }
    // For fftLength = 2^k (k <= 30) the quotient x / 2^k and the product x * 2^-k are both the
    // exact value: a float x is 0 or at least 2^-149 in magnitude, so x * 2^-k is 0 or at least
    // 2^-179, far from the double subnormals where it could round. Infinities and NaN come out
    // of a product as out of the quotient.
    const double reciprocal = 1.0 / length; // exact
    const std::size_t t = hartley_detail::hartleyKernels(set).scale(in, reciprocal, out, count);
    hartley_detail::hartleyKernelsPortable.scale(in + t, reciprocal, out + t, count - t);
}

} // namespace hushband
