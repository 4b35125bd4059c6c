// The kernels of clean_kernels.h written once over a set's double lanes (numeric/lanes_<set>.h),
// for the set units (clean_kernels_*.cpp) to instantiate with their set's Lanes.
#pragma once

#include <cstddef>

#include "suppress/clean_kernels.h"

namespace hushband {
namespace clean_rows {

// The steps of cleanMagnitude on L::doubleWidth bins at once, one bin per double lane. Each lane
// performs the scalar function's IEEE operations in its order: widening a float to double is
// exact, vector division, multiplication and subtraction round correctly like their scalar
// forms (the first division runs in float where that provably gives the same float), and the
// narrowing to float rounds to nearest like a static_cast, so every lane stores
// the scalar function's bits. Branches become lane masks: "e > limit" is an ordered compare
// (false for NaN), and "scale == 0" an ordered compare that also holds for -0 and returns m
// itself. L lives in an unnamed namespace, so every set unit keeps its own copy of this code,
// built with its own instructions.
template <class L>
std::size_t cleanLanes(const float* m, const float* R, const float* P, const float* K, const float* limit,
                       bool hasNoise, float* clean, std::size_t count) {
    using D = typename L::D;
    using Mask = typename L::Mask;
    constexpr std::size_t width = L::doubleWidth;
    const D one = L::splatD(1.0);
    const D smallestNormal = L::splatD(0x1p-126);
    const D largest = L::splatD(0x1.fffffep127);
    std::size_t j = 0;
    for (; j + width <= count; j += width) {
        const D magnitude = L::widen(m + j);
        const D bandLimit = L::widen(limit + j);
        const D profile = L::widen(P + j);
        // e = float(m / R). Wherever that is a normal float below the largest, the division of
        // the two floats in float gives it: a quotient of two floats rounded first to double and
        // then to float is the quotient rounded once to float, as 53 >= 2 * 24 + 2 (double
        // rounding is innocuous for +, -, *, / and sqrt then; Figueroa, 1995). A zero,
        // subnormal, largest, infinite or NaN quotient takes the double division as written.
        D e = L::widen(L::loadH(m + j) / L::loadH(R + j));
        const D size = L::absolute(e);
        const Mask normal = L::both(L::atLeast(size, smallestNormal), L::less(size, largest));
        if (L::bits(normal) != L::allBits) {
            e = L::select(normal, e, L::rounded(magnitude / L::widen(R + j)));
        }
        // above the limit: the limit itself with noise frames, else 1
        e = L::select(L::greater(e, bandLimit), hasNoise ? bandLimit : one, e);
        const D scale = e * profile;
        D q = L::rounded(magnitude / scale);
        q = L::rounded(q - L::widen(K + j));
        q = q * e * profile;
        L::storeNarrowed(clean + j, L::select(L::equal(scale, L::zeroD()), magnitude, q));
    }
    return j;
}

// The sum of AddQuotientsRow on L::doubleWidth values at once: exact widenings, a correctly rounded
// division and addition and a narrowing that rounds to nearest, as in the scalar expression.
template <class L>
std::size_t addQuotientLanes(const float* in, double divisor, float* sum, std::size_t count) {
    constexpr std::size_t width = L::doubleWidth;
    const typename L::D d = L::splatD(divisor);
    std::size_t j = 0;
    for (; j + width <= count; j += width) {
        L::storeNarrowed(sum + j, L::widen(in + j) / d + L::widen(sum + j));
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
