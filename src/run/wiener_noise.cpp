/*
 * Learns one noise power spectrum per channel for the Wiener mode before the run.
 * wienerNoiseFrames chooses the frame starts, either from the named stretch or from the quietest
 * regions that quietestFrames reports. learnWienerNoiseAt averages the power of those frames bin
 * by bin. learnWienerNoise joins the two steps for one channel and turns a silent stretch into a
 * refusal. learnWienerChannels repeats this for each channel and stops at the first error.
 */
#include "run/wiener_noise.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/sizes.h"
#include "numeric/rounding.h"

namespace hushband {

namespace {

// Formats with up to six significant digits, so a frame of 2048 samples at 48000 Hz shows as
// 0.0426667.
std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", seconds);
    return text;
}

} // namespace

WienerFrameStarts wienerNoiseFrames(const NoiseRequest& request, const std::string& noiseText,
                                    const SampleSource& source, int64_t sampleCount, int32_t sampleRate,
                                    int32_t wienerLength) {
    WienerFrameStarts frames;
    // Frames overlap by three quarters. With wienerLength 2048, hop is 512, and a stretch from 0
    // to 4096 gives the starts 0, 512, 1024, 1536 and 2048; the last one still ends exactly at
    // 4096.
    const int32_t hop = wienerLength / 4;
    if (!request.quietest) {
        const double rate = static_cast<double>(sampleRate);
        const int64_t first = std::llround(request.startSeconds * rate);
        // The end is clamped to 9e18 before llround, so a huge or infinite end second stays below
        // the int64 limit and then falls to sampleCount.
        const int64_t end = std::min<int64_t>(sampleCount, std::llround(std::min(request.endSeconds * rate, 9e18)));
        for (int64_t start = first; start + wienerLength <= end; start += hop) {
            frames.starts.push_back(start);
        }
        // No whole frame fits between first and end. This is reported as a refusal of the request,
        // not as a read failure.
        if (frames.starts.empty()) {
            frames.refused = true;
            frames.error = "--noise " + noiseText + ": the stretch is shorter than one frame of --method wiener (" +
                           std::to_string(wienerLength) + " samples, " + secondsText(wienerLength / rate) + " s at " +
                           std::to_string(sampleRate) + " Hz)";
        }
        return frames;
    }
    QuietestFrames quietest = quietestFrames(source, sampleCount, sampleRate);
    if (!quietest.error.empty()) {
        frames.error = quietest.error;
        return frames;
    }
    // When quietestFrames offers fewer candidates than it wants, all of them are used.
    const std::size_t chosen = std::min(quietest.wanted, quietest.candidates.size());
    for (std::size_t i = 0; i < chosen; ++i) {
        const int64_t region = quietest.candidates[i];
        // The region's own start is always taken, even when no whole Wiener frame fits within
        // frameLength from it.
        frames.starts.push_back(region);
        for (int64_t start = region + hop; start + wienerLength <= region + frameLength; start += hop) {
            frames.starts.push_back(start);
        }
    }
    // Neighbouring regions can yield the same start, so the list is sorted and deduplicated to
    // keep each frame counted once in the mean.
    std::sort(frames.starts.begin(), frames.starts.end());
    frames.starts.erase(std::unique(frames.starts.begin(), frames.starts.end()), frames.starts.end());
    return frames;
}

WienerLearning learnWienerNoiseAt(const SampleSource& source, const std::vector<int64_t>& starts, int32_t wienerLength) {
    WienerLearning learnt;
    if (starts.empty()) {
        return learnt;
    }
    const WienerFraming framing(wienerLength);
    const int32_t bins = framing.binCount();
    std::vector<double> sum(static_cast<size_t>(bins), 0.0);
    std::vector<float> frame(static_cast<size_t>(wienerLength));
    std::vector<float> power(static_cast<size_t>(bins));
    // This stays false only if every bin of every frame is zero. The result then carries neither
    // noise nor an error.
    bool anySound = false;
    for (const int64_t start : starts) {
        learnt.error = source(start, wienerLength, frame.data());
        if (!learnt.error.empty()) {
            return learnt;
        }
        framing.analyse(frame.data(), power.data());
        for (int32_t k = 0; k < bins; ++k) {
            // The sum is kept in double and divided by the frame count below. For example, a bin
            // with powers 1 and 3 in two frames stores 2.
            sum[k] += wide(power[k]);
            anySound = anySound || power[k] > 0.0f;
        }
    }
    if (!anySound) {
        return learnt;
    }
    auto noise = std::make_shared<WienerNoise>();
    noise->frameLength = wienerLength;
    noise->power.resize(static_cast<size_t>(bins));
    const auto count = static_cast<double>(starts.size());
    for (int32_t k = 0; k < bins; ++k) {
        noise->power[k] = storedAsFloat(sum[k] / count);
    }
    learnt.noise = std::move(noise);
    return learnt;
}

WienerLearning learnWienerNoise(const NoiseRequest& request, const std::string& noiseText, const SampleSource& source,
                                int64_t sampleCount, int32_t sampleRate, int32_t wienerLength) {
    // An empty channel gives no noise and no error, and it does not count as a refusal.
    if (sampleCount == 0) {
        return {};
    }
    const WienerFrameStarts frames =
        wienerNoiseFrames(request, noiseText, source, sampleCount, sampleRate, wienerLength);
    if (!frames.error.empty()) {
        return {nullptr, frames.error, frames.refused};
    }
    WienerLearning learnt = learnWienerNoiseAt(source, frames.starts, wienerLength);
    // Silence is refused only for an explicit stretch. With auto, a silent channel just leaves its
    // noise empty.
    if (learnt.error.empty() && !learnt.noise && !request.quietest) {
        learnt.refused = true;
        learnt.error = "--noise " + noiseText + ": the stretch is digital silence, so there is no noise to learn from it";
    }
    return learnt;
}

WienerChannels learnWienerChannels(const AudioInput& input, const std::string& inputName, const NoiseRequest& request,
                                   const std::string& noiseText, int32_t wienerLength) {
    const AudioDescription& description = input.description();
    WienerChannels channels;
    for (int32_t channel = 0; channel < description.channels; ++channel) {
        // The lambda reads the current channel. A non-empty error is prefixed with inputName, and
        // an empty one stays empty.
        const SampleSource source = [&](int64_t first, int64_t count, float* samples) {
            const std::string error = input.readChannel(channel, first, count, samples);
            return error.empty() ? error : inputName + ": " + error;
        };
        WienerLearning learnt = learnWienerNoise(request, noiseText, source, description.frames,
                                                 description.sampleRate, wienerLength);
        if (!learnt.error.empty()) {
            channels.error = std::move(learnt.error);
            channels.refused = learnt.refused;
            // On any error the noises learnt so far are dropped, so the caller never gets a
            // partial set.
            channels.noises.clear();
            return channels;
        }
        // This is set when a channel has samples but yielded no noise; empty channels do not set
        // it.
        channels.nothingToLearn = channels.nothingToLearn || (!learnt.noise && description.frames > 0);
        channels.noises.push_back(std::move(learnt.noise));
    }
    return channels;
}

} // namespace hushband
