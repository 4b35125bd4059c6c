// Reproducible test signals shared by the unit tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

// `length` samples of white noise, uniform in [-amplitude, amplitude); the same for the same seed.
inline std::vector<float> uniformNoise(int32_t length, uint32_t seed, float amplitude = 1.0f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> signal(length);
    for (float& value : signal) {
        value = uniform(generator);
    }
    return signal;
}
