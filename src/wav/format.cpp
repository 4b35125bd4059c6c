/*
 * Reads and writes WAV headers. parseWavHeader checks the RIFF or RF64 header, and walkChunks
 * reads chunk headers in order up to the data chunk. The walk parses the first fmt chunk and, in
 * RF64 files, the first ds64 chunk of at least 24 bytes. layoutOf turns what the walk found into a
 * WavLayout: the sample format, the header to write (the file's own if it has the plain layout,
 * else a built one), the data offsets and a byte limit, where a streamed size means the samples
 * run to the end of the file. countSamples and setHeaderSizes work from that layout, and wavHeader
 * builds an output header, switching to RF64 when the sizes pass 32 bits.
 */
#include "wav/format.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <variant>

namespace hushband {

namespace {

constexpr int32_t riffHeaderLength = 12;     // "RIFF", size, "WAVE"
constexpr int32_t chunkHeaderLength = 8;     // tag, size
constexpr int32_t pcmFmtLength = 16;         // format, channels, rate, byte rate, block align, bits
constexpr int32_t extensibleFmtLength = 40;  // the PCM fields, cbSize 22 and the extension
constexpr int32_t subFormatOffset = 24;      // of the GUID inside an extensible fmt body
constexpr int32_t floatFmtLength = 18;       // the PCM fields and cbSize 0
// Only these first 24 bytes of a ds64 body are read; the rest is skipped with the chunk.
constexpr int32_t ds64MinLength = 24;        // RF64 sizes: RIFF, data, sample count (8 bytes each)
constexpr uint16_t pcmFormat = 1;
constexpr uint16_t floatFormat = 3;
constexpr uint16_t extensibleFormat = 0xFFFE;
constexpr uint16_t aLawFormat = 6;
constexpr uint16_t muLawFormat = 7;
constexpr uint32_t streamedSizeZero = 0;         // sizes that writers of live streams leave behind:
constexpr uint32_t streamedSizeAll = 0xFFFFFFFF; // the data runs to the end of the file

// KSDATAFORMAT_SUBTYPE_PCM, 00000001-0000-0010-8000-00aa00389b71, as stored (little-endian fields).
constexpr std::array<uint8_t, 16> pcmSubFormat{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT: the same with 3 in the first field.
constexpr std::array<uint8_t, 16> floatSubFormat{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// Little-endian: bytes[0] is the low byte. readU32, writeU16, writeU32 and readU64 keep the same
// order, and readU64 takes the low 32-bit word first.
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

uint64_t readU64(const uint8_t* bytes) {
    return readU32(bytes) | (static_cast<uint64_t>(readU32(bytes + 4)) << 32);
}

// The name users know a WAV format code by, for a refusal.
std::string formatName(uint16_t format) {
    // Codes without a name come back as their decimal number, e.g. "format code 65534".
    switch (format) {
    case 2: return "Microsoft ADPCM";
    case 6: return "A-law";
    case 7: return "mu-law";
    case 0x11: return "IMA ADPCM";
    case 0x31: return "GSM 6.10";
    case 0x50: return "MPEG";
    case 0x55: return "MP3";
    default: return "format code " + std::to_string(format);
    }
}

// Appended to the refusals of compressed files and of unknown extensible sub-formats.
const char* const convertHint = "convert it to PCM first, e.g. with 'sox IN -b 24 OUT.wav' or 'ffmpeg -i IN OUT.wav'";

// Exactly four bytes are compared and the tag's terminator is not, so "fmt " must keep its
// trailing space.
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

// The first three fields are read little-endian and the last eight bytes are printed as stored,
// which is the order the sub-format constants above are written in. The 40-byte buffer holds the
// 36 characters of the text and the terminator.
std::string describeGuid(const uint8_t* bytes) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", readU32(bytes),
                  readU16(bytes + 4), readU16(bytes + 6), bytes[8], bytes[9], bytes[10], bytes[11], bytes[12],
                  bytes[13], bytes[14], bytes[15]);
    return text;
}

// A refusal: no layout, only the reason.
WavLayoutResult refuse(std::string reason) {
    return {std::nullopt, std::move(reason)};
}

std::string at(int64_t offset) {
    return " at offset " + std::to_string(offset);
}

// The fields of a fmt chunk body, or why the format is not one this program reads.
struct FmtChunk {
    // An empty error means the format is accepted. Even when error is set, info and format may
    // already be filled.
    WavInfo info;
    SampleFormat format = SampleFormat::int16;
    bool extensible = false;
    uint32_t channelMask = 0;
    std::string error;
    // The walk copies this into the refusal, so the caller can tell these two codes apart from
    // other refused formats.
    bool companded = false; // mu-law or A-law
};

FmtChunk parseFmt(const uint8_t* body, int64_t available, uint32_t declaredSize, int64_t offset) {
    FmtChunk fmt;
    // The declared size is tested before the bytes actually read (available, at most 40). A chunk
    // that declares fewer than 16 bytes is refused as too short rather than as truncated.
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
    // The PCM fields sit at offsets 0 (format), 2 (channels), 4 (rate), 8 (byte rate) and 14
    // (bits). Block align at 12 is not read.
    const uint16_t format = readU16(body);
    WavInfo& info = fmt.info;
    info.audioFormat = static_cast<int16_t>(format);
    info.channelCount = static_cast<int16_t>(readU16(body + 2));
    info.sampleRate = static_cast<int32_t>(readU32(body + 4));
    info.byteRate = static_cast<int32_t>(readU32(body + 8));
    info.bitsPerSample = static_cast<int16_t>(readU16(body + 14));

    bool floating = format == floatFormat;
    if (format == extensibleFormat) {
        // An extensible body needs all 40 bytes both declared and read, as the sub-format GUID
        // sits at offset 24 and the channel mask at 20. The sub-format, not the format code,
        // decides between float and integer samples.
        if (declaredSize < extensibleFmtLength || available < extensibleFmtLength) {
            fmt.error = "truncated extensible fmt chunk" + at(offset) + ": need " +
                        std::to_string(extensibleFmtLength) + " bytes, have " +
                        std::to_string(std::min<int64_t>(declaredSize, available));
            return fmt;
        }
        const uint8_t* subFormat = body + subFormatOffset;
        floating = std::equal(floatSubFormat.begin(), floatSubFormat.end(), subFormat);
        if (!floating && !std::equal(pcmSubFormat.begin(), pcmSubFormat.end(), subFormat)) {
            fmt.error = "WAV file with an unknown sample encoding (extensible sub-format " + describeGuid(subFormat) +
                        "); only PCM and float samples are read; " + convertHint;
            return fmt;
        }
        fmt.extensible = true;
        fmt.channelMask = readU32(body + 20);
    } else if (format != pcmFormat && format != floatFormat) {
        fmt.companded = format == muLawFormat || format == aLawFormat;
        fmt.error = "compressed WAV file (" + formatName(format) + "); only PCM and float samples are read; " +
                    convertHint;
        return fmt;
    }
    // bitsPerSample is stored as int16, so it is read back through uint16. A field of 32768 is
    // then compared as 32768, not as a negative number.
    const int32_t bits = static_cast<uint16_t>(info.bitsPerSample);
    // The channel count is taken from the raw unsigned field again rather than from the int16
    // copy.
    const int32_t channels = readU16(body + 2);
    // Only the first failing test sets the error. The sample format below is still chosen, but
    // walkChunks refuses any fmt chunk with an error.
    if (channels == 0) {
        fmt.error = "0 channels: the file declares no audio channel";
    } else if (channels > maxChannels) {
        fmt.error = std::to_string(channels) + " channels; at most " + std::to_string(maxChannels) + " are read";
    } else if (floating && bits != 32 && bits != 64) {
        fmt.error = std::to_string(bits) + "-bit float samples; float samples of 32 or 64 bits are read";
    } else if (!floating && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        fmt.error = std::to_string(bits) + "-bit samples; integer samples of 8, 16, 24 or 32 bits are read";
    } else if (info.sampleRate <= 0) {
        fmt.error = "sample rate " + std::to_string(info.sampleRate) + "; expected a positive rate";
    }
    if (floating) {
        fmt.format = bits == 64 ? SampleFormat::float64 : SampleFormat::float32;
    } else {
        // Integer widths map 8 to unsigned8, 24 to int24 and 32 to int32, and anything else to
        // int16. With the error empty, "anything else" can only be 16.
        fmt.format = bits == 8    ? SampleFormat::unsigned8
                     : bits == 24 ? SampleFormat::int24
                     : bits == 32 ? SampleFormat::int32
                                  : SampleFormat::int16;
    }
    return fmt;
}

// Builds the plain header: 'RIFF', its size and 'WAVE' at 0..11; a 16-byte fmt chunk at 12 (PCM,
// one channel, the given rate, 16 bits, block align bytesPerSample); and the data chunk header at
// 36. Both sizes are set for zero samples.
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

// What the walk of the chunks found up to the data chunk's header.
struct ChunkWalk {
    // Up to 40 bytes of the fmt body are kept, but only the first 16 go into a copied header.
    std::array<uint8_t, extensibleFmtLength> fmtBody{};
    std::array<uint8_t, chunkHeaderLength> fmtHeader{};
    std::optional<WavInfo> info;
    FmtChunk fmt;
    std::optional<uint64_t> ds64DataSize; // the data size an RF64 file keeps in its ds64 chunk
    // Stays -1 until a fmt chunk is accepted.
    int64_t fmtOffset = -1;
    int64_t offset = riffHeaderLength;    // the data chunk's
    std::array<uint8_t, chunkHeaderLength> chunk{}; // the data chunk's header
};

// Walks the chunks after the RIFF header: the fmt chunk must come first among the two, and the
// data chunk ends the walk, as it may run to the end of the file. A refusal, or the walk.
std::variant<WavLayoutResult, ChunkWalk> walkChunks(ByteSource& source, bool rf64) {
    ChunkWalk walk;
    // The names are references into walk, so returning walk returns what the loop filled in.
    auto& [fmtBody, fmtHeader, info, fmt, ds64DataSize, fmtOffset, offset, chunk] = walk;
    bool dataFound = false;
    std::string walkEnd; // where and why the walk stopped short of a data chunk
    while (!dataFound) {
        // Each pass reads one 8-byte chunk header. A short read ends the walk, and walkEnd records
        // the offset where the file ended.
        const int64_t headerRead = source.read(chunk.data(), chunkHeaderLength);
        if (headerRead < chunkHeaderLength) {
            walkEnd = "the file ends at offset " + std::to_string(offset + headerRead);
            break;
        }
        const uint32_t size = readU32(chunk.data() + 4);
        // The data chunk ends the walk without using its size, since a streamed size does not give
        // its length. A data chunk met before any fmt chunk is refused at once.
        if (tagIs(chunk.data(), "data")) {
            if (!info) {
                return refuse("data chunk" + at(offset) + " comes before any fmt chunk");
            }
            dataFound = true;
            break;
        }
        int64_t consumed = 0;
        // Only the first fmt chunk is parsed, reading at most 40 bytes. Later fmt chunks, and any
        // bytes past 40, are skipped like any other chunk.
        if (tagIs(chunk.data(), "fmt ") && !info) {
            const int64_t wanted = std::min<int64_t>(size, extensibleFmtLength);
            consumed = source.read(fmtBody.data(), wanted);
            fmt = parseFmt(fmtBody.data(), consumed, size, offset);
            if (!fmt.error.empty()) {
                WavLayoutResult refused = refuse(fmt.error);
                refused.companded = fmt.companded;
                return refused;
            }
            info = fmt.info;
            fmtHeader = chunk;
            fmtOffset = offset;
        } else if (rf64 && tagIs(chunk.data(), "ds64") && !ds64DataSize && size >= ds64MinLength) {
            std::array<uint8_t, ds64MinLength> sizes{};
            consumed = source.read(sizes.data(), ds64MinLength);
            if (consumed == ds64MinLength) {
                ds64DataSize = readU64(sizes.data() + 8);
            }
        }
        // Chunks are padded to an even length; the pad byte is not counted in the size.
        const int64_t paddedSize = static_cast<int64_t>(size) + (size & 1);
        // Only what is left of the padded chunk after consumed is skipped. For a 'LIST' chunk of
        // size 5 the padded size is 6, so 6 bytes are skipped and offset moves on by 14.
        const int64_t skipped = source.skip(paddedSize - consumed);
        // A chunk that reaches past the end of the file stops the walk. The message gives the
        // offset where the file actually ended.
        if (consumed + skipped < paddedSize) {
            walkEnd = describeTag(chunk.data()) + " chunk" + at(offset) + " declares " + std::to_string(size) +
                      " bytes but the file ends at offset " +
                      std::to_string(offset + chunkHeaderLength + consumed + skipped);
            break;
        }
        // offset always names the start of the next chunk header, and after the loop that of the
        // data chunk.
        offset += chunkHeaderLength + paddedSize;
    }
    // A read failure is reported first, so a failed source is not taken for a file that lacks a
    // chunk.
    if (source.failed()) {
        return refuse("read error in the chunk" + at(offset));
    }
    // A missing fmt chunk is reported ahead of a missing data chunk. Both messages end with
    // walkEnd, where the walk stopped.
    if (!info) {
        return refuse("no fmt chunk: " + walkEnd);
    }
    if (!dataFound) {
        return refuse("no data chunk: " + walkEnd);
    }
    return walk;

}

// The layout of a WAV file from its RIFF header and the walk of its chunks.
WavLayoutResult layoutOf(const std::array<uint8_t, riffHeaderLength>& riff, bool rf64, const ChunkWalk& walk) {
    const auto& [fmtBody, fmtHeader, info, fmt, ds64DataSize, fmtOffset, offset, chunk] = walk;
    WavLayout layout;
    layout.info = *info;
    // The data chunk's 32-bit size, as read, including the streamed markers 0 and 0xFFFFFFFF.
    const uint32_t declaredSize = readU32(chunk.data() + 4);
    layout.info.dataSize = static_cast<int32_t>(declaredSize);
    layout.sampleScale = integerScale(static_cast<uint16_t>(layout.info.bitsPerSample));
    layout.format = fmt.format;
    layout.extensible = fmt.extensible;
    layout.channelMask = fmt.channelMask;

    // The file's own header is reused only in the plain layout: plain RIFF, a fmt chunk right
    // after the 12-byte RIFF header declaring exactly 16 bytes, and the data chunk header directly
    // after it at 36. Any other layout gets canonicalHeader's mono 16-bit header at the file's
    // rate.
    const bool canonical = !rf64 && fmtOffset == riffHeaderLength && readU32(fmtHeader.data() + 4) == pcmFmtLength &&
                           offset == wavHeaderLength - chunkHeaderLength;
    if (canonical) {
        // The copies are laid out back to back: 12 RIFF bytes, the 8-byte fmt header, 16 fmt body
        // bytes, then the 8-byte data header.
        auto next = std::copy(riff.begin(), riff.end(), layout.header.begin());
        next = std::copy(fmtHeader.begin(), fmtHeader.end(), next);
        next = std::copy(fmtBody.begin(), fmtBody.begin() + pcmFmtLength, next);
        std::copy(chunk.begin(), chunk.end(), next);
    } else {
        layout.header = canonicalHeader(layout.info.sampleRate);
    }
    layout.dataChunkOffset = offset;
    layout.dataOffset = offset + chunkHeaderLength;
    // A size of 0 or 0xFFFFFFFF sets the limit to the largest int64, so the samples are read to
    // the end of the file. sizeLeftZero records only the 0 case.
    const bool streamed = declaredSize == streamedSizeZero || declaredSize == streamedSizeAll;
    layout.byteLimit = streamed ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(declaredSize);
    layout.sizeLeftZero = declaredSize == streamedSizeZero;
    // In RF64 the 0xFFFFFFFF marker sends the size to ds64. A nonzero ds64 size becomes the limit,
    // clamped to the largest int64.
    if (rf64 && declaredSize == streamedSizeAll) {
        if (!ds64DataSize) {
            return refuse("RF64 file without a ds64 chunk before its data: the size of its samples is unknown");
        }
        // A ds64 size of 0 is the header of a recorder that stopped before it went back to fill
        // it in, as a RIFF data size of 0 is: the samples run to the end.
        layout.sizeLeftZero = *ds64DataSize == 0;
        layout.byteLimit = layout.sizeLeftZero
                               ? std::numeric_limits<int64_t>::max()
                               : static_cast<int64_t>(std::min<uint64_t>(*ds64DataSize, std::numeric_limits<int64_t>::max()));
    }
    return {layout, {}};
}

} // namespace

WavLayoutResult parseWavHeader(ByteSource& source) {
    std::array<uint8_t, riffHeaderLength> riff{};
    const int64_t riffRead = source.read(riff.data(), riffHeaderLength);
    // The 12 bytes are the tag at 0, the RIFF size at 4 (not checked) and the form type at 8.
    if (riffRead < riffHeaderLength) {
        return refuse("not a WAV file: need a " + std::to_string(riffHeaderLength) + "-byte RIFF header, have " +
                      std::to_string(riffRead) + " bytes");
    }
    // RF64 is RIFF whose sizes that do not fit in 32 bits are 0xFFFFFFFF and kept in a ds64 chunk.
    const bool rf64 = tagIs(riff.data(), "RF64");
    if (!tagIs(riff.data(), "RIFF") && !rf64) {
        return refuse("not a RIFF file: expected 'RIFF' at offset 0, found " + describeTag(riff.data()));
    }
    if (!tagIs(riff.data() + 8, "WAVE")) {
        return refuse("not a WAVE file: expected 'WAVE' at offset 8, found " + describeTag(riff.data() + 8));
    }

    std::variant<WavLayoutResult, ChunkWalk> walk = walkChunks(source, rf64);
    // The walk returns either a refusal, passed on as it is, or what it found, which layoutOf
    // turns into the layout.
    if (const auto* refused = std::get_if<WavLayoutResult>(&walk)) {
        return *refused;
    }
    return layoutOf(riff, rf64, std::get<ChunkWalk>(walk));
}

SampleCountResult countSamples(const WavLayout& layout, int64_t available) {
    // The bytes counted are the layout's limit or what is available, whichever is smaller; a
    // negative available counts as 0. A partial frame at the end is dropped: with a frameBytes of
    // 4 and 1003 bytes, count is 250.
    const int64_t bytes = std::min(layout.byteLimit, std::max<int64_t>(available, 0));
    const int64_t count = bytes / layout.frameBytes();
    // Above maxSampleCount the count comes back as 0 with the reason. "per channel" is added for
    // files with more than one channel.
    if (count > maxSampleCount) {
        return {0, "data chunk" + at(layout.dataChunkOffset) + " holds " + std::to_string(count) + " samples" +
                       (layout.info.channelCount > 1 ? " per channel" : "") + "; at most " +
                       std::to_string(maxSampleCount) + " are supported"};
    }
    return {count, {}};
}

// For when more than maxSampleCount samples turn up while reading, where there is no total count
// to give.
std::string tooManySamplesError(const WavLayout& layout) {
    return "data chunk" + at(layout.dataOffset) + " holds more than " + std::to_string(maxSampleCount) +
           " samples, the most supported";
}

void setHeaderSizes(WavHeader& header, int64_t sampleCount) {
    // The sample count must already be within the range that the assert states.
    assert(0 <= sampleCount && sampleCount <= maxSampleCount);
    const auto dataBytes = static_cast<uint32_t>(sampleCount * bytesPerSample);
    // The RIFF size counts everything after its own first 8 bytes: the data bytes plus the rest of
    // the header. The data size sits at offset 40, as canonicalHeader lays it out.
    writeU32(header.data() + 4, dataBytes + (wavHeaderLength - 8));
    writeU32(header.data() + 40, dataBytes);
}

std::vector<uint8_t> wavHeader(const WavOutputFormat& output, int64_t frames) {
    const int32_t width = storedBytes(output.format);
    const bool floating = isFloat(output.format);
    // The fmt body is 40 bytes when extensible, 18 for float (the PCM fields and a zero cbSize),
    // and 16 for PCM.
    const int32_t fmtLength = output.extensible ? extensibleFmtLength : floating ? floatFmtLength : pcmFmtLength;
    // Float output adds a fact chunk: an 8-byte header and a 4-byte frame count.
    const int32_t factLength = floating ? chunkHeaderLength + 4 : 0;
    // The ds64 body holds three 8-byte sizes (RIFF, data, sample count) and a 4-byte count of
    // further entries.
    constexpr int32_t ds64Length = chunkHeaderLength + 28;
    // The product is taken in 64 bits. Sixteen-bit stereo gives width 2 and channels 2, so 1000
    // frames make 4000 data bytes.
    const uint64_t dataBytes = static_cast<uint64_t>(frames) * static_cast<uint64_t>(width * output.channels);
    const uint64_t pad = dataBytes & 1;
    const uint64_t riffHeaderBytes = riffHeaderLength + chunkHeaderLength + fmtLength + factLength + chunkHeaderLength;
    // RF64 is chosen when the RIFF size would not fit in 32 bits. For 16-bit stereo PCM the header
    // is 12 + 8 + 16 + 8 = 44 bytes, so 1000 frames give a RIFF size of 44 - 8 + 4000 = 4036.
    const bool rf64 = riffHeaderBytes - 8 + dataBytes + pad > UINT32_MAX;

    std::vector<uint8_t> header(riffHeaderBytes + (rf64 ? ds64Length : 0));
    uint8_t* at = header.data();
    // Writes a tag and its 32-bit size, then moves at past the 8-byte chunk header.
    const auto put = [&at](const char* tag, uint32_t size) {
        std::memcpy(at, tag, 4);
        writeU32(at + 4, size);
        at += chunkHeaderLength;
    };
    // The pad byte of an odd data length is counted in the RIFF size but is not part of this
    // header.
    const uint64_t riffSize = header.size() - 8 + dataBytes + pad;
    put(rf64 ? "RF64" : "RIFF", rf64 ? streamedSizeAll : static_cast<uint32_t>(riffSize));
    std::memcpy(at, "WAVE", 4);
    at += 4;
    if (rf64) {
        put("ds64", 28);
        // Each 64-bit size is written as its low word, then its high word.
        writeU32(at, static_cast<uint32_t>(riffSize));
        writeU32(at + 4, static_cast<uint32_t>(riffSize >> 32));
        writeU32(at + 8, static_cast<uint32_t>(dataBytes));
        writeU32(at + 12, static_cast<uint32_t>(dataBytes >> 32));
        writeU32(at + 16, static_cast<uint32_t>(frames));
        writeU32(at + 20, static_cast<uint32_t>(static_cast<uint64_t>(frames) >> 32));
        writeU32(at + 24, 0); // no table of further sizes
        at += 28;
    }
    put("fmt ", static_cast<uint32_t>(fmtLength));
    writeU16(at, output.extensible ? extensibleFormat : floating ? floatFormat : pcmFormat);
    writeU16(at + 2, static_cast<uint16_t>(output.channels));
    writeU32(at + 4, static_cast<uint32_t>(output.sampleRate));
    writeU32(at + 8, static_cast<uint32_t>(output.sampleRate) * static_cast<uint32_t>(width * output.channels));
    writeU16(at + 12, static_cast<uint16_t>(width * output.channels));
    writeU16(at + 14, static_cast<uint16_t>(8 * width));
    if (fmtLength > pcmFmtLength) {
        // cbSize is fmtLength - 18: 40 - 18 = 22 for extensible and 0 for float. A PCM body, 16
        // bytes long, has no cbSize.
        writeU16(at + 16, static_cast<uint16_t>(fmtLength - floatFmtLength)); // cbSize
    }
    if (output.extensible) {
        // The valid bits are the whole container width, 8 * width.
        writeU16(at + 18, static_cast<uint16_t>(8 * width)); // valid bits
        writeU32(at + 20, output.channelMask);
        const auto& subFormat = floating ? floatSubFormat : pcmSubFormat;
        std::copy(subFormat.begin(), subFormat.end(), at + subFormatOffset);
    }
    at += fmtLength;
    if (floating) {
        put("fact", 4);
        // A frame count past 32 bits is stored as 0xFFFFFFFF.
        writeU32(at, frames > UINT32_MAX ? streamedSizeAll : static_cast<uint32_t>(frames));
        at += 4;
    }
    // Without RF64, dataBytes fits in 32 bits, since the whole RIFF size does.
    put("data", rf64 ? streamedSizeAll : static_cast<uint32_t>(dataBytes));
    // Every byte of the header has been written exactly once.
    assert(at == header.data() + header.size());
    return header;
}

} // namespace hushband
