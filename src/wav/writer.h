// Writing the output WAV file: the samples go to a temporary file beside the target, which
// replaces the target only once it is complete.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "wav/format.h"

namespace hushband {

// How the temporary output file is made.
enum class TemporaryKind {
    // An unnamed file (O_TMPFILE) that gets a name only when complete: even a hard kill
    // leaves nothing behind. Where the file system refuses it, a named one as below.
    unnamedWhereSupported,
    // A file named "<target>.XXXXXX" from the start, removed on failure and on interrupt.
    named,
};

// One output file: open, write samples in any order, finish, one call at a time. Every
// call returns an empty string on success, else the reason ("cannot write output.wav: No
// space left on device").
// A writer that is destroyed before it finished removes its temporary file; an existing
// file at the target is then left as it was.
class WavWriter {
public:
    explicit WavWriter(TemporaryKind kind = TemporaryKind::unnamedWhereSupported);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates the temporary file in the directory of `path` for the samples that will follow
    // `header`, each encoded with `sampleScale` (encodeSample).
    std::string open(const std::string& path, const WavHeader& header, double sampleScale);

    // Encodes `count` samples and writes them as samples firstSample onwards of the data, at
    // their own offset: stretches may come in any order, each sample once.
    std::string writeSamples(int64_t firstSample, const float* samples, int64_t count);

    // Sets the header's sizes for sampleCount samples (setHeaderSizes), writes it, syncs the
    // file and moves it into place over the target. Every sample up to sampleCount must
    // have been written.
    std::string finish(int64_t sampleCount);

    // Whether the open temporary file has no name in the directory.
    bool unnamed() const { return fd_ >= 0 && slot_ < 0; }

private:
    std::string ioError(const std::string& what, int error) const;
    std::string createNamed();
    std::string linkUnnamed();
    void removeTemporaryName();

    TemporaryKind kind_;
    int directoryFd_ = -1;     // the target's directory, for every name operation
    int fd_ = -1;              // the temporary file
    int slot_ = -1;            // its recorded name while it has one (noTemporarySlot otherwise)
    std::string path_;         // the target as given
    std::string leaf_;         // the target's name in its directory
    std::string temporaryLeaf_; // the temporary's name in the directory, while it has one
    WavHeader header_{};
    double sampleScale_ = 0.0;
    int64_t writtenEnd_ = 0;   // one past the last sample written so far
    int64_t flushedEnd_ = 0;   // bytes below this offset have been handed to the disk early
    std::vector<uint8_t> buffer_; // encoded samples on their way to the file
};

// The output WAV as a stream on a descriptor that need not seek (standard output into a pipe):
// the header first, final because the sample count is known from the start, then the samples
// strictly in order, each stretch as soon as everything before it has gone out. Stretches that
// arrive ahead of their turn wait in an unnamed temporary file, so memory stays flat however
// late the first stretches come. Calls and messages as for WavWriter.
class WavStreamWriter {
public:
    WavStreamWriter() = default;
    ~WavStreamWriter();
    WavStreamWriter(const WavStreamWriter&) = delete;
    WavStreamWriter& operator=(const WavStreamWriter&) = delete;

    // Writes the header for sampleCount samples to `outputFd`, which stays the caller's.
    // `outputName` names it in messages; waiting stretches go to spoolDirectory.
    std::string open(int outputFd, const std::string& outputName, const std::string& spoolDirectory,
                     const WavHeader& header, double sampleScale, int64_t sampleCount);
    std::string writeSamples(int64_t firstSample, const float* samples, int64_t count);
    // Every sample up to sampleCount has gone out.
    std::string finish(int64_t sampleCount);

private:
    std::string sendWaiting();

    int outputFd_ = -1;
    int spoolFd_ = -1;        // created at the first stretch that comes early
    std::string outputName_;
    std::string spoolDirectory_;
    double sampleScale_ = 0.0;
    int64_t sampleCount_ = 0;
    int64_t sent_ = 0;                 // samples written to the output so far
    std::map<int64_t, int64_t> waiting_; // first sample -> one past the last, of stretches in the spool
    std::vector<uint8_t> buffer_;
};

} // namespace hushband
