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

namespace hushband {

// In place: data[k] becomes sum_t x[t] * (cos(2 pi t k / n) + sin(2 pi t k / n)), unscaled.
// n is a power of two, 4 <= n <= 131072. Applying it twice gives n times the input.
void hartleyTransform(float* data, int32_t n);

// In place: n real samples become their spectrum in the layout above.
void realForward(int32_t n, float* data);

// In place: a spectrum in the layout above becomes n times its time signal.
void realInverse(int32_t n, float* data);

// sqrt(re^2 + im^2) in double; callers store it as float.
double magnitude(float re, float im);

} // namespace hushband
