#include "wav/format.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace hushband {

namespace {

constexpr int32_t riffHeaderLength = 12;     // "RIFF", size, "WAVE"
constexpr int32_t chunkHeaderLength = 8;     // tag, size
constexpr int32_t pcmFmtLength = 16;         // format, channels, rate, byte rate, block align, bits
constexpr int32_t extensibleFmtLength = 40;  // the PCM fields, cbSize 22 and the extension
constexpr int32_t subFormatOffset = 24;      // of the GUID inside an extensible fmt body
constexpr uint16_t pcmFormat = 1;
constexpr uint16_t extensibleFormat = 0xFFFE;
constexpr uint32_t streamedSizeZero = 0;         // sizes that writers of live streams leave behind:
constexpr uint32_t streamedSizeAll = 0xFFFFFFFF; // the data runs to the end of the file

// KSDATAFORMAT_SUBTYPE_PCM, 00000001-0000-0010-8000-00aa00389b71, as stored (little-endian fields).
constexpr std::array<uint8_t, 16> pcmSubFormat{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

uint16_t readU16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t readU32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void writeU16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

void writeU32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

bool tagIs(const uint8_t* bytes, const char* tag) {
    return std::memcmp(bytes, tag, 4) == 0;
}

// A four-byte tag for a message: printable characters as they are, others as \xNN.
std::string describeTag(const uint8_t* bytes) {
    std::string text = "'";
    for (int i = 0; i < 4; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7f) {
            text += static_cast<char>(bytes[i]);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", bytes[i]);
            text += escaped;
        }
    }
    return text + "'";
}

std::string describeGuid(const uint8_t* bytes) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", readU32(bytes),
                  readU16(bytes + 4), readU16(bytes + 6), bytes[8], bytes[9], bytes[10], bytes[11], bytes[12],
                  bytes[13], bytes[14], bytes[15]);
    return text;
}

WavLayoutResult refuse(std::string reason) {
    return {std::nullopt, std::move(reason)};
}

std::string at(int64_t offset) {
    return " at offset " + std::to_string(offset);
}

// The fields of a fmt chunk body, or why the format is not one this program reads.
struct FmtChunk {
    WavInfo info;
    std::string error;
};

FmtChunk parseFmt(const uint8_t* body, int64_t available, uint32_t declaredSize, int64_t offset) {
    FmtChunk fmt;
    if (declaredSize < pcmFmtLength) {
        fmt.error = "fmt chunk" + at(offset) + " too short: need " + std::to_string(pcmFmtLength) +
                    " bytes, declares " + std::to_string(declaredSize);
        return fmt;
    }
    if (available < pcmFmtLength) {
        fmt.error = "truncated fmt chunk" + at(offset) + ": need " + std::to_string(pcmFmtLength) +
                    " bytes, have " + std::to_string(available);
        return fmt;
    }
    const uint16_t format = readU16(body);
    WavInfo& info = fmt.info;
    info.audioFormat = static_cast<int16_t>(format);
    info.channelCount = static_cast<int16_t>(readU16(body + 2));
    info.sampleRate = static_cast<int32_t>(readU32(body + 4));
    info.byteRate = static_cast<int32_t>(readU32(body + 8));
    info.bitsPerSample = static_cast<int16_t>(readU16(body + 14));

    if (format == extensibleFormat) {
        if (declaredSize < extensibleFmtLength || available < extensibleFmtLength) {
            fmt.error = "truncated extensible fmt chunk" + at(offset) + ": need " +
                        std::to_string(extensibleFmtLength) + " bytes, have " +
                        std::to_string(std::min<int64_t>(declaredSize, available));
            return fmt;
        }
        if (!std::equal(pcmSubFormat.begin(), pcmSubFormat.end(), body + subFormatOffset)) {
            fmt.error = "extensible format with sub-format " + describeGuid(body + subFormatOffset) +
                        " is not PCM; only 16-bit PCM is supported";
            return fmt;
        }
    } else if (format != pcmFormat) {
        fmt.error = "format " + std::to_string(format) + " is not PCM (1); only 16-bit PCM is supported";
        return fmt;
    }
    if (info.channelCount != 1) {
        fmt.error = std::to_string(info.channelCount) + " channels; only mono is supported";
    } else if (info.bitsPerSample != 16) {
        fmt.error = std::to_string(info.bitsPerSample) + " bits per sample; only 16-bit samples are supported";
    } else if (info.sampleRate <= 0) {
        fmt.error = "sample rate " + std::to_string(info.sampleRate) + "; expected a positive rate";
    }
    return fmt;
}

WavHeader canonicalHeader(int32_t sampleRate) {
    WavHeader header{};
    std::memcpy(header.data(), "RIFF", 4);
    std::memcpy(header.data() + 8, "WAVE", 4);
    std::memcpy(header.data() + 12, "fmt ", 4);
    writeU32(header.data() + 16, pcmFmtLength);
    writeU16(header.data() + 20, pcmFormat);
    writeU16(header.data() + 22, 1);
    writeU32(header.data() + 24, static_cast<uint32_t>(sampleRate));
    writeU32(header.data() + 28, static_cast<uint32_t>(sampleRate) * bytesPerSample);
    writeU16(header.data() + 32, bytesPerSample);
    writeU16(header.data() + 34, 16);
    std::memcpy(header.data() + 36, "data", 4);
    setHeaderSizes(header, 0);
    return header;
}

} // namespace

WavLayoutResult parseWavHeader(ByteSource& source) {
    std::array<uint8_t, riffHeaderLength> riff{};
    const int64_t riffRead = source.read(riff.data(), riffHeaderLength);
    if (riffRead < riffHeaderLength) {
        return refuse("not a WAV file: need a " + std::to_string(riffHeaderLength) + "-byte RIFF header, have " +
                      std::to_string(riffRead) + " bytes");
    }
    if (!tagIs(riff.data(), "RIFF")) {
        return refuse("not a RIFF file: expected 'RIFF' at offset 0, found " + describeTag(riff.data()));
    }
    if (!tagIs(riff.data() + 8, "WAVE")) {
        return refuse("not a WAVE file: expected 'WAVE' at offset 8, found " + describeTag(riff.data() + 8));
    }

    // Walk the chunks: the fmt chunk must come first among the two, and the data chunk
    // ends the walk, as it may run to the end of the file.
    std::array<uint8_t, extensibleFmtLength> fmtBody{};
    std::array<uint8_t, chunkHeaderLength> fmtHeader{};
    std::optional<WavInfo> info;
    int64_t fmtOffset = -1;
    int64_t offset = riffHeaderLength;
    std::array<uint8_t, chunkHeaderLength> chunk{};
    bool dataFound = false;
    std::string walkEnd; // where and why the walk stopped short of a data chunk
    while (!dataFound) {
        const int64_t headerRead = source.read(chunk.data(), chunkHeaderLength);
        if (headerRead < chunkHeaderLength) {
            walkEnd = "the file ends at offset " + std::to_string(offset + headerRead);
            break;
        }
        const uint32_t size = readU32(chunk.data() + 4);
        if (tagIs(chunk.data(), "data")) {
            if (!info) {
                return refuse("data chunk" + at(offset) + " comes before any fmt chunk");
            }
            dataFound = true;
            break;
        }
        int64_t consumed = 0;
        if (tagIs(chunk.data(), "fmt ") && !info) {
            const int64_t wanted = std::min<int64_t>(size, extensibleFmtLength);
            consumed = source.read(fmtBody.data(), wanted);
            const FmtChunk fmt = parseFmt(fmtBody.data(), consumed, size, offset);
            if (!fmt.error.empty()) {
                return refuse(fmt.error);
            }
            info = fmt.info;
            fmtHeader = chunk;
            fmtOffset = offset;
        }
        // Chunks are padded to an even length; the pad byte is not counted in the size.
        const int64_t paddedSize = static_cast<int64_t>(size) + (size & 1);
        const int64_t skipped = source.skip(paddedSize - consumed);
        if (consumed + skipped < paddedSize) {
            walkEnd = describeTag(chunk.data()) + " chunk" + at(offset) + " declares " + std::to_string(size) +
                      " bytes but the file ends at offset " +
                      std::to_string(offset + chunkHeaderLength + consumed + skipped);
            break;
        }
        offset += chunkHeaderLength + paddedSize;
    }
    if (source.failed()) {
        return refuse("read error in the chunk" + at(offset));
    }
    if (!info) {
        return refuse("no fmt chunk: " + walkEnd);
    }
    if (!dataFound) {
        return refuse("no data chunk: " + walkEnd);
    }

    WavLayout layout;
    layout.info = *info;
    const uint32_t declaredSize = readU32(chunk.data() + 4);
    layout.info.dataSize = static_cast<int32_t>(declaredSize);
    layout.sampleScale = std::pow(2.0, static_cast<double>(layout.info.bitsPerSample - 1)) - 1.0;

    const bool canonical = fmtOffset == riffHeaderLength && readU32(fmtHeader.data() + 4) == pcmFmtLength &&
                           offset == wavHeaderLength - chunkHeaderLength;
    if (canonical) {
        auto next = std::copy(riff.begin(), riff.end(), layout.header.begin());
        next = std::copy(fmtHeader.begin(), fmtHeader.end(), next);
        next = std::copy(fmtBody.begin(), fmtBody.begin() + pcmFmtLength, next);
        std::copy(chunk.begin(), chunk.end(), next);
    } else {
        layout.header = canonicalHeader(layout.info.sampleRate);
    }
    layout.dataChunkOffset = offset;
    layout.dataOffset = offset + chunkHeaderLength;
    const bool streamed = declaredSize == streamedSizeZero || declaredSize == streamedSizeAll;
    layout.byteLimit = streamed ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(declaredSize);
    return {layout, {}};
}

SampleCountResult countSamples(const WavLayout& layout, int64_t available) {
    const int64_t bytes = std::min(layout.byteLimit, std::max<int64_t>(available, 0));
    const int64_t count = bytes / bytesPerSample;
    if (count > maxSampleCount) {
        return {0, "data chunk" + at(layout.dataChunkOffset) + " holds " + std::to_string(count) +
                       " samples; at most " + std::to_string(maxSampleCount) + " are supported"};
    }
    return {count, {}};
}

std::string tooManySamplesError(const WavLayout& layout) {
    return "data chunk" + at(layout.dataOffset) + " holds more than " + std::to_string(maxSampleCount) +
           " samples, the most supported";
}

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

void setHeaderSizes(WavHeader& header, int64_t sampleCount) {
    assert(0 <= sampleCount && sampleCount <= maxSampleCount);
    const auto dataBytes = static_cast<uint32_t>(sampleCount * bytesPerSample);
    writeU32(header.data() + 4, dataBytes + (wavHeaderLength - 8));
    writeU32(header.data() + 40, dataBytes);
}

} // namespace hushband
