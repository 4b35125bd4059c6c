// Hand-made WAV files for the reader and program tests, built byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wav_bytes {

inline std::string le16(uint16_t value) {
    return {static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
}

inline std::string le32(uint32_t value) {
    return le16(static_cast<uint16_t>(value & 0xffff)) + le16(static_cast<uint16_t>(value >> 16));
}

// A chunk whose size field says `declaredSize`, followed by `body` as given (no pad added).
inline std::string rawChunk(const std::string& tag, uint32_t declaredSize, const std::string& body) {
    return tag + le32(declaredSize) + body;
}

// A well-formed chunk: the size of its body, and a pad byte after an odd body.
inline std::string chunk(const std::string& tag, const std::string& body) {
    return rawChunk(tag, static_cast<uint32_t>(body.size()), body) + (body.size() % 2 ? std::string(1, '\0') : "");
}

// The 16-byte PCM fmt body; byte rate and block align follow from the other fields.
inline std::string fmtBody(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits) {
    const uint16_t blockAlign = static_cast<uint16_t>(channels * bits / 8);
    return le16(format) + le16(channels) + le32(rate) + le32(rate * blockAlign) + le16(blockAlign) + le16(bits);
}

inline std::string pcmFmt(uint32_t rate = 48000) {
    return fmtBody(1, 1, rate, 16);
}

// KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT differ in their first byte only.
inline std::string subFormatGuid(uint8_t code) {
    return std::string(1, static_cast<char>(code)) +
           std::string("\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 15);
}

// A 40-byte WAVE_FORMAT_EXTENSIBLE fmt body for mono 16-bit data.
inline std::string extensibleFmt(uint8_t subFormatCode, uint32_t rate = 48000) {
    return fmtBody(0xFFFE, 1, rate, 16) + le16(22) + le16(16) + le32(4) + subFormatGuid(subFormatCode);
}

inline std::string samples(const std::vector<int16_t>& values) {
    std::string bytes;
    for (const int16_t value : values) {
        bytes += le16(static_cast<uint16_t>(value));
    }
    return bytes;
}

// "RIFF", the size of what follows, "WAVE", then the chunks.
inline std::string riff(const std::string& chunks) {
    return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

// The canonical 44-byte-header file: fmt at byte 12, data chunk header at byte 36.
inline std::string canonicalWav(const std::vector<int16_t>& values, uint32_t rate = 48000) {
    return riff(chunk("fmt ", pcmFmt(rate)) + chunk("data", samples(values)));
}

} // namespace wav_bytes
