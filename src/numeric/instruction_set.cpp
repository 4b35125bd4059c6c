/*
 * Detects at run time which instruction sets the processor runs, and picks the one a run uses,
 * capped by the HUSHBAND_ISA environment variable. The cap is matched against instructionSetName,
 * so the names there are the only spellings the variable accepts. activeInstructionSet keeps the
 * choice in a function-local static, so the variable is read on the first call only.
 */
#include "numeric/instruction_set.h"

#include <cstdlib>
#include <cstring>

namespace hushband {

namespace {

bool supports(InstructionSet set) {
    switch (set) {
    case InstructionSet::Portable:
        return true;
    case InstructionSet::Sse2:
#if defined(__x86_64__) || defined(__i386__)
        return __builtin_cpu_supports("sse2");
#else
        return false;
#endif
    case InstructionSet::Avx2:
#if defined(__x86_64__) || defined(__i386__)
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    case InstructionSet::Avx512:
#if defined(__x86_64__) || defined(__i386__)
        return __builtin_cpu_supports("avx512f");
#else
        return false;
#endif
    }
    // Reached only for a value outside the enum's four members, which counts as unsupported.
    return false;
}

constexpr InstructionSet allSets[] = {InstructionSet::Portable, InstructionSet::Sse2, InstructionSet::Avx2,
                                      InstructionSet::Avx512};

InstructionSet chooseInstructionSet() {
    InstructionSet limit = InstructionSet::Avx512;
    // An unset variable, or a name matching none of the four, keeps the cap at Avx512, so the
    // widest supported set wins.
    if (const char* requested = std::getenv("HUSHBAND_ISA")) {
        for (const InstructionSet set : allSets) {
            if (std::strcmp(requested, instructionSetName(set)) == 0) {
                limit = set;
            }
        }
    }
    InstructionSet chosen = InstructionSet::Portable;
    for (const InstructionSet set : allSets) {
        // The comparison follows the enum's order, and the last set passing both tests is kept:
        // with HUSHBAND_ISA=avx2 on a processor with AVX-512, the result is Avx2.
        if (set <= limit && supports(set)) {
            chosen = set;
        }
    }
    return chosen;
}

} // namespace

std::vector<InstructionSet> supportedInstructionSets() {
    std::vector<InstructionSet> sets;
    for (const InstructionSet set : allSets) {
        if (supports(set)) {
            sets.push_back(set);
        }
    }
    return sets;
}

InstructionSet activeInstructionSet() {
    // Decided once per process, before any kernel runs, and never changed afterwards.
    static const InstructionSet active = chooseInstructionSet();
    return active;
}

const char* instructionSetName(InstructionSet set) {
    switch (set) {
    case InstructionSet::Portable:
        return "portable";
    case InstructionSet::Sse2:
        return "sse2";
    case InstructionSet::Avx2:
        return "avx2";
    case InstructionSet::Avx512:
        return "avx512";
    }
    // For values outside the enum, matching pickForSet, which also falls back to the portable
    // entry.
    return "portable";
}

} // namespace hushband
