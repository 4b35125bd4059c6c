// Reading a WAV file's samples by range: the reader validates the header once and keeps the
// file open for the whole run, so any range can be read again with positioned reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wav/format.h"

namespace hushband {

struct WavOpenResult;

class WavReader {
public:
    // Opens `path` read-only and validates its header (see fromDescriptor).
    static WavOpenResult open(const std::string& path, const std::string& spoolDirectory);

    // Takes over the open descriptor `fd`, positioned at the file's first byte, and validates
    // its header. A regular file (or block device) is read in place from then on; a renamed or
    // replaced path changes nothing, as the descriptor stays open. Input that cannot be read
    // twice (a pipe, a FIFO, a terminal) is first copied to an unlinked temporary file in
    // spoolDirectory, which disappears with the reader.
    // `prefix` holds the first bytes of a pipe that were already taken from it, to tell the file's
    // kind; they count as the input's first bytes.
    // With `handBackCompanded`, a mu-law or A-law file is refused with the descriptor left open in
    // the result, and a pipe's bytes taken so far with it, for libsndfile to read.
    static WavOpenResult fromDescriptor(int fd, const std::string& spoolDirectory, std::string prefix = {},
                                        bool handBackCompanded = false);

    // Reads `frames` frames of raw little-endian samples laid out as `layout` says (its format,
    // channel count and scale), from byte 0 of `fd` on, which it takes over: the decoded samples
    // of another container.
    static WavReader ofRawSamples(int fd, const WavLayout& layout, int64_t frames);

    WavReader(WavReader&& other) noexcept;
    WavReader& operator=(WavReader&&) = delete;
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;
    ~WavReader();

    const WavLayout& layout() const { return layout_; }
    const WavInfo& info() const { return layout_.info; }
    double sampleScale() const { return layout_.sampleScale; }
    // The whole frames of the data chunk as far as the file held them when it was opened: the
    // samples of each channel.
    int64_t sampleCount() const { return sampleCount_; }

    // Reads samples first .. first + count - 1 into `samples`, each s / sampleScale; positions
    // at or beyond sampleCount() are 0. Safe to call from several threads at once. Returns an
    // empty string, or the reason the samples could not be read (a file that shrank since it
    // was opened, an I/O error).
    std::string readSamples(int64_t first, int64_t count, float* samples) const;
    // The same for channel `channel` of a file of several channels: its samples of frames first ..
    // first + count - 1.
    std::string readChannel(int32_t channel, int64_t first, int64_t count, float* samples) const;

    // Reads frames first .. first + count - 1 of every channel as they are stored, count * the
    // layout's frameBytes() bytes; all of them must lie before sampleCount().
    std::string readStoredFrames(int64_t first, int64_t count, uint8_t* bytes) const {
        return readBytes(dataStart_ + first * layout_.frameBytes(), count * layout_.frameBytes(), bytes);
    }

private:
    WavReader(int inputFd, int spoolFd, WavLayout layout, int64_t dataStart, int64_t sampleCount);
    int dataFd() const { return spoolFd_ >= 0 ? spoolFd_ : inputFd_; }
    std::string readBytes(int64_t start, int64_t byteCount, uint8_t* bytes) const;

    int inputFd_ = -1;     // the input, open for the whole run
    int spoolFd_ = -1;     // the unlinked copy of a pipe's samples, else -1
    WavLayout layout_;
    int64_t dataStart_ = 0;   // byte offset of the first sample in dataFd()
    int64_t sampleCount_ = 0; // samples readable from dataStart_
};

// Either an open reader or the reason the input was refused.
struct WavOpenResult {
    std::optional<WavReader> reader; // set when the input was accepted
    std::string error;               // why it was refused, else empty
    int companded = -1;              // the descriptor of a mu-law or A-law file handed back, else -1
    std::string taken;               // a handed-back pipe's bytes taken from it so far
};

} // namespace hushband
