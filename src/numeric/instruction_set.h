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

} // namespace hushband
