// Opens inputs and creates outputs by container: WAV through the program's own reader and writer
// (wav/), the others through libsndfile (audio_file/sndfile_file.h).
#pragma once

#include <string>

#include "audio_file/audio_file.h"

namespace hushband {

// Opens `path` and tells its kind from its first bytes: RIFF and RF64 files are read as WAV,
// others through libsndfile. Input that cannot be read twice is copied to an unnamed file in
// spoolDirectory first. Refusals name the reason in a user's words and, where there is one, the
// next step.
AudioOpenResult openAudioInput(const std::string& path, const std::string& spoolDirectory);
// The same for the open descriptor `fd` (standard input, say), which it takes over. `name`, when
// given, is the file's path: a file too short to tell its kind by is refused as the container its
// extension names. `taken`: the first bytes of a pipe already taken from it, which count as the
// input's first bytes.
AudioOpenResult openAudioDescriptor(int fd, const std::string& spoolDirectory, const std::string& name = {},
                                    const std::string& taken = {});

// Creates the temporary output for `input`'s samples at `path` in `container`, in the input's
// sample format where the container holds it.
AudioCreateResult createAudioOutput(const std::string& path, Container container, const AudioInput& input,
                                    const std::string& spoolDirectory);

// The output as a WAV stream on `outputFd` (standard output), which stays the caller's: the
// input's channels in its sample format (the WAV equivalent of another container's), the header
// first, then the frames in order. `outputName` names it in messages; frames that come early
// wait in an unnamed file in spoolDirectory.
AudioCreateResult createAudioStream(int outputFd, const std::string& outputName, const AudioInput& input,
                                    const std::string& spoolDirectory);

} // namespace hushband
