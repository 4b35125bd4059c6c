// What the exhaustive and random checks of the guarded kernels share: float bits (those of the
// tests), distances in ulp, and the vector instruction sets with a row kernel of each.
#pragma once

#include <cmath>
#include <vector>

#include "numeric/instruction_set.h"
#include "support/float_bits.h"

namespace hushband {

// |a - b| in units in the last place of b.
inline double ulpDistance(double a, double b) {
    if (a == b) return 0.0;
    const double ulp = std::nextafter(std::fabs(b), INFINITY) - std::fabs(b);
    return std::fabs(a - b) / ulp;
}

// Every supported set but the portable one.
inline std::vector<InstructionSet> vectorInstructionSets() {
    std::vector<InstructionSet> sets;
    for (const InstructionSet set : supportedInstructionSets()) {
        if (set != InstructionSet::Portable) sets.push_back(set);
    }
    return sets;
}

// The row kernel of `set` among the three vector ones; null for the portable set.
template <class Row>
Row rowFor(InstructionSet set, Row sse2, Row avx2, Row avx512) {
    return pickForSet<Row>(set, nullptr, sse2, avx2, avx512);
}

} // namespace hushband
