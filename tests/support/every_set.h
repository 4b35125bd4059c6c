// Kernel tests over the instruction sets: a body run once per set this processor has, and a
// check that the kernel table each set picks is that set's own.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "numeric/instruction_set.h"

namespace every_set {

using hushband::InstructionSet;

// Every set, supported here or not: a table is data and can be checked on any processor.
constexpr InstructionSet allSets[] = {InstructionSet::Portable, InstructionSet::Sse2, InstructionSet::Avx2,
                                      InstructionSet::Avx512};

// Runs body(set) for each set this processor has, Portable first, with the set's name in the
// trace of every failure.
template <class Body>
void forEachSupportedSet(Body body) {
    for (const InstructionSet set : hushband::supportedInstructionSets()) {
        SCOPED_TRACE(hushband::instructionSetName(set));
        body(set);
    }
}

// One entry per set: what a set's table must be. Spelled out here rather than through the
// library's own picking, so that a slot the library fills wrongly cannot go unseen.
template <class T>
struct PerSet {
    T portable;
    T sse2;
    T avx2;
    T avx512;

    // The sets are numbered from Portable (0) to Avx512 (3).
    const T& operator[](InstructionSet set) const {
        const T* const entries[] = {&portable, &sse2, &avx2, &avx512};
        return *entries[static_cast<int>(set)];
    }
};

// Expects chosen(set) == own[set] for every set: each set runs its own kernels (or the
// portable ones, given as such in `own`, where it has none), never another set's. T needs
// ==; a table of several kernels can be compared as a std::tuple of them.
template <class T, class Chosen>
void expectOwnTables(const std::string& family, Chosen chosen, const PerSet<T>& own) {
    for (const InstructionSet set : allSets) {
        const T table = chosen(set);
        if (table == own[set]) {
            continue;
        }
        std::string holder = "no set's";
        for (const InstructionSet other : allSets) {
            if (table == own[other]) {
                holder = std::string("the ") + hushband::instructionSetName(other) + " set's";
                break;
            }
        }
        ADD_FAILURE() << family << ": the " << hushband::instructionSetName(set) << " set runs " << holder
                      << " kernels";
    }
}

} // namespace every_set
