// The WAV format as this program reads and writes it: the RIFF (or RF64) chunk walk to the fmt
// and data chunks, and the headers of the output.
#pragma once

#include <array>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "samples/sample_format.h"

namespace hushband {

// RIFF header (12), fmt chunk header and 16-byte PCM body (24), data chunk header (8).
constexpr int32_t wavHeaderLength = 44;
using WavHeader = std::array<uint8_t, wavHeaderLength>;

constexpr int32_t bytesPerSample = 2; // a mono 16-bit file's sample: 16-bit little-endian

// Most samples a mono 16-bit file may hold: the output's RIFF size, 36 + 2 * sampleCount, must
// fit in 32 bits. Also the most frames of any file: every sample count of the signal chain is a
// 32-bit number (a larger file's output is written as RF64).
constexpr int64_t maxSampleCount = (int64_t{UINT32_MAX} - (wavHeaderLength - 8)) / 2;

// Most channels a file may have.
constexpr int32_t maxChannels = 256;

// The header fields of the header line, as the fmt and data chunks declare them.
struct WavInfo {
    int16_t audioFormat = 0;   // 1 = PCM, 3 = float, -2 = 0xFFFE extensible with the PCM or float sub-format
    int16_t channelCount = 0;  // at least 1 once accepted
    int32_t sampleRate = 0;    // samples per second, > 0 once accepted
    int32_t byteRate = 0;      // as declared, not checked
    int16_t bitsPerSample = 0; // 8, 16, 24 or 32, or 32 or 64 for float, once accepted
    int32_t dataSize = 0;      // data chunk size as declared, 0 or -1 for a streamed (or RF64) file
};

// The first bytes of a file, taken in order: all the chunk walk needs.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `count` bytes; returns how many arrived (fewer only at the end or after an error).
    virtual int64_t read(uint8_t* bytes, int64_t count) = 0;
    // Passes over up to `count` bytes; returns how many were passed (fewer only at the end or after an error).
    virtual int64_t skip(int64_t count) = 0;
    // True once a read failed for another reason than the end of the input.
    virtual bool failed() const = 0;

protected:
    // skip() for a source that cannot seek: reads the bytes and drops them.
    int64_t skipByReading(int64_t count) {
        uint8_t bytes[4096];
        int64_t passed = 0;
        while (passed < count) {
            const int64_t wanted = std::min<int64_t>(count - passed, static_cast<int64_t>(sizeof bytes));
            const int64_t got = read(bytes, wanted);
            passed += got;
            if (got < wanted) {
                break;
            }
        }
        return passed;
    }
};

// What the header says about the file, and where its samples lie.
struct WavLayout {
    WavInfo info;
    WavHeader header{};          // a mono 16-bit file's output's first 44 bytes: the input's own for a canonical
                                 // file, else a canonical PCM mono 16-bit header with the input's rate (sizes
                                 // set at the end)
    SampleFormat format = SampleFormat::int16;
    bool extensible = false;     // the fmt chunk is WAVE_FORMAT_EXTENSIBLE
    uint32_t channelMask = 0;    // of an extensible fmt chunk
    double sampleScale = 0.0;    // 2^(bitsPerSample - 1) - 1: 32767 for 16 bits
    int64_t dataChunkOffset = 0; // byte offset of the data chunk's header
    int64_t dataOffset = 0;      // byte offset of the first sample
    int64_t byteLimit = 0;       // most sample bytes: the declared size (an RF64 file's from its ds64 chunk), or
                                 // INT64_MAX for a streamed size (0 or 0xFFFFFFFF: the data runs to the end)
    bool sizeLeftZero = false;   // the data size (an RF64 file's in its ds64 chunk) is 0, as a writer that
                                 // stopped before it went back to fill it in leaves it: read to the end

    int32_t frameBytes() const { return storedBytes(format) * info.channelCount; }
    // Mono 16-bit, the output keeps the 44-byte header rules above.
    bool monoInt16() const { return format == SampleFormat::int16 && info.channelCount == 1; }
};

// Either the layout or the reason the file was refused.
struct WavLayoutResult {
    std::optional<WavLayout> layout; // set when the header was accepted
    std::string error;               // why it was refused ("2 channels; only mono is supported"), else empty
    bool companded = false;          // refused as mu-law or A-law, which libsndfile reads
};

// Walks the RIFF (or RF64) chunks of `source`, positioned at the file's first byte, to the fmt
// and data chunks and accepts integer PCM of 8, 16, 24 and 32 bits and float of 32 and 64 bits,
// any number of channels. Leaves `source` at the first sample byte.
WavLayoutResult parseWavHeader(ByteSource& source);

// The frames of a data chunk with `available` bytes between its first sample and the end of
// the file: the whole frames within the layout's byte limit. Refuses more than maxSampleCount.
struct SampleCountResult {
    int64_t sampleCount = 0; // frames: samples per channel
    std::string error; // empty when accepted
};
SampleCountResult countSamples(const WavLayout& layout, int64_t available);

// The refusal for a data chunk that was found to hold more than maxSampleCount samples while
// it was read to its end (the size of a pipe is not known beforehand).
std::string tooManySamplesError(const WavLayout& layout);

// What the output of a file other than mono 16-bit looks like.
struct WavOutputFormat {
    SampleFormat format = SampleFormat::int16;
    int32_t channels = 1;
    int32_t sampleRate = 0;
    bool extensible = false;
    uint32_t channelMask = 0;
};

// The header of such an output with `frames` frames: RIFF with a 16-byte fmt chunk for integer
// PCM, an 18-byte one and a fact chunk for float, a 40-byte one for WAVE_FORMAT_EXTENSIBLE; RF64
// with a ds64 chunk when the sizes do not fit in 32 bits. Its length depends on the format and on
// whether the file is RF64 only.
std::vector<uint8_t> wavHeader(const WavOutputFormat& output, int64_t frames);

// Sets the header's RIFF size (bytes 4-7) and data size (bytes 40-43) in place to describe
// sampleCount 16-bit samples; leaves every other byte as it is.
void setHeaderSizes(WavHeader& header, int64_t sampleCount);

} // namespace hushband
