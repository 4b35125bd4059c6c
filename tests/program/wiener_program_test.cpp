// --method wiener from the command line: inputs made and outputs read by sox, the same bytes on
// every thread count and instruction set, each channel on its own in any format, its profile,
// and the refusals of words and options that are not its own.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

// Path of the built program, which shell hands to bash as $HB.
const std::string plain = HUSHBAND_PROGRAM;

// Runs one bash command line in the test directory. bash rather than sh is needed for the <( )
// process substitution used below, and the HB= prefix lets each line call the program as "$HB".
ProgramRun shell(const TempDir& dir, const std::string& line) {
    return runProgram("/bin/bash", {"-c", "HB=" + plain + "; " + line}, dir.path().string());
}

// in.wav, 16-bit at 16 kHz, made by sox: 3 s of white noise, a 440 Hz tone over it from 1 s on.
// tone.wav: the tone alone, for comparison.
void makeRecording(const TempDir& dir) {
    // sox -R makes the white noise the same on every run. The tone is 2 s with 1 s of silence
    // padded in front, so both files last 3 s, and -m mixes them into in.wav: 48000 samples at 16
    // kHz.
    const ProgramRun made = shell(dir, "sox -R -n -r 16000 -b 16 -c 1 noise.wav synth 3 whitenoise vol 0.1 && "
                                       "sox -R -n -r 16000 -b 16 -c 1 tone.wav synth 2 sine 440 vol 0.3 pad 1 0 && "
                                       "sox -m -v 1 noise.wav -v 1 tone.wav in.wav");
    ASSERT_EQ(made.exitCode, 0) << made.err;
}

// The RMS level sox reads from `seconds` (START LENGTH) of a file.
double rms(const TempDir& dir, const std::string& file, const std::string& seconds) {
    // sox stat writes its report to standard error, hence 2>&1. sed keeps only the number after
    // "RMS amplitude:", and std::stod throws if nothing is printed.
    const ProgramRun run =
        shell(dir, "sox " + file + " -n trim " + seconds + " stat 2>&1 | sed -n 's/^RMS *amplitude: *//p'");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return std::stod(run.out);
}

TEST(WienerMethod, TakesOutTheNoiseWithTheSameBytesOnEveryThreadCountAndSet) {
    TempDir dir;
    makeRecording(dir);
    // first holds the output of the first of the 12 runs (3 thread counts by 4 sets); each later
    // output must equal it byte for byte.
    std::string first;
    for (const char* threads : {"1", "2", "3"}) {
        for (const char* set : {"portable", "sse2", "avx2", "avx512"}) {
            SCOPED_TRACE(std::string("threads ") + threads + ", " + set);
            // --noise 0-1 learns the noise from the first second, where in.wav holds noise alone
            // because the tone starts at 1 s.
            const ProgramRun run = shell(dir, std::string("HUSHBAND_THREADS=") + threads + " HUSHBAND_ISA=" + set +
                                                  " \"$HB\" -q --method wiener --noise 0-1 in.wav");
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err, "");
            const std::string output = readFile(dir.file("output.wav"));
            if (first.empty()) {
                first = output;
            }
            EXPECT_EQ(output, first);
        }
    }
    // The noise alone drops by more than 12 dB; the tone keeps its level within 1 dB.
    EXPECT_LT(rms(dir, "output.wav", "0.1 0.8"), rms(dir, "in.wav", "0.1 0.8") * 0.25);
    const double tone = rms(dir, "tone.wav", "1.5 1");
    // The tolerance 0.12 allows ratios from 0.88 to 1.12, about -1.1 dB to +0.98 dB, over the span
    // from 1.5 to 2.5 s where the tone plays.
    EXPECT_NEAR(rms(dir, "output.wav", "1.5 1") / tone, 1.0, 0.12);
    const ProgramRun length = shell(dir, "soxi -s output.wav");
    // soxi -s gives the sample count: 3 s at 16000 Hz is 48000, so the output keeps the input's
    // length.
    EXPECT_EQ(length.out, "48000\n");
}

TEST(WienerMethod, WithoutNoiseLearnsAsAutoAndSaysSo) {
    TempDir dir;
    makeRecording(dir);
    // mv keeps this output as auto.wav, so the next run's output.wav can be compared with it.
    const ProgramRun automatic = shell(dir, "\"$HB\" --method wiener --noise auto in.wav && mv output.wav auto.wav");
    ASSERT_EQ(automatic.exitCode, 0) << automatic.err;
    EXPECT_EQ(automatic.err, "");
    // No --noise here, and --method=wiener comes in its equals form after the input. The run must
    // match the explicit --noise auto run in everything but its note.
    const ProgramRun implicit = shell(dir, "\"$HB\" in.wav --method=wiener");
    ASSERT_EQ(implicit.exitCode, 0) << implicit.err;
    EXPECT_EQ(implicit.err, "hushband: in.wav: --method wiener without --noise learns the noise as --noise auto does\n");
    EXPECT_EQ(implicit.out, automatic.out);
    EXPECT_EQ(readFile(dir.file("output.wav")), readFile(dir.file("auto.wav")));
    // --method subtract is the run without --method.
    ASSERT_EQ(shell(dir, "\"$HB\" -q in.wav && mv output.wav plain.wav").exitCode, 0);
    // Renaming the default run's output to plain.wav first lets --method subtract write a fresh
    // output.wav to compare with it.
    ASSERT_EQ(shell(dir, "\"$HB\" -q --method subtract in.wav").exitCode, 0);
    EXPECT_EQ(readFile(dir.file("output.wav")), readFile(dir.file("plain.wav")));
}

TEST(WienerMethod, EachChannelOnItsOwnInAnyFormat) {
    TempDir dir;
    makeRecording(dir);
    // A 24-bit stereo FLAC of the recording and its noise alone at half the level: each channel
    // comes out as a mono run of it does, in the input's format.
    const ProgramRun made = shell(dir, "sox -v 0.5 noise.wav quiet.wav && sox in.wav -b 24 left.flac && "
                                       "sox quiet.wav -b 24 right.flac && sox -M left.flac right.flac stereo.flac");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // left.flac is in.wav at 24 bits and right.flac is its noise at half level; sox -M places them
    // as channels 1 and 2 of stereo.flac. All three files are run, each writing its own -out.flac.
    for (const char* name : {"left", "right", "stereo"}) {
        SCOPED_TRACE(name);
        const ProgramRun run = shell(dir, std::string("\"$HB\" -q --method wiener --noise 0-1 ") + name +
                                              ".flac -o " + name + "-out.flac");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
    const ProgramRun kept = shell(dir, "soxi -c stereo-out.flac; soxi -b stereo-out.flac; soxi -s stereo-out.flac");
    // The stereo output keeps 2 channels, 24 bits and 48000 samples a channel.
    EXPECT_EQ(kept.out, "2\n24\n48000\n");
    for (const char* channel : {"1", "2"}) {
        SCOPED_TRACE(std::string("channel ") + channel);
        // remix takes one channel of the stereo output, and both sides are decoded to raw signed
        // 32-bit. cmp exits 0 only when every byte matches the mono run of that channel.
        const ProgramRun same = shell(dir, std::string("cmp <(sox stereo-out.flac -t s32 - remix ") + channel +
                                               ") <(sox " + (channel[0] == '1' ? "left" : "right") +
                                               "-out.flac -t s32 -)");
        EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
    }
}

TEST(WienerMethod, ProfileKeepsItsMethodAndGivesTheSameBytes) {
    TempDir dir;
    makeRecording(dir);
    // a.wav keeps the output of the run that learnt and saved w.prof; the later run with --noise
    // w.prof must give the same bytes.
    ASSERT_EQ(shell(dir, "\"$HB\" -q --method wiener --noise 0-1 --save-noise w.prof in.wav && mv output.wav a.wav")
                  .exitCode,
              0);
    const ProgramRun used = shell(dir, "\"$HB\" -q --method wiener --noise w.prof in.wav");
    ASSERT_EQ(used.exitCode, 0) << used.err;
    EXPECT_EQ(used.err, "");
    EXPECT_EQ(readFile(dir.file("output.wav")), readFile(dir.file("a.wav")));
    // Outside eyes: the layout and the checksum as Python's struct and zlib read them.
    const ProgramRun python = shell(
        dir, "python3 -c 'import struct, zlib\n"
             "b = open(\"w.prof\", \"rb\").read()\n"
             "magic, version, rate, channels, bins, method, length = struct.unpack(\"<8s6I\", b[:32])\n"
             "assert zlib.crc32(b[:-4]) == struct.unpack(\"<I\", b[-4:])[0]\n"
             "assert len(b) == 32 + channels * (4 + 4 * bins) + 4 and bins == length // 2 + 1\n"
             "print(magic, version, rate, channels, method, length, struct.unpack_from(\"<I\", b, 32)[0])'");
    // The first 32 bytes are an 8-byte field and six little-endian 32-bit words, and the last 4
    // bytes hold zlib's CRC-32 of all the bytes before them. A 1024 length gives 513 bins, so with
    // one channel w.prof must be 32 + (4 + 4 * 513) + 4 = 2092 bytes.
    EXPECT_EQ(python.exitCode, 0) << python.err;
    EXPECT_EQ(python.out, "b'HBNOISE\\x00' 2 16000 1 1 1024 1\n");
    // s.prof is learnt with the default method. output.wav is removed before and after, so the
    // snapshot below lacks it and any refused run that wrote one would show.
    ASSERT_EQ(shell(dir, "rm output.wav && \"$HB\" -q --noise 0-1 --save-noise s.prof in.wav && rm output.wav")
                  .exitCode,
              0);

    // Shared tail of the two messages for a profile learnt under the other method.
    const std::string again = " (learn it again with --save-noise)\n";
    const struct {
        const char* args;
        std::string err;
    } cases[] = {
        {"--noise w.prof in.wav",
         "hushband: --noise w.prof: the noise profile was learnt for --method wiener, this run uses --method "
         "subtract" + again},
        {"--method wiener --noise s.prof in.wav",
         "hushband: --noise s.prof: the noise profile was learnt for --method subtract, this run uses --method "
         "wiener" + again},
        {"--method wiener --wiener-frame 20 --noise w.prof in.wav",
         "hushband: in.wav: --noise w.prof: the noise profile was learnt in frames of 1024 samples, this run's are "
         "256 (see --wiener-frame)\n"},
        {"--wiener-floor -30 in.wav", "hushband: --wiener-floor: applies to --method wiener only\n"},
        {"--method subtract --wiener-smoothing 0.9 --wiener-frame 32 in.wav",
         "hushband: --wiener-smoothing: applies to --method wiener only\n"},
        {"--method wiener in.wav 50 8000 16000",
         "hushband: --method wiener takes no band edges, thresholds or caps (they tune --method subtract); give the "
         "input alone\n"},
        {"--method fancy in.wav", "hushband: option '--method' takes subtract or wiener, not 'fancy' (try --help)\n"},
        {"--method wiener --method wiener in.wav", "hushband: option '--method' given twice (try --help)\n"},
        {"--method wiener --wiener-floor 3 in.wav",
         "hushband: option '--wiener-floor' takes a number -80 to 0, not '3' (try --help)\n"},
        {"--method wiener --wiener-smoothing 1 in.wav",
         "hushband: option '--wiener-smoothing' takes a number 0 to 0.999, not '1' (try --help)\n"},
        {"--method wiener --wiener-frame 64ms in.wav",
         "hushband: option '--wiener-frame' takes a number 4 to 500, not '64ms' (try --help)\n"},
        {"--method wiener --wiener-frame 64 --wiener-frame 32 in.wav",
         "hushband: option '--wiener-frame' given twice (try --help)\n"},
        {"--method wiener --wiener-frame 500 --noise 1-1.5 in.wav",
         "hushband: in.wav: --noise 1-1.5: the stretch is shorter than one frame of --method wiener (8192 samples, "
         "0.512 s at 16000 Hz)\n"},
    };
    // The directory as it stands before the refused runs.
    const std::vector<std::string> before = dir.entries();
    // In the last case the stretch 1-1.5 is 0.5 s, which is 8000 samples at 16000 Hz, fewer than
    // the 8192 samples of a --wiener-frame 500 frame.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ProgramRun run = shell(dir, std::string("\"$HB\" -q ") + c.args);
        // Each case here must be refused with exit code 2.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(dir.entries(), before) << "nothing written";
    }
}

} // namespace
