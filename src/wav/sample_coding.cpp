// The conversion of whole runs of samples between 16-bit little-endian bytes and the float
// signal. Both portable loops are written without branches so that the compiler turns them
// into vector code (this file is built with -O3; see CMakeLists.txt); the encoding also has
// kernels per instruction set. Each element gets exactly the value of decodeSample /
// encodeSample.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "wav/format.h"
#include "wav/sample_kernels.h"

namespace hushband {

void decodeSamples(const uint8_t* bytes, int64_t count, double sampleScale, float* samples) {
    for (int64_t i = 0; i < count; ++i) {
        const auto sample = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        // s / sampleScale in double, stored as float: the same division as decodeSample.
        samples[i] = static_cast<float>(static_cast<double>(sample) / sampleScale);
    }
}

namespace {

void encodePortable(const float* samples, int64_t count, double sampleScale, uint8_t* bytes) {
    for (int64_t i = 0; i < count; ++i) {
        const double scaled = sampleScale * static_cast<double>(samples[i]);
        // Clamping before the truncating conversion gives encodeSample's trunc-then-saturate:
        // a finite scaled value >= 32767 truncates to at least 32767 and saturates to 32767, one
        // <= -32768 to -32768, and one strictly between the two is left as it is, so the
        // conversion truncates it exactly as trunc does (-0.x becomes 0). A value that is not
        // finite (NaN, +-inf) becomes 0 before the conversion, so it never sees one out of range.
        const double limited = std::min(std::max(scaled, -32768.0), 32767.0);
        const double chosen = std::isfinite(scaled) ? limited : 0.0;
        const auto sample = static_cast<uint16_t>(static_cast<int32_t>(chosen));
        bytes[2 * i] = static_cast<uint8_t>(sample);
        bytes[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
    }
}

} // namespace

sample_kernels::Encode sample_kernels::encodeFor(InstructionSet set) {
    // AVX-512 runs the AVX2 kernel: eight samples fill its lanes already.
    return pickForSet<Encode>(set, nullptr, encodeSse2, encodeAvx2, encodeAvx2);
}

void encodeSamples(const float* samples, int64_t count, double sampleScale, uint8_t* bytes, InstructionSet set) {
    const sample_kernels::Encode kernel = sample_kernels::encodeFor(set);
    const int64_t done = kernel != nullptr ? kernel(samples, count, sampleScale, bytes) : 0;
    encodePortable(samples + done, count - done, sampleScale, bytes + 2 * done);
}

void encodeSamples(const float* samples, int64_t count, double sampleScale, uint8_t* bytes) {
    encodeSamples(samples, count, sampleScale, bytes, activeInstructionSet());
}

} // namespace hushband
