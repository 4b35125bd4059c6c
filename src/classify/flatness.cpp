#include "classify/flatness.h"

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "classify/flatness_kernels.h"
#include "numeric/rounding.h"

namespace hushband {

float spectralFlatness(const FloatRows& magnitudes, int32_t fftLength, int32_t frameIndex) {
    assert(magnitudes.rowLength() >= fftLength / 2);
    bool tookDefinedPath = false;
    return guardedFlatness(magnitudes.row(frameIndex), fftLength, &tookDefinedPath);
}

float definedFlatness(const float* frame, int32_t fftLength) {
    const int32_t binCount = fftLength / 2;
    // The geometric mean is built as a running product of per-bin powers
    // m^(1/binCount), so it neither overflows nor underflows as the plain
    // product of thousands of magnitudes would.
    const double exponent = 2.0 / fftLength;
    double product = 1.0;
    double sum = 0.0;
    for (int32_t j = 0; j < binCount; ++j) {
        const double m = wide(frame[j]);
        product = product * std::pow(m, exponent);
        sum = sum + m;
    }
    const double arithmeticMean = sum * 2.0 / fftLength;
    // A zero bin makes the product 0 (-inf); an all-zero frame gives 0/0 (NaN).
    return storedAsFloat(10.0 * std::log(product / arithmeticMean));
}

namespace {

constexpr double ulp1 = 0x1p-52; // one unit in the last place of 1.0, the relative size of 1 ulp

// A positive normal float split into its significand, as a double in [1, 2), and its exponent.
double significandOf(uint32_t bits) {
    const uint64_t doubleBits = (uint64_t{1023} << 52) | (static_cast<uint64_t>(bits & 0x7fffffu) << 29);
    double significand = 0.0;
    std::memcpy(&significand, &doubleBits, sizeof significand);
    return significand;
}

int64_t exponentOf(uint32_t bits) { return static_cast<int64_t>((bits >> 23) & 0xffu) - 127; }

// value = fraction * 2^exponent with fraction in [0.5, 1), exactly.
double renormalised(double value, int64_t& exponentSum) {
    int exponent = 0;
    const double fraction = std::frexp(value, &exponent);
    exponentSum += exponent;
    return fraction;
}

} // namespace

void addToFlatnessSums(const float* frame, int32_t begin, int32_t end, FlatnessSums& sums) {
    for (int32_t j = begin; j < end && !sums.unusual; ++j) {
        const float m = frame[j];
        sums.sum = sums.sum + static_cast<double>(m);
        uint32_t bits = 0;
        std::memcpy(&bits, &m, sizeof bits);
        const uint32_t biased = (bits >> 23) & 0xffu;
        if (bits == 0u) {
            sums.hasZero = true;
            continue;
        }
        // Negative values, -0, subnormals, infinities and NaN: only the defined route tells.
        if ((bits >> 31) != 0u || biased == 0u || biased == 0xffu) {
            sums.unusual = true;
            break;
        }
        sums.partial[j & 3] *= significandOf(bits);
        sums.exponentSum += exponentOf(bits);
        if ((j & 1023) == 1023) {
            for (double& p : sums.partial) p = renormalised(p, sums.exponentSum);
        }
    }
}

float finishFlatness(const float* frame, int32_t fftLength, FlatnessSums sums, bool* tookDefinedPath) {
    *tookDefinedPath = true;
    const int32_t binCount = fftLength / 2;
    if (binCount < 1 || sums.unusual) return definedFlatness(frame, fftLength);
    const double sum = sums.sum;
    int64_t exponentSum = sums.exponentSum;
    const double arithmeticMean = sum * 2.0 / fftLength;
    if (sums.hasZero) {
        // With every other bin a positive finite float, the defined product becomes +0 at the
        // first zero bin and stays +0 (pow(0, e) = +0 for e > 0, and +0 times a positive finite
        // power is +0); with a positive mean, +0 / mean = +0 and 10 * ln(+0) = -inf.
        if (arithmeticMean > 0.0) {
            *tookDefinedPath = false;
            return -std::numeric_limits<float>::infinity();
        }
        return definedFlatness(frame, fftLength);
    }

    double product = 1.0;
    for (const double p : sums.partial) product = renormalised(product * renormalised(p, exponentSum), exponentSum);
    const double exponent = 2.0 / fftLength;
    // ln of the product of the magnitudes, scaled by the exponent: the mean of their logarithms.
    const double meanLog = exponent * (std::log(product) + static_cast<double>(exponentSum) * 0.6931471805599453);
    const double logMean = std::log(arithmeticMean);
    const double flatness = 10.0 * (meanLog - logMean);

    // Error bound, with n = binCount, u = 2^-52 (1 ulp relative), A = |meanLog| + |logMean|:
    // - the defined route rounds n powers (glibc's pow is within 1 ulp, u) and n products (u/2),
    //   so its product is GM (1 + t) with |ln(1 + t)| <= 1.52 n u; the quotient (u/2), the
    //   logarithm (1 ulp of the result) and the factor 10 (u/2) add 10 * u/2 + 1.52 u |F|;
    // - this route rounds n + 4 products of significands ((n + 4) u/2 in ln, scaled by the
    //   exponent), the logarithms (u each), the constant ln 2 and the exponent sum's product
    //   with it, the sum, the scaling and the difference (each u of A at most), and the factor 10
    //   (u |F|): at most 10 (exponent (n + 4) u + 2 u + 3 u A) + u |F|.
    // Together at most u (10 (1.52 n + 3 + exponent (n + 4) + 3 A) + 3 |F|). The guard uses four
    // times that, which also covers the rounding of the two ends formed below.
    const double n = static_cast<double>(binCount);
    const double A = std::fabs(meanLog) + std::fabs(logMean);
    const double bound =
        4.0 * ulp1 * (10.0 * (1.52 * n + 3.0 + exponent * (n + 4.0) + 3.0 * A) + 3.0 * std::fabs(flatness));
    // Rounding is monotone: when both ends of [flatness - bound, flatness + bound] round to one
    // float, so does every value between them, the defined result included.
    const float low = static_cast<float>(flatness - bound);
    const float high = static_cast<float>(flatness + bound);
    if (std::isfinite(flatness) && low == high && std::signbit(low) == std::signbit(high)) {
        *tookDefinedPath = false;
        return low;
    }
    return definedFlatness(frame, fftLength);
}

float guardedFlatness(const float* frame, int32_t fftLength, bool* tookDefinedPath) {
    *tookDefinedPath = true;
    const int32_t binCount = fftLength / 2;
    if (binCount < 1) return definedFlatness(frame, fftLength);
    FlatnessSums sums;
    addToFlatnessSums(frame, 0, binCount, sums);
    return finishFlatness(frame, fftLength, sums, tookDefinedPath);
}

void flatnessOfFrames(const FloatRows& magnitudes, int32_t fftLength, const int32_t* frames, int32_t count,
                      float* flatness, InstructionSet set) {
    using flatness_detail::bundle;
    const int32_t binCount = fftLength / 2;
    const flatness_detail::Sums bundleSums = flatness_detail::flatnessKernels(set).sums;
    for (int32_t k = 0; k < count; k += bundle) {
        const int32_t rowCount = count - k < bundle ? count - k : bundle;
        // The bundle's frames, picked out of the block; a short last bundle fills its spare rows
        // with its first frame.
        assert(magnitudes.rowLength() >= binCount);
        const float* rows[bundle];
        for (int32_t f = 0; f < bundle; ++f) {
            rows[f] = magnitudes.row(frames[f < rowCount ? k + f : k]);
        }
        FlatnessSums sums[bundle];
        const int32_t done = bundleSums(rows, rowCount, binCount, sums);
        for (int32_t f = 0; f < rowCount; ++f) {
            addToFlatnessSums(rows[f], done, binCount, sums[f]);
            bool tookDefinedPath = false;
            flatness[k + f] = finishFlatness(rows[f], fftLength, sums[f], &tookDefinedPath);
        }
    }
}

float singlePrecisionFlatness(const std::vector<float>& spectrum, int32_t fftLength) {
    const int32_t binCount = fftLength / 2;
    assert(spectrum.size() >= static_cast<std::size_t>(binCount));

    // Every step evaluated in double, stored as float.
    const float exponent = storedAsFloat(2.0 / fftLength);
    float product = 1.0f;
    float sum = 0.0f;
    for (int32_t j = 0; j < binCount; ++j) {
        const double m = wide(spectrum[static_cast<std::size_t>(j)]);
        product = storedAsFloat(wide(product) * std::pow(m, wide(exponent)));
        sum = storedAsFloat(wide(sum) + m);
    }
    const float arithmeticMean = storedAsFloat(2.0 * wide(sum) / fftLength);
    return storedAsFloat(10.0 * std::log(wide(product) / wide(arithmeticMean)));
}

} // namespace hushband
