// Checks the run conversion of samples against the one-sample definitions on every input it
// can be given: encodeSamples of every instruction set this processor has on all 2^32 float bit
// patterns (NaNs, infinities, +-0, subnormals, values at and beyond the 16-bit limits, halves)
// against encodeSample, and decodeSamples on
// all 65536 16-bit samples against decodeSample, each with the 16-bit scale 32767. Runs at
// several offsets into the buffers so that the vector loops meet every alignment and every
// length of their scalar tail.
// usage: sample_coding_check   (exit status 1 on a mismatch; about 20 s per instruction set)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "numeric/instruction_set.h"
#include "wav/format.h"
#include "samples/sample_coding.h"

#include "check_support.h"

using namespace hushband;

namespace {

constexpr double scale16 = 32767.0;
constexpr uint32_t chunk = 1u << 16;

int64_t checkEncode(InstructionSet set) {
    std::vector<float> values(chunk + 8);
    std::vector<uint8_t> bytes(2 * (chunk + 8));
    int64_t mismatches = 0;
    for (uint64_t start = 0; start < (uint64_t{1} << 32); start += chunk) {
        // a different start offset and tail length for every chunk
        const uint32_t offset = static_cast<uint32_t>(start >> 16) % 8;
        for (uint32_t i = 0; i < chunk; ++i) {
            values[offset + i] = floatOfBits(static_cast<uint32_t>(start + i));
        }
        const int64_t count = chunk - ((start >> 16) % 5);
        encodeSamples(values.data() + offset, count, scale16, bytes.data() + 2 * offset, set);
        for (int64_t i = 0; i < count; ++i) {
            const auto expected = static_cast<uint16_t>(encodeSample(values[offset + i], scale16));
            const uint8_t* got = bytes.data() + 2 * (offset + i);
            if (got[0] != static_cast<uint8_t>(expected) || got[1] != static_cast<uint8_t>(expected >> 8)) {
                if (++mismatches <= 10) {
                    std::printf("encode mismatch on %s: bits %08x: %02x%02x, expected %04x\n", instructionSetName(set),
                                bitsOf(values[offset + i]), got[1], got[0], expected);
                }
            }
        }
    }
    return mismatches;
}

int64_t checkDecode() {
    std::vector<uint8_t> bytes(2 * (65536 + 8));
    std::vector<float> samples(65536 + 8);
    int64_t mismatches = 0;
    for (uint32_t offset = 0; offset < 8; ++offset) {
        for (uint32_t value = 0; value < 65536; ++value) {
            bytes[2 * (offset + value)] = static_cast<uint8_t>(value);
            bytes[2 * (offset + value) + 1] = static_cast<uint8_t>(value >> 8);
        }
        decodeSamples(bytes.data() + 2 * offset, 65536 - offset, scale16, samples.data() + offset);
        for (uint32_t value = 0; value + offset < 65536; ++value) {
            const float expected = decodeSample(static_cast<int16_t>(value), scale16);
            if (bitsOf(samples[offset + value]) != bitsOf(expected) && ++mismatches <= 10) {
                std::printf("decode mismatch: sample %04x\n", value);
            }
        }
    }
    return mismatches;
}

} // namespace

int main() {
    int64_t encodeMismatches = 0;
    for (const InstructionSet set : supportedInstructionSets()) {
        const int64_t mismatches = checkEncode(set);
        std::printf("encode %s: 2^32 float bit patterns, %lld mismatches\n", instructionSetName(set),
                    static_cast<long long>(mismatches));
        std::fflush(stdout);
        encodeMismatches += mismatches;
    }
    const int64_t decodeMismatches = checkDecode();
    std::printf("decode: 65536 samples at 8 offsets, %lld mismatches\n", static_cast<long long>(decodeMismatches));
    return encodeMismatches + decodeMismatches == 0 ? 0 : 1;
}
