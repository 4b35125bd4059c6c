// Sound files of the containers other than WAV (FLAC, AIFF, CAF, W64, Ogg Vorbis and Opus, AU),
// read and written through libsndfile. Integer samples are taken at the file's own bit depth,
// so that a FLAC file gives exactly the samples a WAV file with the same values gives.
#pragma once

#include <string>

#include "audio_file/audio_file.h"

namespace hushband {

// Reads the input on the seekable descriptor `fd`, which it takes over, whose first bytes are
// `firstBytes`. The decoded samples go to an unnamed file in spoolDirectory, read from there by
// range, so the input is decoded once whatever the engine reads again. `fromPipe` says that `fd`
// holds the copy of a pipe, whose header sizes may be a streaming writer's placeholders.
AudioOpenResult openSndfileInput(int fd, const std::string& firstBytes, const std::string& spoolDirectory,
                                 bool fromPipe);

// The output of `input`'s samples at `path` in `container` (not WAV). The samples are gathered
// in an unnamed file in spoolDirectory as they come, in any order, and encoded in order when
// the output is finished.
AudioCreateResult createSndfileOutput(const std::string& path, Container container, const AudioDescription& input,
                                      const std::string& spoolDirectory);

} // namespace hushband
