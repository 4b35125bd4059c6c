// Whole runs of the program compared with output files defined to the last bit. The expected
// values come from the independent Python model of the run:
//   python3 tests/reference/hushband_model.py golden
// prints the table below; `... run INPUT WORDS` writes the full expected file of one case, and
// `... make NAME FILE` the synthetic input that syntheticInput() here rebuilds sample for sample.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wav_bytes.h"

namespace {

constexpr int32_t blockHop = 96000 - 960;   // samples each block adds to the output
constexpr int32_t stretchLength = blockHop; // samples per stretch hash

uint64_t fnv1a64(const std::string& bytes, size_t begin, size_t end) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (size_t i = begin; i < end; ++i) {
        hash ^= static_cast<uint8_t>(bytes[i]);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// A steady triangle tone of period 200 up to `toneEnd` (every frame of a block starts at the same
// phase, so no frame stands out as noise), then white noise from a 32-bit LCG with square-wave
// bursts of 12000 samples separated by pauses of 12000.
std::vector<int16_t> toneThenBursts(int32_t count, int32_t toneEnd) {
    std::vector<int16_t> values;
    uint32_t state = 12345;
    for (int32_t t = 0; t < count; ++t) {
        state = state * 1664525u + 1013904223u;
        int32_t value;
        if (t < toneEnd) {
            const int32_t phase = t % 200;
            value = phase < 100 ? phase * 160 - 8000 : 8000 - (phase - 100) * 160;
        } else {
            value = static_cast<int32_t>(((state >> 16) & 0xFFFFu) >> 7) - 256;
            const int32_t local = t - toneEnd;
            if (local % 24000 < 12000) {
                value += local % 120 < 60 ? 6000 : -6000;
            }
        }
        values.push_back(static_cast<int16_t>(value));
    }
    return values;
}

// Stretches of 9600 samples of low noise alternating with a near-full-scale square wave over the
// noise, and 12000 samples of digital silence in the second block.
std::vector<int16_t> gappedLoud(int32_t count) {
    std::vector<int16_t> values;
    uint32_t state = 987654321u;
    for (int32_t t = 0; t < count; ++t) {
        state = state * 1664525u + 1013904223u;
        const int32_t noise = static_cast<int32_t>(((state >> 16) & 0xFFFFu) >> 6) - 512;
        int32_t value;
        if (t >= 120000 && t < 132000) {
            value = 0;
        } else if (t % 19200 < 9600) {
            value = noise;
        } else {
            value = noise + (t % 96 < 48 ? 32000 : -32000);
        }
        values.push_back(static_cast<int16_t>(value < -32768 ? -32768 : value > 32767 ? 32767 : value));
    }
    return values;
}

// The bursts and pauses of toneThenBursts(count, 0) over white noise from another seed whose
// level doubles and halves every 150000 samples.
std::vector<int16_t> changingNoiseLevel(int32_t count) {
    std::vector<int16_t> values;
    uint32_t state = 24680;
    for (int32_t t = 0; t < count; ++t) {
        state = state * 1664525u + 1013904223u;
        int32_t value = (static_cast<int32_t>(((state >> 16) & 0xFFFFu) >> 7) - 256) * ((t / 150000) % 2 == 0 ? 1 : 2);
        if (t % 24000 < 12000) {
            value += t % 120 < 60 ? 6000 : -6000;
        }
        values.push_back(static_cast<int16_t>(value));
    }
    return values;
}

std::string inputBytes(const std::string& name) {
    if (name == "tone_then_bursts") {
        return wav_bytes::canonicalWav(toneThenBursts(4 * blockHop + 960, 2 * blockHop + 960));
    }
    if (name == "long_tone_then_bursts") {
        return wav_bytes::canonicalWav(toneThenBursts(12 * blockHop + 960, 9 * blockHop + 960));
    }
    if (name == "tone_then_last_bursts") {
        return wav_bytes::canonicalWav(toneThenBursts(3 * blockHop + 960, 2 * blockHop + 960));
    }
    if (name == "short") {
        return wav_bytes::canonicalWav(toneThenBursts(700, 0));
    }
    if (name == "gapped_loud") {
        return wav_bytes::canonicalWav(gappedLoud(150000), 44100);
    }
    if (name == "changing_noise_level") {
        return wav_bytes::canonicalWav(changingNoiseLevel(120 * 44100), 44100);
    }
    return readFile(std::string(HUSHBAND_SOURCE_DIR) + "/examples/" + name);
}

struct GoldenCase {
    const char* name;
    const char* input;                   // a file in examples/, or a synthetic input's name
    std::vector<std::string> args;       // after the program name
    size_t length;                       // bytes of output.wav
    uint64_t hash;                       // FNV-1a 64 of the whole file
    std::vector<uint64_t> stretchHashes; // FNV-1a 64 of each run of stretchLength samples
    std::vector<int16_t> head;           // the first samples
    std::vector<int16_t> tail;           // the last samples
};

void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

// What each case reaches:
// - example_*: real speech over noise; every block has noise frames but the last, which borrows.
// - waiting_blocks_back_filled: blocks 0 and 1 wait and are processed with block 2's estimate
//   before block 3, through the per-band thresholds.
// - full_form_with_zero_cap: band 0's cap of 0 makes the factor 0 in blocks with noise frames,
//   which leaves those bins unchanged.
// - many_waiting_blocks: blocks 0 to 8 wait; with several threads they are read and analysed
//   again while the blocks after the first estimate are still in flight (expected values from
//   the reference build).
// - estimate_only_in_last_block: the waiting blocks are processed after the loop.
// - shorter_than_block_overlap: one zero-padded block, no estimate: the input comes back.
// - silence_and_saturation (44100 Hz): frames of zeros in a borrowing block, and samples that
//   leave the 16-bit range and are held at its ends.
// - edges_form_with_non_numeric_word: edges 0, 0 and 30000 Hz (above half the sample rate).
// - noise_level_changes_for_two_minutes (44100 Hz): 55 blocks in a row with noise frames, each
//   estimate a binade above or below the running profile it is blended into, so the profile's
//   rounding over the whole chain reaches the samples.
const std::vector<GoldenCase> goldenCases = {
    {"example_defaults", "original.wav", {"in.wav"},
     1027706, 0xc4fbbe0f86d33303ULL,
     {0xcdac25f881e99aa8ULL, 0x89b6ecc5d3759a45ULL, 0x32c30617b919bfb4ULL, 0x4ad671a9be81d56bULL, 0xc2cff1ce01144a3bULL, 0xd66f02f74ecb30edULL},
     {-13, -13, -16, -23}, {13, 26, 24, 19}},
    {"example_coefficients_form", "original.wav", {"in.wav", "2", "2.5", "3.5", "5", "2.5", "1.5", "2", "4"},
     1027706, 0x891918cfb19f658fULL,
     {0xf15c4c3385a9a719ULL, 0xb5bce3362cf1fdf4ULL, 0x229b21b662ecc24aULL, 0x7af40b7191700de9ULL, 0xbdecee5abe8106f7ULL, 0x6eecb6e7288079adULL},
     {-20, -18, -35, -54}, {-13, -2, -5, -9}},
    {"waiting_blocks_back_filled", "tone_then_bursts", {"in.wav"},
     762284, 0xf30507ca20b636e6ULL,
     {0x98639402f63d1862ULL, 0x0a3ccaf083c82f2eULL, 0xbd38ab1bfd58520aULL, 0x62ad3696d9c8f93dULL, 0xbb44797b4a6c7577ULL},
     {-4474, -5485, -6278, -6796}, {-5, -2, -6, -7}},
    {"full_form_with_zero_cap", "tone_then_bursts", {"in.wav", "100", "4000", "12000", "2", "2.5", "3.5", "5", "0", "1.5", "2.5", "4"},
     762284, 0xa81525f14650781bULL,
     {0x1824616ff11398b8ULL, 0x5329af8de6f17114ULL, 0xba2c9a708ddf02f0ULL, 0xfdbb6b344e184dbfULL, 0xac69525f02ab1af2ULL},
     {-4463, -5464, -6275, -6837}, {-7, -4, -8, -9}},
    {"many_waiting_blocks", "long_tone_then_bursts", {"in.wav"},
     2282924, 0xc5e24d0df1b1954aULL,
     {0x90e19170e0dcd316ULL, 0x80f5b190a9841aafULL, 0xd80839ecf01fe2caULL, 0xd9abecafe412e367ULL, 0x561df133965c9274ULL,
      0xa36bcd4f6b7f0268ULL, 0x80f5b190a9841aafULL, 0xd80839ecf01fe2caULL, 0xd9abecafe412e367ULL, 0x195e0736e667e643ULL,
      0xd0c9138cf2c42b5dULL, 0xa62d77a94ea2a918ULL, 0x4a011e9ea9befdd8ULL},
     {-4472, -5478, -6277, -6809}, {7, 0, 5, 6}},
    {"estimate_only_in_last_block", "tone_then_last_bursts", {"in.wav"},
     572204, 0xa1b33b00ce81f09bULL,
     {0x98639402f63d1862ULL, 0x0a3ccaf083c82f2eULL, 0xbd38ab1bfd58520aULL, 0xfb7a1b74820a914aULL},
     {-4474, -5485, -6278, -6796}, {0, 0, 0, 0}},
    {"shorter_than_block_overlap", "short", {"in.wav"},
     1444, 0x2d8cc1c2c72a4a3dULL,
     {0x25fc17f3d1a9bc3bULL},
     {5754, 5752, 6021, 6068}, {-5790, -5800, -6178, -6121}},
    {"silence_and_saturation", "gapped_loud", {"in.wav"},
     300044, 0x25be63aaa65bea96ULL,
     {0xa4f739af7f4dd6ebULL, 0xbca518450aa948ebULL},
     {0, 1, 0, -3}, {31280, 31552, 31717, 31650}},
    {"edges_form_with_non_numeric_word", "gapped_loud", {"in.wav", "0", "abc", "30000"},
     300044, 0x23e87d9271514aa2ULL,
     {0xf52313f55aae9ce8ULL, 0x1928354140424f3cULL},
     {0, 0, 0, 0}, {31342, 31434, 31834, 31589}},
    {"noise_level_changes_for_two_minutes", "changing_noise_level", {"in.wav"},
     10584044, 0x48370e9c62b597dfULL,
     {
      0x7ecf154a77a31fbeULL, 0x46adfe4b9f11c086ULL, 0x76daad9abf749672ULL, 0xd08cc617cb4431e4ULL,
      0xdd5e393319f60afbULL, 0x5fdd45e10e7b5413ULL, 0x9b5f39f0bb8ae716ULL, 0xec365a369f58af0cULL,
      0xc9037db4a364b0fdULL, 0x4d3847289e2b6be4ULL, 0x072840cbaa056dc9ULL, 0xeb68df691fa4ecccULL,
      0x8742ec882a910e36ULL, 0xb4cf23ebef9db993ULL, 0xd853ffcf52984d9cULL, 0x83ce5c939fe41c80ULL,
      0x1f3e81ed3085e386ULL, 0xa9b10a280e85943bULL, 0x46e4125302ea7a70ULL, 0xb1a68e2479490ff8ULL,
      0x97bf4688b40abb64ULL, 0x141d242315056f16ULL, 0x76a6ced5eaaa9b22ULL, 0x6c4916607c203c58ULL,
      0xcefc42b2b9426fd5ULL, 0xa254bbe3f15b2af4ULL, 0xc73e2dd0e09f6fe9ULL, 0x4a1867c0346068efULL,
      0x4ba3f9582354ff94ULL, 0xd1e703b3a04e441bULL, 0xfdd788962a52b402ULL, 0xe7e8f9e4e5894bbdULL,
      0x3545cb7b44b3ca91ULL, 0xc66639b9ff326007ULL, 0x79db2c9ba9ca25b5ULL, 0x7165396ecc85757cULL,
      0xfce56acc6e2e1bb0ULL, 0xc8850f99539c9c84ULL, 0x2611c9c605a1452dULL, 0x6004c5ba15889f65ULL,
      0xb2bca578fb48ec49ULL, 0xccade58e2af8d894ULL, 0x9c2cb0c37d07cd6eULL, 0x5189bf4868fcacb2ULL,
      0xcb4ad6b7c1f117c5ULL, 0xbd2c06d616770855ULL, 0x655f94f805a56b90ULL, 0x50720ef002fa39a6ULL,
      0x0940c43444f29fbfULL, 0x93927f0a67ab773cULL, 0x55ddf6d9f5e8a750ULL, 0x759fd92cffb4a377ULL,
      0x6ef5d74671353fa2ULL, 0x0eb0d5ebdf6a73b6ULL, 0x0242b832e6de1581ULL, 0xdabc63a8a916c8a6ULL
     },
     {5844, 5937, 5840, 5947}, {-6204, -6049, -5934, -5872}},
};

int16_t sampleAt(const std::string& file, size_t index) {
    const size_t at = 44 + 2 * index;
    const auto bits = static_cast<uint16_t>(static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1]) << 8);
    return static_cast<int16_t>(bits);
}

// HUSHBAND_THREADS for the programs this test starts, while it lives.
class ThreadsSetting {
public:
    explicit ThreadsSetting(int threads) { ::setenv("HUSHBAND_THREADS", std::to_string(threads).c_str(), 1); }
    ThreadsSetting(const ThreadsSetting&) = delete;
    ThreadsSetting& operator=(const ThreadsSetting&) = delete;
    ~ThreadsSetting() { ::unsetenv("HUSHBAND_THREADS"); }
};

// Every case on one thread (no worker threads), on two, and on more threads than cores: the
// output must not depend on how the blocks are spread over threads.
class GoldenOutput : public testing::TestWithParam<std::tuple<GoldenCase, int>> {};

TEST_P(GoldenOutput, OutputFileMatchesTheModelBitForBit) {
    const GoldenCase& c = std::get<0>(GetParam());
    TempDir dir;
    writeFile(dir.file("in.wav"), inputBytes(c.input));
    const ThreadsSetting threads(std::get<1>(GetParam()));
    // The deadline only guards against a hang: under ThreadSanitizer the longest case takes minutes.
    const ProgramRun run = runProgram(HUSHBAND_PROGRAM, c.args, dir.path().string(), std::chrono::minutes(15));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string output = readFile(dir.file("output.wav"));
    ASSERT_EQ(output.size(), c.length);

    const size_t sampleCount = (output.size() - 44) / 2;
    for (size_t i = 0; i < c.head.size(); ++i) {
        EXPECT_EQ(sampleAt(output, i), c.head[i]) << "sample " << i;
    }
    for (size_t i = 0; i < c.tail.size(); ++i) {
        const size_t index = sampleCount - c.tail.size() + i;
        EXPECT_EQ(sampleAt(output, index), c.tail[i]) << "sample " << index;
    }
    ASSERT_EQ(c.stretchHashes.size(), (sampleCount + stretchLength - 1) / stretchLength);
    for (size_t k = 0; k < c.stretchHashes.size(); ++k) {
        const size_t begin = 44 + 2 * k * stretchLength;
        const size_t end = std::min(output.size(), begin + 2 * stretchLength);
        EXPECT_EQ(fnv1a64(output, begin, end), c.stretchHashes[k])
            << "samples " << k * stretchLength << " to " << (end - 44) / 2 - 1
            << " differ; tests/reference/hushband_model.py (make, then run with the same words) writes the expected file";
    }
    EXPECT_EQ(fnv1a64(output, 0, output.size()), c.hash);
}

INSTANTIATE_TEST_SUITE_P(Runs, GoldenOutput, testing::Combine(testing::ValuesIn(goldenCases), testing::Values(1, 2, 8)),
                         [](const testing::TestParamInfo<std::tuple<GoldenCase, int>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_threads" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace
