// Sound files of every container the program reads and writes, behind one interface, and the
// containers' names. The engine sees one channel at a time as a run of floats. Files are opened
// and created by audio_file/container_factory.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "samples/sample_format.h"
#include "wav/format.h"

namespace hushband {

enum class Container { wav, flac, aiff, caf, w64, ogg, opus, au };

// "WAV", "FLAC", "AIFF", ...
const char* containerName(Container container);
// The usual extension of the container's files, without the dot: "wav", "flac", "aiff", ...
const char* containerExtension(Container container);

// What an input holds.
struct AudioDescription {
    Container container = Container::wav;
    int sndfileFormat = 0;   // libsndfile's major format and encoding of a file it reads, else 0
    bool companded = false;  // a mu-law or A-law WAV file, read and written through libsndfile
    SampleFormat format = SampleFormat::int16; // as the samples are kept: the file's integer width, or float
    int32_t channels = 1;
    int32_t sampleRate = 0;
    int64_t frames = 0;      // samples per channel
    double sampleScale = 0.0; // integer samples are divided by it
    WavInfo headerFields;    // the header line's fields: a WAV file's own, the equivalent for others
    // What the program says once on standard error about an input it reads all the same (a header
    // left unfinished, samples that are not numbers), one line each; empty for a sound file.
    std::vector<std::string> notes;
};

class AudioInput {
public:
    virtual ~AudioInput() = default;
    virtual const AudioDescription& description() const = 0;
    // The WAV layout of a WAV input, else null.
    virtual const WavLayout* wavLayout() const { return nullptr; }
    // Reads the samples of channel `channel` in frames first .. first + count - 1 into `samples`;
    // frames at or beyond the end are 0. Safe from several threads at once. Returns empty, or why
    // the samples could not be read.
    virtual std::string readChannel(int32_t channel, int64_t first, int64_t count, float* samples) const = 0;
};

struct AudioOpenResult {
    std::unique_ptr<AudioInput> input; // set when accepted
    std::string error;                 // why it was refused, else empty
};

// An output file: written in frames of samples encoded as format() with scale(), in any order,
// each frame once; then finished. Destroyed unfinished, it leaves nothing behind and the target
// as it was.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    virtual SampleFormat format() const = 0;
    virtual double scale() const = 0;
    // A mono file's samples, encoded here.
    virtual std::string writeSamples(int64_t first, const float* samples, int64_t count) = 0;
    // Frames already encoded and interleaved.
    virtual std::string writeFrames(int64_t first, const uint8_t* bytes, int64_t frameCount) = 0;
    virtual std::string finish(int64_t frames) = 0;
};

struct AudioCreateResult {
    std::unique_ptr<AudioOutput> output;
    std::string error;
};

// The container an output at `path` is written in: the one its extension names (".flac", case
// aside; .ogg keeps an Opus input Opus), or the input's for a name without an extension. `known`
// is false for an extension that names no container the program writes.
struct ContainerChoice {
    bool known = false;
    Container container = Container::wav;
};
ContainerChoice outputContainer(const std::string& path, Container inputContainer);

// The container that the extension of `path`'s last component names, case aside; `known` is
// false for a name without an extension or with one that names no container.
ContainerChoice containerNamedBy(const std::string& path);

// Why `path` cannot name an output file (its extension names no container the program writes),
// in one line; empty when it can.
std::string outputNameRefusal(const std::string& path);

} // namespace hushband
