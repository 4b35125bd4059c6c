// Noise-frame classifier: marks the frames of one block that hold background noise only.
#pragma once

#include <cstdint>
#include <vector>

// One flag per frame, 1 for a noise-only frame and 0 otherwise. magnitudes holds
// frameCount rows of at least fftLength/2 bins; only the first fftLength/2 are read.
// Blocks have at least three frames; two frames are classified with only the
// first excess smoothed, and a single frame (or none) gets no noise flag.
std::vector<int32_t> classifyNoiseFrames(const std::vector<std::vector<float>>& magnitudes,
                                         int32_t frameCount, int32_t fftLength);
