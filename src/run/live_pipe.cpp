#include "run/live_pipe.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include <poll.h>
#include <unistd.h>

#include "run/stream.h"
#include "file_io/descriptor_io.h"

namespace hushband {

namespace {

constexpr int64_t readBytes = 1 << 16;  // taken from the pipe at a time
constexpr int waitMilliseconds = 10;    // between looks at the output while the input is quiet
constexpr int64_t framesPerRead = 16384; // frames read out of the stream at a time

// The pipe's bytes in order, each one kept for the ordinary open should the input not stream.
class PipeSource : public ByteSource {
public:
    explicit PipeSource(int fd) : fd_(fd) {}
    int64_t read(uint8_t* bytes, int64_t count) override {
        int64_t got = 0;
        while (got < count) {
            const ssize_t n = ::read(fd_, bytes + got, static_cast<size_t>(count - got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                failed_ = true;
            }
            if (n <= 0) {
                break;
            }
            got += n;
        }
        taken.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(got));
        return got;
    }
    int64_t skip(int64_t count) override { return skipByReading(count); }
    bool failed() const override { return failed_; }

    std::string taken;

private:
    int fd_;
    bool failed_ = false;
};

// The first bytes of a WAV file, as the header of each RIFF kind starts.
bool startsAsWav(const std::string& bytes) {
    return bytes.compare(0, 4, "RIFF") == 0 || bytes.compare(0, 4, "RF64") == 0;
}

// Sets the RIFF size and the data size (the header's last 4 bytes) to 0xFFFFFFFF: not known.
void markSizesUnknown(std::vector<uint8_t>& header) {
    std::fill(header.begin() + 4, header.begin() + 8, 0xFF);
    std::fill(header.end() - 4, header.end(), 0xFF);
}

} // namespace

LiveHeader readLiveHeader(int fd) {
    LiveHeader header;
    PipeSource source(fd);
    // Only what starts as WAV is read on: anything else goes to the ordinary open at once.
    uint8_t first[4];
    if (source.read(first, 4) < 4 || !startsAsWav(source.taken)) {
        header.taken = std::move(source.taken);
        return header;
    }
    struct Replay : ByteSource {
        PipeSource& pipe;
        size_t at = 0;
        explicit Replay(PipeSource& p) : pipe(p) {}
        int64_t read(uint8_t* bytes, int64_t count) override {
            int64_t got = 0;
            while (got < count && at < pipe.taken.size()) {
                bytes[got++] = static_cast<uint8_t>(pipe.taken[at++]);
            }
            if (got < count) {
                const int64_t more = pipe.read(bytes + got, count - got);
                at += static_cast<size_t>(more);
                got += more;
            }
            return got;
        }
        int64_t skip(int64_t count) override { return skipByReading(count); }
        bool failed() const override { return pipe.failed(); }
    } replay(source);
    const WavLayoutResult parsed = parseWavHeader(replay);
    header.taken = std::move(source.taken);
    if (parsed.layout && parsed.layout->format == SampleFormat::int16 && parsed.layout->info.channelCount >= 1 &&
        parsed.layout->dataOffset == static_cast<int64_t>(header.taken.size())) {
        header.live = true;
        header.layout = *parsed.layout;
    }
    return header;
}

namespace {

// The header sent ahead of the samples: 16-bit PCM of the input's layout, sizes unknown.
std::vector<uint8_t> liveHead(const WavLayout& layout) {
    std::vector<uint8_t> head;
    if (layout.monoInt16()) {
        head.assign(layout.header.begin(), layout.header.end());
    } else {
        WavOutputFormat format;
        format.format = SampleFormat::int16;
        format.channels = layout.info.channelCount;
        format.sampleRate = layout.info.sampleRate;
        format.extensible = layout.extensible;
        format.channelMask = layout.channelMask;
        head = wavHeader(format, 0);
    }
    markSizesUnknown(head);
    return head;
}

// The stream's setup: the engine settings and one estimate per channel of the chosen method.
Stream::Setup liveSetup(const EngineSettings& settings, int32_t channels,
                        const std::vector<std::shared_ptr<const BlockEstimate>>& seeds,
                        const std::vector<std::shared_ptr<const WienerNoise>>& wienerNoises) {
    Stream::Setup setup;
    setup.engine.edges = settings.edges;
    setup.engine.coefficients = settings.coefficients;
    setup.engine.threads = settings.threads;
    setup.engine.method = settings.method;
    setup.engine.wiener = settings.wiener;
    if (settings.method == Method::wiener) {
        setup.wienerNoises = wienerNoises;
        setup.wienerNoises.resize(static_cast<size_t>(channels));
    } else {
        setup.seeds = seeds;
        setup.seeds.resize(static_cast<size_t>(channels));
    }
    return setup;
}

std::string readFailure() { return std::string("cannot read standard input: ") + std::strerror(errno); }
std::string writeFailure() { return std::string("cannot write standard output: ") + std::strerror(errno); }

// The output side: takes what the stream has ready and sends it, the header with the first
// samples (a reader that tells a pipe's format from its first read sees both).
class LiveSender {
public:
    LiveSender(Stream& stream, int32_t channels, std::vector<uint8_t> head, int outputFd)
        : stream_(stream), channels_(channels), head_(std::move(head)), outputFd_(outputFd),
          out_(static_cast<size_t>(framesPerRead * channels)) {}

    // Sends every ready frame; the failure's line, or empty.
    std::string drain() {
        for (;;) {
            int64_t got = 0;
            const RunOutcome read = stream_.read(out_.data(), framesPerRead, got);
            if (read.failure != FailureKind::none) {
                return read.error;
            }
            if (got == 0) {
                return {};
            }
            bytes_.clear();
            if (!headSent_) {
                bytes_ = head_;
            }
            const size_t offset = bytes_.size();
            bytes_.resize(offset + static_cast<size_t>(got * channels_) * 2);
            for (int64_t i = 0; i < got * channels_; ++i) {
                const auto value = static_cast<uint16_t>(out_[static_cast<size_t>(i)]);
                bytes_[offset + 2 * i] = static_cast<uint8_t>(value & 0xFFu);
                bytes_[offset + 2 * i + 1] = static_cast<uint8_t>(value >> 8);
            }
            if (!writeAll(outputFd_, bytes_.data(), bytes_.size())) {
                return writeFailure();
            }
            headSent_ = true;
        }
    }

    // After the last frame: the header alone when no sample ever went out.
    std::string sendHeadIfUnsent() {
        if (!headSent_ && !writeAll(outputFd_, head_.data(), head_.size())) {
            return writeFailure();
        }
        return {};
    }

private:
    Stream& stream_;
    int32_t channels_;
    std::vector<uint8_t> head_;
    int outputFd_;
    std::vector<int16_t> out_;
    std::vector<uint8_t> bytes_;
    bool headSent_ = false;
};

// Moves the whole frames at the front of `pending` into `frames` as samples.
void takeWholeFrames(std::vector<uint8_t>& pending, int64_t frameBytes, int32_t channels,
                     std::vector<int16_t>& frames) {
    const int64_t whole = static_cast<int64_t>(pending.size()) / frameBytes;
    frames.resize(static_cast<size_t>(whole * channels));
    for (size_t i = 0; i < frames.size(); ++i) {
        frames[i] = static_cast<int16_t>(static_cast<uint16_t>(pending[2 * i] | pending[2 * i + 1] << 8));
    }
    pending.erase(pending.begin(), pending.begin() + whole * frameBytes);
}

// Feeds the data chunk from `inputFd` into the stream as it arrives, sending the output while
// the input is quiet; counts the frames read into `frames`. The failure's line, or empty.
std::string feedLive(int inputFd, const WavLayout& layout, Stream& stream, LiveSender& sender, int64_t& frames) {
    const int32_t channels = layout.info.channelCount;
    const int64_t frameBytes = layout.frameBytes();
    // The data chunk's bytes still to come: all to the end for a streamed size.
    int64_t remaining = layout.byteLimit;
    std::vector<uint8_t> pending; // bytes of a frame not yet whole
    std::vector<int16_t> samples;
    std::vector<uint8_t> chunk(readBytes);
    while (remaining > 0) {
        pollfd watched{inputFd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, waitMilliseconds);
        if (ready < 0 && errno != EINTR) {
            return readFailure();
        }
        if (ready <= 0) {
            std::string error = sender.drain();
            if (!error.empty()) {
                return error;
            }
            continue;
        }
        const ssize_t n = ::read(inputFd, chunk.data(), static_cast<size_t>(std::min(readBytes, remaining)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return readFailure();
        }
        if (n == 0) {
            break;
        }
        remaining -= n;
        pending.insert(pending.end(), chunk.begin(), chunk.begin() + n);
        takeWholeFrames(pending, frameBytes, channels, samples);
        const int64_t whole = static_cast<int64_t>(samples.size()) / channels;
        const RunOutcome written = stream.write(samples.data(), whole);
        frames += whole;
        std::string error = written.failure == FailureKind::none ? sender.drain() : written.error;
        if (!error.empty()) {
            return error;
        }
    }
    return {};
}

} // namespace

LiveOutcome runLivePipe(int inputFd, const LiveHeader& header, const EngineSettings& settings,
                        const std::vector<std::shared_ptr<const BlockEstimate>>& seeds,
                        const std::vector<std::shared_ptr<const WienerNoise>>& wienerNoises, int outputFd,
                        const std::string& spoolDirectory) {
    const WavLayout& layout = header.layout;
    const int32_t channels = layout.info.channelCount;
    LiveOutcome outcome;
    try {
        Stream stream(SampleType::int16, channels, layout.info.sampleRate,
                      liveSetup(settings, channels, seeds, wienerNoises), spoolDirectory);
        LiveSender sender(stream, channels, liveHead(layout), outputFd);
        outcome.error = feedLive(inputFd, layout, stream, sender, outcome.frames);
        if (!outcome.error.empty()) {
            return outcome;
        }
        const RunOutcome finished = stream.finish();
        outcome.error = finished.failure == FailureKind::none ? sender.drain() : finished.error;
        if (outcome.error.empty()) {
            outcome.error = sender.sendHeadIfUnsent();
        }
        if (outcome.error.empty()) {
            outcome.passedChannels = stream.passedChannels();
        }
    } catch (const std::bad_alloc&) {
        outcome.error = "out of memory";
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    return outcome;
}

} // namespace hushband
