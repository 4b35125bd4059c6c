#include "suppress/suppression.h"
FrameSet suppressNoise(const std::vector<float>&, const FrameSpectra&, const NoiseProfile&, const BandEdges&,
                       const BandCoefficients&) {
    return {};
}
