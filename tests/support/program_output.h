// What a run of the built programs prints and writes: the fixed console lines and a check
// of the output file.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/wav_read.h"
#include "support/wav_bytes.h"

namespace program_output {

using namespace hushband;

const std::string loadLine = "Wave File loaded to memory. Press key to proceed ... \n";
const std::string doneLine = "Reconstruction completed succesfully. Press key to close.\n";
const std::string errorLine = "File loading error. Press key to close ... ";

// The one line on standard error of a run in which no block had noise-only frames.
inline std::string passThroughLine(const std::string& programName, const std::string& path) {
    return programName + ": " + path +
           ": no block had noise-only frames, so the noise was left in; try --noise auto or --noise START-END\n";
}

// Checks that `path` holds a canonical mono 16-bit WAV file whose sizes describe its
// `sampleCount` samples, and that the reader accepts it whole.
inline void expectValidOutput(const std::string& path, int32_t sampleCount) {
    using wav_bytes::le32;
    const std::string bytes = readFile(path);
    const auto dataBytes = static_cast<uint32_t>(2 * sampleCount);
    ASSERT_EQ(bytes.size(), 44 + dataBytes);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(4, 4), le32(36 + dataBytes));
    EXPECT_EQ(bytes.substr(8, 12), "WAVEfmt " + le32(16));
    EXPECT_EQ(bytes.substr(36, 8), "data" + le32(dataBytes));
    const wav_read::WavReadResult result = wav_read::readWavBytes(bytes);
    ASSERT_TRUE(result.wav) << result.error;
    EXPECT_EQ(result.wav->signal.size(), static_cast<size_t>(sampleCount));
}

} // namespace program_output
