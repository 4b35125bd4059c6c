// The kernels of the sample encoding, one table per instruction set; the portable loop
// (sample_kernels.cpp) is the table of InstructionSet::Portable, and AVX-512 runs the AVX2 table
// (its eight samples a step fill the AVX2 lanes already). Private to sample_coding.cpp (and the
// files that build the kernels): every kernel gives exactly the bytes of encodeSample.
#pragma once

#include <cstdint>

#include "numeric/instruction_set.h"

namespace hushband {
namespace sample_kernels {

// bytes[2i], bytes[2i + 1] = encodeSample(samples[i], sampleScale), little-endian, for i < count.
using Encode = void (*)(const float* samples, int64_t count, double sampleScale, uint8_t* bytes);

// One set's kernels, none of them null.
struct SampleKernels {
    InstructionSet set; // the set they are built for
    Encode encode;
};

// The kernels of `set`.
const SampleKernels& sampleKernels(InstructionSet set);

// The portable encoding, which the vector kernels also run on the samples after their last
// whole vector.
void encodePortable(const float* samples, int64_t count, double sampleScale, uint8_t* bytes);

// Each set's table, from sample_kernels.cpp and the set units.
extern const SampleKernels sampleKernelsPortable;
extern const SampleKernels sampleKernelsSse2;
extern const SampleKernels sampleKernelsAvx2;

} // namespace sample_kernels
} // namespace hushband
