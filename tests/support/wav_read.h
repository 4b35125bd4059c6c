// Reading a whole WAV file through the program's reader, for tests: the bytes as a file or as a
// pipe (which the reader copies to an unnamed file first), all samples read in one range.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wav/reader.h"

namespace wav_read {

using namespace hushband;

struct WavData {
    WavInfo info;
    std::vector<float> signal; // sampleCount samples, each s / sampleScale
    double sampleScale = 0.0;
    WavHeader header{};        // the output's first 44 bytes, sizes not yet set
    SampleFormat format = SampleFormat::int16;
    std::vector<std::vector<float>> channels; // every channel's samples; the first is `signal`
};

// Either the loaded file or the reason it was refused.
struct WavReadResult {
    std::optional<WavData> wav;
    std::string error;
};

enum class Input {
    file, // a regular file, read in place
    pipe, // a pipe, fed from another thread
};

inline WavReadResult readAll(WavOpenResult opened) {
    if (!opened.reader) {
        return {std::nullopt, opened.error};
    }
    const WavReader& reader = *opened.reader;
    WavData wav{reader.info(), std::vector<float>(static_cast<size_t>(reader.sampleCount())), reader.sampleScale(),
                reader.layout().header, reader.layout().format, {}};
    const std::string error = reader.readSamples(0, reader.sampleCount(), wav.signal.data());
    if (!error.empty()) {
        return {std::nullopt, error};
    }
    wav.format = reader.layout().format;
    wav.channels.push_back(wav.signal);
    for (int32_t channel = 1; channel < reader.info().channelCount; ++channel) {
        wav.channels.emplace_back(static_cast<size_t>(reader.sampleCount()));
        const std::string channelError =
            reader.readChannel(channel, 0, reader.sampleCount(), wav.channels.back().data());
        if (!channelError.empty()) {
            return {std::nullopt, channelError};
        }
    }
    return {std::move(wav), {}};
}

// Reads `bytes` as a file or through a pipe. A file is extended with zeros to `fileLength`
// bytes when that is longer (a sparse file: nothing is stored for the zeros).
inline WavReadResult readWavBytes(const std::string& bytes, Input input = Input::file, int64_t fileLength = 0) {
    const std::string spoolDirectory = std::filesystem::temp_directory_path().string();
    if (input == Input::file) {
        const int fd = ::memfd_create("wav", MFD_CLOEXEC);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            (fileLength > static_cast<int64_t>(bytes.size()) && ::ftruncate(fd, fileLength) != 0) ||
            ::lseek(fd, 0, SEEK_SET) != 0) {
            return {std::nullopt, "test setup: cannot make the file"};
        }
        return readAll(WavReader::fromDescriptor(fd, spoolDirectory));
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return {std::nullopt, "test setup: cannot make the pipe"};
    }
    // The reader may stop early (a refusal): the feeder then meets a closed pipe, which must
    // end its writing, not the test.
    std::thread feeder([&bytes, end = ends[1]] {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t written = ::write(end, bytes.data() + done, bytes.size() - done);
            if (written <= 0) {
                break;
            }
            done += static_cast<size_t>(written);
        }
        ::close(end);
    });
    WavReadResult result = readAll(WavReader::fromDescriptor(ends[0], spoolDirectory));
    feeder.join();
    return result;
}

inline WavReadResult readWavFile(const std::string& path) {
    return readAll(WavReader::open(path, std::filesystem::temp_directory_path().string()));
}

} // namespace wav_read
