// What the WAV reader must guarantee for any bytes at all, checked by the WAV fuzzer and by the
// replay of its corpus: a refusal carries a reason; an accepted file has a format the reader
// takes and a positive rate, holds no sample the bytes could not hold, and gives an output that
// reads back whole. For mono 16-bit, each sample is exactly as stored and the output header
// follows the 44-byte rules.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/wav_read.h"
#include "samples/sample_coding.h"

namespace wav_properties {

using namespace hushband;
using namespace wav_read;

inline uint32_t le32At(const WavHeader& header, int offset) {
    return static_cast<uint32_t>(header[offset]) | (static_cast<uint32_t>(header[offset + 1]) << 8) |
           (static_cast<uint32_t>(header[offset + 2]) << 16) | (static_cast<uint32_t>(header[offset + 3]) << 24);
}

inline uint16_t le16At(const WavHeader& header, int offset) {
    return static_cast<uint16_t>(header[offset] | (header[offset + 1] << 8));
}

inline bool tagAt(const WavHeader& header, int offset, const char* tag) {
    return std::string(header.begin() + offset, header.begin() + offset + 4) == tag;
}

// The data size of an RF64 file's ds64 chunk, the first among the chunks before its data chunk.
inline std::optional<uint64_t> ds64DataSize(const std::string& bytes) {
    const auto le = [&bytes](size_t at, int count) {
        uint64_t value = 0;
        for (int i = count - 1; i >= 0; --i) {
            value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
        }
        return value;
    };
    if (bytes.compare(0, 4, "RF64") != 0) {
        return std::nullopt;
    }
    for (size_t at = 12; at + 8 <= bytes.size() && bytes.compare(at, 4, "data") != 0;) {
        const uint64_t size = le(at + 4, 4);
        if (bytes.compare(at, 4, "ds64") == 0 && size >= 24) {
            return at + 8 + 24 <= bytes.size() ? std::optional<uint64_t>(le(at + 16, 8)) : std::nullopt;
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

inline std::string sampleBytes(const std::vector<int16_t>& values) {
    std::string bytes;
    bytes.reserve(2 * values.size());
    for (const int16_t value : values) {
        const auto word = static_cast<uint16_t>(value);
        bytes += static_cast<char>(word & 0xff);
        bytes += static_cast<char>(word >> 8);
    }
    return bytes;
}

// Finds the 16-bit value s that a stored sample was decoded from; false when the sample
// is not exactly s / sampleScale for any 16-bit s.
inline bool sourceSample(float value, double sampleScale, int16_t& source) {
    const double scaled = std::round(static_cast<double>(value) * sampleScale);
    if (!(scaled >= -32768.0 && scaled <= 32767.0)) {
        return false;
    }
    source = static_cast<int16_t>(scaled);
    return decodeSample(source, sampleScale) == value;
}

// The header checks shared by the loaded header and the patched output header.
inline std::string headerViolation(const WavHeader& header, const WavInfo& info) {
    if (!tagAt(header, 0, "RIFF") || !tagAt(header, 8, "WAVE") || !tagAt(header, 12, "fmt ") ||
        !tagAt(header, 36, "data")) {
        return "output header lacks its RIFF, WAVE, fmt or data tag";
    }
    if (le32At(header, 16) != 16 || le16At(header, 20) != 1 || le16At(header, 22) != 1 || le16At(header, 34) != 16) {
        return "output header is not a 16-byte PCM mono 16-bit fmt chunk";
    }
    if (le32At(header, 24) != static_cast<uint32_t>(info.sampleRate)) {
        return "output header rate " + std::to_string(le32At(header, 24)) + " differs from the fmt chunk's " +
               std::to_string(info.sampleRate);
    }
    return {};
}

// Two results for the same bytes agree in every field.
inline std::string differences(const WavReadResult& a, const WavReadResult& b) {
    if (a.error != b.error) {
        return "'" + a.error + "' versus '" + b.error + "'";
    }
    if (!a.wav || !b.wav) {
        return a.wav || b.wav ? "accepted once, refused once" : "";
    }
    const WavInfo& x = a.wav->info;
    const WavInfo& y = b.wav->info;
    if (x.audioFormat != y.audioFormat || x.channelCount != y.channelCount || x.sampleRate != y.sampleRate ||
        x.byteRate != y.byteRate || x.bitsPerSample != y.bitsPerSample || x.dataSize != y.dataSize) {
        return "header fields differ";
    }
    // Compared bit for bit: float files may hold NaN.
    const auto sameBits = [](const std::vector<float>& x, const std::vector<float>& y) {
        return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), sizeof(float) * x.size()) == 0);
    };
    if (a.wav->header != b.wav->header || a.wav->sampleScale != b.wav->sampleScale ||
        a.wav->channels.size() != b.wav->channels.size()) {
        return "header or samples differ";
    }
    for (size_t c = 0; c < a.wav->channels.size(); ++c) {
        if (!sameBits(a.wav->channels[c], b.wav->channels[c])) {
            return "header or samples differ";
        }
    }
    return {};
}

inline WavReadResult readString(const std::string& bytes) {
    return readWavBytes(bytes);
}

// The guarantees of a file other than mono 16-bit: a format the reader takes, no more frames
// than the bytes hold, and an output in the same format that reads back with the same frames,
// each integer sample as it was or one step nearer zero and each float one as it was.
inline std::string otherFormatViolation(const std::string& bytes, const WavData& wav) {
    const WavInfo& info = wav.info;
    const int32_t channels = info.channelCount;
    if (channels < 1 || channels > maxChannels || info.sampleRate <= 0 ||
        bitsOf(wav.format) != static_cast<uint16_t>(info.bitsPerSample) ||
        static_cast<int32_t>(wav.channels.size()) != channels) {
        return "accepted " + std::to_string(channels) + " channels of " + describe(wav.format) + " for " +
               std::to_string(info.bitsPerSample) + " bits, rate " + std::to_string(info.sampleRate);
    }
    if (!isFloat(wav.format) && wav.sampleScale != integerScale(bitsOf(wav.format))) {
        return "sample scale " + std::to_string(wav.sampleScale);
    }
    const size_t frames = wav.signal.size();
    const size_t frameBytes = static_cast<size_t>(storedBytes(wav.format) * channels);
    if (bytes.size() < 36 || frames > (bytes.size() - 36) / frameBytes) {
        return std::to_string(frames) + " frames from " + std::to_string(bytes.size()) + " bytes";
    }
    WavOutputFormat output;
    output.format = wav.format;
    output.channels = channels;
    output.sampleRate = info.sampleRate;
    const std::vector<uint8_t> header = wavHeader(output, static_cast<int64_t>(frames));
    std::string written(header.begin(), header.end());
    std::vector<uint8_t> sample(static_cast<size_t>(storedBytes(wav.format)));
    for (size_t i = 0; i < frames; ++i) {
        for (int32_t c = 0; c < channels; ++c) {
            encodeChannel(&wav.channels[c][i], 1, wav.format, wav.sampleScale, sample.data());
            written.append(sample.begin(), sample.end());
        }
    }
    if (written.size() % 2 != 0) {
        written += '\0';
    }
    const WavReadResult reread = readString(written);
    if (!reread.wav || reread.wav->format != wav.format || reread.wav->channels.size() != wav.channels.size() ||
        reread.wav->signal.size() != frames) {
        return "the output does not read back in its format: " + reread.error;
    }
    for (int32_t c = 0; c < channels; ++c) {
        for (size_t i = 0; i < frames; ++i) {
            const float before = wav.channels[c][i];
            const float after = reread.wav->channels[c][i];
            const bool same = before == after || (std::isnan(before) && after == 0.0f) ||
                              (std::isinf(before) && after == 0.0f);
            const bool nearer = !isFloat(wav.format) && std::fabs(after) < std::fabs(before) &&
                                std::fabs(static_cast<double>(before - after)) * wav.sampleScale < 1.0 + 1e-6;
            if (!same && !nearer) {
                return "channel " + std::to_string(c) + " sample " + std::to_string(i) + " written back as " +
                       std::to_string(after) + " from " + std::to_string(before);
            }
        }
    }
    return {};
}

// The first guarantee that reading `bytes` breaks; empty when it keeps them all.
inline std::string violation(const std::string& bytes) {
    const WavReadResult result = readString(bytes);

    // A pipe gives the same answer as a file.
    const std::string pipeDifference = differences(result, readWavBytes(bytes, Input::pipe));
    if (!pipeDifference.empty()) {
        return "a file and a pipe disagree: " + pipeDifference;
    }

    if (!result.wav) {
        return result.error.empty() ? "refused without a reason" : "";
    }
    if (!result.error.empty()) {
        return "accepted with an error: " + result.error;
    }
    const WavData& wav = *result.wav;
    const WavInfo& info = wav.info;
    if (info.audioFormat != 1 && info.audioFormat != 3 && info.audioFormat != -2) {
        return "accepted format " + std::to_string(info.audioFormat);
    }
    if (!(wav.format == SampleFormat::int16 && info.channelCount == 1)) {
        return otherFormatViolation(bytes, wav);
    }
    if (info.channelCount != 1 || info.bitsPerSample != 16 || info.sampleRate <= 0) {
        return "accepted " + std::to_string(info.channelCount) + " channels, " + std::to_string(info.bitsPerSample) +
               " bits, rate " + std::to_string(info.sampleRate);
    }
    if (wav.sampleScale != 32767.0) {
        return "sample scale " + std::to_string(wav.sampleScale);
    }

    // Sizes: a RIFF header, a fmt chunk of at least 16 bytes and a data chunk header come
    // first, and a declared data size bounds the samples unless it marks a stream.
    const size_t sampleCount = wav.signal.size();
    if (bytes.size() < static_cast<size_t>(wavHeaderLength) ||
        sampleCount > (bytes.size() - wavHeaderLength) / 2) {
        return std::to_string(sampleCount) + " samples from " + std::to_string(bytes.size()) + " bytes";
    }
    uint64_t declared = static_cast<uint32_t>(info.dataSize);
    // An RF64 file keeps its data size in its ds64 chunk, where 0 marks a header never finished.
    const std::optional<uint64_t> ds64 = declared == 0xFFFFFFFF ? ds64DataSize(bytes) : std::nullopt;
    if (ds64) {
        declared = *ds64;
    }
    const bool streamed = declared == 0 || (!ds64 && declared == 0xFFFFFFFF);
    if (!streamed && sampleCount > declared / 2) {
        return std::to_string(sampleCount) + " samples from a data chunk of " + std::to_string(declared) + " bytes";
    }

    // Each sample is exactly s / 32767 of a 16-bit s, and the samples lie in the file as
    // they are, after the headers; a stream's run to its last whole sample.
    std::vector<int16_t> sources(sampleCount);
    for (size_t i = 0; i < sampleCount; ++i) {
        if (!sourceSample(wav.signal[i], wav.sampleScale, sources[i])) {
            return "sample " + std::to_string(i) + " is not a 16-bit value over 32767";
        }
    }
    const std::string data = sampleBytes(sources);
    if (bytes.find(data, wavHeaderLength) == std::string::npos) {
        return "the samples are not a run of the file's bytes";
    }
    if (streamed) {
        const size_t last = bytes.size() - data.size();
        if (bytes.compare(last, data.size(), data) != 0 && bytes.compare(last - 1, data.size(), data) != 0) {
            return "a streamed data chunk does not run to the end of the file";
        }
    }

    // The loaded header: the input's own first 44 bytes, or one built for the samples.
    const std::string violated = headerViolation(wav.header, info);
    if (!violated.empty()) {
        return "loaded " + violated;
    }
    const bool copied = std::equal(wav.header.begin(), wav.header.end(), bytes.begin(),
                                   [](uint8_t kept, char input) { return kept == static_cast<uint8_t>(input); });
    if (!copied && (le32At(wav.header, 4) != 36 || le32At(wav.header, 28) != 2 * le32At(wav.header, 24) ||
                    le16At(wav.header, 32) != 2 || le32At(wav.header, 40) != 0)) {
        return "a built header is not the canonical one for its rate";
    }

    // The output: sizes patched to the samples, every other header byte kept, each sample
    // written back as its source value or one step closer to zero.
    WavHeader header = wav.header;
    setHeaderSizes(header, static_cast<int64_t>(sampleCount));
    if (le32At(header, 4) != 36 + 2 * sampleCount || le32At(header, 40) != 2 * sampleCount) {
        return "patched sizes do not describe " + std::to_string(sampleCount) + " samples";
    }
    for (int i = 0; i < wavHeaderLength; ++i) {
        if ((i < 4 || (i >= 8 && i < 40)) && header[i] != wav.header[i]) {
            return "patching the sizes changed header byte " + std::to_string(i);
        }
    }
    std::vector<int16_t> written(sampleCount);
    for (size_t i = 0; i < sampleCount; ++i) {
        written[i] = encodeSample(wav.signal[i], wav.sampleScale);
        const int32_t source = sources[i];
        const int32_t closer = source > 0 ? source - 1 : source < 0 ? source + 1 : 0;
        if (written[i] != source && written[i] != closer) {
            return "sample " + std::to_string(source) + " written as " + std::to_string(written[i]);
        }
    }
    const std::string output = std::string(header.begin(), header.end()) + sampleBytes(written);
    const WavReadResult reread = readString(output);
    if (!reread.wav) {
        return "the output is refused: " + reread.error;
    }
    if (reread.wav->header != header || reread.wav->signal.size() != sampleCount) {
        return "the output does not read back with its header and " + std::to_string(sampleCount) + " samples";
    }
    return {};
}

} // namespace wav_properties
