// The reader over an open file: ranges read again at will, a path renamed or replaced under
// it, a file that shrinks under it, and a pipe copied aside first.
#include "wav/reader.h"
#include "samples/sample_coding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/wav_bytes.h"
#include "support/wav_read.h"

using namespace hushband;

namespace {

using namespace wav_bytes;

// Every fixture holds 5000 mono 16-bit samples, so with the 44-byte header its data ends at byte
// offset 44 + 2 * 5000 = 10044.
constexpr int32_t count = 5000;

// Sample i is i * step converted to int16_t. With step 7 the products pass 32767 after i = 4681;
// ramp(-3) gives the different content of the replacing file.
std::vector<int16_t> ramp(int16_t step) {
    std::vector<int16_t> values(count);
    for (int32_t i = 0; i < count; ++i) {
        values[i] = static_cast<int16_t>(i * step);
    }
    return values;
}

// The expected read: values from first onward, decoded at scale 32767, with zeros for every slot
// at or past the end of values.
std::vector<float> decoded(const std::vector<int16_t>& values, int32_t first, int32_t length) {
    std::vector<float> signal(length, 0.0f);
    for (int32_t i = 0; i < length && first + i < static_cast<int32_t>(values.size()); ++i) {
        signal[i] = decodeSample(values[first + i], 32767.0);
    }
    return signal;
}

// Prefilled with -1 so a slot the reader leaves unwritten cannot pass for a zero. The reader's
// error text is copied out when error is given.
std::vector<float> readRange(const WavReader& reader, int64_t first, int32_t length, std::string* error = nullptr) {
    std::vector<float> samples(length, -1.0f);
    const std::string reason = reader.readSamples(first, length, samples.data());
    if (error != nullptr) {
        *error = reason;
    }
    return samples;
}

TEST(WavReaderRanges, AnyRangeInAnyOrderAndZerosPastTheEnd) {
    TempDir dir;
    const std::vector<int16_t> values = ramp(7);
    writeFile(dir.file("in.wav"), canonicalWav(values));
    WavOpenResult opened = WavReader::open(dir.file("in.wav"), dir.path().string());
    ASSERT_TRUE(opened.reader) << opened.error;
    const WavReader& reader = *opened.reader;
    ASSERT_EQ(reader.sampleCount(), count);
    EXPECT_EQ(readRange(reader, 4000, 500), decoded(values, 4000, 500));
    EXPECT_EQ(readRange(reader, 0, 300), decoded(values, 0, 300));
    // 4900 + 300 runs 200 samples past sample 5000; those slots must come back as zeros.
    EXPECT_EQ(readRange(reader, 4900, 300), decoded(values, 4900, 300)) << "straddles the end";
    EXPECT_EQ(readRange(reader, 6000, 10), std::vector<float>(10, 0.0f)) << "wholly past the end";
}

// The input stays open: what happens to its path meanwhile changes nothing, while a file that
// shrinks is a read error for the samples it lost (and only for those).
TEST(WavReaderRanges, PathChangesDoNotMatterAShrunkFileIsAnError) {
    const std::vector<int16_t> values = ramp(7);
    const std::string original = canonicalWav(values);
    struct Change {
        const char* name;
        void (*apply)(const TempDir& dir);
        bool shrinks;
    };
    // Truncating to 44 + 2 * 3000 bytes keeps samples 0 to 2999. The read of 0 to 1999 still
    // succeeds, while the read from 2500 needs samples up to 3499 and fails.
    const Change changes[] = {
        {"renamed", [](const TempDir& dir) { std::filesystem::rename(dir.file("in.wav"), dir.file("moved.wav")); },
         false},
        {"replaced",
         [](const TempDir& dir) {
             writeFile(dir.file("other.wav"), canonicalWav(ramp(-3)));
             std::filesystem::rename(dir.file("other.wav"), dir.file("in.wav"));
         },
         false},
        {"removed", [](const TempDir& dir) { std::filesystem::remove(dir.file("in.wav")); }, false},
        {"truncated", [](const TempDir& dir) { ASSERT_EQ(::truncate(dir.file("in.wav").c_str(), 44 + 2 * 3000), 0); },
         true},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        TempDir dir;
        writeFile(dir.file("in.wav"), original);
        WavOpenResult opened = WavReader::open(dir.file("in.wav"), dir.path().string());
        ASSERT_TRUE(opened.reader) << opened.error;
        // The change comes after open, so only reads through the already open file can match the
        // original samples.
        change.apply(dir);
        std::string error;
        EXPECT_EQ(readRange(*opened.reader, 0, 2000, &error), decoded(values, 0, 2000));
        EXPECT_EQ(error, "");
        const std::vector<float> late = readRange(*opened.reader, 2500, 1000, &error);
        if (change.shrinks) {
            // 6044 is the truncated length; 10044 is where the header's data ended.
            EXPECT_EQ(error, "the file shrank while it was read: it ends at byte offset 6044, its samples ran to "
                             "byte offset 10044");
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(late, decoded(values, 2500, 1000));
        }
    }
}

// A pipe cannot be read twice: its samples go to a file without a name in the spool directory,
// which holds no new entry at any time.
TEST(WavReaderPipe, SamplesAreCopiedToAnUnnamedFile) {
    TempDir spool;
    const std::vector<int16_t> values = ramp(11);
    const std::string bytes = canonicalWav(values);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The whole file is in the pipe and its write end closed before the reader starts, so the
    // reader meets end of input after the last byte instead of blocking.
    ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(ends[1]);
    WavOpenResult opened = WavReader::fromDescriptor(ends[0], spool.path().string());
    ASSERT_TRUE(opened.reader) << opened.error;
    // Checked after open returns: the copy has no directory entry, so the spool directory stays
    // empty.
    EXPECT_TRUE(spool.entries().empty());
    EXPECT_EQ(opened.reader->sampleCount(), count);
    // Reading 1000 to 3999 and then 0 to 999 shows the copy can be read again in any order, which
    // the pipe itself cannot.
    EXPECT_EQ(readRange(*opened.reader, 1000, 3000), decoded(values, 1000, 3000));
    EXPECT_EQ(readRange(*opened.reader, 0, 1000), decoded(values, 0, 1000));
}

TEST(WavReaderPipe, ASpoolDirectoryThatTakesNoFileIsARefusal) {
    TempDir spool;
    const std::string bytes = canonicalWav(ramp(11));
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(ends[1]);
    const std::string missing = spool.file("missing");
    // The spool path names a directory that does not exist, so creating the temporary file fails
    // and the open is refused with the system's error text appended.
    const WavOpenResult opened = WavReader::fromDescriptor(ends[0], missing);
    EXPECT_FALSE(opened.reader);
    EXPECT_EQ(opened.error, "cannot create a temporary file in " + missing +
                                " for the input's samples: No such file or directory");
}

} // namespace
