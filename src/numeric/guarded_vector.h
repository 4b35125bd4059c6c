// The rows of vector_rows.h and guarded_kernels.h written once over a set's double lanes
// (numeric/lanes_<set>.h), for the instruction-set units (vector_rows_*.cpp) to instantiate.
// Each unit adds to its set's Lanes what is the vector library's or the unit's own:
//   hasGuard                  whether it provides clearLanes (else the guard runs value by value)
//   atan2, sincos             the vector library's, within 3.5 ulp; sincos gives sine and cosine
//   clearLanes                roundsClearOfFloatBoundary of each lane, bit k for lane k
// The lanes live in an unnamed namespace, so every instantiation stays inside its unit and no
// code built for a wide instruction set can be picked up by the rest of the program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "numeric/guarded_kernels.h"

namespace hushband {
namespace vector_rows {

template <class L>
struct VectorRows {
    using D = typename L::D;
    static constexpr std::size_t width = L::doubleWidth;

    // raw[j] = atan2(double(im[j]), double(re[j])).
    static void atan2(const float* im, const float* re, double* raw, std::size_t count) {
        eachLanes(im, re, count, [&](const float* y, const float* x, std::size_t j, std::size_t lanes) {
            double out[width];
            L::storeD(out, L::atan2(L::widen(y), L::widen(x)));
            copy(out, raw + j, lanes);
        });
    }

    // cosine[j] and sine[j] of double(phi[j]).
    static void sincos(const float* phi, double* cosine, double* sine, std::size_t count) {
        eachLanes(phi, nullptr, count, [&](const float* p, const float*, std::size_t j, std::size_t lanes) {
            D s;
            D c;
            L::sincos(L::widen(p), s, c);
            double sOut[width];
            double cOut[width];
            L::storeD(sOut, s);
            L::storeD(cOut, c);
            copy(sOut, sine + j, lanes);
            copy(cOut, cosine + j, lanes);
        });
    }

    // magnitude[j] = float(sqrt(double(re[j])^2 + double(im[j])^2)).
    static void magnitudes(const float* re, const float* im, float* magnitude, std::size_t count) {
        eachLanes(re, im, count, [&](const float* r, const float* i, std::size_t j, std::size_t lanes) {
            const D x = L::widen(r);
            const D y = L::widen(i);
            // Explicit multiplies and one add, never fused: the sum must round exactly once.
            float out[width];
            L::storeNarrowed(out, L::sqrt(x * x + y * y));
            copy(out, magnitude + j, lanes);
        });
    }

    // phase[j] = float of the library's atan2, and unclear[j] = 0 where the guard clears it:
    // finite parts and a result clear of every float rounding boundary.
    static void guardedAtan2(const float* im, const float* re, float* phase, unsigned char* unclear,
                             std::size_t count) {
        eachLanes(im, re, count, [&](const float* y, const float* x, std::size_t j, std::size_t lanes) {
            const D imaginary = L::widen(y);
            const D real = L::widen(x);
            const D angle = L::atan2(imaginary, real);
            markUnclear(finiteLanes(imaginary) & finiteLanes(real) & L::clearLanes(angle), unclear + j, lanes);
            float out[width];
            L::storeNarrowed(out, angle);
            copy(out, phase + j, lanes);
        });
    }

    // re[j] = float(q * cos phi), negIm[j] = float(q * -sin phi) from the library's sincos, and
    // unclear[j] = 0 where the guard clears both: a phase of at most 4 in magnitude, and either
    // a zero q with a nonzero phase or both products clear of every float rounding boundary.
    static void guardedPolar(const float* q, const float* phi, float* re, float* negIm, unsigned char* unclear,
                             std::size_t count) {
        eachLanes(q, phi, count, [&](const float* m, const float* p, std::size_t j, std::size_t lanes) {
            const D magnitude = L::widen(m);
            const D phase = L::widen(p);
            D sine;
            D cosine;
            L::sincos(phase, sine, cosine);
            // q * cos and q * -sin, each rounding once; the sine's sign is flipped, not
            // subtracted from 0.
            const D cosineTerm = magnitude * cosine;
            const D sineTerm = magnitude * L::negate(sine);
            const unsigned inRange = L::bits(L::atMost(L::absolute(phase), L::splatD(4.0)));
            const D zero = L::zeroD();
            const unsigned zeroMagnitude = L::bits(L::equal(magnitude, zero)) & ~L::bits(L::equal(phase, zero));
            markUnclear(inRange & (zeroMagnitude | (L::clearLanes(cosineTerm) & L::clearLanes(sineTerm))),
                        unclear + j, lanes);
            float cosineOut[width];
            float sineOut[width];
            L::storeNarrowed(cosineOut, cosineTerm);
            L::storeNarrowed(sineOut, sineTerm);
            copy(cosineOut, re + j, lanes);
            copy(sineOut, negIm + j, lanes);
        });
    }

    // The rows of guarded_kernels.h: a chunk at a time, the raw row and its guard (in lanes where
    // L has one, else value by value), then the defined value of every unclear one.
    static std::size_t wholeAtan2(const float* im, const float* re, float* phase, std::size_t count) {
        std::size_t fallbacks = 0;
        unsigned char unclear[chunkLength];
        for (std::size_t start = 0; start < count; start += chunkLength) {
            const std::size_t length = count - start < chunkLength ? count - start : chunkLength;
            const float* y = im + start;
            const float* x = re + start;
            float* out = phase + start;
            if constexpr (L::hasGuard) {
                guardedAtan2(y, x, out, unclear, length);
            } else {
                double raw[chunkLength];
                atan2(y, x, raw, length);
                guardAtan2(y, x, raw, out, unclear, length);
            }
            fallbacks += settleAtan2(y, x, out, unclear, length);
        }
        return fallbacks;
    }

    static std::size_t wholePolar(const float* q, const float* phi, float* re, float* negIm, std::size_t count) {
        std::size_t fallbacks = 0;
        unsigned char unclear[chunkLength];
        for (std::size_t start = 0; start < count; start += chunkLength) {
            const std::size_t length = count - start < chunkLength ? count - start : chunkLength;
            const float* magnitude = q + start;
            const float* phase = phi + start;
            float* cosineOut = re + start;
            float* sineOut = negIm + start;
            if constexpr (L::hasGuard) {
                guardedPolar(magnitude, phase, cosineOut, sineOut, unclear, length);
            } else {
                double cosine[chunkLength];
                double sine[chunkLength];
                sincos(phase, cosine, sine, length);
                guardPolar(magnitude, phase, cosine, sine, cosineOut, sineOut, unclear, length);
            }
            fallbacks += settlePolar(magnitude, phase, cosineOut, sineOut, unclear, length);
        }
        return fallbacks;
    }

    // The table of guarded_kernels.h for L's set.
    static constexpr GuardedKernels table() { return {L::set, &wholeAtan2, &wholePolar, &magnitudes}; }

private:
    // Bit k set: lane k is neither infinite nor NaN.
    static unsigned finiteLanes(D value) {
        return L::bits(L::less(L::absolute(value), L::splatD(__builtin_inf())));
    }

    // Calls body(first + j, second + j, j, width) for every full set of lanes, then once for a
    // short tail copied into a full set of lanes (first padded with 0, second with 1: harmless
    // values for every kernel), with the count of its real lanes. `second` may be null.
    template <class Body>
    static void eachLanes(const float* first, const float* second, std::size_t count, Body body) {
        std::size_t j = 0;
        for (; j + width <= count; j += width) {
            body(first + j, second != nullptr ? second + j : nullptr, j, width);
        }
        if (j < count) {
            float firstTail[width];
            float secondTail[width];
            for (std::size_t k = 0; k < width; ++k) {
                firstTail[k] = j + k < count ? first[j + k] : 0.0f;
                secondTail[k] = j + k < count && second != nullptr ? second[j + k] : 1.0f;
            }
            body(firstTail, secondTail, j, count - j);
        }
    }

    template <class T>
    static void copy(const T* from, T* to, std::size_t lanes) {
        for (std::size_t k = 0; k < lanes; ++k) to[k] = from[k];
    }

    // Byte k of entry b is 1 where bit k of b is 0: the flags of eight lanes in one store.
    static constexpr std::array<uint64_t, 256> unclearBytes() {
        std::array<uint64_t, 256> table{};
        for (unsigned b = 0; b < 256; ++b) {
            for (unsigned k = 0; k < 8; ++k) {
                if (((b >> k) & 1u) == 0) table[b] |= uint64_t{1} << (8 * k);
            }
        }
        return table;
    }

    // Bit k set: lane k is cleared; marks unclear[k] for the other lanes.
    static void markUnclear(unsigned clear, unsigned char* unclear, std::size_t lanes) {
        static_assert(width <= 8, "one table entry covers eight lanes");
        static constexpr std::array<uint64_t, 256> table = unclearBytes();
        if (lanes == width) {
            const uint64_t bytes = table[clear & 0xffu];
            std::memcpy(unclear, &bytes, width); // little-endian: byte k is lane k
            return;
        }
        for (std::size_t k = 0; k < lanes; ++k) unclear[k] = ((clear >> k) & 1u) != 0 ? 0 : 1;
    }
};

} // namespace vector_rows
} // namespace hushband
