// The Wiener mode (`--method wiener`): the recording is cut into overlapping periodic-Hann frames,
// each frame's spectrum is scaled bin by bin by a Wiener gain xi / (1 + xi) whose a-priori
// signal-to-noise ratio xi is estimated decision-directed (from the previous frame's cleaned
// spectrum and the present frame's excess over the noise) and refined by a second step (the
// clean power the first step's gain leaves in this frame), and the frames are joined again by
// weighted overlap-add. The noise is a mean power per bin learnt in this framing before the run.
//
// Framing: the frame length N is the power of two nearest to the asked duration on a log scale
// (80 ms: 1024 samples at 16 kHz, 2048 at 22.05 kHz, 4096 at 44.1 and 48 kHz), the hop N / 4.
// Frame k starts at sample k * hop - (N - hop), so every sample lies in exactly four frames; the
// frames that start before the first sample or reach past the last see zeros there. The analysis
// window is the periodic Hann window w[n] = 0.5 - 0.5 cos(2 pi n / N); the synthesis window is
// the same times 2 / (3 N), which undoes the inverse transform's scale N and the sum 3/2 of four
// overlapping squared windows: at unit gain the output is the input to rounding.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hushband {

class HartleyPlan;

// The denoising method of a run.
enum class Method { subtract, wiener };

// The Wiener mode's coefficients. The defaults were chosen with bench/sound_quality.py on its 30
// files at 0 and 10 dB SNR (every noise and rate) and checked on the other 30 and on its held-out
// corpus. With the decision-directed step alone, intelligibility (STOI) rises as the smoothing
// falls from 0.98 (+0.010) through 0.95 (+0.023) and 0.9 (+0.030) to 0.8 (+0.032), and stays
// there down to 0.7, while the segmental SNR gain falls by about 0.25 dB and the pauses rise by
// 1 to 3 dB for every 0.05; the floor (-20 to -40 dB) moves little but the pauses. 80 ms frames
// (1024 samples at 16 kHz, 2048 at 22.05 kHz, 4096 at 44.1 and 48 kHz) gained +0.005 STOI and
// +0.3 dB at 44.1 kHz over 64 ms (2048 there); 32 and 48 ms did worse, and so did 128 ms at 16
// kHz. A floor on the a-priori SNR, a noise power taken 2 or 3 dB lower and a gain raised to a
// power below 1 did no better than the smoothing for either measure. The second step of the gain
// (wienerGains) was then measured the same way: at a smoothing of 0.8, STOI +0.0344 against
// +0.0334, +7.8 dB against +7.4, pauses 0.6 dB deeper; 0.7, 0.85 and 0.9 gained less STOI
// (+0.0343, +0.0340, +0.0329).
struct WienerCoefficients {
    double floorDb = -35.0; // the lowest gain, in dB (0 or below)
    double smoothing = 0.8; // the previous frame's weight in the a-priori SNR, 0 to below 1
    double frameMs = 80.0;  // the asked frame duration in milliseconds
};

// The accepted ranges of the coefficients, for the options that set them.
constexpr double minFloorDb = -80.0;
constexpr double maxFloorDb = 0.0;
constexpr double minFrameMs = 4.0;
constexpr double maxFrameMs = 500.0;

// The frame length at `sampleRate` (> 0) for a frame of `frameMs`: the power of two nearest to
// frameMs * sampleRate / 1000 on a log scale (halfway rounds up), 16 to 65536.
int32_t wienerFrameLength(int32_t sampleRate, double frameMs);

// The frame length, hop and windows of one run, and the transform plan of that length.
class WienerFraming {
public:
    explicit WienerFraming(int32_t frameLength);

    int32_t length() const { return length_; }
    int32_t hop() const { return length_ / 4; }
    int32_t binCount() const { return length_ / 2 + 1; }
    // Frame k's first sample (negative for the first three frames).
    int64_t frameStart(int64_t k) const { return k * hop() - (length_ - hop()); }
    // The frames of a recording of sampleCount samples: every frame that starts before its end.
    int64_t frameCount(int64_t sampleCount) const;

    const float* analysisWindow() const { return analysis_.data(); }
    const float* synthesisWindow() const { return synthesis_.data(); }

    // `frame` (N samples) becomes its windowed spectrum in the Hartley layout, and `power`
    // (binCount) its power per bin: re^2 + im^2, in double, stored as float.
    void analyse(float* frame, float* power) const;
    // The spectrum `frame` (analyse's layout) scaled bin by bin by `gains` (binCount) becomes the
    // frame's windowed output samples, ready to be added into the output.
    void synthesise(float* frame, const float* gains) const;

private:
    int32_t length_;
    std::vector<float> analysis_;
    std::vector<float> synthesis_;
    const HartleyPlan* plan_;
};

// A noise power learnt for the Wiener mode: the mean power per bin of the noise's frames.
struct WienerNoise {
    int32_t frameLength = 0;
    std::vector<float> power; // frameLength / 2 + 1
};

// The recursion's state: for each bin, the previous frame's clean power over the noise power
// (its first step's gain squared times its a-posteriori SNR); none before the first frame.
struct WienerState {
    std::vector<double> previous;
    bool started = false;
};

// The gains of one frame from its power (binCount) and the noise power, taking frames in order.
// For bin k, with gamma = power / noise (noise taken as at least minNoisePower):
//   xi = smoothing * previous + (1 - smoothing) * max(gamma - 1, 0)   (previous = 1 at the first frame)
//   refined = (xi / (1 + xi))^2 * gamma,   previous becomes refined,
//   gain = max(refined / (1 + refined), 10^(floorDb / 20)).
// Every step is in double; the gain is stored as float.
constexpr double minNoisePower = 1e-20;
void wienerGains(const float* power, const WienerNoise& noise, const WienerCoefficients& coefficients,
                 WienerState& state, float* gains);

} // namespace hushband
