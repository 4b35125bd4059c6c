// Row kernels of the vector math library, per instruction set. Private to guarded_math.cpp
// (and the tools and tests that check it): the raw library results here carry the library's
// error, and only the guard decides which of them may be stored.
#pragma once

#include <cstddef>

namespace hushband {

enum class InstructionSet; // numeric/instruction_set.h

namespace vector_rows {

using Atan2Row = void (*)(const float*, const float*, double*, std::size_t);
using SincosRow = void (*)(const float*, double*, double*, std::size_t);
using MagnitudeRow = void (*)(const float*, const float*, float*, std::size_t);
using GuardedAtan2Row = void (*)(const float*, const float*, float*, unsigned char*, std::size_t);
using GuardedPolarRow = void (*)(const float*, const float*, float*, float*, unsigned char*, std::size_t);

// The rows guarded_math.cpp runs for one instruction set.
struct RowKernels {
    Atan2Row atan2 = nullptr; // nullptr: the defined path for every value
    SincosRow sincos = nullptr;
    MagnitudeRow magnitudes = nullptr;
    GuardedAtan2Row guardedAtan2 = nullptr; // nullptr: the raw row above, guarded value by value
    GuardedPolarRow guardedPolar = nullptr;
};

RowKernels rowKernelsFor(InstructionSet set);

// raw[j] = the vector library's atan2(double(im[j]), double(re[j])), within 3.5 ulp.
// cosine[j], sine[j] = its cos and sin of double(phi[j]), within 3.5 ulp.
// magnitude[j] = float(sqrt(double(re[j])^2 + double(im[j])^2)), exact.
void atan2Sse2(const float* im, const float* re, double* raw, std::size_t count);
void sincosSse2(const float* phi, double* cosine, double* sine, std::size_t count);
void magnitudesSse2(const float* re, const float* im, float* magnitude, std::size_t count);

// The guard of guarded_math.cpp in vector form, for the sets that have 64-bit integer
// compares: every value is stored, and unclear[j] is 0 only where the guard clears it by the
// rule of guardedAtan2 / guardedPolar (finite parts, or a phase of at most 4 in magnitude or a
// zero q with a nonzero phase, and roundsClearOfFloatBoundary of each double result). The
// caller recomputes every value whose unclear[j] is 1.
void guardedAtan2Avx2(const float* im, const float* re, float* phase, unsigned char* unclear, std::size_t count);
void guardedPolarAvx2(const float* q, const float* phi, float* re, float* negIm, unsigned char* unclear,
                      std::size_t count);
void guardedAtan2Avx512(const float* im, const float* re, float* phase, unsigned char* unclear, std::size_t count);
void guardedPolarAvx512(const float* q, const float* phi, float* re, float* negIm, unsigned char* unclear,
                        std::size_t count);

void atan2Avx2(const float* im, const float* re, double* raw, std::size_t count);
void sincosAvx2(const float* phi, double* cosine, double* sine, std::size_t count);
void magnitudesAvx2(const float* re, const float* im, float* magnitude, std::size_t count);

void atan2Avx512(const float* im, const float* re, double* raw, std::size_t count);
void sincosAvx512(const float* phi, double* cosine, double* sine, std::size_t count);
void magnitudesAvx512(const float* re, const float* im, float* magnitude, std::size_t count);

} // namespace vector_rows
} // namespace hushband
