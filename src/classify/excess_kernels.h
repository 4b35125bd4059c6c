// The per-frame running sums of the level test, one table per instruction set; the portable code
// (excess_kernels.cpp) is the table of InstructionSet::Portable. Private to excess_statistics.cpp
// (and the files that build the sums): every set gives each frame exactly the sums of the
// one-frame loop, bin after bin.
#pragma once

#include <cstddef>
#include <cstdint>

#include "numeric/float_rows.h"
#include "numeric/instruction_set.h"

namespace hushband {
namespace excess_rows {

// rows: frameCount rows (rows[i] is row i) of at least fftLength / 2 magnitudes; the sums run over those bins in
// order, each step evaluated in double and stored as float.
// level[i] = the float running sum of double(m) * 2 / fftLength.
using LevelRows = void (*)(RowView rows, std::size_t frameCount, int32_t fftLength, float* level);
// excess[i] = the float running sum of x = float(m - floorLevel), with x <= 0 adding 0;
// activeBins[i] starts at float(fftLength / 2) and becomes float(activeBins - 1) at every such bin.
using ExcessRows = void (*)(RowView rows, std::size_t frameCount, int32_t fftLength, float floorLevel, float* excess,
                            float* activeBins);

// One set's sums, none of them null.
struct ExcessKernels {
    InstructionSet set; // the set they are built for
    LevelRows levels;
    ExcessRows excesses;
};

// The sums of `set`.
const ExcessKernels& excessKernels(InstructionSet set);

// Each set's table, from excess_kernels.cpp and the set units.
extern const ExcessKernels excessKernelsPortable;
extern const ExcessKernels excessKernelsSse2;
extern const ExcessKernels excessKernelsAvx2;
extern const ExcessKernels excessKernelsAvx512;

} // namespace excess_rows
} // namespace hushband
