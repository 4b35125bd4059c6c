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

} // namespace hushband
