#include "api/stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <new>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "engine/sizes.h"
#include "engine/thread_failure.h"
#include "file_io/descriptor_io.h"
#include "file_io/temporary_names.h"
#include "samples/sample_coding.h"
#include "samples/sample_format.h"
#include "wav/format.h"
#include "wiener/wiener_noise.h"

namespace hushband {

namespace {

constexpr double int16Scale = 32767.0;        // as for a 16-bit file and a buffer
constexpr int64_t chunkSamples = 16384;        // a channel's input is kept in chunks of this many samples
constexpr int64_t inputAhead = 2 * blockLength; // samples a write may run ahead of what the work asked for
// Chunks of a channel kept in memory; older ones wait in the channel's unnamed file.
constexpr int64_t memoryChunks = (4 * blockLength + chunkSamples - 1) / chunkSamples + 1;
constexpr int64_t codedAtOnce = 4096; // samples decoded or encoded at a time

const char* const stoppedError = "the stream was closed";

// A failure of the engine that neither end reported.
RunFailure engineFailure(const std::string& error) {
    if (error == "out of memory") {
        return RunFailure::memory;
    }
    if (error.rfind("cannot start a thread", 0) == 0) {
        return RunFailure::thread;
    }
    return RunFailure::internal;
}

// The outcome of an exception caught in a worker or a call.
RunOutcome outcomeOfException() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return {RunFailure::memory, "out of memory", false};
    } catch (const std::exception& e) {
        if (const char* reason = threadStartFailureReason(e.what())) {
            return {RunFailure::thread, std::string("cannot start a thread: ") + reason, false};
        }
        return {RunFailure::internal, e.what(), false};
    } catch (...) {
        return {RunFailure::internal, "unexpected failure", false};
    }
}

} // namespace

// The samples of one channel from `base` (a chunk's start) to the stream's end, in chunks: the
// newest in memory, older ones (null here) in an unnamed file at their place in the channel.
struct Stream::ChannelInput {
    std::deque<std::unique_ptr<float[]>> chunks; // chunk i holds samples (firstChunk + i) * chunkSamples on
    int64_t firstChunk = 0;
    int64_t firstInMemory = 0; // the first chunk still in memory (by index from 0 in the channel)
    int64_t end = 0;           // samples kept so far (the frames written)
    int64_t asked = 0;         // the furthest sample the worker asked for, plus one
    int64_t awaited = std::numeric_limits<int64_t>::max(); // the samples the worker waits for, if it waits
    int fd = -1;               // the unnamed file, once made
    ~ChannelInput() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// A channel's output in order from the first frame not yet read; stretches that came early
// (blocks after some that waited) wait by their first sample.
struct Stream::ChannelOutput {
    std::vector<float> ready; // from readOffset on: the frames ready and not yet read
    size_t readOffset = 0;
    int64_t readyEnd = 0; // the channel's output frames ready, read or not
    std::map<int64_t, std::vector<float>> early;
    bool done = false;
};

Stream::Setup Stream::setupOf(const Tuning& tuning, int32_t sampleRate) {
    Setup setup;
    setup.engine.edges = bandEdgesAt(tuning, sampleRate);
    setup.engine.coefficients = tuning.coefficients;
    setup.engine.threads = tuning.threads;
    setup.engine.method = tuning.method;
    setup.engine.wiener = tuning.wiener;
    setup.noise = tuning.noise;
    setup.noiseText = tuning.noiseText;
    return setup;
}

Stream::Stream(SampleType type, int32_t channels, int32_t sampleRate, Setup setup, std::string spoolDirectory)
    : type_(type), channels_(channels), sampleRate_(sampleRate), setup_(std::move(setup)),
      spoolDirectory_(std::move(spoolDirectory)) {
    for (int32_t channel = 0; channel < channels_; ++channel) {
        inputs_.push_back(std::make_unique<ChannelInput>());
        outputs_.push_back(std::make_unique<ChannelOutput>());
    }
    try {
        start();
    } catch (...) {
        stop();
        throw;
    }
}

Stream::~Stream() {
    stop();
}

void Stream::start() {
    workers_.reserve(static_cast<size_t>(channels_));
    for (int32_t channel = 0; channel < channels_; ++channel) {
        workers_.emplace_back([this, channel] { work(channel); });
    }
}

void Stream::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    inputArrived_.notify_all();
    inputAskedFor_.notify_all();
    channelDone_.notify_all();
    for (std::thread& worker : workers_) {
        if (worker.joinable()) {
            worker.join();
        }
    }
}

void Stream::failLocked(const RunOutcome& outcome) {
    if (failure_.failure == RunFailure::none && !stopping_) {
        failure_ = outcome;
        failure_.anyNoise = false;
    }
    inputArrived_.notify_all();
    inputAskedFor_.notify_all();
    channelDone_.notify_all();
}

int64_t Stream::awaitLearning(std::unique_lock<std::mutex>& lock, int32_t channel, const NoiseRequest& request,
                              int64_t beyond) {
    ChannelInput& input = *inputs_[static_cast<size_t>(channel)];
    int64_t needed = std::numeric_limits<int64_t>::max(); // unknown: until the end
    if (request.quietest) {
        needed = static_cast<int64_t>(quietestSeconds) * sampleRate_ + beyond;
    } else {
        const double endPosition = request.endSeconds * static_cast<double>(sampleRate_);
        if (endPosition <= static_cast<double>(maxSampleCount)) {
            needed = std::llround(endPosition);
        }
    }
    askLocked(input, std::min(needed, maxSampleCount));
    awaitWritten(lock, input, needed);
    return haltedLocked() ? -1 : written_;
}

void Stream::work(int32_t channel) {
    ChannelOutput& output = *outputs_[static_cast<size_t>(channel)];
    RunOutcome outcome;
    try {
        EngineSettings settings;
        settings.edges = setup_.engine.edges;
        settings.coefficients = setup_.engine.coefficients;
        settings.threads = setup_.engine.threads;
        std::atomic<bool> sourceFailed{false};
        const SampleSource source = [&](int64_t first, int64_t count, float* samples) {
            std::string error = readInput(channel, first, count, samples);
            if (!error.empty()) {
                sourceFailed = true;
            }
            return error;
        };
        settings.method = setup_.engine.method;
        settings.wiener = setup_.engine.wiener;
        if (settings.method == Method::wiener) {
            if (!learnWiener(channel, source, settings)) {
                return;
            }
        } else if (!setup_.seeds.empty()) {
            settings.seed = setup_.seeds[static_cast<size_t>(channel)];
        } else if (setup_.noise) {
            // As for a buffer: the noise is learnt from the channel's own samples before the work.
            int64_t length = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                length = awaitLearning(lock, channel, *setup_.noise);
            }
            if (length < 0) {
                return;
            }
            StretchFrames stretch;
            if (!setup_.noise->quietest) {
                // Once the samples up to its end are there, a stretch's frames do not depend on
                // how many more follow.
                stretch = stretchFrames(*setup_.noise, setup_.noiseText, sampleRate_, length);
                if (!stretch.error.empty()) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    failLocked({RunFailure::setting, stretch.error, false});
                    return;
                }
            }
            // Nor do the candidates of `auto` once the first minute is there.
            Seed seed = learnSeed(*setup_.noise, setup_.noiseText, stretch, source, length, sampleRate_);
            if (seed.failure != RunFailure::none) {
                std::lock_guard<std::mutex> lock(mutex_);
                failLocked({seed.failure, seed.error, false});
                return;
            }
            settings.seed = std::move(seed.estimate);
        }
        settings.awaitLength = [&](int64_t wanted) { return awaitInput(channel, wanted); };
        settings.released = [&](int64_t firstNeeded) { releaseInput(channel, firstNeeded); };
        const SampleSink sink = [&](int64_t first, const float* samples, int64_t count) {
            takeOutput(channel, first, samples, count);
            return std::string();
        };
        const EngineResult result = runEngine(0, source, sink, settings);
        if (!result.error.empty()) {
            outcome = {sourceFailed ? RunFailure::input : engineFailure(result.error), result.error, false};
        } else {
            outcome.anyNoise = result.anyNoise;
        }
    } catch (...) {
        outcome = outcomeOfException();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (outcome.failure != RunFailure::none) {
        // A source that failed because the stream was stopped or failed elsewhere adds nothing.
        failLocked(outcome);
        return;
    }
    output.done = true;
    anyNoise_ = anyNoise_ || outcome.anyNoise;
    if (!outcome.anyNoise) {
        passedChannels_.insert(std::lower_bound(passedChannels_.begin(), passedChannels_.end(), channel), channel);
    }
    ++channelsDone_;
    channelDone_.notify_all();
}

bool Stream::learnWiener(int32_t channel, const SampleSource& source, EngineSettings& settings) {
    if (!setup_.wienerNoises.empty()) {
        settings.wienerNoise = setup_.wienerNoises[static_cast<size_t>(channel)];
        return true;
    }
    // As for a buffer: from the channel's own samples before the work. Once the samples the
    // search looks at are there (for `auto`, the first minute and a frame beyond, which a frame
    // at a quiet stretch's start may reach), the frames it finds do not depend on how many follow.
    NoiseRequest automatic;
    automatic.quietest = true;
    const NoiseRequest& request = setup_.noise ? *setup_.noise : automatic;
    const std::string text = setup_.noise ? setup_.noiseText : "auto";
    const int32_t wienerLength = wienerFrameLength(sampleRate_, settings.wiener.frameMs);
    int64_t length = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        length = awaitLearning(lock, channel, request, wienerLength);
    }
    if (length < 0) {
        return false;
    }
    if (!request.quietest) {
        // A stretch must fit the recording as for a buffer.
        const StretchFrames stretch = stretchFrames(request, text, sampleRate_, length);
        if (!stretch.error.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            failLocked({RunFailure::setting, stretch.error, false});
            return false;
        }
    }
    WienerLearning learnt = learnWienerNoise(request, text, source, length, sampleRate_, wienerLength);
    if (!learnt.error.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        failLocked({learnt.refused ? RunFailure::setting : RunFailure::input, learnt.error, false});
        return false;
    }
    settings.wienerNoise = std::move(learnt.noise);
    return true;
}

void Stream::askLocked(ChannelInput& input, int64_t end) {
    if (end > input.asked) {
        input.asked = end;
        if (writerWaits_) {
            inputAskedFor_.notify_all();
        }
    }
}

void Stream::awaitWritten(std::unique_lock<std::mutex>& lock, ChannelInput& input, int64_t end) {
    input.awaited = end;
    inputArrived_.wait(lock, [&] { return haltedLocked() || finished_ || written_ >= end; });
    input.awaited = std::numeric_limits<int64_t>::max();
}

std::string Stream::readInput(int32_t channel, int64_t first, int64_t count, float* samples) {
    ChannelInput& input = *inputs_[static_cast<size_t>(channel)];
    std::unique_lock<std::mutex> lock(mutex_);
    askLocked(input, first + count);
    awaitWritten(lock, input, first + count);
    if (haltedLocked()) {
        return stopping_ ? stoppedError : "the stream failed";
    }
    const int64_t base = input.firstChunk * chunkSamples;
    if (first < base) {
        return "a stream read asked for samples it had given up";
    }
    const int64_t available = std::clamp<int64_t>(written_ - first, 0, count);
    for (int64_t done = 0; done < available;) {
        const int64_t at = first + done;
        const int64_t chunk = at / chunkSamples;
        const int64_t offset = at - chunk * chunkSamples;
        const int64_t stretch = std::min(available - done, chunkSamples - offset);
        const std::unique_ptr<float[]>& kept = input.chunks[static_cast<size_t>(chunk - input.firstChunk)];
        if (kept) {
            std::memcpy(samples + done, kept.get() + offset, static_cast<size_t>(stretch) * sizeof(float));
        } else if (!readAllAt(input.fd, reinterpret_cast<uint8_t*>(samples + done),
                              stretch * static_cast<int64_t>(sizeof(float)), at * static_cast<int64_t>(sizeof(float)))) {
            const std::string error =
                std::string("cannot read waiting input back from its temporary file: ") + std::strerror(errno);
            failLocked({RunFailure::output, error, false});
            return error;
        }
        done += stretch;
    }
    std::fill(samples + available, samples + count, 0.0f);
    return {};
}

int64_t Stream::awaitInput(int32_t channel, int64_t wanted) {
    ChannelInput& input = *inputs_[static_cast<size_t>(channel)];
    std::unique_lock<std::mutex> lock(mutex_);
    askLocked(input, wanted);
    awaitWritten(lock, input, wanted);
    if (haltedLocked()) {
        return -2;
    }
    return written_ >= wanted ? -1 : written_;
}

void Stream::releaseInput(int32_t channel, int64_t firstNeeded) {
    ChannelInput& input = *inputs_[static_cast<size_t>(channel)];
    std::lock_guard<std::mutex> lock(mutex_);
    // Whole chunks before the first sample still needed, but the one being filled.
    const int64_t lastChunk = input.firstChunk + static_cast<int64_t>(input.chunks.size()) - 1;
    const int64_t dropEnd = std::min(firstNeeded / chunkSamples, lastChunk);
    int64_t filedEnd = input.firstChunk;
    while (input.firstChunk < dropEnd) {
        if (!input.chunks.front()) {
            filedEnd = input.firstChunk + 1;
        } else {
            spareLocked(std::move(input.chunks.front()));
        }
        input.chunks.pop_front();
        ++input.firstChunk;
    }
    input.firstInMemory = std::max(input.firstInMemory, input.firstChunk);
    if (input.fd >= 0 && filedEnd > 0) {
        // The file's given-up stretch need not take room on the disk; where holes cannot be
        // made it stays, unread.
        static_cast<void>(::fallocate(input.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0,
                                      static_cast<off_t>(filedEnd * chunkSamples * static_cast<int64_t>(sizeof(float)))));
    }
}

void Stream::takeOutput(int32_t channel, int64_t first, const float* samples, int64_t count) {
    ChannelOutput& output = *outputs_[static_cast<size_t>(channel)];
    std::lock_guard<std::mutex> lock(mutex_);
    if (first != output.readyEnd) {
        output.early.emplace(first, std::vector<float>(samples, samples + count));
        return;
    }
    output.ready.insert(output.ready.end(), samples, samples + count);
    output.readyEnd += count;
    for (auto next = output.early.begin(); next != output.early.end() && next->first == output.readyEnd;
         next = output.early.erase(next)) {
        output.ready.insert(output.ready.end(), next->second.begin(), next->second.end());
        output.readyEnd += static_cast<int64_t>(next->second.size());
    }
}

void Stream::spareLocked(std::unique_ptr<float[]> chunk) {
    // Storage used again costs no fresh pages, which the system would clear first; beyond what
    // the channels keep in memory at once, it is given back.
    if (static_cast<int64_t>(spareChunks_.size()) < memoryChunks * channels_) {
        spareChunks_.push_back(std::move(chunk));
    }
}

std::string Stream::spillLocked(ChannelInput& input) {
    if (input.fd < 0) {
        input.fd = unnamedFile(spoolDirectory_);
        if (input.fd < 0) {
            return "cannot create a temporary file in " + spoolDirectory_ + " for waiting input: " +
                   std::strerror(errno);
        }
    }
    std::unique_ptr<float[]>& chunk = input.chunks[static_cast<size_t>(input.firstInMemory - input.firstChunk)];
    if (!writeAllAt(input.fd, chunk.get(), chunkSamples * sizeof(float),
                    input.firstInMemory * chunkSamples * static_cast<int64_t>(sizeof(float)))) {
        return "cannot keep waiting input in a temporary file in " + spoolDirectory_ + ": " + std::strerror(errno);
    }
    spareLocked(std::move(chunk));
    ++input.firstInMemory;
    return {};
}

std::string Stream::appendLocked(ChannelInput& input, const float* samples, int64_t count) {
    for (int64_t done = 0; done < count;) {
        const int64_t offset = input.end % chunkSamples;
        if (offset == 0) {
            if (spareChunks_.empty()) {
                // Every sample is written before it is read: no need to clear the storage.
                input.chunks.push_back(std::unique_ptr<float[]>(new float[chunkSamples]));
            } else {
                input.chunks.push_back(std::move(spareChunks_.back()));
                spareChunks_.pop_back();
            }
            if (input.firstChunk + static_cast<int64_t>(input.chunks.size()) - input.firstInMemory > memoryChunks) {
                std::string error = spillLocked(input);
                if (!error.empty()) {
                    return error;
                }
            }
        }
        const int64_t stretch = std::min(count - done, chunkSamples - offset);
        std::memcpy(input.chunks.back().get() + offset, samples + done, static_cast<size_t>(stretch) * sizeof(float));
        input.end += stretch;
        done += stretch;
    }
    return {};
}

RunOutcome Stream::write(const void* input, int64_t frames) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failure_.failure != RunFailure::none) {
        return failure_;
    }
    if (finished_) {
        return {RunFailure::setting, "the stream is finished: nothing more can be written", false};
    }
    if (frames > maxSampleCount - written_) {
        return {RunFailure::setting,
                "a stream holds at most " + std::to_string(maxSampleCount) + " frames; " + std::to_string(written_) +
                    " are written, and " + std::to_string(frames) + " more do not fit",
                false};
    }
    std::vector<float> decoded(static_cast<size_t>(std::min<int64_t>(frames, codedAtOnce)));
    uint8_t bytes[codedAtOnce * 2];
    int64_t done = 0;
    while (done < frames) {
        // Wait while the workers have not asked for the samples: memory stays flat.
        int64_t room = 0;
        writerWaits_ = true;
        inputAskedFor_.wait(lock, [&] {
            if (haltedLocked()) {
                return true;
            }
            int64_t asked = std::numeric_limits<int64_t>::max();
            for (const auto& channel : inputs_) {
                asked = std::min(asked, channel->asked);
            }
            room = asked + inputAhead - written_;
            return room > 0;
        });
        writerWaits_ = false;
        if (haltedLocked()) {
            return stopping_ ? RunOutcome{RunFailure::internal, stoppedError, false} : failure_;
        }
        const int64_t count = std::min({frames - done, room, codedAtOnce});
        for (int32_t channel = 0; channel < channels_; ++channel) {
            const int64_t at = done * channels_ + channel;
            if (type_ == SampleType::int16) {
                const auto* in = static_cast<const int16_t*>(input) + at;
                for (int64_t i = 0; i < count; ++i) {
                    const auto value = static_cast<uint16_t>(in[i * channels_]);
                    bytes[2 * i] = static_cast<uint8_t>(value & 0xFFu);
                    bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
                }
                decodeSamples(bytes, count, int16Scale, decoded.data());
            } else {
                const auto* in = static_cast<const float*>(input) + at;
                for (int64_t i = 0; i < count; ++i) {
                    decoded[static_cast<size_t>(i)] = takenFloatSample(in[i * channels_]);
                }
            }
            const std::string error = appendLocked(*inputs_[static_cast<size_t>(channel)], decoded.data(), count);
            if (!error.empty()) {
                failLocked({RunFailure::output, error, false});
                return failure_;
            }
        }
        written_ += count;
        done += count;
        // Only a worker whose samples are all there is woken.
        if (std::any_of(inputs_.begin(), inputs_.end(),
                        [&](const std::unique_ptr<ChannelInput>& channel) { return channel->awaited <= written_; })) {
            inputArrived_.notify_all();
        }
    }
    return {};
}

RunOutcome Stream::read(void* output, int64_t capacity, int64_t& frames) {
    frames = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.failure != RunFailure::none) {
        return failure_;
    }
    int64_t ready = capacity;
    for (const auto& channel : outputs_) {
        ready = std::min(ready, channel->readyEnd - readOut_);
    }
    if (ready <= 0) {
        return {};
    }
    uint8_t bytes[codedAtOnce * 2];
    for (int32_t channel = 0; channel < channels_; ++channel) {
        ChannelOutput& out = *outputs_[static_cast<size_t>(channel)];
        const float* samples = out.ready.data() + out.readOffset;
        if (type_ == SampleType::int16) {
            auto* to = static_cast<int16_t*>(output) + channel;
            for (int64_t done = 0; done < ready; done += codedAtOnce) {
                const int64_t count = std::min(codedAtOnce, ready - done);
                encodeSamples(samples + done, count, int16Scale, bytes);
                for (int64_t i = 0; i < count; ++i) {
                    const auto value = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
                    to[(done + i) * channels_] = static_cast<int16_t>(value);
                }
            }
        } else {
            auto* to = static_cast<float*>(output) + channel;
            for (int64_t i = 0; i < ready; ++i) {
                to[i * channels_] = std::isfinite(samples[i]) ? samples[i] : 0.0f;
            }
        }
        out.readOffset += static_cast<size_t>(ready);
        if (out.readOffset >= out.ready.size() / 2) {
            out.ready.erase(out.ready.begin(), out.ready.begin() + static_cast<std::ptrdiff_t>(out.readOffset));
            out.readOffset = 0;
        }
    }
    readOut_ += ready;
    frames = ready;
    return {};
}

RunOutcome Stream::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failure_.failure == RunFailure::none) {
        finished_ = true;
        inputArrived_.notify_all();
        channelDone_.wait(lock, [&] { return haltedLocked() || channelsDone_ == channels_; });
    }
    if (failure_.failure != RunFailure::none) {
        return failure_;
    }
    return {RunFailure::none, {}, anyNoise_};
}

std::vector<int32_t> Stream::passedChannels() {
    std::lock_guard<std::mutex> lock(mutex_);
    return passedChannels_;
}

} // namespace hushband
