#include "classify/flatness.h"

#include <cassert>
#include <cmath>
#include <cstddef>

namespace hushband {

float spectralFlatness(const std::vector<std::vector<float>>& magnitudes, int32_t fftLength, int32_t frameIndex) {
    assert(frameIndex >= 0 && static_cast<std::size_t>(frameIndex) < magnitudes.size());
    const int32_t binCount = fftLength / 2;
    const std::vector<float>& frame = magnitudes[static_cast<std::size_t>(frameIndex)];
    assert(frame.size() >= static_cast<std::size_t>(binCount));

    // The geometric mean is built as a running product of per-bin powers
    // m^(1/binCount), so it neither overflows nor underflows as the plain
    // product of thousands of magnitudes would.
    const double exponent = 2.0 / fftLength;
    double product = 1.0;
    double sum = 0.0;
    for (int32_t j = 0; j < binCount; ++j) {
        const double m = static_cast<double>(frame[static_cast<std::size_t>(j)]);
        product = product * std::pow(m, exponent);
        sum = sum + m;
    }
    const double arithmeticMean = sum * 2.0 / fftLength;
    // A zero bin makes the product 0 (-inf); an all-zero frame gives 0/0 (NaN).
    return static_cast<float>(10.0 * std::log(product / arithmeticMean));
}

float singlePrecisionFlatness(const std::vector<float>& spectrum, int32_t fftLength) {
    const int32_t binCount = fftLength / 2;
    assert(spectrum.size() >= static_cast<std::size_t>(binCount));

    // Every step evaluated in double, stored as float.
    const float exponent = static_cast<float>(2.0 / fftLength);
    float product = 1.0f;
    float sum = 0.0f;
    for (int32_t j = 0; j < binCount; ++j) {
        const double m = static_cast<double>(spectrum[static_cast<std::size_t>(j)]);
        product = static_cast<float>(static_cast<double>(product) * std::pow(m, static_cast<double>(exponent)));
        sum = static_cast<float>(static_cast<double>(sum) + m);
    }
    const float arithmeticMean = static_cast<float>(2.0 * static_cast<double>(sum) / fftLength);
    return static_cast<float>(10.0 * std::log(static_cast<double>(product) / static_cast<double>(arithmeticMean)));
}

} // namespace hushband
