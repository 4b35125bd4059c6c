// Whole-row transcendentals that store exactly the float the plain double expression gives.
//
// Each kernel evaluates a row with a vector library of known error bound and then checks every
// value: where the vector result lies too close to a float rounding boundary for the bound to
// rule out a different float, that value is recomputed with the C library (the defined path).
// Every kernel returns how many values took the defined path, so benchmarks can report the rate.
// InstructionSet::Portable is the defined path for every value and the reference of the tests.
#pragma once

#include <cstddef>

#include "numeric/instruction_set.h"

namespace hushband {

// phase[j] = float(atan2(double(im[j]), double(re[j]))) for j < count.
std::size_t guardedAtan2(const float* im, const float* re, float* phase, std::size_t count, InstructionSet set);

// Resynthesis of a row of bins from magnitude and phase, for j < count:
//   re[j]    = float(double(q[j]) * cos(double(phi[j])))
//   negIm[j] = float(double(q[j]) * -sin(double(phi[j])))
std::size_t guardedPolar(const float* q, const float* phi, float* re, float* negIm, std::size_t count,
                         InstructionSet set);

// magnitude[j] = float(sqrt(double(re[j])^2 + double(im[j])^2)) for j < count. The squares of two
// floats are exact in double, the sum rounds once and the vector square root is correctly rounded
// like std::sqrt, so every set gives the defined bits without any check.
void exactMagnitudes(const float* re, const float* im, float* magnitude, std::size_t count, InstructionSet set);

// True when every double within guardUlps units in the last place of `value` rounds to the same
// float as `value` (round to nearest even), with `value` in the float normal range.
bool roundsClearOfFloatBoundary(double value);

// Guard width in units in the last place of the double result. SLEEF's u35 functions promise
// at most 3.5 ulp of the exact value and glibc's atan2/sin/cos on x86_64 at most 1 ulp, so the
// two results differ by at most 4.5 ulp of the exact value, at most 9 ulp measured at the vector
// result (the exact value may sit in the next binade up); the products of the resynthesis differ
// by at most 11 (see guardedPolar). 1024 leaves a wide safety margin and still sends only
// 2 * 1024 / 2^29 (about 4 in a million) of uniformly spread results to the defined path.
constexpr long long guardUlps = 1024;

} // namespace hushband
