#include "suppress/noise_profile.h"
void smoothSpectrum(std::vector<float>&, int32_t) {}
NoiseProfile estimateNoiseProfile(const FrameSpectra&) { return {}; }
