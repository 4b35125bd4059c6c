#include "plugins/denoiser.h"

#include "engine/sizes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

namespace hushband::plugins {

namespace {

// The longest stretch the controls can ask for, and the first minute that `auto` reads.
constexpr double longestLearning = 60.0;

MethodChoice methodOf(const float* controlValues) {
    return controlValues[methodControl] >= 0.5f ? MethodChoice::Wiener : MethodChoice::Subtract; // NaN: subtract
}

// How the noise is found. The Wiener method has no blocks of its own to find it in: it learns as
// `auto` then, as the program's --method wiener without --noise.
NoiseMode modeOf(const float* controlValues) {
    const float value = controlValues[noiseControl];
    if (!(value >= 0.5f)) { // also not-a-number
        return methodOf(controlValues) == MethodChoice::Wiener ? NoiseMode::Automatic : NoiseMode::OwnFrames;
    }
    return value < 1.5f ? NoiseMode::Learn : NoiseMode::Automatic;
}

// The Wiener method's frame at `sampleRate`, as the library chooses it for its default 80 ms:
// the power of two nearest 80 ms on a log scale, 16 to 65536.
int64_t wienerFrameAt(int32_t sampleRate) {
    const double target = 80.0 * static_cast<double>(sampleRate) / 1000.0;
    int64_t length = 16;
    while (length < 65536 && target * target >= 2.0 * static_cast<double>(length) * static_cast<double>(length)) {
        length *= 2;
    }
    return length;
}

float learnSecondsOf(const float* controlValues) {
    const Control& control = controls[learnSecondsControl];
    const float value = controlValues[learnSecondsControl];
    if (!(value >= control.minimum)) return control.minimum;
    return std::min(value, control.maximum);
}

// The frames the stream needs before it can give its first frame when it learns from the first
// `learnt` frames: a whole block and the next frame (which tells that the recording goes on), or
// the whole stretch when that is longer. A later frame waits at most for the end of its block and
// the next frame, as many frames after it as the first one.
int64_t heldBackFor(int64_t learnt) { return std::max<int64_t>(learnt, blockLength + 1) - 1; }

// The same for the Wiener method, whose stream takes its frames in chunks of 32 hops (a quarter
// frame each): a chunk is read once the samples of all its frames are in, so the output up to a
// frame's settled hop waits for at most a frame and 31 hops more. Its `auto` reads the first
// minute and a frame beyond.
int64_t wienerHeldBackFor(int64_t learnt, int64_t frame) { return std::max(learnt, frame + 31 * (frame / 4)) - 1; }

int64_t marginFor(int32_t sampleRate) { return std::max<int64_t>(4096, (int64_t{sampleRate} + 3) / 4); }

void waitOn(sem_t* semaphore) {
    while (sem_wait(semaphore) != 0 && errno == EINTR) {
    }
}

// The samples each block adds to the output: block k's frames are [k * blockHop, (k + 1) * blockHop).
constexpr int64_t blockHop = blockLength - blockOverlap;
// Frames the worker reads or drops from the stream at a time.
constexpr int64_t dropRun = 4096;
// How long the worker waits for frames the stream owes before it gives up on the stream.
constexpr int64_t owedLimitMilliseconds = 20000;

int64_t nowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

namespace {

// The stretch of "learn seconds" as the program's --noise takes it, into `text`: the shortest
// decimal that reads back as the control's float, so "0-1.5" and not "0-1.50000000" (the
// program's --noise 0-1.5 means the same stretch). No allocation: the callback calls it.
void stretchText(const float* controlValues, char (&text)[32]) {
    const float seconds = learnSecondsOf(controlValues);
    for (int decimals = 0; decimals <= 9; ++decimals) {
        std::snprintf(text, sizeof text, "0-%.*f", decimals, static_cast<double>(seconds));
        if (std::strtof(text + 2, nullptr) == seconds) break;
    }
}

} // namespace

std::string noiseText(const float* controlValues) {
    switch (modeOf(controlValues)) {
    case NoiseMode::OwnFrames:
        return "";
    case NoiseMode::Automatic:
        return "auto";
    case NoiseMode::Learn:
        break;
    }
    char text[32];
    stretchText(controlValues, text);
    return text;
}

Latency latencyFor(const float* controlValues, int32_t sampleRate, bool profile) {
    const bool wiener = methodOf(controlValues) == MethodChoice::Wiener;
    const int64_t frame = wienerFrameAt(sampleRate);
    int64_t learnt = 0;
    char text[32];
    switch (profile ? NoiseMode::OwnFrames : modeOf(controlValues)) {
    case NoiseMode::OwnFrames:
        break;
    case NoiseMode::Automatic:
        learnt = std::llround(longestLearning * sampleRate) + (wiener ? frame : 0);
        break;
    case NoiseMode::Learn:
        stretchText(controlValues, text);
        learnt = std::llround(std::strtod(text + 2, nullptr) * sampleRate);
        break;
    }
    return {wiener ? wienerHeldBackFor(learnt, frame) : heldBackFor(learnt), marginFor(sampleRate)};
}

Denoiser::Denoiser(int32_t channels, int32_t sampleRate)
    : channels_(channels), sampleRate_(sampleRate), pieceLimit_(marginFor(sampleRate) / 2),
      input_(4 * marginFor(sampleRate), channels), piece_(new float[static_cast<size_t>(pieceLimit_ * channels)]()) {
    sem_init(&work_, 0, 0);
    sem_init(&cycleEnd_, 0, 0);
}

Denoiser* Denoiser::create(int32_t channels, double sampleRate) noexcept {
    if (channels < 1 || channels > 2 || !(sampleRate >= 1000.0) || !(sampleRate <= 768000.0)) return nullptr;
    try {
        return new Denoiser(channels, static_cast<int32_t>(std::lround(sampleRate)));
    } catch (...) {
        return nullptr;
    }
}

Denoiser::~Denoiser() {
    deactivate();
    hushband_profile_free(claimed_);
    hushband_profile_free(profile_);
    hushband_profile_free(offered_.exchange(nullptr));
    sem_destroy(&work_);
    sem_destroy(&cycleEnd_);
}

void Denoiser::activate() noexcept {
    deactivate();
    // A profile the last run took but whose worker stopped before it used it: in use from now
    // on, so that the next callback can take a newer one.
    if (claimed_ != nullptr) {
        hushband_profile_free(profile_);
        profile_ = claimed_;
        claimed_ = nullptr;
    }
    input_.reset();
    started_ = false;
    fed_ = 0;
    stopping_.store(false);
    settingsReady_.store(false);
    silent_.store(false);
    ready_.store(nullptr);
    failed_ = false;
    streamFed_ = 0;
    probing_ = false;
    for (Lane& lane : lanes_) {
        lane.given = lane.first = lane.probed = 0;
        lane.found = -1;
    }
    awaitingSince_ = -1;
    while (sem_trywait(&work_) == 0) {
    }
    while (sem_trywait(&cycleEnd_) == 0) {
    }
    try {
        worker_ = std::thread([this] { work(); });
    } catch (...) {
        silence("the system refused a thread");
    }
}

void Denoiser::offerProfile(hushband_profile* profile) noexcept {
    hushband_profile_free(offered_.exchange(profile, std::memory_order_acq_rel));
}

bool Denoiser::fits(const hushband_profile* profile, std::string* why) const {
    char text[160] = "";
    if (hushband_profile_sample_rate(profile) != sampleRate_) {
        std::snprintf(text, sizeof text, "the profile was learnt at %d Hz, the plugin runs at %d Hz",
                      static_cast<int>(hushband_profile_sample_rate(profile)), static_cast<int>(sampleRate_));
    } else if (hushband_profile_channels(profile) != 1) {
        std::snprintf(text, sizeof text,
                      "the profile has %d channels; the plugin takes a profile of one channel, used for each channel",
                      static_cast<int>(hushband_profile_channels(profile)));
    }
    *why = text;
    return text[0] == '\0';
}

void Denoiser::deactivate() noexcept {
    if (worker_.joinable()) {
        stopping_.store(true);
        sem_post(&work_);
        worker_.join();
    }
    for (Lane& lane : lanes_) {
        hushband_stream_close(lane.stream);
        lane.stream = nullptr;
        lane.samples.reset();
    }
    ready_.store(nullptr);
    output_.reset();
    history_.reset();
    dropped_.reset();
    mono_.reset();
    probeIn_.reset();
    probeOut_.reset();
}

// The stream refused something: from here on the input passes through, delayed as before.
void Denoiser::fail(const char* message) {
    if (!failed_) std::fprintf(stderr, "hushband plugin: %s; the input passes through\n", message);
    failed_ = true;
}

void Denoiser::silence(const char* message) {
    std::fprintf(stderr, "hushband plugin: %s; the output is silent\n", message);
    silent_.store(true);
    sem_post(&cycleEnd_);
}

void Denoiser::work() noexcept {
    Step step = Step::idle;
    while (true) {
        if (step == Step::awaitStream) {
            // The stream works on its own threads: look again shortly.
            timespec until{};
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_nsec += 300000;
            if (until.tv_nsec >= 1000000000) {
                until.tv_nsec -= 1000000000;
                ++until.tv_sec;
            }
            while (sem_timedwait(&work_, &until) != 0 && errno == EINTR) {
            }
        } else {
            waitOn(&work_);
        }
        if (stopping_.load()) return;
        if (silent_.load()) continue;
        try {
            do {
                step = cycle();
            } while (step == Step::progress);
        } catch (...) {
            silence("out of memory");
        }
        sem_post(&cycleEnd_);
    }
}

// The rings and the stream, on the first cycle after the first callback.
bool Denoiser::prepare() {
    if (output_ != nullptr) return true;
    if (!settingsReady_.load(std::memory_order_acquire)) return false;
    // The output ring holds what the callback has not yet taken (up to a latency and a piece)
    // and what the worker has ready; the history the input from the oldest frame that may still
    // pass through, or the block being asked about.
    int64_t capacity = 1;
    while (capacity < latency_.total() + 2 * pieceLimit_ + input_.capacity() + dropRun) capacity *= 2;
    output_ = std::make_unique<FrameRing>(capacity, channels_);
    history_.reset(new float[static_cast<size_t>(capacity * channels_)]());
    historyCapacity_ = capacity;
    dropped_.reset(new float[dropRun]());
    mono_.reset(new float[static_cast<size_t>(input_.capacity())]());
    for (int32_t channel = 0; channel < channels_; ++channel) {
        lanes_[channel].samples.reset(new float[static_cast<size_t>(capacity)]());
    }
    if (claimed_ != nullptr) {
        hushband_profile_free(profile_);
        profile_ = claimed_;
        claimed_ = nullptr;
    }
    probing_ = !profiled_ && modeOf(settings_) == NoiseMode::OwnFrames;
    if (probing_) {
        probeIn_.reset(new float[blockLength]());
        probeOut_.reset(new float[blockLength]());
    }
    ready_.store(output_.get(), std::memory_order_release);

    hushband_settings settings;
    hushband_settings_init(&settings);
    for (int band = 0; band < 3; ++band) settings.edges_hz[band] = settings_[band];
    for (int band = 0; band < 4; ++band) settings.thresholds[band] = settings_[3 + band];
    for (int band = 0; band < 4; ++band) settings.caps[band] = settings_[7 + band];
    const std::string noise = noiseText(settings_);
    settings.noise = noise.empty() ? nullptr : noise.c_str();
    if (profiled_) {
        settings.noise = nullptr;
        settings.noise_mode = HUSHBAND_NOISE_PROFILE;
        settings.noise_profile = profile_;
    }
    // A profile of the other method is refused at open: the input then passes through.
    settings.method =
        methodOf(settings_) == MethodChoice::Wiener ? HUSHBAND_METHOD_WIENER : HUSHBAND_METHOD_SUBTRACT;
    // Blocks come one at a time: one thread a channel does.
    settings.threads = 1;
    for (int32_t channel = 0; channel < channels_ && !failed_; ++channel) {
        hushband_result result;
        if (hushband_stream_open(&lanes_[channel].stream, &settings, HUSHBAND_FLOAT32, 1, sampleRate_, &result) !=
            HUSHBAND_OK) {
            fail(result.message);
        }
    }
    return true;
}

// Takes the next input into the history and the stream, never more than the history keeps.
bool Denoiser::feed() {
    int64_t frames = 0;
    const float* samples = input_.readyRun(&frames);
    // The history keeps the frames from the oldest that may still pass through, and the
    // oldest block still to be asked about.
    int64_t kept = output_->written();
    for (int32_t channel = 0; probing_ && channel < channels_; ++channel) {
        if (lanes_[channel].found < 0) kept = std::min(kept, lanes_[channel].probed * blockHop);
    }
    frames = std::min(frames, kept + historyCapacity_ - streamFed_);
    if (frames <= 0) return false;
    for (int64_t frame = 0; frame < frames; ++frame) {
        float* copy = history_.get() + ((streamFed_ + frame) & (historyCapacity_ - 1)) * channels_;
        std::copy(samples + frame * channels_, samples + (frame + 1) * channels_, copy);
    }
    for (int32_t channel = 0; channel < channels_ && !failed_; ++channel) {
        const float* mono = samples;
        if (channels_ > 1) {
            for (int64_t frame = 0; frame < frames; ++frame) mono_[frame] = samples[frame * channels_ + channel];
            mono = mono_.get();
        }
        hushband_result result;
        if (hushband_stream_write(lanes_[channel].stream, mono, frames, &result) != HUSHBAND_OK) fail(result.message);
    }
    input_.takeTo(input_.taken() + frames);
    streamFed_ += frames;
    return true;
}

// Asks the library about each block whose samples are all in, alone, until every channel has
// found a block with noise-only frames.
void Denoiser::probe() {
    bool asked = true;
    while (probing_ && asked) {
        asked = false;
        bool searching = false;
        for (int32_t channel = 0; channel < channels_; ++channel) {
            Lane& lane = lanes_[channel];
            if (lane.found >= 0) continue;
            searching = true;
            const int64_t first = lane.probed * blockHop;
            if (first + blockLength > streamFed_) continue;
            for (int64_t i = 0; i < blockLength; ++i) {
                probeIn_[i] = history_[((first + i) & (historyCapacity_ - 1)) * channels_ + channel];
            }
            hushband_settings settings;
            hushband_settings_init(&settings);
            for (int band = 0; band < 3; ++band) settings.edges_hz[band] = settings_[band];
            for (int band = 0; band < 4; ++band) settings.thresholds[band] = settings_[3 + band];
            for (int band = 0; band < 4; ++band) settings.caps[band] = settings_[7 + band];
            settings.threads = 1;
            hushband_result result;
            if (hushband_denoise(&settings, HUSHBAND_FLOAT32, probeIn_.get(), probeOut_.get(), blockLength, 1,
                                 sampleRate_, &result) != HUSHBAND_OK) {
                return fail(result.message);
            }
            if (result.noise_found) lane.found = lane.probed;
            ++lane.probed;
            asked = true;
        }
        if (!searching) probing_ = false;
    }
}

// Reads what a channel's stream has ready into its lane, after dropping what it gives of frames
// already in the output. False when the lane has no room left.
bool Denoiser::drain(int32_t channel) {
    Lane& lane = lanes_[channel];
    const int64_t next = output_->written();
    hushband_result result;
    while (!failed_) {
        int64_t frames = 0;
        if (lane.given < next) {
            if (hushband_stream_read(lane.stream, dropped_.get(), std::min(next - lane.given, dropRun), &frames,
                                     &result) != HUSHBAND_OK) {
                fail(result.message);
                break;
            }
            lane.first = lane.given + frames;
        } else {
            const int64_t at = lane.given & (historyCapacity_ - 1);
            const int64_t room = std::min(historyCapacity_ - (lane.given - lane.first), historyCapacity_ - at);
            if (room == 0) return false;
            if (hushband_stream_read(lane.stream, lane.samples.get() + at, room, &frames, &result) != HUSHBAND_OK) {
                fail(result.message);
                break;
            }
        }
        if (frames == 0) break;
        lane.given += frames;
        awaitingSince_ = -1;
    }
    return true;
}

// Whether the source of `frame` is known: always, but with the blocks' own frames, where it
// needs the answers about the blocks up to the frame's own.
bool Denoiser::known(int64_t frame) const {
    if (profiled_ || modeOf(settings_) != NoiseMode::OwnFrames) return true;
    const int64_t block = frame / blockHop;
    for (int32_t channel = 0; channel < channels_; ++channel) {
        const Lane& lane = lanes_[channel];
        if (!(lane.found >= 0 && lane.found <= block) && lane.probed <= block) return false;
    }
    return true;
}

// Whether a channel's `frame` passes through: with the blocks' own frames, when the channel has no
// block with noise-only frames up to the frame's own. Once it is false, it stays false.
bool Denoiser::passesThrough(int64_t frame, int32_t channel) const {
    if (profiled_ || modeOf(settings_) != NoiseMode::OwnFrames) return false;
    const Lane& lane = lanes_[channel];
    return lane.found < 0 || lane.found > frame / blockHop;
}

// The input's own frames up to `until` into the output. False when the output has no room.
bool Denoiser::passThrough(int64_t until) {
    FrameRing& output = *output_;
    while (output.written() < until) {
        int64_t room = 0;
        float* samples = output.freeRun(&room);
        if (room == 0) return false;
        const int64_t first = output.written();
        const int64_t frames = std::min(room, until - first);
        for (int64_t frame = first; frame < first + frames; ++frame) {
            const float* sample = history_.get() + (frame & (historyCapacity_ - 1)) * channels_;
            std::copy(sample, sample + channels_, samples + (frame - first) * channels_);
        }
        output.commit(frames);
    }
    return true;
}

// One step of the worker: the next input in, then the output frames in order, each channel's
// from its stream or passed through.
Denoiser::Step Denoiser::cycle() {
    if (!prepare()) return Step::idle;
    bool progress = feed();
    if (!failed_) probe();
    while (true) {
        const int64_t next = output_->written();
        if (failed_) {
            if (!passThrough(streamFed_)) return Step::idle;
            progress = progress || output_->written() > next;
            break;
        }
        if (!known(next)) break;
        // The frames from `next` that every channel has: its input's where it passes through,
        // its stream's where not; a channel's source may change only where a block starts.
        int64_t until = (next / blockHop + 1) * blockHop;
        bool owed = false;
        for (int32_t channel = 0; channel < channels_; ++channel) {
            if (passesThrough(next, channel)) {
                until = std::min(until, streamFed_);
                continue;
            }
            if (!drain(channel)) return Step::idle;
            Lane& lane = lanes_[channel];
            lane.first = std::max(lane.first, std::min(next, lane.given));
            until = std::min(until, lane.given);
            owed = owed || lane.given <= next;
        }
        if (failed_) continue;
        if (until > next) {
            int64_t room = 0;
            float* samples = output_->freeRun(&room);
            if (room == 0) return Step::idle;
            const int64_t frames = std::min(room, until - next);
            for (int32_t channel = 0; channel < channels_; ++channel) {
                const bool own = passesThrough(next, channel);
                const float* lane = lanes_[channel].samples.get();
                for (int64_t frame = next; frame < next + frames; ++frame) {
                    const int64_t at = frame & (historyCapacity_ - 1);
                    samples[(frame - next) * channels_ + channel] = own ? history_[at * channels_ + channel] : lane[at];
                }
                if (!own) lanes_[channel].first = next + frames;
            }
            output_->commit(frames);
            progress = true;
            continue;
        }
        // A stream owes the frame once the input up to its turn is in; it comes when the stream's
        // thread has done its block.
        if (!owed || next + 1 + latency_.heldBack > streamFed_) break;
        if (progress) return Step::progress;
        const int64_t now = nowMilliseconds();
        if (awaitingSince_ < 0) awaitingSince_ = now;
        if (now - awaitingSince_ < owedLimitMilliseconds) return Step::awaitStream;
        fail("the stream held samples back longer than its latency");
    }
    return progress ? Step::progress : Step::idle;
}

void Denoiser::wake() { sem_post(&work_); }

void Denoiser::awaitWorker() {
    wake();
    waitOn(&cycleEnd_);
}

// Output frames [from, to) into `destination`, interleaved: zeros before the first input frame,
// then the worker's frames, waited for when the worker is behind.
void Denoiser::produce(float* destination, int64_t from, int64_t to) {
    float* at = destination;
    int64_t frame = from;
    if (frame < 0) {
        const int64_t zeros = std::min<int64_t>(to, 0) - frame;
        std::fill(at, at + zeros * channels_, 0.0f);
        at += zeros * channels_;
        frame += zeros;
    }
    while (frame < to) {
        if (silent_.load()) {
            std::fill(at, at + (to - frame) * channels_, 0.0f);
            return;
        }
        FrameRing* output = ready_.load(std::memory_order_acquire);
        const int64_t written = output == nullptr ? 0 : output->written();
        if (written > frame) {
            const int64_t frames = std::min(written, to) - frame;
            output->copyOut(frame, at, frames);
            output->takeTo(frame + frames);
            at += frames * channels_;
            frame += frames;
            continue;
        }
        awaitWorker();
    }
}

int64_t Denoiser::run(const float* const* in, float* const* out, int64_t frames, const float* controlValues) noexcept {
    if (!started_) {
        for (int i = 0; i < controlCount; ++i) settings_[i] = controlValues[i];
        // A profile offered since the last run: the worker frees the one it replaces. The worker
        // touches neither pointer before the semaphore below.
        claimed_ = offered_.exchange(nullptr, std::memory_order_acq_rel);
        profiled_ = claimed_ != nullptr || profile_ != nullptr;
        latency_ = latencyFor(settings_, sampleRate_, profiled_);
        started_ = true;
        settingsReady_.store(true, std::memory_order_release);
    }
    // Ends of cycles nobody waited for.
    while (sem_trywait(&cycleEnd_) == 0) {
    }
    for (int64_t offset = 0; offset < frames;) {
        const int64_t count = std::min(frames - offset, pieceLimit_);
        for (int64_t i = 0; i < count; ++i) {
            for (int32_t channel = 0; channel < channels_; ++channel)
                piece_[i * channels_ + channel] = in[channel][offset + i];
        }
        while (!silent_.load() && input_.freeFrames() < count) awaitWorker();
        if (!silent_.load()) {
            input_.push(piece_.get(), count);
            wake();
        }
        const int64_t first = fed_ - latency_.total();
        fed_ += count;
        produce(piece_.get(), first, first + count);
        for (int64_t i = 0; i < count; ++i) {
            for (int32_t channel = 0; channel < channels_; ++channel)
                out[channel][offset + i] = piece_[i * channels_ + channel];
        }
        offset += count;
    }
    return latency_.total();
}

} // namespace hushband::plugins
