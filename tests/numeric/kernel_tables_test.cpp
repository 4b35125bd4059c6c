// Each instruction set picks its own kernels in every family: a slot holding a wider set's
// kernels would pass every identity test on a processor that has the wider set, and die of an
// illegal instruction on one that has not.
#include <gtest/gtest.h>

#include "classify/excess_kernels.h"
#include "classify/flatness_kernels.h"
#include "numeric/guarded_kernels.h"
#include "spectral/hartley_kernels.h"
#include "support/every_set.h"
#include "suppress/clean_kernels.h"
#include "suppress/smoothing_kernels.h"
#include "samples/sample_kernels.h"

namespace {

using namespace hushband;
using every_set::expectOwnKernels;

#if defined(__x86_64__)

TEST(KernelTables, EachSetRunsItsOwnKernels) {
    expectOwnKernels("guarded math rows", vector_rows::guardedKernels);
    expectOwnKernels("suppression rows", clean_rows::cleanKernels);

    // The smoothing passes have no SSE2 kernels: that set runs the portable code.
    expectOwnKernels("smoothing passes", smoothing_detail::smoothingKernels,
                     {InstructionSet::Portable, InstructionSet::Portable, InstructionSet::Avx2, InstructionSet::Avx512});
    expectOwnKernels("Hartley transform", hartley_detail::hartleyKernels);

    expectOwnKernels("classifier sums", excess_rows::excessKernels);

    // Only AVX-512 sums the candidates' flatness eight frames at a time.
    expectOwnKernels("candidates' flatness", flatness_detail::flatnessKernels,
                     {InstructionSet::Portable, InstructionSet::Portable, InstructionSet::Portable, InstructionSet::Avx512});

    // AVX-512 runs the AVX2 encoder, whose eight samples a step fill its lanes already.
    expectOwnKernels("sample encoding", sample_kernels::sampleKernels,
                     {InstructionSet::Portable, InstructionSet::Sse2, InstructionSet::Avx2, InstructionSet::Avx2});
}

#endif

} // namespace
