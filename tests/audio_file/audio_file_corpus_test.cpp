// Replays the audio-file fuzzer's corpus (fuzz/audio_file_corpus: small files of every
// container, whole and damaged) through the opening of sound files with the fuzzer's checks.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/audio_file_properties.h"
#include "support/temp_dir.h"

namespace {

TEST(AudioFileCorpus, EveryFileKeepsTheGuarantees) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(HUSHBAND_SOURCE_DIR "/fuzz/audio_file_corpus")) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 10u);
    for (const auto& file : files) {
        EXPECT_EQ(audio_file_properties::violation(readFile(file.string())), "") << file.filename();
    }
}

} // namespace
