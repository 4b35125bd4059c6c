// The vector instruction sets the kernels are built for, and the one a run uses.
#pragma once

#include <vector>

namespace hushband {

// Ordered from narrowest to widest. Portable is the plain C++ reference path that every
// vector kernel is tested against bit for bit.
enum class InstructionSet { Portable, Sse2, Avx2, Avx512 };

// Every set this processor can run, Portable first.
std::vector<InstructionSet> supportedInstructionSets();

// The set a run uses: the widest supported one, or, when HUSHBAND_ISA names one
// (portable, sse2, avx2, avx512), the widest supported set not wider than it. Read once;
// tests and identity checks use it to force a narrower path.
InstructionSet activeInstructionSet();

// "portable", "sse2", "avx2" or "avx512".
const char* instructionSetName(InstructionSet set);

// The entry of `set` among one entry per set, in the enum's order: how each unit picks the
// kernels it runs.
template <class T>
T pickForSet(InstructionSet set, T portable, T sse2, T avx2, T avx512) {
    switch (set) {
    case InstructionSet::Portable:
        break;
    case InstructionSet::Sse2:
        return sse2;
    case InstructionSet::Avx2:
        return avx2;
    case InstructionSet::Avx512:
        return avx512;
    }
    return portable;
}

} // namespace hushband
