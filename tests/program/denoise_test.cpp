// The built program on the bundled recording: speech in phrases over steady noise.
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wav_read.h"
#include "support/wav_bytes.h"

using namespace hushband;

namespace {

using namespace wav_bytes;

using namespace wav_read;

WavData load(const std::string& path) {
    WavReadResult result = readWavFile(path);
    EXPECT_TRUE(result.wav) << path << ": " << result.error;
    return result.wav ? std::move(*result.wav) : WavData{};
}

// Mean power of the samples from fromSeconds up to toSeconds, in decibels, assuming 48000 samples
// per second; 0.1 to 0.9 s covers samples 4800 to 43199, so 38400 samples; toSeconds must exceed
// fromSeconds.
double rmsDecibels(const std::vector<float>& signal, double fromSeconds, double toSeconds) {
    const auto first = static_cast<size_t>(fromSeconds * 48000);
    const auto last = static_cast<size_t>(toSeconds * 48000);
    double energy = 0.0;
    for (size_t t = first; t < last; ++t) {
        energy += static_cast<double>(signal[t]) * signal[t];
    }
    return 10.0 * std::log10(energy / static_cast<double>(last - first));
}

TEST(Denoise, NoiseInThePausesIsClearlyLowerAndTheSpeechStays) {
    const std::string example = std::string(HUSHBAND_SOURCE_DIR) + "/examples/original.wav";
    TempDir dir;
    std::filesystem::copy_file(example, dir.file("original.wav"));
    // The program gets no arguments and runs in a directory holding only original.wav; it must
    // write output.wav there.
    const ProgramRun run = runProgram(HUSHBAND_PROGRAM, {}, dir.path().string());
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const WavData input = load(example);
    const WavData output = load(dir.file("output.wav"));
    ASSERT_EQ(output.signal.size(), input.signal.size());
    // The 44-byte header must be identical: same format and same data length.
    EXPECT_EQ(readFile(dir.file("output.wav")).substr(0, 44), readFile(example).substr(0, 44));

    // The recording opens with a second of noise alone; the first phrase follows.
    const double pauseBefore = rmsDecibels(input.signal, 0.1, 0.9);
    const double pauseAfter = rmsDecibels(output.signal, 0.1, 0.9);
    // 15 dB less means the noise power falls by a factor of about 31.6.
    EXPECT_LT(pauseAfter, pauseBefore - 15.0) << "noise only reduced from " << pauseBefore << " to " << pauseAfter
                                              << " dB";
    // This half second lies inside the first phrase, right after the noise-only opening.
    const double speechBefore = rmsDecibels(input.signal, 1.0, 1.5);
    const double speechAfter = rmsDecibels(output.signal, 1.0, 1.5);
    // Speech may lose under 3 dB, about half its power, and no more.
    EXPECT_GT(speechAfter, speechBefore - 3.0) << "speech dropped from " << speechBefore << " to " << speechAfter
                                               << " dB";
}

} // namespace
