// Noise-frame classifier: marks the frames of one block that hold background noise only.
#pragma once

#include <cstdint>
#include <vector>

#include "numeric/float_rows.h"

namespace hushband {

// One flag per frame, true for a noise-only frame. magnitudes holds
// frameCount rows of at least fftLength/2 bins; only the first fftLength/2 are read.
// Blocks have at least three frames; two frames are classified with only the
// first excess smoothed, and a single frame (or none) gets no noise flag.
std::vector<bool> classifyNoiseFrames(const FloatRows& magnitudes, int32_t frameCount, int32_t fftLength);

} // namespace hushband
