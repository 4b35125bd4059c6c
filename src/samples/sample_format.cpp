/*
 * Gives each stored sample format its size, name and integer scale, and converts one channel
 * between stored bytes and the float signal. decodeChannel reads one channel out of interleaved
 * frames. encodeChannel writes a contiguous run of one channel. findUnusualSamples counts NaN,
 * infinite and oversized float input and records where each kind first appears, and
 * describeUnusualSamples turns those counts into message lines. Mono 16-bit input and 16-bit
 * output go through sample_coding's run routines.
 */
#include "samples/sample_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "samples/sample_coding.h"

namespace hushband {

int32_t storedBytes(SampleFormat format) {
    switch (format) {
    case SampleFormat::unsigned8:
    case SampleFormat::int8: return 1;
    case SampleFormat::int16: return 2;
    case SampleFormat::int24: return 3;
    case SampleFormat::int32:
    case SampleFormat::float32: return 4;
    case SampleFormat::float64: return 8;
    }
    // Reached only for a value outside the listed enumerators, so such a format has width 0.
    return 0;
}

bool isFloat(SampleFormat format) {
    return format == SampleFormat::float32 || format == SampleFormat::float64;
}

int32_t bitsOf(SampleFormat format) {
    return 8 * storedBytes(format);
}

std::string describe(SampleFormat format) {
    switch (format) {
    case SampleFormat::unsigned8: return "8-bit unsigned";
    case SampleFormat::float32: return "32-bit float";
    case SampleFormat::float64: return "64-bit float";
    // This covers int8, int16, int24 and int32, named from their width, for example "24-bit".
    default: return std::to_string(bitsOf(format)) + "-bit";
    }
}

std::string describeChannels(int32_t channels) {
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels";
}

double integerScale(int32_t bits) {
    // This is the largest positive value of a signed integer of that many bits, for example 32767
    // for 16 bits.
    return std::pow(2.0, static_cast<double>(bits - 1)) - 1.0;
}

namespace {

// A little-endian integer of `width` bytes, sign-extended.
int32_t signedAt(const uint8_t* bytes, int32_t width) {
    uint32_t value = 0;
    for (int32_t i = 0; i < width; ++i) {
        value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    }
    const int32_t unused = 32 - 8 * width;
    // Shifting left puts the top stored byte into the sign bit, and shifting back right spreads
    // it. For width 3 with bytes FF FF FF, the value 0x00FFFFFF becomes 0xFFFFFF00, that is -256,
    // and then -1.
    return static_cast<int32_t>(value << unused) >> unused;
}

void putLittleEndian(uint8_t* bytes, uint64_t value, int32_t width) {
    for (int32_t i = 0; i < width; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// scale * value truncated toward zero and held within `bits` bits; 0 when not finite.
int32_t encodeInteger(float value, double scale, int32_t bits) {
    const double scaled = scale * static_cast<double>(value);
    if (!std::isfinite(scaled)) {
        return 0;
    }
    const double top = std::ldexp(1.0, bits - 1);
    const double truncated = std::trunc(scaled);
    // The result is held to -2^(bits-1)..2^(bits-1)-1. For bits 8 and scale 127, the value 1.5
    // gives 190.5, truncated to 190, held at 127.
    return static_cast<int32_t>(std::min(std::max(truncated, -top), top - 1.0));
}

} // namespace

void decodeChannel(const uint8_t* bytes, SampleFormat format, int32_t channels, int32_t channel, int64_t frames,
                   double scale, float* samples) {
    const int32_t width = storedBytes(format);
    const int64_t stride = static_cast<int64_t>(width) * channels;
    // Points at this channel's sample in the first frame; each later frame lies stride bytes
    // further on.
    const uint8_t* at = bytes + static_cast<int64_t>(width) * channel;
    // Mono 16-bit data is contiguous, so the run decoder takes the bytes from their start.
    if (format == SampleFormat::int16 && channels == 1) {
        decodeSamples(bytes, frames, scale, samples);
        return;
    }
    for (int64_t i = 0; i < frames; ++i, at += stride) {
        switch (format) {
        case SampleFormat::unsigned8:
            // Unsigned 8-bit is centred on 128, so the byte 128 decodes to 0 and the byte 0
            // decodes to -128 / scale.
            samples[i] = static_cast<float>(static_cast<double>(static_cast<int32_t>(at[0]) - 128) / scale);
            break;
        case SampleFormat::float32: {
            float value;
            std::memcpy(&value, at, sizeof value); // little-endian host
            samples[i] = takenFloatSample(value);
            break;
        }
        case SampleFormat::float64: {
            double value;
            std::memcpy(&value, at, sizeof value);
            // Non-finite values read as 0, and finite ones are held within plus or minus
            // floatInputLimit before narrowing to float.
            samples[i] = std::isfinite(value) ? static_cast<float>(std::clamp<double>(value, -floatInputLimit,
                                                                                      floatInputLimit))
                                              : 0.0f;
            break;
        }
        default: samples[i] = static_cast<float>(static_cast<double>(signedAt(at, width)) / scale); break;
        }
    }
}

void findUnusualSamples(const uint8_t* bytes, SampleFormat format, int64_t count, int64_t first, UnusualSamples& found) {
    const int32_t width = storedBytes(format);
    for (int64_t i = 0; i < count; ++i, bytes += width) {
        double value = 0.0;
        // Any format other than float64 is read here as 4-byte float, so the scan only suits the
        // two float formats.
        if (format == SampleFormat::float64) {
            std::memcpy(&value, bytes, sizeof value);
        } else {
            float narrow;
            std::memcpy(&narrow, bytes, sizeof narrow);
            value = narrow;
        }
        if (!std::isfinite(value)) {
            // The post-increment is zero only on the first hit, so the position is recorded once.
            // first + i is the position in the interleaved sample count of the whole input.
            found.firstNotNumber = found.notNumbers++ == 0 ? first + i : found.firstNotNumber;
        } else if (std::fabs(value) > floatInputLimit) {
            found.firstHuge = found.huge++ == 0 ? first + i : found.firstHuge;
        }
    }
}

std::vector<std::string> describeUnusualSamples(const UnusualSamples& found, int32_t channels, int32_t sampleRate) {
    const auto where = [channels, sampleRate](int64_t position) {
        // Positions count interleaved samples. With 2 channels, position 5 is frame 2 of channel
        // 2, which at 48000 Hz prints as 0.000 s.
        const int64_t frame = position / channels;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(frame) / sampleRate);
        return "the first at sample " + std::to_string(frame) +
               (channels > 1 ? " of channel " + std::to_string(position % channels + 1) : std::string()) + " (" +
               seconds + " s)";
    };
    const auto count = [](int64_t n, const char* one, const char* many) {
        return std::to_string(n) + (n == 1 ? one : many);
    };
    std::vector<std::string> lines;
    if (found.notNumbers > 0) {
        lines.push_back(count(found.notNumbers, " sample is not a number", " samples are not numbers") +
                        " (NaN or infinite), " + where(found.firstNotNumber) + "; read as 0");
    }
    if (found.huge > 0) {
        lines.push_back(count(found.huge, " sample lies", " samples lie") + " beyond +-16777216 (2^24), " +
                        where(found.firstHuge) + "; held at that limit");
    }
    return lines;
}

void encodeChannel(const float* samples, int64_t count, SampleFormat format, double scale, uint8_t* bytes) {
    if (format == SampleFormat::int16) {
        encodeSamples(samples, count, scale, bytes); // the vector kernels give the same bytes
        return;
    }
    const int32_t width = storedBytes(format);
    for (int64_t i = 0; i < count; ++i, bytes += width) {
        switch (format) {
        case SampleFormat::unsigned8:
            // The signed 8-bit value is shifted up by 128, so 0 is written as the byte 128.
            bytes[0] = static_cast<uint8_t>(encodeInteger(samples[i], scale, 8) + 128);
            break;
        case SampleFormat::float32: {
            // Non-finite values are written as zero, while finite ones are stored unscaled and
            // unclamped.
            const float value = std::isfinite(samples[i]) ? samples[i] : 0.0f;
            std::memcpy(bytes, &value, sizeof value);
            break;
        }
        case SampleFormat::float64: {
            const double value = std::isfinite(samples[i]) ? static_cast<double>(samples[i]) : 0.0;
            std::memcpy(bytes, &value, sizeof value);
            break;
        }
        default:
            // Cast through uint32, a negative value keeps its two's complement low bytes, so -1 in
            // 24 bits is written as FF FF FF.
            putLittleEndian(bytes, static_cast<uint32_t>(encodeInteger(samples[i], scale, 8 * width)), width);
            break;
        }
    }
}

} // namespace hushband
