// A float's bit pattern and back, for tests that compare results bit for bit (signs of zero
// and NaN payloads included).
#pragma once

#include <cstdint>
#include <cstring>

namespace hushband {

inline uint32_t bitsOf(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float floatOfBits(uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// How far a double lies from the float rounding boundary of its binade (the doubles halfway
// between two floats), in its own ulps: its 29 low significand bits minus 2^28, negative below.
inline long long fromFloatBoundary(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return static_cast<long long>(bits & ((uint64_t{1} << 29) - 1)) - (1LL << 28);
}

} // namespace hushband
