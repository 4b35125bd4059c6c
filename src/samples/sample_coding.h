// The conversion between 16-bit little-endian samples and the float signal, one sample and
// whole runs of them; the runs are coded by the kernels of an instruction set (sample_kernels.h).
#pragma once

#include <cstdint>

#include "numeric/instruction_set.h"

namespace hushband {

// A 16-bit sample read from a file, as stored in the signal: s / sampleScale evaluated in
// double, stored as float.
float decodeSample(int16_t sample, double sampleScale);

// The 16-bit sample written for a signal value: sampleScale * value in double, truncated
// toward zero, saturated to -32768..32767; 0 for a value that is not finite.
int16_t encodeSample(float value, double sampleScale);

// Decodes `count` little-endian 16-bit samples from `bytes` into `samples`.
void decodeSamples(const uint8_t* bytes, int64_t count, double sampleScale, float* samples);

// Encodes `count` signal values as little-endian 16-bit samples into `bytes` (2 * count bytes).
void encodeSamples(const float* samples, int64_t count, double sampleScale, uint8_t* bytes);
// The same with the kernels of `set` (the run's set in the overload above), for tests and checks
// that compare every set; every set gives the same bytes.
void encodeSamples(const float* samples, int64_t count, double sampleScale, uint8_t* bytes, InstructionSet set);

} // namespace hushband
