#include "run/denoise.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "run/channels.h"
#include "run/progress_gate.h"
#include "audio_file/container_factory.h"
#include "samples/sample_coding.h"
#include "samples/sample_format.h"
#include "file_io/output_file.h"
#include "engine/stages.h"
#include "wav/format.h"
#include "run/wiener_noise.h"

namespace hushband {

namespace {

constexpr double int16Scale = 32767.0; // 2^(16 - 1) - 1, as for a 16-bit file
constexpr int64_t chunkSamples = 4096;  // samples coded at a time between a strided buffer and the engine

// A run's outcome from an engine's result.
RunOutcome outcomeOf(const EngineResult& result) {
    return {result.failure.kind, result.failure.message, result.anyNoise};
}

// The frames of the stretch `tuning` names in a recording of sampleCount samples, or why it
// cannot give any; none for `auto` or without a stretch.
StretchFrames stretchOf(const Tuning& tuning, int32_t sampleRate, int64_t sampleCount) {
    if (!tuning.noise || tuning.noise->quietest) {
        return {};
    }
    return stretchFrames(*tuning.noise, tuning.noiseText, sampleRate, sampleCount);
}

// An input whose reads fail once the progress check has said stop, each read first asking it
// with the samples done so far.
class GatedInput : public AudioInput {
public:
    GatedInput(const AudioInput& input, ProgressGate& gate, const std::atomic<int64_t>& done)
        : input_(input), gate_(gate), done_(done) {}
    const AudioDescription& description() const override { return input_.description(); }
    const WavLayout* wavLayout() const override { return input_.wavLayout(); }
    std::string readChannel(int32_t channel, int64_t first, int64_t count, float* samples) const override {
        if (!gate_.goOn(done_)) {
            return ProgressGate::stopReason();
        }
        return input_.readChannel(channel, first, count, samples);
    }

private:
    const AudioInput& input_;
    ProgressGate& gate_;
    const std::atomic<int64_t>& done_;
};

// Where the Wiener method learns its noise: as `noise` names it, else as `auto`.
NoiseRequest wienerRequest(const Tuning& tuning) {
    NoiseRequest automatic;
    automatic.quietest = true;
    return tuning.noise.value_or(automatic);
}
std::string wienerText(const Tuning& tuning) { return tuning.noise ? tuning.noiseText : "auto"; }

// What a learning call keeps: the estimates of each channel, for the method it learnt for.
SavedNoise learntProfile(const Tuning& tuning, int32_t sampleRate, int32_t channels,
                         std::vector<std::shared_ptr<const BlockEstimate>> seeds,
                         std::vector<std::shared_ptr<const WienerNoise>> wienerNoises) {
    SavedNoise saved;
    saved.sampleRate = sampleRate;
    saved.channels = std::move(seeds);
    if (tuning.method == Method::wiener) {
        saved.channels.clear();
        saved.method = Method::wiener;
        saved.wienerFrameLength = wienerFrameLength(sampleRate, tuning.wiener.frameMs);
        saved.wienerChannels = std::move(wienerNoises);
        saved.wienerChannels.resize(static_cast<size_t>(channels));
    } else {
        saved.channels.resize(static_cast<size_t>(channels)); // none learnt without a request
    }
    return saved;
}

// The source and the sink of channel `channel` of interleaved buffers of `frames` frames of
// `channels` samples in `type`: sample `i` of the channel lies at index i * channels + channel.
// The source is asked for whole blocks, zero beyond the last frame.
std::pair<SampleSource, SampleSink> bufferEnds(SampleType type, const void* input, void* output, int64_t frames,
                                               int32_t channels, int32_t channel) {
    const auto at = [channels, channel](int64_t i) { return i * channels + channel; };
    SampleSource source;
    SampleSink sink;
    if (type == SampleType::int16) {
        const auto* in = static_cast<const int16_t*>(input);
        auto* out = static_cast<int16_t*>(output);
        source = [=](int64_t first, int64_t count, float* samples) {
            const int64_t available = std::clamp<int64_t>(frames - first, 0, count);
            uint8_t bytes[chunkSamples * bytesPerSample];
            for (int64_t done = 0; done < available; done += chunkSamples) {
                const int64_t stretch = std::min(chunkSamples, available - done);
                for (int64_t i = 0; i < stretch; ++i) {
                    const auto value = static_cast<uint16_t>(in[at(first + done + i)]);
                    bytes[2 * i] = static_cast<uint8_t>(value & 0xFFu);
                    bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
                }
                decodeSamples(bytes, stretch, int16Scale, samples + done);
            }
            std::fill(samples + available, samples + count, 0.0f);
            return std::string();
        };
        sink = [=](int64_t first, const float* samples, int64_t count) {
            uint8_t bytes[chunkSamples * bytesPerSample];
            for (int64_t done = 0; done < count; done += chunkSamples) {
                const int64_t stretch = std::min(chunkSamples, count - done);
                encodeSamples(samples + done, stretch, int16Scale, bytes);
                for (int64_t i = 0; i < stretch; ++i) {
                    const auto value = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
                    out[at(first + done + i)] = static_cast<int16_t>(value);
                }
            }
            return std::string();
        };
    } else {
        const auto* in = static_cast<const float*>(input);
        auto* out = static_cast<float*>(output);
        source = [=](int64_t first, int64_t count, float* samples) {
            const int64_t available = std::clamp<int64_t>(frames - first, 0, count);
            // Taken as a float file's samples are: a buffer gives what its file gives.
            for (int64_t i = 0; i < available; ++i) {
                samples[i] = takenFloatSample(in[at(first + i)]);
            }
            std::fill(samples + available, samples + count, 0.0f);
            return std::string();
        };
        sink = [=](int64_t first, const float* samples, int64_t count) {
            for (int64_t i = 0; i < count; ++i) {
                out[at(first + i)] = std::isfinite(samples[i]) ? samples[i] : 0.0f;
            }
            return std::string();
        };
    }
    return {std::move(source), std::move(sink)};
}

// An interleaved buffer as an input: each channel read through its run's source.
class BufferInput : public AudioInput {
public:
    BufferInput(int64_t frames, int32_t channels, int32_t sampleRate, std::vector<SampleSource> sources)
        : sources_(std::move(sources)) {
        description_.frames = frames;
        description_.channels = channels;
        description_.sampleRate = sampleRate;
    }
    const AudioDescription& description() const override { return description_; }
    std::string readChannel(int32_t channel, int64_t first, int64_t count, float* samples) const override {
        return sources_[static_cast<size_t>(channel)](first, count, samples);
    }

private:
    AudioDescription description_;
    std::vector<SampleSource> sources_;
};

// Where `tuning` takes each channel's noise from in a recording of `frames` frames, or why the
// profile or the stretch does not fit it (a setting's message, without the input's name).
std::string noiseChoiceOf(const Tuning& tuning, int32_t sampleRate, int32_t channels, int64_t frames,
                          NoiseChoice& choice) {
    choice.method = tuning.method;
    choice.profile = tuning.profile;
    if (tuning.profile) {
        const std::string mismatch = profileMismatch(tuning, sampleRate, channels);
        return mismatch.empty() ? mismatch : tuning.profileName + ": " + mismatch;
    }
    if (tuning.noise || tuning.method == Method::wiener) {
        choice.request = wienerRequest(tuning);
        choice.text = wienerText(tuning);
        choice.stretch = stretchOf(tuning, sampleRate, frames);
        choice.wienerFrameLength = wienerFrameLength(sampleRate, tuning.wiener.frameMs);
        return choice.stretch.error;
    }
    return {};
}

} // namespace

// Why the caller's profile does not fit a recording of `sampleRate` Hz and `channels` channels
// denoised with `tuning`'s method, else empty.
std::string profileMismatch(const Tuning& tuning, int32_t sampleRate, int32_t channels) {
    const SavedNoise& profile = *tuning.profile;
    if (profile.method != tuning.method) {
        const auto name = [](Method method) { return method == Method::wiener ? "wiener" : "subtract"; };
        return std::string("the noise profile was learnt for the ") + name(profile.method) +
               " method, this call uses the " + name(tuning.method) + " method";
    }
    std::string mismatch = noiseFileMismatch(profile, sampleRate, channels);
    const int32_t length = wienerFrameLength(sampleRate, tuning.wiener.frameMs);
    if (mismatch.empty() && tuning.method == Method::wiener && profile.wienerFrameLength != length) {
        mismatch = "the noise profile was learnt in frames of " + std::to_string(profile.wienerFrameLength) +
                   " samples, this call's are " + std::to_string(length);
    }
    return mismatch;
}

BandEdges bandEdgesAt(const Tuning& tuning, int32_t sampleRate) {
    BandEdges edges;
    for (size_t i = 0; i < edges.edges.size(); ++i) {
        // evaluated in double, stored as float
        edges.edges[i] = static_cast<float>(tuning.edgesHz[i] / static_cast<double>(sampleRate));
    }
    return edges;
}

RunOutcome denoiseInterleaved(SampleType type, const void* input, void* output, int64_t frames, int32_t channels,
                              int32_t sampleRate, const Tuning& tuning) {
    // With a progress check the work goes into a buffer of its own, copied out once complete,
    // so that a cancelled run leaves the output as it was.
    const int64_t total = frames * channels;
    ProgressGate gate(tuning.progress, total);
    // Not filled beforehand: its pages are taken as the samples arrive, so a cancel is heard at once.
    std::unique_ptr<uint8_t[]> scratch;
    const size_t outputBytes =
        static_cast<size_t>(total) * (type == SampleType::int16 ? sizeof(int16_t) : sizeof(float));
    void* const finalOutput = output;
    if (tuning.progress && !tuning.learnOnly && total > 0) {
        scratch.reset(new uint8_t[outputBytes]);
        output = scratch.get();
    }
    std::atomic<int64_t> samplesDone{0};
    EngineSettings settings;
    settings.edges = bandEdgesAt(tuning, sampleRate);
    settings.coefficients = tuning.coefficients;
    settings.threads = tuning.threads;
    // The source and the sink of one channel.
    const auto endsOf = [&](int32_t channel) {
        auto [source, sink] = bufferEnds(type, input, output, frames, channels, channel);
        if (tuning.progress) {
            source = [&gate, &samplesDone, inner = std::move(source)](int64_t first, int64_t count, float* samples) {
                return gate.goOn(samplesDone) ? inner(first, count, samples) : std::string(ProgressGate::stopReason());
            };
        }
        return std::make_pair(std::move(source), std::move(sink));
    };
    const auto stopped = [] { return RunOutcome{FailureKind::cancelled, ProgressGate::stopReason(), false}; };

    // Each channel's noise is learnt from its own samples, as a file's channels are, every one
    // before any output is written, so that a refusal leaves the output alone.
    NoiseChoice choice;
    const std::string refusal = noiseChoiceOf(tuning, sampleRate, channels, frames, choice);
    if (!refusal.empty()) {
        return {FailureKind::setting, refusal, false};
    }
    std::vector<SampleSource> sources;
    for (int32_t channel = 0; channel < channels; ++channel) {
        sources.push_back(endsOf(channel).first);
    }
    ChannelNoises noises = channelNoises(BufferInput(frames, channels, sampleRate, std::move(sources)), {}, choice);
    if (gate.stopped()) {
        return stopped();
    }
    if (noises.failure.failed()) {
        return {noises.failure.kind, noises.failure.message, false};
    }
    std::vector<std::shared_ptr<const BlockEstimate>>& seeds = noises.seeds;
    std::vector<std::shared_ptr<const WienerNoise>>& wienerNoises = noises.wienerNoises;
    if (tuning.method == Method::wiener) {
        settings.method = Method::wiener;
        settings.wiener = tuning.wiener;
    }
    if (tuning.learnOnly) {
        *tuning.learnOnly = learntProfile(tuning, sampleRate, channels, std::move(seeds), std::move(wienerNoises));
        return {};
    }
    RunOutcome outcome;
    for (int32_t channel = 0; channel < channels && outcome.failure == FailureKind::none; ++channel) {
        const auto [source, sink] = endsOf(channel);
        settings.seed = seeds.empty() ? nullptr : seeds[static_cast<size_t>(channel)];
        if (tuning.progress) {
            const int64_t before = channel * frames;
            settings.progress = [&gate, &samplesDone, before](int64_t written) {
                samplesDone = before + written;
                gate.goOn(samplesDone);
            };
        }
        settings.wienerNoise = wienerNoises.empty() ? nullptr : wienerNoises[static_cast<size_t>(channel)];
        const RunOutcome channelOutcome = outcomeOf(runEngine(frames, source, sink, settings));
        outcome.failure = channelOutcome.failure;
        outcome.error = channelOutcome.error;
        outcome.anyNoise = outcome.anyNoise || channelOutcome.anyNoise;
    }
    if (gate.stopped()) {
        return stopped();
    }
    if (outcome.failure == FailureKind::none && output != finalOutput) {
        std::memcpy(finalOutput, output, outputBytes);
    }
    return outcome;
}

RunOutcome denoiseFile(const std::string& inputPath, const std::string& outputPath, const Tuning& tuning,
                       const ProgressReport& progress) {
    const std::string outputDirectory = scratchDirectoryFor(tuning.learnOnly ? inputPath : outputPath);
    const AudioOpenResult opened = openAudioInput(inputPath, outputDirectory);
    if (!opened.input) {
        return {FailureKind::input, inputPath + ": " + opened.error, false};
    }
    const AudioDescription& description = opened.input->description();
    ProgressGate gate(tuning.progress, description.frames * description.channels);
    std::atomic<int64_t> done{0};
    const GatedInput input(*opened.input, gate, done);
    const auto stopped = [] { return RunOutcome{FailureKind::cancelled, ProgressGate::stopReason(), false}; };
    const ContainerChoice container = outputContainer(outputPath, description.container);
    if (!container.known && !tuning.learnOnly) {
        return {FailureKind::output, outputNameRefusal(outputPath), false};
    }
    // Each channel's noise is learnt from its own samples before the output is created, so that
    // a refusal leaves the output alone.
    NoiseChoice choice;
    const std::string refusal =
        noiseChoiceOf(tuning, description.sampleRate, description.channels, description.frames, choice);
    if (!refusal.empty()) {
        return {FailureKind::setting, inputPath + ": " + refusal, false};
    }
    ChannelNoises noises = channelNoises(input, inputPath, choice);
    if (gate.stopped()) {
        return stopped();
    }
    if (noises.failure.failed()) {
        const Failure& failure = noises.failure;
        return {failure.kind, failure.kind == FailureKind::setting ? inputPath + ": " + failure.message : failure.message,
                false};
    }
    std::vector<std::shared_ptr<const BlockEstimate>>& seeds = noises.seeds;
    std::vector<std::shared_ptr<const WienerNoise>>& wienerNoises = noises.wienerNoises;
    if (tuning.learnOnly) {
        *tuning.learnOnly = learntProfile(tuning, description.sampleRate, description.channels, std::move(seeds),
                                          std::move(wienerNoises));
        return {};
    }
    const AudioCreateResult created =
        createAudioOutput(outputPath, container.container, *opened.input, outputDirectory);
    if (!created.output) {
        return {FailureKind::output, created.error, false};
    }
    EngineSettings settings;
    settings.edges = bandEdgesAt(tuning, description.sampleRate);
    settings.coefficients = tuning.coefficients;
    settings.threads = tuning.threads;
    settings.progress = progress;
    if (tuning.progress) {
        settings.progress = [&progress, &gate, &done](int64_t written) {
            done = written;
            gate.goOn(written);
            if (progress) {
                progress(written);
            }
        };
    }
    settings.method = tuning.method;
    settings.wiener = tuning.wiener;
    const ChannelsResult result =
        denoiseChannels(input, inputPath, *created.output, settings, outputDirectory, seeds, wienerNoises);
    if (gate.stopped()) {
        return stopped(); // the output, unfinished, goes with its temporary file
    }
    RunOutcome outcome = outcomeOf(result);
    if (outcome.failure != FailureKind::none) {
        return outcome;
    }
    outcome.error = created.output->finish(description.frames);
    if (!outcome.error.empty()) {
        outcome.failure = FailureKind::output;
    }
    return outcome;
}

} // namespace hushband
