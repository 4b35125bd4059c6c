// --noise: the program learns the noise from a named stretch or the quietest frames, with the
// same bytes on every thread count and instruction set, and refuses a stretch it cannot use.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/block_signals.h"
#include "support/child_process.h"
#include "support/program_output.h"
#include "support/temp_dir.h"
#include "support/wav_bytes.h"

using namespace hushband;

namespace {

using namespace program_output;

const std::string plain = HUSHBAND_PROGRAM;

// Three blocks of a steady tone over faint white noise: the classifier finds no noise-only frame,
// so without --noise the file passes through. `silentLead` samples of digital silence come first.
std::string toneRecording(std::size_t silentLead = 0) {
    std::vector<int16_t> values(silentLead, 0);
    const int32_t length = 3 * block_signals::blockHop + blockOverlap;
    const std::vector<float> noise = uniformNoise(length, 11u, 0.01f);
    for (int32_t t = 0; t < length; ++t) {
        values.push_back(static_cast<int16_t>(std::lround((block_signals::toneSample(t) + noise[t]) * 20000.0f)));
    }
    return wav_bytes::canonicalWav(values);
}

ProgramRun shell(const TempDir& dir, const std::string& line) {
    return runProgram("/bin/bash", {"-c", "HB=" + plain + "; " + line}, dir.path().string());
}

TEST(NoiseOption, SeededRunsGiveTheSameBytesOnEveryThreadCountAndInstructionSet) {
    TempDir dir;
    writeFile(dir.file("in.wav"), toneRecording());
    const ProgramRun unseeded = shell(dir, "\"$HB\" in.wav && mv output.wav plain.wav");
    ASSERT_EQ(unseeded.exitCode, 0);
    EXPECT_EQ(unseeded.err, passThroughLine("hushband", "in.wav"));
    for (const char* mode : {"--noise 0-0.5", "--noise=auto", "--noise 0:00.25-0:01"}) {
        std::string first;
        for (const char* threads : {"1", "2"}) {
            for (const char* set : {"portable", "sse2", "avx2", "avx512"}) {
                SCOPED_TRACE(std::string(mode) + ", threads " + threads + ", " + set);
                const ProgramRun run = shell(dir, std::string("HUSHBAND_THREADS=") + threads + " HUSHBAND_ISA=" + set +
                                                      " \"$HB\" " + mode + " in.wav");
                ASSERT_EQ(run.exitCode, 0) << run.err;
                EXPECT_EQ(run.err, "");
                const std::string output = readFile(dir.file("output.wav"));
                if (first.empty()) {
                    first = output;
                    EXPECT_NE(output, readFile(dir.file("plain.wav"))) << "the noise was learnt and taken out";
                }
                EXPECT_EQ(output, first);
            }
        }
    }
}

TEST(NoiseOption, RefusesAStretchItCannotUseWithOneLineAndStatusTwo) {
    TempDir dir;
    writeFile(dir.file("in.wav"), toneRecording(9600)); // 0.2 s of digital silence first
    struct Case {
        const char* args;
        const char* err;
    };
    for (const Case& c : {
             Case{"--noise 2-1 in.wav", "hushband: --noise 2-1: the stretch ends before it starts\n"},
             Case{"in.wav --noise 1..2", "hushband: --noise 1..2: cannot open the file: No such file or directory "
                                         "(expected auto, START-END in seconds (0.5-2) or in minutes and seconds "
                                         "(0:00.5-0:02), or a noise profile)\n"},
             Case{"--noise=0-9 in.wav", "hushband: in.wav: --noise 0-9: the stretch ends past the end of the "
                                        "recording (6.16 s)\n"},
             Case{"--noise 1-1.05 in.wav", "hushband: in.wav: --noise 1-1.05: the stretch is shorter than one frame "
                                           "(4800 samples, 0.1 s at 48000 Hz)\n"},
             Case{"in.wav --noise 0-0.2", "hushband: in.wav: --noise 0-0.2: the stretch is digital silence, so "
                                          "there is no noise to learn from it\n"},
         }) {
        SCOPED_TRACE(c.args);
        const ProgramRun run = shell(dir, std::string("\"$HB\" ") + c.args + " > /dev/null; echo $? > status");
        EXPECT_EQ(readFile(dir.file("status")), "2\n");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "status"})) << "nothing written or left behind";
    }
    // The quietest frames pass over the silence; the seeded run says nothing.
    const ProgramRun quietest = shell(dir, "\"$HB\" --noise auto in.wav");
    EXPECT_EQ(quietest.exitCode, 0);
    EXPECT_EQ(quietest.err, "");
}

// The notice of channels that left the noise in covers every channel and names those it is about
// unless it holds for all; where --noise auto learnt nothing, it points to a stretch named by hand.
TEST(NoiseOption, PassThroughNoticesNameTheChannelsTheyAreAbout) {
    const int32_t length = hushband::blockLength;
    std::vector<int16_t> speech(length); // noise-only frames around a loud burst
    std::vector<int16_t> tone(length);   // none, but faint noise for --noise auto to learn from
    const std::vector<int16_t> silence(length, 0);
    const std::vector<float> burst = block_signals::noisyBlock(5u);
    const std::vector<float> noise = uniformNoise(length, 11u, 0.01f);
    for (int32_t t = 0; t < length; ++t) {
        speech[t] = static_cast<int16_t>(std::lround(burst[t] * 20000.0f));
        tone[t] = static_cast<int16_t>(std::lround((block_signals::toneSample(t) + noise[t]) * 20000.0f));
    }
    const auto wav = [&](const std::vector<const std::vector<int16_t>*>& channels) {
        std::vector<int16_t> interleaved;
        for (int32_t t = 0; t < length; ++t) {
            for (const std::vector<int16_t>* channel : channels) {
                interleaved.push_back((*channel)[t]);
            }
        }
        const auto count = static_cast<uint16_t>(channels.size());
        return wav_bytes::riff(wav_bytes::chunk("fmt ", wav_bytes::fmtBody(1, count, 48000, 16)) +
                               wav_bytes::chunk("data", wav_bytes::samples(interleaved)));
    };
    const std::string leftIn = "no block had noise-only frames, so the noise was left in; try --noise auto or "
                               "--noise START-END\n";
    const std::string unlearnt = "found no frame with noise to learn from in the first minute, and no block had "
                                 "noise-only frames, so the noise was left in; try --noise START-END on a stretch of "
                                 "noise alone\n";
    const struct {
        std::vector<const std::vector<int16_t>*> channels;
        const char* option;
        std::string err;
    } cases[] = {
        {{&speech}, "", ""},
        {{&tone}, "", "hushband: in.wav: " + leftIn},
        {{&tone, &tone}, "", "hushband: in.wav: " + leftIn},
        {{&speech, &tone}, "", "hushband: in.wav: channel 2 of 2: " + leftIn},
        {{&tone, &speech, &tone}, "", "hushband: in.wav: channels 1 and 3 of 3: " + leftIn},
        {{&silence}, "--noise auto", "hushband: in.wav: " + unlearnt},
        {{&tone, &silence}, "--noise auto", "hushband: in.wav: channel 2 of 2: " + unlearnt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir.file("in.wav"), wav(c.channels));
        const ProgramRun run = shell(dir, std::string("\"$HB\" in.wav ") + c.option);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, c.err) << c.channels.size() << " channels " << c.option;
    }
}

} // namespace
