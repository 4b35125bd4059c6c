// The guarded rows of guarded_math.h, one table per instruction set; the portable code
// (guarded_math.cpp), the defined path for every value, is the table of InstructionSet::Portable.
// Private to guarded_math.cpp (and the files that build the rows): every row stores exactly the
// defined floats.
#pragma once

#include <cstddef>

#include "numeric/instruction_set.h"

namespace hushband {
namespace vector_rows {

// phase[j] = float(atan2(double(im[j]), double(re[j]))) for j < count; returns how many values
// took the defined path.
using GuardedAtan2Rows = std::size_t (*)(const float* im, const float* re, float* phase, std::size_t count);
// re[j] = float(double(q[j]) * cos(double(phi[j]))), negIm[j] = float(double(q[j]) * -sin(double(phi[j])))
// for j < count; returns how many values took the defined path.
using GuardedPolarRows = std::size_t (*)(const float* q, const float* phi, float* re, float* negIm,
                                         std::size_t count);
// magnitude[j] = float(sqrt(double(re[j])^2 + double(im[j])^2)) for j < count.
using MagnitudeRows = void (*)(const float* re, const float* im, float* magnitude, std::size_t count);

// One set's rows, none of them null.
struct GuardedKernels {
    InstructionSet set; // the set they are built for
    GuardedAtan2Rows atan2;
    GuardedPolarRows polar;
    MagnitudeRows magnitudes;
};

// The rows of `set`.
const GuardedKernels& guardedKernels(InstructionSet set);

// Each set's table, from guarded_math.cpp and the set units.
extern const GuardedKernels guardedKernelsPortable;
extern const GuardedKernels guardedKernelsSse2;
extern const GuardedKernels guardedKernelsAvx2;
extern const GuardedKernels guardedKernelsAvx512;

// The vector rows run a row in chunks of this many values, whose raw double results stay in the
// first-level cache.
constexpr std::size_t chunkLength = 512;

// The scalar parts the vector rows share, from guarded_math.cpp; length is at most chunkLength.
// The guard of raw library results, value by value (for sets without a vector guard): stores
// every value and sets unclear[k] to 0 only where the guard clears it.
void guardAtan2(const float* im, const float* re, const double* raw, float* phase, unsigned char* unclear,
                std::size_t length);
void guardPolar(const float* q, const float* phi, const double* cosine, const double* sine, float* re, float* negIm,
                unsigned char* unclear, std::size_t length);
// Stores the defined value of every k with unclear[k] != 0; returns how many took the defined
// path (exact shortcuts do not count).
std::size_t settleAtan2(const float* im, const float* re, float* phase, const unsigned char* unclear,
                        std::size_t length);
std::size_t settlePolar(const float* q, const float* phi, float* re, float* negIm, const unsigned char* unclear,
                        std::size_t length);

} // namespace vector_rows
} // namespace hushband
