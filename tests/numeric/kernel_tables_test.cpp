// Each instruction set picks its own kernels in every family: a slot holding a wider set's
// kernels would pass every identity test on a processor that has the wider set, and die of an
// illegal instruction on one that has not.
#include <tuple>

#include <gtest/gtest.h>

#include "classify/excess_kernels.h"
#include "classify/flatness_kernels.h"
#include "numeric/vector_rows.h"
#include "spectral/hartley_kernels.h"
#include "support/every_set.h"
#include "suppress/clean_kernels.h"
#include "suppress/smoothing_kernels.h"
#include "wav/sample_kernels.h"

namespace {

using namespace hushband;
using every_set::expectOwnKernels;
using every_set::expectOwnTables;
using every_set::PerSet;

#if defined(__x86_64__)

TEST(KernelTables, EachSetRunsItsOwnKernels) {
    using namespace vector_rows;
    using GuardedRows = std::tuple<Atan2Row, SincosRow, MagnitudeRow, GuardedAtan2Row, GuardedPolarRow>;
    expectOwnTables<GuardedRows>(
        "guarded math rows",
        [](InstructionSet set) {
            const RowKernels k = rowKernelsFor(set);
            return GuardedRows{k.atan2, k.sincos, k.magnitudes, k.guardedAtan2, k.guardedPolar};
        },
        {{},
         {atan2Sse2, sincosSse2, magnitudesSse2, nullptr, nullptr},
         {atan2Avx2, sincosAvx2, magnitudesAvx2, guardedAtan2Avx2, guardedPolarAvx2},
         {atan2Avx512, sincosAvx512, magnitudesAvx512, guardedAtan2Avx512, guardedPolarAvx512}});

    expectOwnKernels("suppression rows", clean_rows::cleanKernels);

    // The smoothing passes have no SSE2 kernels: that set runs the portable code.
    expectOwnKernels("smoothing passes", smoothing_detail::smoothingKernels,
                     {InstructionSet::Portable, InstructionSet::Portable, InstructionSet::Avx2, InstructionSet::Avx512});
    expectOwnKernels("Hartley transform", hartley_detail::hartleyKernels);

    expectOwnKernels("classifier sums", excess_rows::excessKernels);

    // Only AVX-512 sums the candidates' flatness eight frames at a time.
    expectOwnKernels("candidates' flatness", flatness_detail::flatnessKernels,
                     {InstructionSet::Portable, InstructionSet::Portable, InstructionSet::Portable, InstructionSet::Avx512});

    // AVX-512 runs the AVX2 encoder, whose eight samples fill its lanes already.
    expectOwnTables<sample_kernels::Encode>(
        "sample encoding", sample_kernels::encodeFor,
        {nullptr, sample_kernels::encodeSse2, sample_kernels::encodeAvx2, sample_kernels::encodeAvx2});
}

#endif

} // namespace
