#include "numeric/guarded_math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "numeric/vector_rows.h"

namespace hushband {

namespace {

// Rows are evaluated in chunks whose raw double results stay in the first-level cache.
constexpr std::size_t chunkLength = 512;

using Atan2Row = void (*)(const float*, const float*, double*, std::size_t);
using SincosRow = void (*)(const float*, double*, double*, std::size_t);
using MagnitudeRow = void (*)(const float*, const float*, float*, std::size_t);

struct RowKernels {
    Atan2Row atan2 = nullptr; // nullptr: the defined path for every value
    SincosRow sincos = nullptr;
    MagnitudeRow magnitudes = nullptr;
};

RowKernels kernelsFor(InstructionSet set) {
#if defined(__x86_64__)
    switch (set) {
    case InstructionSet::Portable:
        break;
    case InstructionSet::Sse2:
        return {vector_rows::atan2Sse2, vector_rows::sincosSse2, vector_rows::magnitudesSse2};
    case InstructionSet::Avx2:
        return {vector_rows::atan2Avx2, vector_rows::sincosAvx2, vector_rows::magnitudesAvx2};
    case InstructionSet::Avx512:
        return {vector_rows::atan2Avx512, vector_rows::sincosAvx512, vector_rows::magnitudesAvx512};
    }
#else
    (void)set;
#endif
    return {};
}

float definedAtan2(float im, float re) {
    return static_cast<float>(std::atan2(static_cast<double>(im), static_cast<double>(re)));
}

float definedCosineTerm(float q, float phi) {
    return static_cast<float>(static_cast<double>(q) * std::cos(static_cast<double>(phi)));
}

float definedSineTerm(float q, float phi) {
    return static_cast<float>(static_cast<double>(q) * -std::sin(static_cast<double>(phi)));
}

} // namespace

bool roundsClearOfFloatBoundary(double value) {
    // A double in the float normal range rounds to float by its 29 low significand bits: the
    // float rounding boundaries of its binade are exactly the doubles whose low bits are 2^28
    // (halfway). The binade's ends 2^k are floats themselves, and the nearest boundary beyond
    // them lies 2^27 or more of this binade's ulps away, so a value whose low bits are more than
    // guardUlps from 2^28 has no boundary within guardUlps of its own ulps on either side.
    // Below 2^-125 (zeros, float subnormals), infinities, NaN and values beyond the float range
    // are not cleared.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint64_t biasedExponent = (bits >> 52) & 0x7ffu;
    if (biasedExponent < 1023u - 125u || biasedExponent > 1023u + 127u) return false;
    const long long lowBits = static_cast<long long>(bits & ((std::uint64_t{1} << 29) - 1u));
    const long long fromHalfway = lowBits - (1LL << 28);
    return fromHalfway > guardUlps || fromHalfway < -guardUlps;
}

std::size_t guardedAtan2(const float* im, const float* re, float* phase, std::size_t count, InstructionSet set) {
    const Atan2Row row = kernelsFor(set).atan2;
    if (row == nullptr) {
        for (std::size_t j = 0; j < count; ++j) phase[j] = definedAtan2(im[j], re[j]);
        return count;
    }
    std::size_t fallbacks = 0;
    double raw[chunkLength];
    for (std::size_t start = 0; start < count; start += chunkLength) {
        const std::size_t length = std::min(chunkLength, count - start);
        const float* y = im + start;
        const float* x = re + start;
        float* out = phase + start;
        row(y, x, raw, length);
        for (std::size_t k = 0; k < length; ++k) {
            // SLEEF's atan2 (u10) and glibc's are each within 1 ulp of the exact value for finite
            // arguments, so when the vector result clears every float boundary by guardUlps of its
            // own ulps (more than the 4 that the two bounds add up to), both round to one float.
            // A zero imaginary part over a positive real part gives exactly that zero in C's
            // atan2 (IEEE 754 / C99 Annex F), the phase of bin 0 of most frames.
            const bool finite = std::isfinite(y[k]) && std::isfinite(x[k]);
            if (finite && roundsClearOfFloatBoundary(raw[k])) {
                out[k] = static_cast<float>(raw[k]);
            } else if (y[k] == 0.0f && x[k] > 0.0f && finite) {
                out[k] = y[k];
            } else {
                out[k] = definedAtan2(y[k], x[k]);
                ++fallbacks;
            }
        }
    }
    return fallbacks;
}

std::size_t guardedPolar(const float* q, const float* phi, float* re, float* negIm, std::size_t count,
                         InstructionSet set) {
    const SincosRow row = kernelsFor(set).sincos;
    if (row == nullptr) {
        for (std::size_t j = 0; j < count; ++j) {
            re[j] = definedCosineTerm(q[j], phi[j]);
            negIm[j] = definedSineTerm(q[j], phi[j]);
        }
        return count;
    }
    std::size_t fallbacks = 0;
    double cosine[chunkLength];
    double sine[chunkLength];
    for (std::size_t start = 0; start < count; start += chunkLength) {
        const std::size_t length = std::min(chunkLength, count - start);
        row(phi + start, cosine, sine, length);
        for (std::size_t k = 0; k < length; ++k) {
            const std::size_t j = start + k;
            // Phases of the analysis lie in [-pi, pi]; the bound argued below is used only there.
            const bool inRange = std::fabs(phi[j]) <= 4.0f;
            const double magnitude = static_cast<double>(q[j]);
            // With c the exact cosine, both libraries' cosines lie within 1 ulp (relative 2^-52)
            // of c and each product rounds once (relative 2^-53), so the two products differ by
            // at most 3 * 2^-52 |q c|: 6 ulp of the vector product at most, far inside guardUlps.
            // The same holds for the sine.
            const double cosineTerm = magnitude * cosine[k];
            const double sineTerm = magnitude * -sine[k];
            if (!inRange) {
                re[j] = definedCosineTerm(q[j], phi[j]);
                negIm[j] = definedSineTerm(q[j], phi[j]);
                ++fallbacks;
            } else if (phi[j] == 0.0f) {
                // cos(+-0) = 1 and sin(+-0) = +-0 exactly in C (IEEE 754 / C99 Annex F).
                re[j] = static_cast<float>(magnitude * 1.0);
                negIm[j] = static_cast<float>(magnitude * -static_cast<double>(phi[j]));
            } else if (q[j] == 0.0f || (roundsClearOfFloatBoundary(cosineTerm) &&
                                         roundsClearOfFloatBoundary(sineTerm))) {
                // A zero q gives a zero whose sign is that of q times that of the cosine or sine;
                // for a nonzero float phase neither is 0, and 1 ulp cannot change its sign.
                re[j] = static_cast<float>(cosineTerm);
                negIm[j] = static_cast<float>(sineTerm);
            } else {
                re[j] = definedCosineTerm(q[j], phi[j]);
                negIm[j] = definedSineTerm(q[j], phi[j]);
                ++fallbacks;
            }
        }
    }
    return fallbacks;
}

void exactMagnitudes(const float* re, const float* im, float* magnitude, std::size_t count, InstructionSet set) {
    const MagnitudeRow row = kernelsFor(set).magnitudes;
    if (row != nullptr) {
        row(re, im, magnitude, count);
        return;
    }
    for (std::size_t j = 0; j < count; ++j) {
        const double r = static_cast<double>(re[j]);
        const double i = static_cast<double>(im[j]);
        magnitude[j] = static_cast<float>(std::sqrt(r * r + i * i));
    }
}

} // namespace hushband
