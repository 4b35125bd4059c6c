/*
 * Turns a frame duration into a power-of-two frame length, then windows and transforms each frame
 * into a power per bin, derives a gain per bin from that power and a learnt noise power, and
 * scales, inverts and re-windows the frame. WienerFraming holds the length, both windows and a
 * transform plan shared by every frame. A caller runs analyse, then wienerGains on its power, then
 * synthesise on the same buffer, so synthesise scales the spectrum that analyse left. WienerState
 * carries each bin's refined ratio from one wienerGains call to the next, so frames must come in
 * order.
 */
#include "wiener/wiener.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "numeric/rounding.h"
#include "spectral/hartley.h"

namespace hushband {

int32_t wienerFrameLength(int32_t sampleRate, double frameMs) {
    assert(sampleRate > 0);
    // At 16 kHz and 80 ms the target is 1280. Length 512 still doubles, since 1280² = 1,638,400 ≥
    // 2·512² = 524,288, but 1024 stops, since 2·1024² = 2,097,152. Comparing squares needs no
    // square root.
    const double target = frameMs * static_cast<double>(sampleRate) / 1000.0;
    int32_t length = 16;
    // The next power of two up is taken once the target reaches the geometric mean of the two.
    while (length < 65536 && target * target >= 2.0 * static_cast<double>(length) * static_cast<double>(length)) {
        length *= 2;
    }
    return length;
}

WienerFraming::WienerFraming(int32_t frameLength)
    : length_(frameLength), analysis_(static_cast<size_t>(frameLength)), synthesis_(static_cast<size_t>(frameLength)),
      plan_(&hartleyPlan(frameLength)) {
    const double pi = 3.14159265358979323846;
    const double scale = 2.0 / (3.0 * static_cast<double>(frameLength));
    for (int32_t n = 0; n < frameLength; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(n) / static_cast<double>(frameLength));
        analysis_[n] = storedAsFloat(w);
        synthesis_[n] = storedAsFloat(w * scale);
    }
}

int64_t WienerFraming::frameCount(int64_t sampleCount) const {
    // With N = 1024 (hop 256) and 1000 samples, 2023 / 256 = 7, so frames 0 to 6 are counted, and
    // the last of them starts at 768.
    return sampleCount <= 0 ? 0 : (sampleCount + length_ - 1) / hop();
}

void WienerFraming::analyse(float* frame, float* power) const {
    const int32_t n = length_;
    for (int32_t i = 0; i < n; ++i) {
        frame[i] *= analysis_[i];
    }
    plan_->forward(frame);
    const int32_t half = n / 2;
    power[0] = storedAsFloat(wide(frame[0]) * wide(frame[0]));
    for (int32_t k = 1; k < half; ++k) {
        const double re = wide(frame[k]);
        const double im = wide(frame[n - k]);
        power[k] = storedAsFloat(re * re + im * im);
    }
    power[half] = storedAsFloat(wide(frame[half]) * wide(frame[half]));
}

void WienerFraming::synthesise(float* frame, const float* gains) const {
    const int32_t n = length_;
    const int32_t half = n / 2;
    frame[0] *= gains[0];
    for (int32_t k = 1; k < half; ++k) {
        frame[k] *= gains[k];
        frame[n - k] *= gains[k];
    }
    frame[half] *= gains[half];
    plan_->inverse(frame);
    for (int32_t i = 0; i < n; ++i) {
        frame[i] *= synthesis_[i];
    }
}

void wienerGains(const float* power, const WienerNoise& noise, const WienerCoefficients& coefficients,
                 WienerState& state, float* gains) {
    const auto bins = static_cast<int32_t>(noise.power.size());
    if (!state.started) {
        state.previous.assign(static_cast<size_t>(bins), 1.0);
        state.started = true;
    }
    const double alpha = coefficients.smoothing;
    const double floorGain = std::pow(10.0, coefficients.floorDb / 20.0);
    for (int32_t k = 0; k < bins; ++k) {
        const double gamma = wide(power[k]) / std::max(wide(noise.power[k]), minNoisePower);
        const double xi = alpha * state.previous[k] + (1.0 - alpha) * std::max(gamma - 1.0, 0.0);
        // The decision-directed estimate leans on the previous frame, so it lags a frame behind
        // where speech starts and stops; the clean power its gain leaves in this frame is the
        // a-priori SNR of the second step, and of the next frame's recursion.
        const double first = xi / (1.0 + xi);
        const double refined = first * first * gamma;
        // Example: smoothing 0.8, previous 1 and gamma 5 give xi 1.6, first 0.615, refined 1.89
        // and gain 0.654.
        const double gain = std::max(refined / (1.0 + refined), floorGain);
        state.previous[k] = refined;
        gains[k] = storedAsFloat(gain);
    }
}

} // namespace hushband
