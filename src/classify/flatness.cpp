#include "classify/flatness.h"
float spectralFlatness(const std::vector<std::vector<float>>&, int32_t, int32_t) { return 0.0f; }
