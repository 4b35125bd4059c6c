// Each instruction set picks its own kernels in every family: a slot holding a wider set's
// kernels would pass every identity test on a processor that has the wider set, and die of an
// illegal instruction on one that has not.
#include <tuple>

#include <gtest/gtest.h>

#include "classify/excess_rows.h"
#include "classify/flatness_lanes.h"
#include "numeric/vector_rows.h"
#include "spectral/hartley_kernels.h"
#include "support/every_set.h"
#include "suppress/clean_rows.h"
#include "suppress/smoothing_kernels.h"
#include "wav/sample_kernels.h"

namespace {

using namespace hushband;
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

    using SuppressionRows = std::tuple<clean_rows::CleanRow, clean_rows::ScaleRow>;
    expectOwnTables<SuppressionRows>(
        "suppression rows",
        [](InstructionSet set) {
            const clean_rows::SuppressionRows k = clean_rows::suppressionRowsFor(set);
            return SuppressionRows{k.clean, k.scale};
        },
        {{},
         {clean_rows::cleanRowSse2, clean_rows::scaleRowSse2},
         {clean_rows::cleanRowAvx2, clean_rows::scaleRowAvx2},
         {clean_rows::cleanRowAvx512, clean_rows::scaleRowAvx512}});

    expectOwnTables<clean_rows::AddQuotientsRow>("noise estimate quotient sums", clean_rows::addQuotientsRowFor,
                                                 {nullptr, clean_rows::addQuotientsRowSse2,
                                                  clean_rows::addQuotientsRowAvx2, clean_rows::addQuotientsRowAvx512});

    // The smoothing passes have no SSE2 kernels: that set runs the portable code.
    expectOwnTables<const smoothing_detail::SmoothingKernels*>(
        "smoothing passes", smoothing_detail::kernelsFor,
        {nullptr, nullptr, smoothing_detail::avx2Kernels(), smoothing_detail::avx512Kernels()});

    expectOwnTables<const hartley_detail::VectorKernels*>(
        "Hartley transform", hartley_detail::kernelsFor,
        {nullptr, hartley_detail::sse2Kernels(), hartley_detail::avx2Kernels(), hartley_detail::avx512Kernels()});

    using ExcessRows = std::tuple<excess_rows::LevelRows, excess_rows::ExcessRows>;
    expectOwnTables<ExcessRows>(
        "classifier sums",
        [](InstructionSet set) {
            const excess_rows::RowKernels k = excess_rows::rowKernelsFor(set);
            return ExcessRows{k.levels, k.excesses};
        },
        {{},
         {excess_rows::levelRowsSse2, excess_rows::excessRowsSse2},
         {excess_rows::levelRowsAvx2, excess_rows::excessRowsAvx2},
         {excess_rows::levelRowsAvx512, excess_rows::excessRowsAvx512}});

    // Only AVX-512 sums the candidates' flatness eight frames at a time.
    expectOwnTables<flatness_lanes::Sums>("candidates' flatness", flatness_lanes::sumsFor,
                                          {nullptr, nullptr, nullptr, flatness_lanes::sumsAvx512});

    // AVX-512 runs the AVX2 encoder, whose eight samples fill its lanes already.
    expectOwnTables<sample_kernels::Encode>(
        "sample encoding", sample_kernels::encodeFor,
        {nullptr, sample_kernels::encodeSse2, sample_kernels::encodeAvx2, sample_kernels::encodeAvx2});
}

#endif

} // namespace
