// What opening a sound file of any container must guarantee for any bytes at all, checked by
// the audio-file fuzzer and by the replay of its corpus: a refusal carries a reason; an
// accepted file has 1 to maxChannels channels, a positive rate, no more frames than the most
// supported, and every channel reads whole, the same each time.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "audio_file/container_factory.h"

namespace audio_file_properties {

using namespace hushband;

// The first guarantee that opening `bytes` breaks; empty when it keeps them all.
inline std::string violation(const std::string& bytes) {
    const int fd = ::memfd_create("sound", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        if (fd >= 0) {
            ::close(fd);
        }
        return {}; // not the reader's fault
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const AudioOpenResult opened = openAudioInput(path, std::filesystem::temp_directory_path().string());
    ::close(fd);
    if (!opened.input) {
        return opened.error.empty() ? "refused without a reason" : "";
    }
    if (!opened.error.empty()) {
        return "accepted with an error: " + opened.error;
    }
    const AudioDescription& d = opened.input->description();
    if (d.channels < 1 || d.channels > maxChannels || d.sampleRate <= 0 || d.frames < 0 ||
        d.frames > maxSampleCount) {
        return "accepted " + std::to_string(d.channels) + " channels at " + std::to_string(d.sampleRate) + " Hz, " +
               std::to_string(d.frames) + " frames";
    }
    if (!isFloat(d.format) && d.sampleScale != integerScale(bitsOf(d.format))) {
        return "sample scale " + std::to_string(d.sampleScale);
    }
    // Every channel reads whole, with zeros past the end, and twice alike.
    const int64_t count = d.frames + 3;
    std::vector<float> first(static_cast<size_t>(count));
    std::vector<float> again(static_cast<size_t>(count));
    for (int32_t channel = 0; channel < d.channels; ++channel) {
        const std::string error = opened.input->readChannel(channel, 0, count, first.data());
        if (!error.empty()) {
            return "channel " + std::to_string(channel) + " does not read: " + error;
        }
        for (int64_t i = d.frames; i < count; ++i) {
            if (first[static_cast<size_t>(i)] != 0.0f) {
                return "a sample past the end is not 0";
            }
        }
        if (!opened.input->readChannel(channel, 0, count, again.data()).empty() ||
            std::memcmp(first.data(), again.data(), sizeof(float) * first.size()) != 0) {
            return "channel " + std::to_string(channel) + " reads differently the second time";
        }
    }
    return {};
}

} // namespace audio_file_properties
