#include "audio_file/container_factory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio_file/sndfile_file.h"
#include "file_io/descriptor_io.h"
#include "file_io/paths.h"
#include "file_io/temporary_names.h"
#include "wav/reader.h"
#include "wav/writer.h"

namespace hushband {

namespace {

constexpr size_t kindBytes = 12; // enough to tell every container apart

class WavInput : public AudioInput {
public:
    explicit WavInput(WavReader reader) : reader_(std::move(reader)) {
        const WavLayout& layout = reader_.layout();
        description_.container = Container::wav;
        description_.format = layout.format;
        description_.channels = layout.info.channelCount;
        description_.sampleRate = layout.info.sampleRate;
        description_.frames = reader_.sampleCount();
        description_.sampleScale = layout.sampleScale;
        description_.headerFields = layout.info;
        if (isFloat(layout.format)) {
            findUnusualFloats();
        }
        if (layout.sizeLeftZero && description_.frames > 0) {
            description_.notes.push_back(
                std::string("its header gives a data size of 0, as a recording stopped before its header was "
                            "finished leaves it; the samples were read up to the end of the file (") +
                std::to_string(description_.frames) + (description_.channels > 1 ? " frames)" : " samples)"));
        }
    }
    const AudioDescription& description() const override { return description_; }
    const WavLayout* wavLayout() const override { return &reader_.layout(); }
    std::string readChannel(int32_t channel, int64_t first, int64_t count, float* samples) const override {
        return reader_.readChannel(channel, first, count, samples);
    }

private:
    // Float samples that are not numbers or too large are read as 0 or held at the limit; the
    // run says how many there were. A read error leaves the rest unsearched: reading the
    // samples reports it.
    void findUnusualFloats() {
        const int64_t frameBytes = reader_.layout().frameBytes();
        const int64_t framesPerRead = std::max<int64_t>(1, (int64_t{1} << 20) / frameBytes);
        std::vector<uint8_t> bytes(static_cast<size_t>(std::min(framesPerRead, description_.frames) * frameBytes));
        UnusualSamples found;
        for (int64_t first = 0; first < description_.frames; first += framesPerRead) {
            const int64_t frames = std::min(framesPerRead, description_.frames - first);
            if (!reader_.readStoredFrames(first, frames, bytes.data()).empty()) {
                break;
            }
            findUnusualSamples(bytes.data(), description_.format, frames * description_.channels,
                               first * description_.channels, found);
        }
        for (std::string& line : describeUnusualSamples(found, description_.channels, description_.sampleRate)) {
            description_.notes.push_back(std::move(line));
        }
    }

    WavReader reader_;
    AudioDescription description_;
};

// A WAV output through `Writer`: WavWriter for a file, WavStreamWriter for a stream.
template <typename Writer>
class WavOutput : public AudioOutput {
public:
    WavOutput(SampleFormat format, double scale) : format_(format), scale_(scale) {}
    SampleFormat format() const override { return format_; }
    double scale() const override { return scale_; }
    std::string writeSamples(int64_t first, const float* samples, int64_t count) override {
        return writer.writeSamples(first, samples, count);
    }
    std::string writeFrames(int64_t first, const uint8_t* bytes, int64_t frameCount) override {
        return writer.writeFrames(first, bytes, frameCount);
    }
    std::string finish(int64_t frames) override { return writer.finish(frames); }

    Writer writer;

private:
    SampleFormat format_;
    double scale_;
};

// The WAV output of `input`: its own 44-byte header rules for a mono 16-bit WAV input (wavLayout
// and header set), else a fresh header in the input's sample format and layout (format set).
struct WavOutputPlan {
    const WavLayout* layout = nullptr;
    WavOutputFormat format;
    double scale = 0.0;
};

WavOutputPlan wavOutputPlan(const AudioInput& input) {
    const AudioDescription& description = input.description();
    WavOutputPlan plan;
    const WavLayout* layout = input.wavLayout();
    if (layout != nullptr && layout->monoInt16()) {
        plan.layout = layout;
        plan.scale = layout->sampleScale;
        return plan;
    }
    WavOutputFormat& format = plan.format;
    // WAV keeps 8-bit samples unsigned.
    format.format = description.format == SampleFormat::int8 ? SampleFormat::unsigned8 : description.format;
    format.channels = description.channels;
    format.sampleRate = description.sampleRate;
    format.extensible = layout != nullptr ? layout->extensible : description.channels > 2;
    format.channelMask = layout != nullptr ? layout->channelMask : 0;
    plan.scale = description.sampleScale;
    return plan;
}

// Copies what is left of a pipe, behind the bytes already taken from it, to an unnamed file.
int copyPipe(int fd, const std::string& taken, const std::string& directory, std::string& error) {
    const int copy = unnamedFile(directory);
    if (copy < 0) {
        error = "cannot create a temporary file in " + directory + " for the input: " + std::strerror(errno);
        return -1;
    }
    std::vector<uint8_t> buffer(1 << 16);
    int64_t offset = 0;
    bool written = writeAllAt(copy, taken.data(), taken.size(), 0);
    offset += static_cast<int64_t>(taken.size());
    while (written) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = std::string("read error: ") + std::strerror(errno);
            ::close(copy);
            return -1;
        }
        if (got == 0) {
            return copy;
        }
        written = writeAllAt(copy, buffer.data(), static_cast<size_t>(got), offset);
        offset += got;
    }
    error = "cannot copy the input to a temporary file in " + directory + ": " + std::strerror(errno);
    ::close(copy);
    return -1;
}

// Why a file of fewer bytes than kindBytes is refused, when its first bytes or else its name
// name a container other than WAV; else empty.
std::string shortFileRefusal(const std::string& first, const std::string& name) {
    struct Tag {
        const char* bytes;
        Container container;
    };
    constexpr Tag tags[] = {{"fLaC", Container::flac}, {"FORM", Container::aiff}, {"OggS", Container::ogg},
                            {"caff", Container::caf},  {"riff", Container::w64},  {".snd", Container::au}};
    const size_t tagBytes = std::min<size_t>(first.size(), 4);
    for (const char* riff : {"RIFF", "RF64", "RIFX"}) {
        if (tagBytes > 0 && first.compare(0, tagBytes, riff, tagBytes) == 0) {
            return {};
        }
    }
    for (const Tag& tag : tags) {
        if (first.size() >= 4 && first.compare(0, 4, tag.bytes) == 0) {
            return "truncated " + std::string(containerName(tag.container)) + " file: it ends after " +
                   std::to_string(first.size()) + " bytes";
        }
    }
    const ContainerChoice named = containerNamedBy(name);
    if (named.known && named.container != Container::wav) {
        const std::string container = containerName(named.container);
        return std::string("not ") + (std::strchr("AEIOU", container[0]) != nullptr ? "an " : "a ") + container +
               " file: " +
               (first.empty() ? std::string("it is empty")
                              : "it holds only " + std::to_string(first.size()) + (first.size() == 1 ? " byte" : " bytes"));
    }
    return {};
}

} // namespace

AudioOpenResult openAudioInput(const std::string& path, const std::string& spoolDirectory) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {nullptr, std::strerror(errno)};
    }
    return openAudioDescriptor(fd, spoolDirectory, path);
}

AudioOpenResult openAudioDescriptor(int fd, const std::string& spoolDirectory, const std::string& name,
                                    const std::string& taken) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        ::close(fd);
        return {nullptr, std::strerror(error)};
    }
    const bool seekable = S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
    // The first bytes tell the kind; a pipe's are taken from it and handed on.
    std::string first(std::max(kindBytes, taken.size()), '\0');
    first.replace(0, taken.size(), taken);
    size_t got = seekable ? 0 : taken.size();
    while (got < kindBytes) {
        const ssize_t n = seekable ? ::pread(fd, first.data() + got, kindBytes - got, static_cast<off_t>(got))
                                   : ::read(fd, first.data() + got, kindBytes - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    first.resize(got);
    // The bytes taken from a pipe, all handed on; the first kindBytes tell the kind.
    const std::string pipeBytes = first;
    first.resize(std::min(got, kindBytes));
    // Too short to be any sound file: said as the container its first bytes or its name say. A
    // WAV file's (and an unnamed one's) refusal comes from the WAV reader, which says why.
    if (got < kindBytes) {
        const std::string refusal = shortFileRefusal(first, name);
        if (!refusal.empty()) {
            ::close(fd);
            return {nullptr, refusal};
        }
    }
    // RIFF and RF64 are WAV, and so is what is too short to be anything: the WAV reader says why.
    const bool wav = got < kindBytes || first.compare(0, 4, "RIFF") == 0 || first.compare(0, 4, "RF64") == 0 ||
                     first.compare(0, 4, "RIFX") == 0;
    if (wav) {
        WavOpenResult opened = WavReader::fromDescriptor(fd, spoolDirectory, seekable ? std::string() : pipeBytes, true);
        if (opened.companded >= 0) {
            // libsndfile reads mu-law and A-law: from the start of the file, or of a pipe's copy.
            int input = opened.companded;
            if (seekable) {
                if (::lseek(input, 0, SEEK_SET) != 0) {
                    const std::string error = std::strerror(errno);
                    ::close(input);
                    return {nullptr, error};
                }
            } else {
                std::string error;
                input = copyPipe(opened.companded, opened.taken, spoolDirectory, error);
                ::close(opened.companded);
                if (input < 0) {
                    return {nullptr, error};
                }
            }
            return openSndfileInput(input, first, spoolDirectory, !seekable);
        }
        if (!opened.reader) {
            return {nullptr, std::move(opened.error)};
        }
        return {std::make_unique<WavInput>(std::move(*opened.reader)), {}};
    }
    int input = fd;
    if (!seekable) {
        std::string error;
        input = copyPipe(fd, pipeBytes, spoolDirectory, error);
        ::close(fd);
        if (input < 0) {
            return {nullptr, error};
        }
    }
    return openSndfileInput(input, first, spoolDirectory, !seekable);
}

namespace {

// A stream output on a descriptor that it opened itself and closes when it goes.
class OwnedStreamOutput final : public AudioOutput {
public:
    OwnedStreamOutput(int fd, std::unique_ptr<AudioOutput> stream) : fd_(fd), stream_(std::move(stream)) {}
    ~OwnedStreamOutput() override {
        stream_.reset();
        ::close(fd_);
    }
    OwnedStreamOutput(const OwnedStreamOutput&) = delete;
    OwnedStreamOutput& operator=(const OwnedStreamOutput&) = delete;
    SampleFormat format() const override { return stream_->format(); }
    double scale() const override { return stream_->scale(); }
    std::string writeSamples(int64_t first, const float* samples, int64_t count) override {
        return stream_->writeSamples(first, samples, count);
    }
    std::string writeFrames(int64_t first, const uint8_t* bytes, int64_t frameCount) override {
        return stream_->writeFrames(first, bytes, frameCount);
    }
    std::string finish(int64_t frames) override { return stream_->finish(frames); }

private:
    int fd_;
    std::unique_ptr<AudioOutput> stream_;
};

// An existing target that is neither a regular file nor a directory (/dev/null, a named pipe,
// a terminal's device): renaming a finished file over it would replace the device node or the
// pipe, so the output is streamed into it instead, as WAV, as to standard output. Returns no
// output and no error when `path` is not such a target.
AudioCreateResult createSpecialTargetOutput(const std::string& path, Container container, const AudioInput& input) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
        return {nullptr, {}};
    }
    // A name without an extension (/dev/null) takes WAV here, whatever the input's container.
    if (container != Container::wav && !extensionOf(path).empty()) {
        return {nullptr, "cannot write " + path + ": it is not a regular file, and only WAV is streamed into a "
                                                  "device or pipe (name a regular file)"};
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return {nullptr, "cannot write " + path + ": " + std::strerror(errno)};
    }
    // Binary audio would garble a terminal's screen, if not its settings.
    if (::isatty(fd) == 1) {
        ::close(fd);
        return {nullptr, "cannot write " + path + ": it is a terminal (name a file, or a pipe)"};
    }
    // Early stretches wait in the usual directory of temporary files, not beside a device node.
    AudioCreateResult stream = createAudioStream(fd, path, input, temporaryDirectory());
    if (!stream.output) {
        ::close(fd);
        return stream;
    }
    return {std::make_unique<OwnedStreamOutput>(fd, std::move(stream.output)), {}};
}

} // namespace

AudioCreateResult createAudioOutput(const std::string& path, Container container, const AudioInput& input,
                                    const std::string& spoolDirectory) {
    AudioCreateResult special = createSpecialTargetOutput(path, container, input);
    if (special.output || !special.error.empty()) {
        return special;
    }
    // A mu-law or A-law WAV file keeps its encoding, which libsndfile writes.
    if (container != Container::wav || input.description().companded) {
        return createSndfileOutput(path, container, input.description(), spoolDirectory);
    }
    const WavOutputPlan plan = wavOutputPlan(input);
    auto output = std::make_unique<WavOutput<WavWriter>>(plan.layout != nullptr ? SampleFormat::int16 : plan.format.format,
                                                         plan.scale);
    const std::string error = plan.layout != nullptr
                                  ? output->writer.open(path, plan.layout->header, plan.scale)
                                  : output->writer.open(path, plan.format, input.description().frames, plan.scale);
    if (!error.empty()) {
        return {nullptr, error};
    }
    return {std::move(output), {}};
}

AudioCreateResult createAudioStream(int outputFd, const std::string& outputName, const AudioInput& input,
                                    const std::string& spoolDirectory) {
    const WavOutputPlan plan = wavOutputPlan(input);
    const int64_t frames = input.description().frames;
    auto output = std::make_unique<WavOutput<WavStreamWriter>>(
        plan.layout != nullptr ? SampleFormat::int16 : plan.format.format, plan.scale);
    const std::string error =
        plan.layout != nullptr
            ? output->writer.open(outputFd, outputName, spoolDirectory, plan.layout->header, plan.scale, frames)
            : output->writer.open(outputFd, outputName, spoolDirectory, plan.format, frames, plan.scale);
    if (!error.empty()) {
        return {nullptr, error};
    }
    return {std::move(output), {}};
}

} // namespace hushband
