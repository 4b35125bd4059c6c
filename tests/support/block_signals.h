// Signals whose blocks the classifier judges in a known way: a noisy block (quiet white noise
// with a loud harmonic burst in the middle) has noise-only frames, a tone block (a steady tone
// whose period divides the frame hop, so its frames look alike) has none.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/sizes.h"
#include "support/test_signals.h"

namespace block_signals {

constexpr int32_t blockHop = hushband::blockLength - hushband::blockOverlap;

// Sample t of a tone block; the period of 320 samples divides both hops, so the tone runs on
// unbroken from block to block.
inline float toneSample(int64_t t) {
    return static_cast<float>(0.2 * std::sin(2.0 * M_PI * static_cast<double>(t % 320) / 320.0));
}

// Sample `local` of a noisy block, given its white-noise sample.
inline float noisySample(int32_t local, float noise) {
    double value = noise;
    if (local >= 30000 && local < 66000) {
        for (int harmonic = 1; harmonic <= 8; ++harmonic) {
            value += 0.3 / harmonic * std::sin(2.0 * M_PI * 180.0 * harmonic * local / 48000.0);
        }
    }
    return static_cast<float>(value);
}

// One block of blockLength samples.
inline std::vector<float> noisyBlock(uint32_t seed) {
    const std::vector<float> noise = uniformNoise(hushband::blockLength, seed, 0.02f);
    std::vector<float> block(hushband::blockLength);
    for (int32_t t = 0; t < hushband::blockLength; ++t) {
        block[t] = noisySample(t, noise[t]);
    }
    return block;
}

inline std::vector<float> toneBlock() {
    std::vector<float> block(hushband::blockLength);
    for (int32_t t = 0; t < hushband::blockLength; ++t) {
        block[t] = toneSample(t);
    }
    return block;
}

// A signal of exactly noisy.size() blocks; block k is noisy when noisy[k] is true, else a tone
// block. Each sample belongs to the block whose hop it lies in, so a block's overlap with its
// successor already has the successor's kind.
inline std::vector<float> blockSignal(const std::vector<bool>& noisy) {
    const auto blockCount = static_cast<int32_t>(noisy.size());
    const int32_t length = (blockCount - 1) * blockHop + hushband::blockLength;
    const std::vector<float> noise = uniformNoise(length, 77u, 0.02f);
    std::vector<float> signal(length);
    for (int32_t t = 0; t < length; ++t) {
        const int32_t k = std::min(t / blockHop, blockCount - 1);
        signal[t] = noisy[k] ? noisySample(t - k * blockHop, noise[t]) : toneSample(t);
    }
    return signal;
}

} // namespace block_signals
