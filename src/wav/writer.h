// Writing the output WAV file: the samples go to a temporary file beside the target, which
// replaces the target only once it is complete.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "file_io/output_file.h"
#include "wav/format.h"

namespace hushband {

// One output file: open, write samples in any order, finish, one call at a time. Every
// call returns an empty string on success, else the reason ("cannot write output.wav: No
// space left on device").
// A writer that is destroyed before it finished removes its temporary file; an existing
// file at the target is then left as it was.
class WavWriter {
public:
    explicit WavWriter(TemporaryKind kind = TemporaryKind::unnamedWhereSupported);

    // Creates the temporary file in the directory of `path` for the mono 16-bit samples that
    // will follow `header`, each encoded with `sampleScale` (encodeSample).
    std::string open(const std::string& path, const WavHeader& header, double sampleScale);
    // The same for a file of any other sample format or channel count, which will hold
    // `frames` frames (wavHeader); integer samples are encoded with `sampleScale`.
    std::string open(const std::string& path, const WavOutputFormat& output, int64_t frames, double sampleScale);

    // Encodes `count` samples of a mono file and writes them as samples firstSample onwards of
    // the data, at their own offset: stretches may come in any order, each sample once.
    std::string writeSamples(int64_t firstSample, const float* samples, int64_t count);
    // Writes `frameCount` frames, already encoded and interleaved, as frames firstFrame onwards;
    // in any order, as above.
    std::string writeFrames(int64_t firstFrame, const uint8_t* bytes, int64_t frameCount);

    // Sets the header's sizes for sampleCount frames, writes it, syncs the file and moves it
    // into place over the target. Every frame up to sampleCount must have been written.
    std::string finish(int64_t sampleCount);

    // Whether the open temporary file has no name in the directory.
    bool unnamed() const { return file_.unnamed(); }

private:
    OutputFile file_;
    bool monoInt16_ = true;     // the 44-byte header rules, else output_'s header
    WavHeader header_{};
    WavOutputFormat output_;
    int64_t dataOffset_ = wavHeaderLength;
    int32_t frameBytes_ = bytesPerSample;
    double sampleScale_ = 0.0;
    int64_t writtenEnd_ = 0;   // one past the last frame written so far
    int64_t flushedEnd_ = 0;   // bytes below this offset have been handed to the disk early
    std::vector<uint8_t> buffer_; // encoded samples on their way to the file
};

// The output WAV as a stream on a descriptor that need not seek (standard output into a pipe):
// the header first, final because the frame count is known from the start, then the frames
// strictly in order, each stretch as soon as everything before it has gone out. The header goes
// out in one write with the first samples (64 KiB in all), so that a reader's first read of the
// pipe sees both. Stretches that arrive ahead of their turn wait in an unnamed temporary file, so
// memory stays flat however late the first stretches come. Calls and messages as for WavWriter.
class WavStreamWriter {
public:
    WavStreamWriter() = default;
    ~WavStreamWriter();
    WavStreamWriter(const WavStreamWriter&) = delete;
    WavStreamWriter& operator=(const WavStreamWriter&) = delete;

    // Prepares the header for sampleCount mono 16-bit samples on `outputFd`, which stays the
    // caller's; it goes out with the first samples. `outputName` names it in messages; waiting
    // stretches go to spoolDirectory.
    std::string open(int outputFd, const std::string& outputName, const std::string& spoolDirectory,
                     const WavHeader& header, double sampleScale, int64_t sampleCount);
    // The same for `frames` frames of any other sample format or channel count (wavHeader).
    std::string open(int outputFd, const std::string& outputName, const std::string& spoolDirectory,
                     const WavOutputFormat& output, int64_t frames, double sampleScale);
    // A mono file's samples, encoded here.
    std::string writeSamples(int64_t firstSample, const float* samples, int64_t count);
    // Frames already encoded and interleaved.
    std::string writeFrames(int64_t firstFrame, const uint8_t* bytes, int64_t frameCount);
    // Every frame up to `frames` has gone out; ends the data chunk.
    std::string finish(int64_t frames);

private:
    std::string start(int outputFd, const std::string& outputName, const std::string& spoolDirectory,
                      const std::vector<uint8_t>& header, SampleFormat format, int32_t frameBytes, double sampleScale,
                      int64_t frames);
    std::string sendWaiting();
    // Sends bytes in order: the first ones join the header, which goes out with them.
    std::string send(const uint8_t* bytes, size_t size);
    std::string sendHead();

    int outputFd_ = -1;
    int spoolFd_ = -1;        // created at the first stretch that comes early
    std::string outputName_;
    std::string spoolDirectory_;
    SampleFormat format_ = SampleFormat::int16;
    int32_t frameBytes_ = bytesPerSample;
    double sampleScale_ = 0.0;
    int64_t frames_ = 0;
    int64_t sent_ = 0;                 // frames written to the output so far
    std::map<int64_t, int64_t> waiting_; // first frame -> one past the last, of stretches in the spool
    std::vector<uint8_t> buffer_;      // encoded samples of writeSamples
    std::vector<uint8_t> moving_;      // waiting bytes on their way from the spool to the output
    std::vector<uint8_t> head_;        // the header and the first samples, until they go out together
    bool headSent_ = false;
};

} // namespace hushband
