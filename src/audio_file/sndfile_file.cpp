#include "audio_file/sndfile_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio_file/ogg_pages.h"
#include "file_io/descriptor_io.h"
#include "file_io/output_file.h"
#include "file_io/temporary_names.h"
#include "wav/reader.h"

namespace hushband {

namespace {

constexpr int64_t framesPerStretch = 16384; // decoded or encoded at a time
// Ogg Vorbis and Opus count a stream's channels in one byte. libsndfile opens a Vorbis file of
// more channels and fails at its first samples.
constexpr int32_t maxOggChannels = 255;

// The next step for a file the program cannot take.
const char* const convertHint = "convert it first, e.g. with 'sox IN OUT.wav' or 'ffmpeg -i IN OUT.wav'";

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

bool startsWith(const std::string& bytes, const char* tag) {
    return bytes.compare(0, std::strlen(tag), tag) == 0;
}

// The kind of file its first bytes show, as users know it, or empty.
std::string kindOf(const std::string& bytes) {
    if (startsWith(bytes, "ID3") ||
        (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xff && (static_cast<uint8_t>(bytes[1]) & 0xe0) == 0xe0)) {
        return "MP3";
    }
    if (startsWith(bytes, "fLaC")) return "FLAC";
    if (startsWith(bytes, "FORM")) return "AIFF";
    if (startsWith(bytes, "OggS")) return "Ogg";
    if (startsWith(bytes, "caff")) return "CAF";
    if (startsWith(bytes, "riff")) return "W64";
    if (startsWith(bytes, ".snd")) return "AU";
    if (bytes.size() >= 8 && bytes.compare(4, 4, "ftyp") == 0) return "MP4/M4A";
    return {};
}

std::string mp3Refusal() {
    return "an MP3 file, which hushband does not read (its lossy coding would be decoded and coded again); convert "
           "it to WAV or FLAC first, e.g. with 'ffmpeg -i IN.mp3 OUT.wav' or 'sox IN.mp3 OUT.wav'";
}

// The container of a libsndfile format (major type and encoding); Ogg Opus counts on its own.
bool containerOf(int format, Container& container) {
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) {
        container = Container::opus;
        return true;
    }
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC: container = Container::flac; return true;
    case SF_FORMAT_AIFF: container = Container::aiff; return true;
    case SF_FORMAT_CAF: container = Container::caf; return true;
    case SF_FORMAT_W64: container = Container::w64; return true;
    case SF_FORMAT_OGG: container = Container::ogg; return true;
    case SF_FORMAT_AU: container = Container::au; return true;
    case SF_FORMAT_WAV: container = Container::wav; return true; // mu-law and A-law only come this way
    default: return false;
    }
}

int majorOf(Container container) {
    switch (container) {
    case Container::flac: return SF_FORMAT_FLAC;
    case Container::aiff: return SF_FORMAT_AIFF;
    case Container::caf: return SF_FORMAT_CAF;
    case Container::w64: return SF_FORMAT_W64;
    case Container::ogg: return SF_FORMAT_OGG;
    case Container::opus: return SF_FORMAT_OGG;
    case Container::au: return SF_FORMAT_AU;
    case Container::wav: break;
    }
    return SF_FORMAT_WAV;
}

// How the samples of a libsndfile encoding are kept: integer PCM at its own width, float and
// double as they are, any other encoding (lossy, companded, ALAC) decoded to float by libsndfile.
SampleFormat keptFormat(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return SampleFormat::int8;
    case SF_FORMAT_PCM_16: return SampleFormat::int16;
    case SF_FORMAT_PCM_24: return SampleFormat::int24;
    case SF_FORMAT_PCM_32: return SampleFormat::int32;
    case SF_FORMAT_DOUBLE: return SampleFormat::float64;
    default: return SampleFormat::float32;
    }
}

int subtypeOf(SampleFormat format) {
    switch (format) {
    case SampleFormat::unsigned8:
    case SampleFormat::int8: return SF_FORMAT_PCM_S8;
    case SampleFormat::int16: return SF_FORMAT_PCM_16;
    case SampleFormat::int24: return SF_FORMAT_PCM_24;
    case SampleFormat::int32: return SF_FORMAT_PCM_32;
    case SampleFormat::float32: return SF_FORMAT_FLOAT;
    case SampleFormat::float64: return SF_FORMAT_DOUBLE;
    }
    return SF_FORMAT_PCM_16;
}

std::string errnoText() {
    return std::strerror(errno);
}

// Little-endian integer samples of `width` bytes from libsndfile's left-aligned 32-bit ones.
void packIntegers(const int32_t* values, int64_t count, int32_t width, uint8_t* bytes) {
    const int32_t shift = 32 - 8 * width;
    for (int64_t i = 0; i < count; ++i) {
        const auto value = static_cast<uint32_t>(values[i] >> shift); // arithmetic: the sign is kept
        for (int32_t b = 0; b < width; ++b) {
            *bytes++ = static_cast<uint8_t>(value >> (8 * b));
        }
    }
}

// The reverse: samples of `width` bytes (unsigned8 offset by 128) to left-aligned 32-bit ones.
void unpackIntegers(const uint8_t* bytes, int64_t count, SampleFormat format, int32_t* values) {
    const int32_t width = storedBytes(format);
    const int32_t shift = 32 - 8 * width;
    for (int64_t i = 0; i < count; ++i, bytes += width) {
        uint32_t value = 0;
        for (int32_t b = 0; b < width; ++b) {
            value |= static_cast<uint32_t>(bytes[b]) << (8 * b);
        }
        if (format == SampleFormat::unsigned8) {
            value = static_cast<uint32_t>(static_cast<int32_t>(value) - 128);
        }
        values[i] = static_cast<int32_t>(value << shift);
    }
}

uint64_t bigEndian(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

uint64_t littleEndian(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

std::string truncatedSamples(const std::string& kind, uint64_t declared, int64_t start, int64_t fileSize) {
    const int64_t held = std::max<int64_t>(fileSize - start, 0);
    return "truncated " + kind + " file: its header promises " + std::to_string(declared) +
           " bytes of samples, the file holds " + std::to_string(held) + " of them (" +
           std::to_string(declared - static_cast<uint64_t>(held)) + " bytes missing)";
}

// Where the sample data of a chunked file starts and how many bytes its header promises there:
// the first chunk tagged `tag` among those from `offset` on. Chunk headers are `headerBytes`
// long with the tag first and the size (of the body, or with `sizeCountsHeader` of the whole
// chunk) in the `sizeBytes` after `sizeAt`; chunks start at multiples of `align`.
struct ChunkWalk {
    const char* tag;
    int64_t offset;
    int headerBytes;
    int sizeAt;
    int sizeBytes;
    bool bigEndianSizes;
    bool sizeCountsHeader;
    int64_t align;
};

struct DataChunk {
    bool found = false;
    int64_t offset = 0;     // of its header
    uint64_t bodyBytes = 0; // as declared
    bool unknownSize = false; // all ones: up to the end of the file
};

DataChunk findChunk(int fd, int64_t fileSize, const ChunkWalk& walk) {
    DataChunk data;
    uint8_t header[24];
    for (int64_t offset = walk.offset; offset + walk.headerBytes <= fileSize;) {
        if (readUpTo(fd, offset, header, walk.headerBytes) < walk.headerBytes) {
            break;
        }
        const uint64_t size = walk.bigEndianSizes ? bigEndian(header + walk.sizeAt, walk.sizeBytes)
                                                  : littleEndian(header + walk.sizeAt, walk.sizeBytes);
        const uint64_t allOnes = walk.sizeBytes == 8 ? UINT64_MAX : (uint64_t{1} << (8 * walk.sizeBytes)) - 1;
        if (walk.sizeCountsHeader && size < static_cast<uint64_t>(walk.headerBytes) && size != allOnes) {
            break; // not a chunk: leave the verdict to libsndfile
        }
        const uint64_t body = walk.sizeCountsHeader && size != allOnes ? size - walk.headerBytes : size;
        if (std::memcmp(header, walk.tag, 4) == 0) {
            data.found = true;
            data.offset = offset;
            data.bodyBytes = body;
            data.unknownSize = size == allOnes;
            return data;
        }
        if (body > static_cast<uint64_t>(fileSize)) {
            break;
        }
        const int64_t next = offset + walk.headerBytes + static_cast<int64_t>(body);
        offset = (next + walk.align - 1) / walk.align * walk.align;
    }
    return data;
}

// Why an Ogg stream was cut short: its last page is not whole, or does not end the stream.
std::string oggTruncation(int fd, int64_t fileSize) {
    constexpr int64_t pageHeaderBytes = 27;       // before the segment table
    constexpr int64_t longestPage = 27 + 255 + 255 * 255;
    const int64_t tailStart = std::max<int64_t>(fileSize - longestPage, 0);
    std::vector<uint8_t> tail(static_cast<size_t>(fileSize - tailStart));
    if (readUpTo(fd, tailStart, tail.data(), static_cast<int64_t>(tail.size())) < static_cast<int64_t>(tail.size())) {
        return {};
    }
    // The last page: the last capture pattern with a readable version 0 header.
    for (int64_t at = static_cast<int64_t>(tail.size()) - 4; at >= 0; --at) {
        const uint8_t* page = tail.data() + at;
        if (std::memcmp(page, "OggS", 4) != 0 || (at + 5 < static_cast<int64_t>(tail.size()) && page[4] != 0)) {
            continue;
        }
        const int64_t left = static_cast<int64_t>(tail.size()) - at;
        int64_t length = pageHeaderBytes;
        if (left >= pageHeaderBytes) {
            length += page[26];
            if (left >= length) {
                for (int i = 0; i < page[26]; ++i) {
                    length += page[pageHeaderBytes + i];
                }
            }
        }
        if (left < length) {
            return "truncated Ogg file: its last page is cut off (" + std::to_string(length - left) +
                   " or more bytes missing)";
        }
        if ((page[5] & 0x04) == 0) {
            return "truncated Ogg file: it ends without the page that ends its stream";
        }
        return {};
    }
    return {};
}

// Why a file of `kind` holds fewer sample bytes than its header promises: a copy cut short.
// Empty when it holds them, or when the header cannot be read here (libsndfile then judges the
// file). Ogg keeps no size: its last page must be whole and end the stream.
std::string truncation(int fd, const std::string& kind, bool fromPipe) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return {};
    }
    const int64_t fileSize = status.st_size;
    if (kind == "Ogg") {
        return oggTruncation(fd, fileSize);
    }
    // A writer into a pipe cannot go back to fill in the sizes and leaves placeholders (SoX's
    // AIFF says 0x7F000000 bytes): a stream is read as far as it goes.
    if (fromPipe) {
        return {};
    }
    if (kind == "AU") {
        uint8_t header[12];
        if (readUpTo(fd, 0, header, 12) < 12) {
            return {};
        }
        const uint64_t start = bigEndian(header + 4, 4);
        const uint64_t size = bigEndian(header + 8, 4);
        if (size != 0xFFFFFFFF && start + size > static_cast<uint64_t>(fileSize)) {
            return truncatedSamples(kind, size, static_cast<int64_t>(start), fileSize);
        }
        return {};
    }
    // The chunk of the samples, its header's length, and the fields in its body before them.
    DataChunk data;
    int64_t headerBytes = 0;
    int64_t fieldBytes = 0;
    if (kind == "AIFF") {
        data = findChunk(fd, fileSize, {"SSND", 12, 8, 4, 4, true, false, 2});
        headerBytes = 8;
        fieldBytes = 8; // offset and block size
    } else if (kind == "CAF") {
        data = findChunk(fd, fileSize, {"data", 8, 12, 4, 8, true, false, 1});
        headerBytes = 12;
        fieldBytes = 4; // edit count
    } else if (kind == "W64") {
        // Chunks are named by GUIDs whose first four bytes are the tag; sizes count the 24-byte header.
        data = findChunk(fd, fileSize, {"data", 40, 24, 16, 8, false, true, 8});
        headerBytes = 24;
    }
    if (!data.found || data.unknownSize || data.bodyBytes < static_cast<uint64_t>(fieldBytes)) {
        return {};
    }
    const int64_t bodyStart = data.offset + headerBytes;
    if (data.bodyBytes > static_cast<uint64_t>(std::max<int64_t>(fileSize - bodyStart, 0))) {
        return truncatedSamples(kind, data.bodyBytes - static_cast<uint64_t>(fieldBytes), bodyStart + fieldBytes,
                                fileSize);
    }
    return {};
}

class SndfileInput : public AudioInput {
public:
    SndfileInput(AudioDescription description, WavReader samples)
        : description_(description), samples_(std::move(samples)) {}
    const AudioDescription& description() const override { return description_; }
    std::string readChannel(int32_t channel, int64_t first, int64_t count, float* samples) const override {
        return samples_.readChannel(channel, first, count, samples);
    }

private:
    AudioDescription description_;
    WavReader samples_; // the decoded samples in their unnamed file
};

class SndfileOutput : public AudioOutput {
public:
    SndfileOutput(const std::string& path, SF_INFO info, SampleFormat format, double scale, int spoolFd)
        : path_(path), info_(info), format_(format), scale_(scale), spoolFd_(spoolFd),
          frameBytes_(storedBytes(format) * info.channels) {}
    ~SndfileOutput() override { ::close(spoolFd_); }

    SampleFormat format() const override { return format_; }
    double scale() const override { return scale_; }

    std::string open() { return file_.open(path_).message; }

    std::string writeSamples(int64_t first, const float* samples, int64_t count) override {
        std::vector<uint8_t> bytes(static_cast<size_t>(std::min(count, framesPerStretch) * frameBytes_));
        return encodeInStretches(first, samples, count, format_, scale_, bytes,
                                 [this](int64_t firstFrame, const uint8_t* stretch, int64_t frames) {
                                     return writeFrames(firstFrame, stretch, frames);
                                 });
    }

    std::string writeFrames(int64_t first, const uint8_t* bytes, int64_t frameCount) override {
        if (!writeAllAt(spoolFd_, bytes, static_cast<size_t>(frameCount * frameBytes_), first * frameBytes_)) {
            return "cannot keep the samples of " + path_ + " in a temporary file: " + errnoText();
        }
        return {};
    }

    std::string finish(int64_t frames) override {
        SF_INFO info = info_;
        SndfilePtr out(sf_open_fd(file_.descriptor(), SFM_WRITE, &info, SF_FALSE));
        if (!out) {
            return "cannot write " + path_ + ": " + sf_strerror(nullptr);
        }
        // libsndfile writes a FLAC file's header with its first samples: a recording without any
        // would leave an empty file. (FLAC records 0 samples as an unknown count.)
        if (frames == 0 && (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
            sf_command(out.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
        }
        const int32_t channels = info_.channels;
        std::vector<uint8_t> bytes(static_cast<size_t>(framesPerStretch * frameBytes_));
        std::vector<int32_t> integers(static_cast<size_t>(framesPerStretch * channels));
        for (int64_t done = 0; done < frames; done += framesPerStretch) {
            const int64_t stretch = std::min(framesPerStretch, frames - done);
            if (!readAllAt(spoolFd_, bytes.data(), stretch * frameBytes_, done * frameBytes_)) {
                return "cannot read back the samples of " + path_ + " from a temporary file: " + errnoText();
            }
            sf_count_t written = 0;
            if (format_ == SampleFormat::float32) {
                written = sf_writef_float(out.get(), reinterpret_cast<const float*>(bytes.data()), stretch);
            } else if (format_ == SampleFormat::float64) {
                written = sf_writef_double(out.get(), reinterpret_cast<const double*>(bytes.data()), stretch);
            } else {
                unpackIntegers(bytes.data(), stretch * channels, format_, integers.data());
                written = sf_writef_int(out.get(), integers.data(), stretch);
            }
            if (written != stretch) {
                return "cannot write " + path_ + ": " + sf_strerror(out.get());
            }
        }
        const int closed = sf_close(out.release());
        if (closed != 0) {
            return "cannot write " + path_ + ": " + sf_error_number(closed);
        }
        if ((info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
            const std::string error = settleOggSerial(file_.descriptor());
            if (!error.empty()) {
                return "cannot write " + path_ + ": " + error;
            }
        }
        return file_.commit().message;
    }

private:
    OutputFile file_;
    std::string path_;
    SF_INFO info_;
    SampleFormat format_;
    double scale_;
    int spoolFd_;
    int32_t frameBytes_;
};

} // namespace

namespace {

// Decodes every frame of `file` (described by `info`, kept as `format`) into the raw samples of
// `spool`, counting them into `frames` and noting unusual float samples. Empty, or why not.
std::string spoolSamples(SNDFILE* file, const SF_INFO& info, SampleFormat format, int spool,
                         const std::string& spoolDirectory, int64_t& frames, UnusualSamples& unusual) {
    const int32_t width = storedBytes(format);
    const int64_t frameBytes = int64_t{width} * info.channels;
    std::vector<uint8_t> bytes(static_cast<size_t>(framesPerStretch * frameBytes));
    std::vector<int32_t> integers(static_cast<size_t>(framesPerStretch * info.channels));
    while (true) {
        sf_count_t got = 0;
        if (format == SampleFormat::float32) {
            got = sf_readf_float(file, reinterpret_cast<float*>(bytes.data()), framesPerStretch);
        } else if (format == SampleFormat::float64) {
            got = sf_readf_double(file, reinterpret_cast<double*>(bytes.data()), framesPerStretch);
        } else {
            got = sf_readf_int(file, integers.data(), framesPerStretch);
            packIntegers(integers.data(), got * info.channels, width, bytes.data());
        }
        if (got <= 0) {
            break;
        }
        if (frames + got > maxSampleCount) {
            return "holds more than " + std::to_string(maxSampleCount) + " samples per channel, the most supported";
        }
        if (isFloat(format)) {
            findUnusualSamples(bytes.data(), format, got * info.channels, frames * info.channels, unusual);
        }
        if (!writeAll(spool, bytes.data(), static_cast<size_t>(got * frameBytes))) {
            return "cannot copy the input's samples to a temporary file in " + spoolDirectory + ": " + errnoText();
        }
        frames += got;
    }
    return {};
}

// The header line's fields of a file libsndfile read (`description.frames` frames of
// frameBytes bytes as kept): what a WAV file of its samples would declare, or for mu-law and
// A-law WAV what the file itself declares.
void describeHeader(AudioDescription& description, const SF_INFO& info, int64_t frameBytes) {
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    WavInfo& fields = description.headerFields;
    fields.audioFormat = static_cast<int16_t>(isFloat(description.format) ? 3 : 1);
    fields.channelCount = static_cast<int16_t>(info.channels);
    fields.sampleRate = info.samplerate;
    fields.byteRate = static_cast<int32_t>(int64_t{info.samplerate} * frameBytes);
    fields.bitsPerSample = static_cast<int16_t>(bitsOf(description.format));
    const int64_t dataBytes = description.frames * frameBytes;
    fields.dataSize = dataBytes > std::numeric_limits<int32_t>::max() ? -1 : static_cast<int32_t>(dataBytes);
    if (major == SF_FORMAT_WAV && (subtype == SF_FORMAT_ULAW || subtype == SF_FORMAT_ALAW)) {
        // The header line shows what the file declares: format code 7 or 6, 8 bits a sample.
        description.companded = true;
        fields.audioFormat = static_cast<int16_t>(subtype == SF_FORMAT_ULAW ? 7 : 6);
        fields.bitsPerSample = 8;
        fields.byteRate = info.samplerate * info.channels;
        const int64_t codedBytes = description.frames * info.channels;
        fields.dataSize = codedBytes > std::numeric_limits<int32_t>::max() ? -1 : static_cast<int32_t>(codedBytes);
    }
}

} // namespace

AudioOpenResult openSndfileInput(int fd, const std::string& firstBytes, const std::string& spoolDirectory,
                                 bool fromPipe) {
    const auto refuse = [fd](std::string reason) {
        ::close(fd);
        return AudioOpenResult{nullptr, std::move(reason)};
    };
    const std::string kind = kindOf(firstBytes);
    if (kind == "MP3") {
        return refuse(mp3Refusal());
    }
    const std::string truncated = truncation(fd, kind, fromPipe);
    if (!truncated.empty()) {
        return refuse(truncated);
    }
    SF_INFO info{};
    SndfilePtr file(sf_open_fd(fd, SFM_READ, &info, SF_FALSE));
    if (!file) {
        if (firstBytes.empty()) {
            return refuse("not a sound file: it is empty");
        }
        if (kind.empty()) {
            return refuse("not a sound file: neither WAV nor any other format hushband reads (FLAC, AIFF, CAF, W64, "
                          "Ogg Vorbis or Opus, AU)");
        }
        return refuse("damaged or unsupported " + kind + " file (" + sf_strerror(nullptr) + "); " + convertHint);
    }
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    AudioDescription description;
    if (major == SF_FORMAT_MPEG) {
        return refuse(mp3Refusal());
    }
    if (!containerOf(info.format, description.container)) {
        SF_FORMAT_INFO name{};
        name.format = major;
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &name, sizeof name);
        return refuse(std::string("a file in the ") + (name.name != nullptr ? name.name : "unknown") +
                      " format, which hushband does not read; " + convertHint);
    }
    if (info.channels <= 0) {
        return refuse("0 channels: the file declares no audio channel");
    }
    if (info.channels > maxChannels) {
        return refuse(std::to_string(info.channels) + " channels; at most " + std::to_string(maxChannels) +
                      " are read");
    }
    if (info.samplerate <= 0) {
        return refuse("sample rate " + std::to_string(info.samplerate) + "; expected a positive rate");
    }
    description.sndfileFormat = info.format;
    description.format = keptFormat(subtype);
    description.channels = info.channels;
    description.sampleRate = info.samplerate;
    description.sampleScale = integerScale(bitsOf(description.format));

    // Decode the whole file once into raw samples, read by range from then on.
    const int spool = unnamedFile(spoolDirectory);
    if (spool < 0) {
        return refuse("cannot create a temporary file in " + spoolDirectory + " for the input's samples: " +
                      errnoText());
    }
    WavLayout layout;
    layout.format = description.format;
    layout.info.channelCount = static_cast<int16_t>(info.channels);
    layout.sampleScale = description.sampleScale;
    const int32_t width = storedBytes(description.format);
    const int64_t frameBytes = int64_t{width} * info.channels;
    int64_t frames = 0;
    UnusualSamples unusual;
    const std::string spoolError =
        spoolSamples(file.get(), info, description.format, spool, spoolDirectory, frames, unusual);
    if (!spoolError.empty()) {
        ::close(spool);
        return refuse(spoolError);
    }
    const bool declared = info.frames >= 0 && info.frames < std::numeric_limits<sf_count_t>::max();
    if (sf_error(file.get()) != SF_ERR_NO_ERROR || (declared && frames < info.frames)) {
        ::close(spool);
        return refuse("damaged or truncated " + std::string(containerName(description.container)) +
                      " file: it gives " + std::to_string(frames) + " of the " +
                      std::to_string(declared ? info.frames : frames) + " samples per channel it declares");
    }
    description.frames = frames;
    description.notes = describeUnusualSamples(unusual, info.channels, info.samplerate);
    describeHeader(description, info, frameBytes);
    file.reset();
    ::close(fd);
    return {std::make_unique<SndfileInput>(description, WavReader::ofRawSamples(spool, layout, frames)), {}};
}

AudioCreateResult createSndfileOutput(const std::string& path, Container container, const AudioDescription& input,
                                      const std::string& spoolDirectory) {
    SF_INFO info{};
    info.channels = input.channels;
    info.samplerate = input.sampleRate;
    const int major = majorOf(container);
    // The input's own encoding (u-law stays u-law) where the container holds it; else the input's
    // sample format where the container holds it, else the nearest one it holds.
    std::vector<int> candidates;
    Container inputContainer = Container::wav;
    if (input.sndfileFormat != 0 && containerOf(input.sndfileFormat, inputContainer) && inputContainer == container) {
        candidates.push_back(input.sndfileFormat);
    } else if (input.sndfileFormat != 0 && container != Container::opus) {
        candidates.push_back(major | (input.sndfileFormat & SF_FORMAT_SUBMASK));
    }
    if (container == Container::opus) {
        candidates.push_back(major | SF_FORMAT_OPUS);
    } else {
        for (const int subtype : {subtypeOf(input.format), int{SF_FORMAT_PCM_24}, int{SF_FORMAT_PCM_16},
                                  int{SF_FORMAT_FLOAT}, int{SF_FORMAT_VORBIS}}) {
            candidates.push_back(major | subtype);
        }
    }
    int chosen = 0;
    for (const int format : candidates) {
        info.format = format;
        const bool ogg = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG;
        if (ogg && info.channels > maxOggChannels) {
            continue;
        }
        if (sf_format_check(&info) != 0) {
            chosen = format;
            break;
        }
    }
    if (chosen == 0) {
        return {nullptr, "cannot write " + path + ": " + describeChannels(input.channels) + " " +
                             describe(input.format) + " at " + std::to_string(input.sampleRate) +
                             " Hz does not fit the " + containerName(container) + " format"};
    }
    info.format = chosen;
    // An Ogg Opus stream without a single packet is read by no tool, libsndfile and ffmpeg among them.
    if ((chosen & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS && input.frames == 0) {
        return {nullptr, "cannot write " + path + ": a recording without samples cannot be written as Opus; " +
                             "name a .wav or .flac file"};
    }
    // libsndfile's own limits (the sample rates of Opus, say) show only when a file is opened:
    // try one in a scratch file now, so that the run does not fail at its end.
    const int trial = unnamedFile(spoolDirectory);
    if (trial >= 0) {
        SF_INFO trialInfo = info;
        SNDFILE* opened = sf_open_fd(trial, SFM_WRITE, &trialInfo, SF_FALSE);
        std::string error = opened == nullptr ? sf_strerror(nullptr) : "";
        if (opened != nullptr) {
            // Some limits show only with the first samples.
            const std::vector<float> silence(static_cast<size_t>(info.channels), 0.0f);
            if (sf_writef_float(opened, silence.data(), 1) != 1) {
                error = sf_strerror(opened);
            }
            const int closed = sf_close(opened);
            if (error.empty() && closed != 0) {
                error = sf_error_number(closed);
            }
        }
        ::close(trial);
        if (!error.empty()) {
            return {nullptr, "cannot write " + path + " as " + containerName(container) + ": " + error};
        }
    }
    const int spool = unnamedFile(spoolDirectory);
    if (spool < 0) {
        return {nullptr, "cannot create a temporary file in " + spoolDirectory + " for the output's samples: " +
                             errnoText()};
    }
    const SampleFormat format = keptFormat(chosen & SF_FORMAT_SUBMASK);
    auto output = std::make_unique<SndfileOutput>(path, info, format, integerScale(bitsOf(format)), spool);
    std::string error = output->open();
    if (!error.empty()) {
        return {nullptr, error};
    }
    return {std::move(output), {}};
}

} // namespace hushband
