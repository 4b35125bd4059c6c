// The four frequency bands of the suppression and their per-band coefficients.
#pragma once

#include <array>

namespace hushband {

// Band edges as frequency / sampleRate (cycles per sample). Band 0 lies below edge 0,
// band 1 from edge 0 to edge 1, band 2 from edge 1 to edge 2, band 3 from edge 2 up.
// Neither sorted nor range-limited.
struct BandEdges {
    std::array<float, 3> edges{};
};

struct BandCoefficients {
    std::array<float, 4> ratioThresholds{1.5f, 3.0f, 3.0f, 4.0f}; // per band; blocks without noise frames
    std::array<float, 4> ratioCaps{3.0f, 2.0f, 3.0f, 5.0f};       // per band; blocks with noise frames
};

} // namespace hushband
