#include "numeric/guarded_math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "numeric/guarded_kernels.h"

namespace hushband {

namespace {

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

namespace vector_rows {

void guardAtan2(const float* im, const float* re, const double* raw, float* phase, unsigned char* unclear,
                std::size_t length) {
    for (std::size_t k = 0; k < length; ++k) {
        const bool clear = std::isfinite(im[k]) && std::isfinite(re[k]) && roundsClearOfFloatBoundary(raw[k]);
        phase[k] = static_cast<float>(raw[k]);
        unclear[k] = clear ? 0 : 1;
    }
}

void guardPolar(const float* q, const float* phi, const double* cosine, const double* sine, float* re, float* negIm,
                unsigned char* unclear, std::size_t length) {
    for (std::size_t k = 0; k < length; ++k) {
        // With c the exact cosine, SLEEF's cosine (u35) lies within 3.5 ulp (relative
        // 3.5 * 2^-52) of c and glibc's within 1 ulp, and each product rounds once
        // (relative 2^-53), so the two products differ by at most 5.5 * 2^-52 |q c|:
        // 11 ulp of the vector product at most, far inside guardUlps. The same holds
        // for the sine. The bound is used only for phases of at most 4 in magnitude (the
        // analysis stores phases in [-pi, pi]). A zero q gives a zero whose sign is that
        // of q times that of the cosine or sine; for a nonzero float phase neither is 0,
        // and 3.5 ulp cannot change its sign.
        const double m = static_cast<double>(q[k]);
        const double cosineTerm = m * cosine[k];
        const double sineTerm = m * -sine[k];
        const bool inRange = std::fabs(phi[k]) <= 4.0f;
        const bool zeroMagnitude = q[k] == 0.0f && phi[k] != 0.0f;
        const bool clear = inRange && (zeroMagnitude || (roundsClearOfFloatBoundary(cosineTerm) &&
                                                         roundsClearOfFloatBoundary(sineTerm)));
        re[k] = static_cast<float>(cosineTerm);
        negIm[k] = static_cast<float>(sineTerm);
        unclear[k] = clear ? 0 : 1;
    }
}

std::size_t settleAtan2(const float* im, const float* re, float* phase, const unsigned char* unclear,
                        std::size_t length) {
    std::size_t fallbacks = 0;
    for (std::size_t k = nextUnclear(unclear, 0, length); k < length; k = nextUnclear(unclear, k + 1, length)) {
        if (atan2Shortcut(im[k], re[k], phase[k])) continue;
        phase[k] = definedAtan2(im[k], re[k]);
        ++fallbacks;
    }
    return fallbacks;
}

std::size_t settlePolar(const float* q, const float* phi, float* re, float* negIm, const unsigned char* unclear,
                        std::size_t length) {
    std::size_t fallbacks = 0;
    for (std::size_t k = nextUnclear(unclear, 0, length); k < length; k = nextUnclear(unclear, k + 1, length)) {
        if (phi[k] == 0.0f) {
            // cos(+-0) = 1 and sin(+-0) = +-0 exactly in C (IEEE 754 / C99 Annex F).
            const double m = static_cast<double>(q[k]);
            re[k] = static_cast<float>(m * 1.0);
            negIm[k] = static_cast<float>(m * -static_cast<double>(phi[k]));
            continue;
        }
        re[k] = definedCosineTerm(q[k], phi[k]);
        negIm[k] = definedSineTerm(q[k], phi[k]);
        ++fallbacks;
    }
    return fallbacks;
}

namespace {

std::size_t atan2Portable(const float* im, const float* re, float* phase, std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) phase[j] = definedAtan2(im[j], re[j]);
    return count;
}

std::size_t polarPortable(const float* q, const float* phi, float* re, float* negIm, std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
        re[j] = definedCosineTerm(q[j], phi[j]);
        negIm[j] = definedSineTerm(q[j], phi[j]);
    }
    return count;
}

void magnitudesPortable(const float* re, const float* im, float* magnitude, std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
        const double r = static_cast<double>(re[j]);
        const double i = static_cast<double>(im[j]);
        magnitude[j] = static_cast<float>(std::sqrt(r * r + i * i));
    }
}

} // namespace

const GuardedKernels guardedKernelsPortable = {InstructionSet::Portable, &atan2Portable, &polarPortable,
                                               &magnitudesPortable};

const GuardedKernels& guardedKernels(InstructionSet set) {
#if defined(__x86_64__)
    return *pickForSet(set, &guardedKernelsPortable, &guardedKernelsSse2, &guardedKernelsAvx2,
                       &guardedKernelsAvx512);
#else
    (void)set;
    return guardedKernelsPortable;
#endif
}

} // namespace vector_rows

std::size_t guardedAtan2(const float* im, const float* re, float* phase, std::size_t count, InstructionSet set) {
    return vector_rows::guardedKernels(set).atan2(im, re, phase, count);
}

std::size_t guardedPolar(const float* q, const float* phi, float* re, float* negIm, std::size_t count,
                         InstructionSet set) {
    return vector_rows::guardedKernels(set).polar(q, phi, re, negIm, count);
}

void exactMagnitudes(const float* re, const float* im, float* magnitude, std::size_t count, InstructionSet set) {
    vector_rows::guardedKernels(set).magnitudes(re, im, magnitude, count);
}

} // namespace hushband
