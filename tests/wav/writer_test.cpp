// The output writer: bytes at their offsets, the header fixed at the end, and a target
// directory that shows nothing but the finished file, or nothing new after a failure.
#include "wav/writer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/wav_bytes.h"

namespace hushband {

// For the test names that ctest shows.
void PrintTo(TemporaryKind kind, std::ostream* out) {
    *out << (kind == TemporaryKind::named ? "named" : "unnamed");
}

} // namespace hushband

namespace {

using namespace hushband;
using namespace wav_bytes;

constexpr double scale16 = 32767.0;

// Signal values that encode back to `values`: each lies halfway into its step away from zero.
std::vector<float> normalised(const std::vector<int16_t>& values) {
    std::vector<float> signal;
    for (const int16_t value : values) {
        const double halfStep = value < 0 ? -0.5 : 0.5;
        signal.push_back(static_cast<float>((value + halfStep) / scale16));
    }
    return signal;
}

WavHeader toHeader(const std::string& bytes) {
    WavHeader header{};
    std::copy(bytes.begin(), bytes.begin() + wavHeaderLength, header.begin());
    return header;
}

// Samples whose encoding is easy to check: 0, 1, -2, 3, ... wrapping within 16 bits.
std::vector<int16_t> ramp(int32_t count) {
    std::vector<int16_t> values;
    for (int32_t i = 0; i < count; ++i) {
        values.push_back(static_cast<int16_t>(i % 2 ? i % 30000 : -(i % 30000)));
    }
    return values;
}

std::string writeWhole(WavWriter& writer, const std::string& path, const WavHeader& header,
                       const std::vector<float>& signal) {
    std::string error = writer.open(path, header, scale16);
    if (error.empty()) {
        error = writer.writeSamples(0, signal.data(), static_cast<int64_t>(signal.size()));
    }
    return error.empty() ? writer.finish(static_cast<int64_t>(signal.size())) : error;
}

// Every test runs with both kinds of temporary file: the unnamed one the program uses where
// the file system allows it, and the named fallback.
class WavWriterTest : public testing::TestWithParam<TemporaryKind> {};

// The header's sizes describe the samples written, whatever the given header said; every
// other byte is kept as given.
TEST_P(WavWriterTest, FixesTheHeaderSizesAndKeepsItsOtherBytes) {
    std::string header = canonicalWav({}).substr(0, wavHeaderLength);
    header.replace(4, 4, le32(0xFFFFFFFF));
    header.replace(28, 4, le32(12345)); // a wrong byte rate, copied as it is
    header.replace(40, 4, le32(7));
    const std::vector<int16_t> values{1000, -2000, 32767};
    std::string expected = header;
    expected.replace(4, 4, le32(36 + 6));
    expected.replace(40, 4, le32(6));
    TempDir dir;
    WavWriter writer(GetParam());
    ASSERT_EQ(writeWhole(writer, dir.file("output.wav"), toHeader(header), normalised(values)), "");
    EXPECT_EQ(readFile(dir.file("output.wav")), expected + samples(values));

    WavWriter empty(GetParam());
    ASSERT_EQ(writeWhole(empty, dir.file("empty.wav"), toHeader(header), {}), "");
    EXPECT_EQ(readFile(dir.file("empty.wav")), expected.replace(4, 4, le32(36)).replace(40, 4, le32(0)));
}

// Stretches written out of order, across the writer's internal buffer, land at their offsets.
TEST_P(WavWriterTest, StretchesInAnyOrderLandAtTheirSampleOffsets) {
    const int32_t count = 100000; // more than one buffer of encoded samples
    const std::vector<int16_t> values = ramp(count);
    const std::vector<float> signal = normalised(values);
    // (first, count) in the order written: a back-filled start, the middle, a lone sample.
    const std::vector<std::pair<int32_t, int32_t>> stretches{{40000, 59999}, {0, 40000}, {99999, 1}};
    TempDir dir;
    WavWriter writer(GetParam());
    ASSERT_EQ(writer.open(dir.file("output.wav"), toHeader(canonicalWav({})), scale16), "");
    for (const auto& [first, length] : stretches) {
        ASSERT_EQ(writer.writeSamples(first, signal.data() + first, length), "");
    }
    ASSERT_EQ(writer.finish(count), "");
    EXPECT_EQ(readFile(dir.file("output.wav")), canonicalWav(values));
}

TEST_P(WavWriterTest, ReplacesTheTargetWholeWithTheUsualModeAndNoLeftovers) {
    TempDir dir;
    const std::string path = dir.file("output.wav");
    writeFile(path, "an older output that is longer than the new one");
    const std::vector<int16_t> values{1000, -2000, 32767};
    const mode_t previous = ::umask(022);
    WavWriter writer(GetParam());
    const std::string error = writeWhole(writer, path, toHeader(canonicalWav({})), normalised(values));
    ::umask(previous);
    ASSERT_EQ(error, "");
    EXPECT_EQ(readFile(path), canonicalWav(values));
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"output.wav"});
}

// While the file is written, the directory shows a named temporary only for the fallback;
// a writer given up before it finished leaves the directory and the old output as they were.
TEST_P(WavWriterTest, UnfinishedWriterLeavesTheDirectoryAsItWas) {
    TempDir dir;
    writeFile(dir.file("output.wav"), "sentinel");
    const std::vector<float> signal = normalised(ramp(1000));
    {
        WavWriter writer(GetParam());
        ASSERT_EQ(writer.open(dir.file("output.wav"), toHeader(canonicalWav({})), scale16), "");
        ASSERT_EQ(writer.writeSamples(0, signal.data(), 1000), "");
        const std::vector<std::string> entries = dir.entries();
        if (GetParam() == TemporaryKind::named) {
            EXPECT_FALSE(writer.unnamed());
            ASSERT_EQ(entries.size(), 2u);
            EXPECT_EQ(entries[0], "output.wav");
            EXPECT_EQ(entries[1].rfind("output.wav.", 0), 0u);
            EXPECT_EQ(entries[1].size(), std::string("output.wav.XXXXXX").size());
        } else {
            EXPECT_TRUE(writer.unnamed()) << "this file system refuses O_TMPFILE";
            EXPECT_EQ(entries, std::vector<std::string>{"output.wav"});
        }
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"output.wav"});
    EXPECT_EQ(readFile(dir.file("output.wav")), "sentinel");
}

// A write the file system refuses (here: beyond the file size limit) gives the reason, and
// the writer's end removes what it wrote.
TEST_P(WavWriterTest, FailedWriteGivesTheReasonAndLeavesNoFile) {
    TempDir dir;
    writeFile(dir.file("output.wav"), "sentinel");
    const std::vector<float> signal = normalised(ramp(10000));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    {
        WavWriter writer(GetParam());
        error = writer.open(dir.file("output.wav"), toHeader(canonicalWav({})), scale16);
        if (error.empty()) {
            error = writer.writeSamples(0, signal.data(), 10000);
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    const std::string named = "cannot write " + dir.file("output.wav") + ".";
    if (GetParam() == TemporaryKind::named) {
        EXPECT_EQ(error.rfind(named, 0), 0u) << error;
        EXPECT_EQ(error.substr(named.size() + 6), ": File too large") << error;
    } else {
        EXPECT_EQ(error, "cannot write " + dir.file("output.wav") + ": File too large");
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"output.wav"});
    EXPECT_EQ(readFile(dir.file("output.wav")), "sentinel");
}

TEST_P(WavWriterTest, FailureToCreateOrReplaceLeavesTheTargetAndNoTemporary) {
    TempDir dir;
    // A directory in the way is refused at once, before any sample is written.
    const std::string blocked = dir.file("output.wav");
    std::filesystem::create_directory(blocked);
    writeFile(blocked + "/keep", "x");
    {
        WavWriter early(GetParam());
        EXPECT_EQ(early.open(blocked, toHeader(canonicalWav({})), scale16),
                  "cannot write " + blocked + ": Is a directory");
    }
    // One that appears during the run: the temporary is written but cannot replace it.
    std::filesystem::remove_all(blocked);
    std::string error;
    {
        WavWriter writer(GetParam());
        ASSERT_EQ(writer.open(blocked, toHeader(canonicalWav({})), scale16), "");
        const std::vector<float> signal = normalised({1, 2, 3});
        ASSERT_EQ(writer.writeSamples(0, signal.data(), 3), "");
        std::filesystem::create_directory(blocked);
        writeFile(blocked + "/keep", "x");
        error = writer.finish(3);
    }
    EXPECT_EQ(error.rfind("cannot replace " + blocked + " with " + blocked + ".", 0), 0u) << error;
    EXPECT_NE(error.find(": Is a directory"), std::string::npos) << error;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"output.wav"});
    EXPECT_EQ(readFile(blocked + "/keep"), "x");

    // A directory that does not exist: nothing can be created.
    const std::string missing = dir.file("missing/output.wav");
    WavWriter nowhere(GetParam());
    EXPECT_EQ(nowhere.open(missing, toHeader(canonicalWav({})), scale16),
              "cannot create " + missing + ": No such file or directory");
}

// The stream's header goes out with its first samples, never alone: a reader that tells a pipe's
// format from its first read (sox, soxi) finds no RIFF header in 44 bytes. The bytes are those of
// the header and the frames in order, with the pad byte after odd-sized data.
TEST(WavStreamWriter, SendsTheHeaderWithTheFirstSamples) {
    TempDir dir;
    struct Case {
        SampleFormat format;
        int64_t frames;
    };
    for (const Case& c : {Case{SampleFormat::int24, 3}, Case{SampleFormat::int16, 50001}}) {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        // Room for the whole file, so that no write waits for a reader.
        ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, 1 << 18), 1 << 18);
        const auto waiting = [&ends] {
            int bytes = -1;
            EXPECT_EQ(::ioctl(ends[0], FIONREAD, &bytes), 0);
            return bytes;
        };
        WavOutputFormat output;
        output.format = c.format;
        output.sampleRate = 48000;
        const int32_t width = storedBytes(c.format);
        std::vector<uint8_t> data(static_cast<size_t>(c.frames * width));
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        const std::vector<uint8_t> header = wavHeader(output, c.frames);
        WavStreamWriter writer;
        ASSERT_EQ(writer.open(ends[1], "the pipe", dir.path().string(), output, c.frames, 1.0), "");
        EXPECT_EQ(waiting(), 0);
        // The last frames come first and wait; then the first frames bring everything out.
        const int64_t split = c.frames - 1;
        ASSERT_EQ(writer.writeFrames(split, data.data() + split * width, 1), "");
        EXPECT_EQ(waiting(), 0);
        ASSERT_EQ(writer.writeFrames(0, data.data(), split), "");
        ASSERT_EQ(writer.finish(c.frames), "");
        ::close(ends[1]);
        std::string expected(header.begin(), header.end());
        expected.append(data.begin(), data.end());
        if (data.size() % 2 != 0) {
            expected += '\0';
        }
        EXPECT_EQ(waiting(), static_cast<int>(expected.size()));
        std::string got(expected.size() + 1, '\0');
        EXPECT_EQ(::read(ends[0], got.data(), got.size()), static_cast<ssize_t>(expected.size()));
        got.resize(expected.size());
        EXPECT_TRUE(got == expected) << describe(c.format);
        ::close(ends[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(WavWriter, WavWriterTest,
                         testing::Values(TemporaryKind::unnamedWhereSupported, TemporaryKind::named),
                         [](const testing::TestParamInfo<TemporaryKind>& info) {
                             return info.param == TemporaryKind::named ? "named" : "unnamed";
                         });

} // namespace
