// The sample formats a sound file may store, and the conversion between one channel of
// interleaved stored samples and the float signal that the engine denoises.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace hushband {

enum class SampleFormat {
    unsigned8, // 8-bit integers stored offset by 128, as WAV keeps them
    int8,      // 8-bit signed integers (AIFF, FLAC)
    int16,
    int24,
    int32,
    float32,
    float64,
};

// Bytes one sample takes in a WAV file's data (and in the spool files of the other containers).
int32_t storedBytes(SampleFormat format);
bool isFloat(SampleFormat format);
// The integer width in bits (8 to 32); 32 or 64 for the float formats.
int32_t bitsOf(SampleFormat format);
// "16-bit", "24-bit", "32-bit float", "8-bit unsigned".
std::string describe(SampleFormat format);
// "mono", "stereo", "6 channels".
std::string describeChannels(int32_t channels);

// The signal value of an integer sample s of `bits` bits is s / (2^(bits - 1) - 1), divided in
// double and stored as float; an unsigned 8-bit sample u counts as u - 128. A float sample is
// taken as it is (a 64-bit one rounded to float), one that is not a number as 0 and one beyond
// floatInputLimit as that limit.
double integerScale(int32_t bits);

// The largest magnitude a float sample is read at: a frame of larger samples would overflow
// float in its squares and spectra and poison its neighbours. Larger ones are held at it.
constexpr float floatInputLimit = 16777216.0f; // 2^24

// A float sample as the signal takes it: one that is not a number as 0, one beyond
// floatInputLimit as that limit.
inline float takenFloatSample(float value) {
    return std::isfinite(value) ? std::clamp(value, -floatInputLimit, floatInputLimit) : 0.0f;
}

// Float samples of an input that cannot be taken as they are: not numbers (NaN, infinite), read
// as 0, and beyond floatInputLimit, held at it. Positions count interleaved samples.
struct UnusualSamples {
    int64_t notNumbers = 0;
    int64_t firstNotNumber = -1;
    int64_t huge = 0;
    int64_t firstHuge = -1;
};

// Adds those of `count` interleaved samples of `format` (float32 or float64) that start at
// position `first` to `found`.
void findUnusualSamples(const uint8_t* bytes, SampleFormat format, int64_t count, int64_t first, UnusualSamples& found);

// One line for each kind found, for a file of `channels` channels at `sampleRate`.
std::vector<std::string> describeUnusualSamples(const UnusualSamples& found, int32_t channels, int32_t sampleRate);

// Decodes channel `channel` of `frames` interleaved frames of `channels` little-endian samples
// of `format` into samples[0 .. frames - 1]. Integers are divided by `scale`.
void decodeChannel(const uint8_t* bytes, SampleFormat format, int32_t channels, int32_t channel, int64_t frames,
                   double scale, float* samples);

// Encodes `count` signal values as consecutive little-endian samples of `format`. An integer
// sample is scale * value in double, truncated toward zero and saturated to the format's range;
// a float sample is the value itself (widened for float64); a value that is not finite gives 0.
void encodeChannel(const float* samples, int64_t count, SampleFormat format, double scale, uint8_t* bytes);

// Encodes the `count` samples of a mono file that start at sample `first` (encodeChannel), as
// many at a time as `buffer` holds (at least one), and hands each stretch to
// write(firstSample, bytes, sampleCount). Returns the first error write returns, else empty.
template <typename Write>
std::string encodeInStretches(int64_t first, const float* samples, int64_t count, SampleFormat format, double scale,
                              std::vector<uint8_t>& buffer, Write&& write) {
    const int64_t samplesPerBuffer = static_cast<int64_t>(buffer.size()) / storedBytes(format);
    for (int64_t done = 0; done < count; done += samplesPerBuffer) {
        const int64_t stretch = std::min(samplesPerBuffer, count - done);
        encodeChannel(samples + done, stretch, format, scale, buffer.data());
        std::string error = write(first + done, static_cast<const uint8_t*>(buffer.data()), stretch);
        if (!error.empty()) {
            return error;
        }
    }
    return {};
}

} // namespace hushband
