/*
 * Denoises audio one channel at a time, after choosing or learning a noise estimate for each
 * channel. channelNoises takes the estimates from a stored profile or learns them: Wiener noises
 * through learnWienerChannels, or seeds through learnChannelNoise, which calls learnSeed per
 * channel and stops at the first failure. denoiseChannels then runs the engine once per channel.
 * With more than one channel, every channel but the last is encoded into an unnamed spool file,
 * laid out one channel after another. The last channel's sink reads the others back a stretch at a
 * time and writes interleaved frames, so the output is written only while the last channel runs.
 */
#include "run/channels.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "file_io/descriptor_io.h"
#include "file_io/temporary_names.h"
#include "run/wiener_noise.h"

namespace hushband {

namespace {

// Caps the frames the last channel's sink interleaves per step, which bounds its buffers: 16384
// frames of 2 channels at 4 bytes each need 131072 interleaved bytes.
constexpr int64_t framesPerStretch = 16384; // interleaved at a time

// The finished channels, each encoded, one after the other in an unnamed file.
class ChannelSpool {
public:
    // fd_ stays -1 when open was never called (single channel or no frames) or when it failed, so
    // only a real descriptor is closed.
    ~ChannelSpool() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Returns an empty string on success and an errno-based message otherwise; callers test the
    // string, not the descriptor.
    std::string open(const std::string& directory) {
        fd_ = unnamedFile(directory);
        return fd_ >= 0 ? std::string()
                        : "cannot create a temporary file in " + directory + " for the finished channels: " +
                              std::strerror(errno);
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace

// An empty input returns a default Seed without reading anything. With quietest, learning uses the
// frames quietestFrames picks; otherwise it uses every start of the given stretch.
Seed learnSeed(const NoiseRequest& request, const std::string& noiseText, const StretchFrames& stretch,
               const SampleSource& source, int64_t sampleCount, int32_t sampleRate) {
    if (sampleCount == 0) {
        return {};
    }
    LearntNoise learnt;
    if (request.quietest) {
        const QuietestFrames quietest = quietestFrames(source, sampleCount, sampleRate);
        learnt = quietest.error.empty() ? learnNoise(source, quietest.candidates, quietest.wanted)
                                        : LearntNoise{std::nullopt, {}, quietest.error};
    } else {
        learnt = learnNoise(source, stretch.starts, stretch.starts.size());
        // No error but no noise from an explicit stretch is a setting failure. The quietest path
        // instead falls through to report nothingToLearn.
        if (learnt.error.empty() && !learnt.noise) {
            return {nullptr,
                    {FailureKind::setting,
                     "--noise " + noiseText + ": the stretch is digital silence, so there is no noise to learn from it"},
                    false};
        }
    }
    if (!learnt.error.empty()) {
        return {nullptr, {FailureKind::input, learnt.error}, false};
    }
    // Success without noise gives a null estimate with nothingToLearn set, so the channel can be
    // reported as unlearnt rather than failing the run.
    return {learnt.noise ? seededEstimate(std::move(*learnt.noise)) : nullptr, {}, !learnt.noise};
}

ChannelSeeds learnChannelNoise(const AudioInput& input, const std::string& inputName, const NoiseRequest& request,
                               const std::string& noiseText, const StretchFrames& stretch) {
    const AudioDescription& description = input.description();
    ChannelSeeds seeds;
    for (int32_t channel = 0; channel < description.channels; ++channel) {
        // The error prefix makes read failures name the input. The lambda captures channel by
        // reference and is used only by this iteration's learnSeed call.
        const SampleSource source = [&](int64_t first, int64_t count, float* samples) {
            const std::string error = input.readChannel(channel, first, count, samples);
            return error.empty() ? error : inputName + ": " + error;
        };
        Seed seed = learnSeed(request, noiseText, stretch, source, description.frames, description.sampleRate);
        if (seed.failure.failed()) {
            seeds.failure = std::move(seed.failure);
            // Cleared so a failed result carries no partial list of estimates.
            seeds.estimates.clear();
            return seeds;
        }
        // Stays true once any channel had nothing to learn.
        seeds.nothingToLearn = seeds.nothingToLearn || seed.nothingToLearn;
        seeds.estimates.push_back(std::move(seed.estimate));
    }
    return seeds;
}

ChannelNoises channelNoises(const AudioInput& input, const std::string& inputName, const NoiseChoice& choice) {
    const AudioDescription& description = input.description();
    const bool wiener = choice.method == Method::wiener;
    ChannelNoises noises;
    // A profile takes priority over a request, and its channel lists are used as they are.
    if (choice.profile) {
        noises.seeds = choice.profile->channels;
        noises.wienerNoises = choice.profile->wienerChannels;
    } else if (choice.request && description.frames > 0) {
        if (wiener) {
            WienerChannels learnt =
                learnWienerChannels(input, inputName, *choice.request, choice.text, choice.wienerFrameLength);
            if (!learnt.error.empty()) {
                // A refused learning attempt counts as a setting failure; any other error counts
                // as an input failure.
                noises.failure = {learnt.refused ? FailureKind::setting : FailureKind::input, std::move(learnt.error)};
                return noises;
            }
            noises.wienerNoises = std::move(learnt.noises);
        } else {
            ChannelSeeds learnt = learnChannelNoise(input, inputName, *choice.request, choice.text, choice.stretch);
            if (learnt.failure.failed()) {
                noises.failure = std::move(learnt.failure);
                return noises;
            }
            noises.seeds = std::move(learnt.estimates);
        }
    } else {
        return noises;
    }
    // Counts channels in the vector for the chosen method. For example, seeds {a, null, b} give
    // unlearnt {1}. An empty input reports no unlearnt channels, even when a profile is given.
    const size_t estimates = wiener ? noises.wienerNoises.size() : noises.seeds.size();
    for (size_t channel = 0; description.frames > 0 && channel < estimates; ++channel) {
        if (wiener ? !noises.wienerNoises[channel] : !noises.seeds[channel]) {
            noises.unlearnt.push_back(static_cast<int32_t>(channel));
        }
    }
    return noises;
}

ChannelsResult denoiseChannels(const AudioInput& input, const std::string& inputName, AudioOutput& output,
                               const EngineSettings& settings, const std::string& spoolDirectory,
                               const std::vector<std::shared_ptr<const BlockEstimate>>& seeds,
                               const std::vector<std::shared_ptr<const WienerNoise>>& wienerNoises) {
    const AudioDescription& description = input.description();
    const int32_t channels = description.channels;
    const int64_t frames = description.frames;
    const SampleFormat format = output.format();
    const double scale = output.scale();
    const int64_t width = storedBytes(format);
    ChannelSpool spool;
    // The spool is needed only when channels must be held back for interleaving; a single channel
    // writes straight to the output.
    if (channels > 1 && frames > 0) {
        std::string error = spool.open(spoolDirectory);
        if (!error.empty()) {
            ChannelsResult failed;
            failed.failure = {FailureKind::output, std::move(error)};
            return failed;
        }
    }
    ChannelsResult all;
    std::vector<uint8_t> encoded;
    std::vector<uint8_t> interleaved;
    for (int32_t channel = 0; channel < channels; ++channel) {
        const SampleSource source = [&](int64_t first, int64_t count, float* samples) {
            const std::string error = input.readChannel(channel, first, count, samples);
            return error.empty() ? error : inputName + ": " + error;
        };
        SampleSink sink;
        if (channels == 1) {
            // Sinks capture locals by reference and are used only during this iteration's
            // runEngine call.
            sink = [&](int64_t first, const float* samples, int64_t count) {
                return output.writeSamples(first, samples, count);
            };
        } else if (channel + 1 < channels) {
            sink = [&](int64_t first, const float* samples, int64_t count) {
                encoded.resize(static_cast<size_t>(count * width));
                encodeChannel(samples, count, format, scale, encoded.data());
                // Channel c sits at byte (c * frames + first) * width. With width 2, 1000 frames,
                // channel 1 and first 100, that is (1000 + 100) * 2 = 2200.
                if (!writeAllAt(spool.fd(), encoded.data(), encoded.size(), (channel * frames + first) * width)) {
                    return std::string("cannot keep a finished channel in a temporary file: ") + std::strerror(errno);
                }
                return std::string();
            };
        } else {
            // The last channel: each stretch is interleaved with the same frames of the others.
            sink = [&](int64_t first, const float* samples, int64_t count) {
                const int64_t frameBytes = width * channels;
                for (int64_t done = 0; done < count; done += framesPerStretch) {
                    const int64_t stretch = std::min(framesPerStretch, count - done);
                    encoded.resize(static_cast<size_t>(stretch * width));
                    interleaved.resize(static_cast<size_t>(stretch * frameBytes));
                    // Each channel's stretch is first placed in encoded, then scattered into its
                    // column of interleaved.
                    for (int32_t other = 0; other < channels; ++other) {
                        if (other + 1 < channels) {
                            if (!readAllAt(spool.fd(), encoded.data(), stretch * width,
                                           (other * frames + first + done) * width)) {
                                return std::string("cannot read a finished channel back from its temporary file: ") +
                                       std::strerror(errno);
                            }
                        } else {
                            // The last channel is never spooled; it is encoded here straight from
                            // the engine's samples.
                            encodeChannel(samples + done, stretch, format, scale, encoded.data());
                        }
                        for (int64_t i = 0; i < stretch; ++i) {
                            // Sample i of channel other lands at i * frameBytes + other * width.
                            // With 3 channels of width 2, i 1 and other 2, that is 6 + 4 = 10.
                            std::memcpy(&interleaved[static_cast<size_t>(i * frameBytes + other * width)],
                                        &encoded[static_cast<size_t>(i * width)], static_cast<size_t>(width));
                        }
                    }
                    std::string error = output.writeFrames(first + done, interleaved.data(), stretch);
                    if (!error.empty()) {
                        return error;
                    }
                }
                return std::string();
            };
        }
        EngineSettings passSettings = settings;
        // A non-empty vector must hold an entry for every channel, because it is indexed by
        // channel with no bounds check.
        if (!seeds.empty()) {
            passSettings.seed = seeds[static_cast<size_t>(channel)];
        }
        if (!wienerNoises.empty()) {
            passSettings.wienerNoise = wienerNoises[static_cast<size_t>(channel)];
        }
        if (settings.progress) {
            const int64_t before = channel * frames;
            // Progress accumulates across passes. With 1000 frames, channel 2 having written 50
            // reports 2050.
            passSettings.progress = [&settings, before](int64_t written) { settings.progress(before + written); };
        }
        const EngineResult result = runEngine(frames, source, sink, passSettings);
        if (result.failure.failed()) {
            // The first failing channel ends the run, and later channels are not processed.
            all.failure = result.failure;
            return all;
        }
        all.anyNoise = all.anyNoise || result.anyNoise;
        // Records non-empty channels in which the engine found no noise.
        if (!result.anyNoise && frames > 0) {
            all.passedChannels.push_back(channel);
        }
    }
    return all;
}

} // namespace hushband
