// Vector kernels of the sample encoding, one per instruction set, each built for its set alone.
// Each encodes the longest prefix of whole vectors and returns its length; the caller encodes
// the rest with the portable loop. On other processors they encode nothing and return 0.
#pragma once

#include <cstdint>

namespace hushband {

enum class InstructionSet; // numeric/instruction_set.h

namespace sample_kernels {

using Encode = int64_t (*)(const float* samples, int64_t count, double sampleScale, uint8_t* bytes);

int64_t encodeSse2(const float* samples, int64_t count, double sampleScale, uint8_t* bytes);
int64_t encodeAvx2(const float* samples, int64_t count, double sampleScale, uint8_t* bytes);

// The kernel sample_coding.cpp runs for `set`; nullptr: the portable loop alone.
Encode encodeFor(InstructionSet set);

} // namespace sample_kernels
} // namespace hushband
