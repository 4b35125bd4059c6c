#include "spectral/analysis.h"
int32_t fftLengthFor(int32_t) { return 0; }
FrameSpectra analyseFrames(const FrameSet&) { return {}; }
