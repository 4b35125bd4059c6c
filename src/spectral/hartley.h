// The in-place fast Hartley transform and the real Fourier transform pair built on it.
//
// Spectrum layout of realForward's output and realInverse's input, for n samples and
// X[k] = sum_t x[t] * exp(-2 pi i t k / n), unnormalised:
//   index 0          X[0] (real)
//   index k          Re X[k]          for 1 <= k < n/2
//   index n/2        X[n/2] (real)
//   index n - k      -Im X[k]         for 1 <= k < n/2
#pragma once

#include <cstdint>
#include <vector>

#include "numeric/instruction_set.h"
#include "spectral/hartley_kernels.h"

namespace hushband {

// The tables of one transform length, built once, and the instruction set whose kernels run
// it. Immutable after construction: one plan may serve any number of threads at once. Every
// instruction set gives the same bits as the portable code.
class HartleyPlan {
public:
    // n is a power of two, 4 <= n <= 131072. The set is narrowed to the widest one this
    // processor runs that is not wider than it.
    HartleyPlan(int32_t n, InstructionSet set);
    HartleyPlan(const HartleyPlan&) = delete;
    HartleyPlan& operator=(const HartleyPlan&) = delete;

    int32_t length() const { return n_; }
    InstructionSet instructionSet() const { return set_; }

    // In place: as hartleyTransform.
    void hartley(float* data) const;
    // In place: as realForward.
    void forward(float* data) const;
    // data (n floats) becomes realForward of samples[0 .. count) followed by n - count zeros
    // (+0.0f), without writing those zeros first. 0 <= count <= n; samples must not overlap data.
    void forwardZeroExtended(const float* samples, int32_t count, float* data) const;
    // In place: as realInverse.
    void inverse(float* data) const;

private:
    int32_t n_;
    int32_t log2n_;
    InstructionSet set_;
    const hartley_detail::HartleyKernels* kernels_;  // the kernels of set_
    std::vector<float> twiddles_;                    // every stage's c1, s1, c2, s2, in stage order
    std::vector<double> wideTwiddles_;               // the same values widened
    std::vector<hartley_detail::StageTable> stages_;
    std::vector<int32_t> swaps_;                     // pairs (i, r) of the bit-reversal permutation
    hartley_detail::TransformTables tables_;         // views of the vectors above
};

// The plan of length n for the run's instruction set (activeInstructionSet), built on first
// use; safe to call from any thread.
const HartleyPlan& hartleyPlan(int32_t n);

// In place: data[k] becomes sum_t x[t] * (cos(2 pi t k / n) + sin(2 pi t k / n)), unscaled.
// n is a power of two, 4 <= n <= 131072. Applying it twice gives n times the input.
void hartleyTransform(int32_t n, float* data);

// In place: n real samples become their spectrum in the layout above.
void realForward(int32_t n, float* data);

// In place: a spectrum in the layout above becomes n times its time signal.
void realInverse(int32_t n, float* data);

// data (n floats) becomes realForward of samples[0 .. count) followed by n - count zeros: the
// zero extension is never written, and the transform skips reading it.
void realForwardZeroExtended(int32_t n, const float* samples, int32_t count, float* data);

} // namespace hushband
