// --save-noise and --noise FILE: a saved noise profile gives the bytes of the run it was learnt in,
// and a profile that does not fit, or a place it cannot be saved, is refused before any output.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/noise_file.h"
#include "support/block_signals.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_signals.h"
#include "support/wav_bytes.h"

using namespace hushband;

namespace {

// Each test runs the program through bash with this path as $HB, so the command lines below can
// use shell redirection, `&&` and `mv`.
const std::string plain = HUSHBAND_PROGRAM;

// Three blocks of each channel, interleaved: a steady tone over faint white noise (no noise-only
// frame, so only a learnt estimate takes the noise out), noise around a loud burst (noise-only
// frames of its own), or digital silence (`--noise auto` learns nothing from it).
enum class Channel { tone, burst, silence };

// Every channel gets the same length and the same noise and burst, so two tone channels are
// identical and a channel's samples depend only on its kind and its position. The rate goes only
// into the format chunk, which is how in44.wav differs from in.wav.
std::string recording(const std::vector<Channel>& channels, uint32_t rate = 48000) {
    // Three block hops plus one overlap, so the recording holds exactly three blocks.
    const int32_t length = 3 * block_signals::blockHop + blockOverlap;
    const std::vector<float> noise = uniformNoise(length, 11u, 0.01f);
    const std::vector<float> burst = block_signals::noisyBlock(5u);
    std::vector<int16_t> interleaved;
    for (int32_t t = 0; t < length; ++t) {
        for (const Channel channel : channels) {
            // The burst is indexed modulo its own size and repeats if it is shorter than the
            // recording. Silence is exactly 0.0f, so it rounds to the all-zero samples that the
            // program calls digital silence.
            const float value = channel == Channel::tone    ? block_signals::toneSample(t) + noise[t]
                                : channel == Channel::burst ? burst[t % burst.size()]
                                                            : 0.0f;
            // Scaled by 20000 and rounded: the 0.01 noise becomes at most about ±200 counts, faint
            // beside the tone.
            interleaved.push_back(static_cast<int16_t>(std::lround(value * 20000.0f)));
        }
    }
    // Format tag 1 (PCM) with 16 bits per sample, and as many interleaved channels as `channels`
    // lists.
    const auto count = static_cast<uint16_t>(channels.size());
    return wav_bytes::riff(wav_bytes::chunk("fmt ", wav_bytes::fmtBody(1, count, rate, 16)) +
                           wav_bytes::chunk("data", wav_bytes::samples(interleaved)));
}

// Runs in `dir`, so in.wav, noise.prof and output.wav resolve there.
ProgramRun shell(const TempDir& dir, const std::string& line) {
    return runProgram("/bin/bash", {"-c", "HB=" + plain + "; " + line}, dir.path().string());
}

// The reference run learns without saving. Learning with --save-noise at 1 and 2 threads must give
// the same bytes. Using the saved profile at 1 and 2 threads must give them again, whichever
// thread count learnt it.
TEST(NoiseProfile, UsingItGivesTheBytesOfTheRunItWasLearntIn) {
    // A silent channel learns nothing from `auto`, so both runs say so for it, each in its words.
    const std::string silentTail = ", and no block had noise-only frames, so the noise was left in; try --noise "
                                   "START-END on a stretch of noise alone\n";
    const struct {
        const char* name;
        std::vector<Channel> channels;
        const char* mode;
    } cases[] = {
        {"mono", {Channel::tone}, "auto"},
        {"mono", {Channel::tone}, "0:00.25-0:01"},
        {"stereo", {Channel::tone, Channel::burst}, "auto"},
        {"stereo", {Channel::burst, Channel::tone}, "0-0.5"},
        {"stereo, the second channel silent", {Channel::tone, Channel::silence}, "auto"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir.file("in.wav"), recording(c.channels));
        // Renamed so that later runs, which also write output.wav, cannot overwrite the reference.
        const ProgramRun unsaved =
            shell(dir, std::string("\"$HB\" --noise ") + c.mode + " in.wav && mv output.wav unsaved.wav");
        ASSERT_EQ(unsaved.exitCode, 0) << unsaved.err;
        // Only the last case ends in a silent channel, so only it expects notices.
        const bool silent = c.channels.back() == Channel::silence;
        // The learning run and the profile run explain the empty estimate differently, but both
        // end with silentTail.
        const std::string learntErr =
            silent ? "hushband: in.wav: channel 2 of 2: found no frame with noise to learn from in the first minute" +
                         silentTail
                   : "";
        const std::string profileErr =
            silent ? "hushband: in.wav: channel 2 of 2: the noise profile holds no estimate" + silentTail : "";
        EXPECT_EQ(unsaved.err, learntErr);
        for (const char* learnThreads : {"1", "2"}) {
            SCOPED_TRACE(std::string(c.name) + ", --noise " + c.mode + ", learnt at threads " + learnThreads);
            const ProgramRun learnt =
                shell(dir, std::string("HUSHBAND_THREADS=") + learnThreads + " \"$HB\" in.wav --noise " + c.mode +
                               " --save-noise noise.prof && mv output.wav learnt.wav");
            ASSERT_EQ(learnt.exitCode, 0) << learnt.err;
            EXPECT_EQ(learnt.err, learntErr);
            EXPECT_EQ(learnt.out, unsaved.out);
            const std::string bytes = readFile(dir.file("learnt.wav"));
            EXPECT_EQ(bytes, readFile(dir.file("unsaved.wav"))) << "saving changes nothing in the run";
            for (const char* useThreads : {"1", "2"}) {
                SCOPED_TRACE(std::string("used at threads ") + useThreads);
                const ProgramRun used =
                    shell(dir, std::string("HUSHBAND_THREADS=") + useThreads + " \"$HB\" --noise noise.prof in.wav");
                ASSERT_EQ(used.exitCode, 0) << used.err;
                EXPECT_EQ(used.err, profileErr);
                EXPECT_EQ(used.out, learnt.out);
                EXPECT_EQ(readFile(dir.file("output.wav")), bytes);
            }
        }
        // Outside eyes: the layout and the checksum as Python's struct and zlib read them.
        const ProgramRun python = shell(
            dir, "python3 -c 'import struct, sys, zlib\n"
                 "b = open(\"noise.prof\", \"rb\").read()\n"
                 "magic, version, rate, channels, bins = struct.unpack(\"<8s4I\", b[:24])\n"
                 "assert zlib.crc32(b[:-4]) == struct.unpack(\"<I\", b[-4:])[0]\n"
                 "assert len(b) == 24 + channels * (4 + 12 * bins) + 4\n"
                 "states = [struct.unpack_from(\"<I\", b, 24 + k * (4 + 12 * bins))[0] for k in range(channels)]\n"
                 "print(magic, version, rate, channels, states)'");
        // The header is "<8s4I": an 8-byte magic and four little-endian uint32 fields, 24 bytes in
        // all. Each channel then takes a 4-byte state and 12 bytes per bin, and a CRC-32 of
        // everything before it closes the file. For a mono profile with B bins that makes 24 + 4 +
        // 12·B + 4 bytes.
        EXPECT_EQ(python.exitCode, 0) << python.err;
        std::string states;
        // The expected state is 1 for a channel that learnt an estimate and 0 for a silent one, so
        // {tone, silence} gives "1, 0".
        for (const Channel channel : c.channels) {
            states += std::string(states.empty() ? "" : ", ") + (channel == Channel::silence ? "0" : "1");
        }
        // Python prints the magic in its bytes repr, which is why the escaped NUL appears here.
        EXPECT_EQ(python.out, "b'HBNOISE\\x00' 1 48000 " + std::to_string(c.channels.size()) + " [" + states + "]\n");
    }
}

// A file without samples learns nothing and says nothing; nor does the run that uses its profile.
TEST(NoiseProfile, OfAFileWithoutSamplesHoldsNoEstimateAndSaysNothing) {
    TempDir dir;
    // A WAV with a header and no samples.
    writeFile(dir.file("in.wav"), wav_bytes::canonicalWav({}));
    const ProgramRun learnt = shell(dir, "\"$HB\" -q --noise auto --save-noise p.prof in.wav && mv output.wav a.wav");
    ASSERT_EQ(learnt.exitCode, 0) << learnt.err;
    EXPECT_EQ(learnt.err, "");
    const ProgramRun used = shell(dir, "\"$HB\" -q --noise p.prof in.wav");
    ASSERT_EQ(used.exitCode, 0) << used.err;
    EXPECT_EQ(used.err, "");
    // With nothing learnt, using the profile must still give the bytes of the learning run.
    EXPECT_EQ(readFile(dir.file("output.wav")), readFile(dir.file("a.wav")));
    // The profile still records the file's one channel, as a null estimate.
    EXPECT_EQ(decodeNoiseFile(readFile(dir.file("p.prof"))).noise.channels,
              std::vector<std::shared_ptr<const BlockEstimate>>{nullptr});
}

TEST(NoiseProfile, RefusalsComeBeforeAnyOutputWithOneLine) {
    TempDir dir;
    writeFile(dir.file("in.wav"), recording({Channel::tone}));
    writeFile(dir.file("in44.wav"), recording({Channel::tone}, 44100));
    writeFile(dir.file("stereo.wav"), recording({Channel::tone, Channel::tone}));
    writeFile(dir.file("silent.wav"), recording({Channel::silence}));
    // output.wav is removed so that `before` holds only the inputs and the profiles.
    ASSERT_EQ(shell(dir, "\"$HB\" -q in.wav --noise auto --save-noise p.prof && rm output.wav").exitCode, 0);
    const std::string good = readFile(dir.file("p.prof"));
    std::string flipped = good;
    // Flipping one bit of byte 5000 leaves the length intact, so the stored CRC no longer matches
    // the bytes.
    flipped[5000] = static_cast<char>(flipped[5000] ^ 0x10);
    writeFile(dir.file("damaged.prof"), flipped);
    writeFile(dir.file("cut.prof"), good.substr(0, good.size() - 100));
    std::string newer = good;
    // Byte 8 is the low byte of the little-endian version field, just after the 8-byte magic, so
    // the version reads as 3.
    newer[8] = 3;
    // The CRC over all but the last four bytes is rewritten, so this file fails only on its
    // version and not as damaged.
    const uint32_t crc = crc32Of(reinterpret_cast<const uint8_t*>(newer.data()), newer.size() - 4);
    newer.replace(newer.size() - 4, 4, wav_bytes::le32(crc));
    writeFile(dir.file("newer.prof"), newer);
    // Every refused case must leave the directory exactly as listed here.
    const std::vector<std::string> before = dir.entries();

    const std::string damaged = "the noise profile is damaged (its checksum or its sizes do not match its bytes)";
    const std::string forms = " (expected auto, START-END in seconds (0.5-2) or in minutes and seconds (0:00.5-0:02), "
                              "or a noise profile)\n";
    const std::string needs = "hushband: --save-noise needs --noise START-END or --noise auto, whose learnt noise it "
                              "saves\n";
    // In these cases, refused options and profiles that do not fit end with status 2, while a
    // --save-noise target that names the input or output, or cannot be created, ends with status
    // 1.
    const struct {
        const char* args;
        int status;
        std::string err;
    } cases[] = {
        {"--noise p.prof in44.wav", 2,
         "hushband: in44.wav: --noise p.prof: the noise profile was learnt at 48000 Hz, "
         "the recording is at 44100 Hz\n"},
        {"--noise p.prof stereo.wav", 2,
         "hushband: stereo.wav: --noise p.prof: the noise profile holds 1 channel, the "
         "recording has 2 channels\n"},
        {"--noise damaged.prof in.wav", 2, "hushband: --noise damaged.prof: " + damaged + "\n"},
        {"--noise cut.prof in.wav", 2, "hushband: --noise cut.prof: the noise profile is cut short\n"},
        {"--noise in.wav in.wav", 2,
         "hushband: --noise in.wav: not a noise profile (it does not start as one)" + forms},
        {"--noise newer.prof in.wav", 2,
         "hushband: --noise newer.prof: the noise profile is of a newer format "
         "(version 3; this program reads up to version 2)\n"},
        {"--save-noise q.prof in.wav", 2, needs},
        {"--noise p.prof --save-noise q.prof in.wav", 2, needs},
        {"--noise auto --save-noise in.wav in.wav", 1,
         "hushband: --save-noise in.wav: names the input; the noise profile would replace the recording\n"},
        {"--noise auto -o o.wav --save-noise ./o.wav in.wav", 1,
         "hushband: --save-noise ./o.wav: names the output; give the noise profile a file of its own\n"},
        {"--noise auto --save-noise no/such/q.prof in.wav", 1,
         "hushband: cannot create no/such/q.prof: No such file or directory\n"},
        {"--noise 0-0.5 --save-noise q.prof silent.wav", 2,
         "hushband: silent.wav: --noise 0-0.5: the stretch is "
         "digital silence, so there is no noise to learn from it\n"},
    };
    // With the profile's temporary file unnamed and named (as where the file system has no
    // unnamed files): neither is left behind.
    for (const auto& c : cases) {
        // The empty prefix runs with the program's default temporary file, and the other prefix
        // forces the named kind.
        for (const char* named : {"", "HUSHBAND_TEST_NAMED_TEMPORARIES=1 "}) {
            SCOPED_TRACE(std::string(named) + c.args);
            // Standard output is discarded, so only standard error and the exit status are
            // checked.
            const ProgramRun run = shell(dir, std::string(named) + "\"$HB\" " + c.args + " > /dev/null");
            EXPECT_EQ(run.exitCode, c.status);
            EXPECT_EQ(run.err, c.err);
            EXPECT_EQ(dir.entries(), before) << "nothing written or left behind";
            // A refused run must leave the existing profile byte for byte as it was.
            EXPECT_EQ(readFile(dir.file("p.prof")), good);
        }
    }
    // Rebuilding the recording gives the same bytes, so this shows that `--save-noise in.wav` did
    // not replace the input.
    EXPECT_EQ(readFile(dir.file("in.wav")), recording({Channel::tone}));
}

} // namespace
