// Loading a mono 16-bit PCM WAV file into a normalised signal, and the sample and header
// conversions that writing the output uses (wav/writer.h).
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace hushband {

// RIFF header (12), fmt chunk header and 16-byte PCM body (24), data chunk header (8).
constexpr int32_t wavHeaderLength = 44;
using WavHeader = std::array<uint8_t, wavHeaderLength>;

// Most samples a file may hold: the output's RIFF size, 36 + 2 * sampleCount, must fit in
// 32 bits (and so does every 32-bit sample count of the signal chain).
constexpr int64_t maxSampleCount = (int64_t{UINT32_MAX} - (wavHeaderLength - 8)) / 2;

// The header fields of the header line, as the fmt and data chunks declare them.
struct WavInfo {
    int16_t audioFormat = 0;   // 1 = PCM, -2 = 0xFFFE extensible with the PCM sub-format
    int16_t channelCount = 0;  // 1 once accepted
    int32_t sampleRate = 0;    // samples per second, > 0 once accepted
    int32_t byteRate = 0;      // as declared, not checked
    int16_t bitsPerSample = 0; // 16 once accepted
    int32_t dataSize = 0;      // data chunk size as declared, 0 or -1 for a streamed file
};

struct WavData {
    WavInfo info;
    std::vector<float> signal; // sampleCount samples, each s / sampleScale
    double sampleScale = 0.0;  // 2^(bitsPerSample - 1) - 1: 32767
    WavHeader header{};        // the output's first 44 bytes: the input's own for a canonical file, else
                               // a canonical PCM mono 16-bit header with the input's rate
};

// Either the loaded file or the reason it was refused.
struct WavReadResult {
    std::optional<WavData> wav; // set when the input was accepted
    std::string error;          // why it was refused ("2 channels; only mono is supported"), else empty
};

// Reads a whole WAV file from `in`, which is positioned at its first byte. Walks the RIFF
// chunks to the fmt and data chunks and accepts mono 16-bit PCM only. The samples are the
// data chunk's, as far as the file holds them; a declared size of 0 or 0xFFFFFFFF means
// "until the end of the file"; an odd last byte is dropped.
WavReadResult readWav(std::istream& in);

// A 16-bit sample read from a file, as stored in the signal: s / sampleScale evaluated in
// double, stored as float.
float decodeSample(int16_t sample, double sampleScale);

// The 16-bit sample written for a signal value: sampleScale * value in double, truncated
// toward zero, saturated to -32768..32767; 0 for a value that is not finite.
int16_t encodeSample(float value, double sampleScale);

// Sets the header's RIFF size (bytes 4-7) and data size (bytes 40-43) in place to describe
// sampleCount 16-bit samples; leaves every other byte as it is.
void setHeaderSizes(WavHeader& header, int64_t sampleCount);

} // namespace hushband
