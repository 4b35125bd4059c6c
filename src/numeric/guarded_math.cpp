#include "numeric/guarded_math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "numeric/vector_rows.h"

namespace hushband {

vector_rows::RowKernels vector_rows::rowKernelsFor(InstructionSet set) {
#if defined(__x86_64__)
    return pickForSet<RowKernels>(
        set, {}, {atan2Sse2, sincosSse2, magnitudesSse2},
        {atan2Avx2, sincosAvx2, magnitudesAvx2, guardedAtan2Avx2, guardedPolarAvx2},
        {atan2Avx512, sincosAvx512, magnitudesAvx512, guardedAtan2Avx512, guardedPolarAvx512});
#else
    (void)set;
    return {};
#endif
}

namespace {

// Rows are evaluated in chunks whose raw double results stay in the first-level cache.
constexpr std::size_t chunkLength = 512;

using vector_rows::RowKernels;

// The first k from `from` on with unclear[k] != 0, or `length`: eight flags at a time, as
// almost all are 0.
std::size_t nextUnclear(const unsigned char* unclear, std::size_t from, std::size_t length) {
    std::size_t k = from;
    for (; k + 8 <= length; k += 8) {
        uint64_t word = 0;
        std::memcpy(&word, unclear + k, sizeof word);
        if (word != 0) break;
    }
    while (k < length && unclear[k] == 0) ++k;
    return k;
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

namespace {

// The rules by which a value of the vector library may be stored; every other value takes
// the defined path. The vector guards of vector_rows apply the same rules lane by lane.
//
// atan2: SLEEF's atan2 (u35) is within 3.5 ulp and glibc's within 1 ulp of the exact value for
// finite arguments, so when the vector result clears every float boundary by guardUlps of its
// own ulps (more than the 9 that the two bounds add up to), both round to one float. A zero imaginary
// part over a positive real part gives exactly that zero in C's atan2 (IEEE 754 / C99 Annex F):
// the phase of bin 0 of most frames, stored without either library.
bool atan2Shortcut(float im, float re, float& phase) {
    if (im == 0.0f && re > 0.0f && std::isfinite(re)) {
        phase = im;
        return true;
    }
    return false;
}

} // namespace

std::size_t guardedAtan2(const float* im, const float* re, float* phase, std::size_t count, InstructionSet set) {
    const RowKernels kernels = vector_rows::rowKernelsFor(set);
    if (kernels.atan2 == nullptr) {
        for (std::size_t j = 0; j < count; ++j) phase[j] = definedAtan2(im[j], re[j]);
        return count;
    }
    std::size_t fallbacks = 0;
    double raw[chunkLength];
    unsigned char unclear[chunkLength];
    for (std::size_t start = 0; start < count; start += chunkLength) {
        const std::size_t length = std::min(chunkLength, count - start);
        const float* y = im + start;
        const float* x = re + start;
        float* out = phase + start;
        if (kernels.guardedAtan2 != nullptr) {
            kernels.guardedAtan2(y, x, out, unclear, length);
        } else {
            kernels.atan2(y, x, raw, length);
            for (std::size_t k = 0; k < length; ++k) {
                const bool clear = std::isfinite(y[k]) && std::isfinite(x[k]) && roundsClearOfFloatBoundary(raw[k]);
                out[k] = static_cast<float>(raw[k]);
                unclear[k] = clear ? 0 : 1;
            }
        }
        for (std::size_t k = nextUnclear(unclear, 0, length); k < length; k = nextUnclear(unclear, k + 1, length)) {
            if (atan2Shortcut(y[k], x[k], out[k])) continue;
            out[k] = definedAtan2(y[k], x[k]);
            ++fallbacks;
        }
    }
    return fallbacks;
}

std::size_t guardedPolar(const float* q, const float* phi, float* re, float* negIm, std::size_t count,
                         InstructionSet set) {
    const RowKernels kernels = vector_rows::rowKernelsFor(set);
    if (kernels.sincos == nullptr) {
        for (std::size_t j = 0; j < count; ++j) {
            re[j] = definedCosineTerm(q[j], phi[j]);
            negIm[j] = definedSineTerm(q[j], phi[j]);
        }
        return count;
    }
    std::size_t fallbacks = 0;
    double cosine[chunkLength];
    double sine[chunkLength];
    unsigned char unclear[chunkLength];
    for (std::size_t start = 0; start < count; start += chunkLength) {
        const std::size_t length = std::min(chunkLength, count - start);
        const float* magnitude = q + start;
        const float* phase = phi + start;
        float* cosineOut = re + start;
        float* sineOut = negIm + start;
        if (kernels.guardedPolar != nullptr) {
            kernels.guardedPolar(magnitude, phase, cosineOut, sineOut, unclear, length);
        } else {
            kernels.sincos(phase, cosine, sine, length);
            for (std::size_t k = 0; k < length; ++k) {
                // With c the exact cosine, SLEEF's cosine (u35) lies within 3.5 ulp (relative
                // 3.5 * 2^-52) of c and glibc's within 1 ulp, and each product rounds once
                // (relative 2^-53), so the two products differ by at most 5.5 * 2^-52 |q c|:
                // 11 ulp of the vector product at most, far inside guardUlps. The same holds
                // for the sine. The bound is used only for phases of at most 4 in magnitude (the
                // analysis stores phases in [-pi, pi]). A zero q gives a zero whose sign is that
                // of q times that of the cosine or sine; for a nonzero float phase neither is 0,
                // and 3.5 ulp cannot change its sign.
                const double m = static_cast<double>(magnitude[k]);
                const double cosineTerm = m * cosine[k];
                const double sineTerm = m * -sine[k];
                const bool inRange = std::fabs(phase[k]) <= 4.0f;
                const bool zeroMagnitude = magnitude[k] == 0.0f && phase[k] != 0.0f;
                const bool clear = inRange && (zeroMagnitude || (roundsClearOfFloatBoundary(cosineTerm) &&
                                                                 roundsClearOfFloatBoundary(sineTerm)));
                cosineOut[k] = static_cast<float>(cosineTerm);
                sineOut[k] = static_cast<float>(sineTerm);
                unclear[k] = clear ? 0 : 1;
            }
        }
        for (std::size_t k = nextUnclear(unclear, 0, length); k < length; k = nextUnclear(unclear, k + 1, length)) {
            if (phase[k] == 0.0f) {
                // cos(+-0) = 1 and sin(+-0) = +-0 exactly in C (IEEE 754 / C99 Annex F).
                const double m = static_cast<double>(magnitude[k]);
                cosineOut[k] = static_cast<float>(m * 1.0);
                sineOut[k] = static_cast<float>(m * -static_cast<double>(phase[k]));
                continue;
            }
            cosineOut[k] = definedCosineTerm(magnitude[k], phase[k]);
            sineOut[k] = definedSineTerm(magnitude[k], phase[k]);
            ++fallbacks;
        }
    }
    return fallbacks;
}

void exactMagnitudes(const float* re, const float* im, float* magnitude, std::size_t count, InstructionSet set) {
    const vector_rows::MagnitudeRow row = vector_rows::rowKernelsFor(set).magnitudes;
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
