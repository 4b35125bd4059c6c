// The kernels of clean_kernels.h written once over a set of double lanes, for the set units
// (clean_kernels_*.cpp) to instantiate with their own lanes type.
#pragma once

#include <cstddef>

#include "suppress/clean_kernels.h"

namespace hushband {
namespace clean_rows {

// The steps of cleanMagnitude on L::width bins at once, one bin per double lane. Each lane
// performs the scalar function's IEEE operations in its order: widening a float to double is
// exact, vector division, multiplication and subtraction round correctly like their scalar
// forms (the first division runs in float where that provably gives the same float), and the
// narrowing to float rounds to nearest like a static_cast, so every lane stores
// the scalar function's bits. Branches become lane masks: "e > limit" is an ordered compare
// (false for NaN), and "scale == 0" an ordered compare that also holds for -0 and returns m
// itself. L is defined in an unnamed namespace of each instruction set's file, so every file
// keeps its own copy of this code, built with its own instructions.
template <class L>
std::size_t cleanLanes(const float* m, const float* R, const float* P, const float* K, const float* limit,
                       bool hasNoise, float* clean, std::size_t count) {
    using D = typename L::D;
    using Mask = typename L::Mask;
    const D one = L::splat(1.0);
    std::size_t j = 0;
    for (; j + L::width <= count; j += L::width) {
        const D magnitude = L::widen(m + j);
        const D bandLimit = L::widen(limit + j);
        const D profile = L::widen(P + j);
        // e = float(m / R). Wherever that is a normal float below the largest, the division of
        // the two floats in float gives it: a quotient of two floats rounded first to double and
        // then to float is the quotient rounded once to float, as 53 >= 2 * 24 + 2 (double
        // rounding is innocuous for +, -, *, / and sqrt then; Figueroa, 1995). A zero,
        // subnormal, largest, infinite or NaN quotient takes the double division as written.
        D e = L::floatQuotient(m + j, R + j);
        const Mask normal = L::normalBelowLargest(e);
        if (!L::all(normal)) {
            e = L::select(normal, e, L::rounded(L::div(magnitude, L::widen(R + j))));
        }
        // above the limit: the limit itself with noise frames, else 1
        e = L::select(L::greater(e, bandLimit), hasNoise ? bandLimit : one, e);
        const D scale = L::mul(e, profile);
        D q = L::rounded(L::div(magnitude, scale));
        q = L::rounded(L::sub(q, L::widen(K + j)));
        q = L::mul(L::mul(q, e), profile);
        L::store(clean + j, L::select(L::isZero(scale), magnitude, q));
    }
    return j;
}

// The sum of AddQuotientsRow on L::width values at once: exact widenings, a correctly rounded
// division and addition and a narrowing that rounds to nearest, as in the scalar expression.
template <class L>
std::size_t addQuotientLanes(const float* in, double divisor, float* sum, std::size_t count) {
    const typename L::D d = L::splat(divisor);
    std::size_t j = 0;
    for (; j + L::width <= count; j += L::width) {
        L::store(sum + j, L::add(L::div(L::widen(in + j), d), L::widen(sum + j)));
    }
    return j;
}

// The table of the set whose lanes are L.
template <class L>
constexpr CleanKernels cleanTable() {
    return {L::set, &cleanLanes<L>, &addQuotientLanes<L>};
}

} // namespace clean_rows
} // namespace hushband
