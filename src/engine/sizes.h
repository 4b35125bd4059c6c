// The run's fixed sizes.
#pragma once

#include <cstdint>

namespace hushband {

constexpr int32_t blockLength = 96000; // samples per block
constexpr int32_t blockOverlap = 960;  // samples shared by neighbouring blocks
constexpr int32_t frameLength = 4800;  // samples per analysis frame
constexpr int32_t frameOverlap = 1600; // samples shared by neighbouring frames

} // namespace hushband
