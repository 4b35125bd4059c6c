#include "classify/classifier.h"
std::vector<int32_t> classifyNoiseFrames(const std::vector<std::vector<float>>&, int32_t frameCount, int32_t) {
    return std::vector<int32_t>(frameCount, 0);
}
