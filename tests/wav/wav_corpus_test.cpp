// Replays the WAV fuzzer's corpus (fuzz/corpus: hand-made seeds and the inputs of past
// findings) through the WAV reader with the fuzzer's own checks.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/wav_properties.h"

namespace {

std::vector<std::filesystem::path> corpusFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(HUSHBAND_SOURCE_DIR "/fuzz/corpus")) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(WavCorpus, EveryFileKeepsTheReadersGuarantees) {
    const std::vector<std::filesystem::path> files = corpusFiles();
    int accepted = 0;
    for (const auto& file : files) {
        const std::string bytes = readFile(file.string());
        EXPECT_EQ(wav_properties::violation(bytes), "") << file.filename();
        accepted += wav_properties::readString(bytes).wav.has_value();
    }
    // The seeds hold both kinds, so both paths of the checks run.
    EXPECT_GE(accepted, 10) << files.size() << " files";
    EXPECT_GE(static_cast<int>(files.size()) - accepted, 10);
}

} // namespace
