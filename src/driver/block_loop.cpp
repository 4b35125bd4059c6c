/*
 * Passes the signal through unchanged: runBlockLoop ignores its bands, coefficients and processor
 * and returns a copy of the input.
 */
#include "driver/block_loop.h"
#include "driver/run_parameters.h"
#include "spectral/framing.h"
std::vector<float> runBlockLoop(const std::vector<float>& signal, const BandEdges&, const BandCoefficients&,
                                const BlockProcessor&) {
    return signal;
}
