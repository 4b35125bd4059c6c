// A noise estimate saved to a file (a noise profile), so that a later run can take the estimate a
// run learnt (`--noise START-END` or `--noise auto`) instead of learning it again, and give the
// same bytes.
//
// The file, every number little-endian:
//   offset 0   8 bytes  "HBNOISE" and a 0 byte
//          8   u32      format version (noiseFileVersion)
//         12   u32      sample rate in Hz
//         16   u32      channel count, at least 1
//         20   u32      bin count of each spectrum (binCount of the run's frames)
//         24   per channel: u32 state (1: learnt; 0: none, the blocks' own noise-only frames
//              serve), then bin count f32 each of the smoothed mean, the correction ratio and the
//              raw mean (all 0 for a channel without an estimate)
//        end   u32      CRC-32 (the polynomial of zlib and PNG) of every byte before it
// That is version 1, the profile of `--method subtract`. A profile of `--method wiener` is version
// 2: the same header (its bin count frame length / 2 + 1), then
//         24   u32      method (1: wiener)
//         28   u32      frame length in samples
//         32   per channel: u32 state (1: learnt; 0: none, the input passes through), then bin
//              count f32 of the noise power (all 0 without an estimate)
//        end   u32      CRC-32 of every byte before it
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file_io/output_file.h"
#include "engine/stages.h"
#include "wiener/wiener.h"

namespace hushband {

// The newest version this build reads; it writes version 1 for `subtract`, 2 for `wiener`.
constexpr uint32_t noiseFileVersion = 2;

// The bins of each saved spectrum: those of the run's frames.
int32_t noiseFileBinCount();

// What a noise profile holds: the sample rate it was learnt at and each channel's estimate
// (seededEstimate's form; null: none was learnt, the blocks' own noise-only frames serve).
struct SavedNoise {
    int32_t sampleRate = 0;
    std::vector<std::shared_ptr<const BlockEstimate>> channels;
    // The method it was learnt for. For wiener, `channels` is empty and each channel's noise is
    // in wienerChannels (null: none was learnt), all of wienerFrameLength.
    Method method = Method::subtract;
    int32_t wienerFrameLength = 0;
    std::vector<std::shared_ptr<const WienerNoise>> wienerChannels;
};

// CRC-32 of `size` bytes, as zlib's crc32 gives it.
uint32_t crc32Of(const uint8_t* bytes, std::size_t size);

// The file's bytes. Every estimate holds noiseFileBinCount() floats in each row.
std::string encodeNoiseFile(const SavedNoise& noise);

struct DecodedNoise {
    SavedNoise noise;
    std::string error;        // why the bytes are refused (without the file's name), else empty
    bool notAProfile = false; // the file could not be read, or does not start as a profile
};
// Reads the bytes back; refuses a foreign, cut, damaged or newer file.
DecodedNoise decodeNoiseFile(const std::string& bytes);

// Reads and decodes the file at `path`; the error (without the file's name) says why it cannot.
DecodedNoise readNoiseFile(const std::string& path);

// Why a profile does not fit a recording of `sampleRate` Hz and `channels` channels, else empty.
std::string noiseFileMismatch(const SavedNoise& noise, int32_t sampleRate, int32_t channels);

// A profile written atomically: open creates its temporary file beside the target (so that a
// place where it cannot be written is found before the work), write fills it, commit puts it in
// place. Until committed, the target is left as it was and the temporary goes with the object.
class NoiseFileWriter {
public:
    Failure open(const std::string& path);
    Failure write(const SavedNoise& noise);
    Failure commit();

private:
    OutputFile file_;
};

} // namespace hushband
