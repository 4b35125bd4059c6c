// The conversion of single samples and of whole runs between 16-bit little-endian bytes and the float
// signal. The decoding loop is written without branches so that the compiler turns it into
// vector code (this file is built with -O3; see CMakeLists.txt); the encoding runs the kernels
// of an instruction set (sample_kernels.h). Each element gets exactly the value of
// decodeSample / encodeSample.
#include "samples/sample_coding.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "samples/sample_kernels.h"

namespace hushband {

float decodeSample(int16_t sample, double sampleScale) {
    return static_cast<float>(static_cast<double>(sample) / sampleScale); // evaluated in double, stored as float
}

int16_t encodeSample(float value, double sampleScale) {
    const double scaled = sampleScale * static_cast<double>(value);
    if (!std::isfinite(scaled)) {
        return 0;
    }
    // Truncate toward zero, then saturate: a value beyond 16 bits is held at the limit
    // instead of wrapping around into a click of the opposite sign.
    const double truncated = std::trunc(scaled);
    if (truncated > std::numeric_limits<int16_t>::max()) {
        return std::numeric_limits<int16_t>::max();
    }
    if (truncated < std::numeric_limits<int16_t>::min()) {
        return std::numeric_limits<int16_t>::min();
    }
    return static_cast<int16_t>(truncated);
}

void decodeSamples(const uint8_t* bytes, int64_t count, double sampleScale, float* samples) {
    for (int64_t i = 0; i < count; ++i) {
        const auto sample = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        // s / sampleScale in double, stored as float: the same division as decodeSample.
        samples[i] = static_cast<float>(static_cast<double>(sample) / sampleScale);
    }
}

void encodeSamples(const float* samples, int64_t count, double sampleScale, uint8_t* bytes, InstructionSet set) {
    sample_kernels::sampleKernels(set).encode(samples, count, sampleScale, bytes);
}

void encodeSamples(const float* samples, int64_t count, double sampleScale, uint8_t* bytes) {
    encodeSamples(samples, count, sampleScale, bytes, activeInstructionSet());
}

} // namespace hushband
