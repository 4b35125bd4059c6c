// Damaged and unusual input files through the built program, made by libsndfile's own writer
// (Debian's python3-soundfile) or SoX and then cut or patched: a file whose header promises
// more than it holds is refused with one line, a header left unfinished is read to the end
// with a note, and samples that are not numbers are read as 0 with a note.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "support/child_process.h"
#include "support/program_output.h"
#include "support/temp_dir.h"

namespace {

using namespace program_output;

const std::string program = HUSHBAND_PROGRAM;
const std::string python = "/usr/bin/python3";

// Runs a Python script in `dir` with soundfile and numpy imported as sf and np, and `x`: 3 s of
// a tone in noise at 48 kHz, float in -0.5..0.5, one column per channel (stereo).
void makeFiles(const TempDir& dir, const std::string& script) {
    const std::string prologue =
        "import struct, subprocess\n"
        "import numpy as np, soundfile as sf\n"
        "rng = np.random.default_rng(7)\n"
        "t = np.arange(3 * 48000) / 48000.0\n"
        "x = np.stack([0.3 * np.sin(2 * np.pi * 440 * t), 0.2 * np.sin(2 * np.pi * 300 * t)], 1)\n"
        "x = (x + 0.05 * rng.standard_normal(x.shape)).astype(np.float32)\n"
        "def patch(name, offset, value, fmt='<I'):\n"
        "    b = bytearray(open(name, 'rb').read())\n"
        "    b[offset:offset + struct.calcsize(fmt)] = struct.pack(fmt, value)\n"
        "    open(name, 'wb').write(b)\n"
        "def cut(name, keep):\n"
        "    b = open(name, 'rb').read()\n"
        "    open(name, 'wb').write(b[:keep if keep >= 0 else len(b) + keep])\n";
    const ProgramRun run = runProgram(python, {"-c", prologue + script}, dir.path().string());
    ASSERT_EQ(run.exitCode, 0) << run.err;
}

// A run that learns the noise from the first second, so that the tone of every test file is
// denoised rather than passed through.
ProgramRun hushband(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"--noise", "0-1"});
    const ProgramRun run = runProgram(program, args, dir.path().string());
    EXPECT_FALSE(run.timedOut);
    return run;
}

// A data size left at 0 (an RF64 file's in its ds64 chunk) over samples: the samples are read to
// the end as the intact file's are, with one note; a mono 16-bit file's output is byte for byte
// the intact file's.
TEST(DamagedInput, ADataSizeLeftAtZeroIsReadToTheEndWithANote) {
    TempDir dir;
    makeFiles(dir, "sf.write('mono.wav', x[:, 0], 48000, subtype='PCM_16')\n"
                   "sf.write('rf64.wav', x[:, 0], 48000, format='RF64', subtype='PCM_16')\n"
                   "sf.write('stereo.wav', x, 48000, subtype='PCM_24')\n"
                   "for name in ('mono', 'rf64', 'stereo'):\n"
                   "    b = open(name + '.wav', 'rb').read()\n"
                   "    open(name + '-0.wav', 'wb').write(b)\n"
                   "    patch(name + '-0.wav', 28 if name == 'rf64' else b.find(b'data') + 4, 0, '<Q' if name == 'rf64' else '<I')\n");
    struct Case {
        const char* file;
        const char* frames;
    };
    for (const Case& c : {Case{"mono", "144000 samples"}, Case{"rf64", "144000 samples"},
                          Case{"stereo", "144000 frames"}}) {
        SCOPED_TRACE(c.file);
        const std::string intactName = std::string(c.file) + ".wav";
        const std::string patchedName = std::string(c.file) + "-0.wav";
        const ProgramRun intact = hushband(dir, {intactName, "-o", "intact.wav"});
        ASSERT_EQ(intact.exitCode, 0) << intact.err;
        EXPECT_EQ(intact.err, "");
        const ProgramRun patched = hushband(dir, {patchedName, "-o", "patched.wav"});
        ASSERT_EQ(patched.exitCode, 0) << patched.err;
        EXPECT_EQ(patched.err, "hushband: " + patchedName +
                                   ": its header gives a data size of 0, as a recording stopped before its header was "
                                   "finished leaves it; the samples were read up to the end of the file (" +
                                   c.frames + ")\n");
        EXPECT_TRUE(readFile(dir.file("patched.wav")) == readFile(dir.file("intact.wav")));
    }
}

// A file cut short, or whose header promises more sample bytes than the file holds, is refused
// with one line naming what is missing, and nothing is written; an AU size of all ones means "up
// to the end" and is read whole.
TEST(DamagedInput, AFileShorterThanItsHeaderPromisesIsRefused) {
    TempDir dir;
    makeFiles(dir, "for name, fmt, sub in [('aiff', 'AIFF', 'PCM_16'), ('aifc', 'AIFF', 'FLOAT'), ('au', 'AU', 'PCM_24'),\n"
                   "                       ('w64', 'W64', 'PCM_16'), ('caf', 'CAF', 'PCM_32'), ('ogg', 'OGG', 'VORBIS'),\n"
                   "                       ('opus', 'OGG', 'OPUS')]:\n"
                   "    sf.write('whole.' + name, x, 48000, format=fmt, subtype=sub)\n"
                   "    b = open('whole.' + name, 'rb').read()\n"
                   "    open('cut.' + name, 'wb').write(b[:len(b) * 2 // 3])\n"
                   "b = open('whole.ogg', 'rb').read()\n"
                   "open('last-page-gone.ogg', 'wb').write(b[:b.rfind(b'OggS')])\n"
                   "for size in (0x7FFFFFD4, 0xFFFFFFFE, 0xFFFFFFFF):\n"
                   "    open('size-%x.au' % size, 'wb').write(open('whole.au', 'rb').read())\n"
                   "    patch('size-%x.au' % size, 8, size, '>I')\n");
    struct Case {
        const char* file;
        const char* reasonStart; // after "hushband: FILE: "
    };
    const Case cases[] = {
        {"cut.aiff", "truncated AIFF file: its header promises 576000 bytes of samples, the file holds "},
        {"cut.aifc", "truncated AIFF file: its header promises 1152000 bytes of samples, the file holds "},
        {"cut.au", "truncated AU file: its header promises 864000 bytes of samples, the file holds "},
        {"cut.w64", "truncated W64 file: its header promises 576000 bytes of samples, the file holds "},
        {"cut.caf", "truncated CAF file: its header promises 1152000 bytes of samples, the file holds "},
        {"cut.ogg", "truncated Ogg file: its last page is cut off ("},
        {"cut.opus", "truncated Ogg file: its last page is cut off ("},
        {"last-page-gone.ogg", "truncated Ogg file: it ends without the page that ends its stream"},
        {"size-7fffffd4.au", "truncated AU file: its header promises 2147483604 bytes of samples, the file holds "
                             "864000 of them (2146619604 bytes missing)"},
        {"size-fffffffe.au", "truncated AU file: its header promises 4294967294 bytes of samples, the file holds "
                             "864000 of them (4294103294 bytes missing)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ProgramRun run = hushband(dir, {c.file, "-o", "out.wav"});
        EXPECT_EQ(run.exitCode, 1);
        const std::string prefix = "hushband: " + std::string(c.file) + ": " + c.reasonStart;
        EXPECT_EQ(run.err.substr(0, prefix.size()), prefix) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_EQ(run.out, errorLine);
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));
    }
    // The whole files are read, and so is an AU file whose size is "unknown": as its whole twin.
    for (const char* name : {"whole.aiff", "whole.aifc", "whole.au", "whole.w64", "whole.caf", "whole.ogg", "whole.opus"}) {
        SCOPED_TRACE(name);
        const ProgramRun run = hushband(dir, {name, "-o", "out.wav"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
    // A writer into a pipe leaves placeholder sizes (SoX's AIFF promises 0x7F000000 bytes): a
    // stream is read as far as it goes.
    const ProgramRun streamed = runProgram(
        "/bin/bash", {"-c", "sox -n -t aiff - synth 1.5 sine 440 2>/dev/null | " + program + " --noise 0-1 - -o streamed.wav"},
        dir.path().string());
    EXPECT_EQ(streamed.exitCode, 0) << streamed.err;
    ASSERT_EQ(hushband(dir, {"size-ffffffff.au", "-o", "unknown.wav"}).exitCode, 0);
    ASSERT_EQ(hushband(dir, {"whole.au", "-o", "whole.wav"}).exitCode, 0);
    EXPECT_TRUE(readFile(dir.file("unknown.wav")) == readFile(dir.file("whole.wav")));
}

// Every sample of a file as libsndfile reads it, interleaved.
std::vector<double> samplesOf(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return {};
    }
    std::vector<double> values(static_cast<size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_double(file, values.data(), info.frames), info.frames);
    sf_close(file);
    return values;
}

// Float samples that are not numbers are read as 0, and huge ones held at 2^24, each kind said
// once: the output is finite, and only the frames around them differ from the clean file's.
TEST(DamagedInput, FloatSamplesThatAreNotNumbersOrHugeAreTamed) {
    TempDir dir;
    makeFiles(dir, "y = x.astype(np.float64)\n"
                   "bad = y.copy(); bad[60000, 0] = np.nan; bad[60001, 0] = -np.inf; bad[90000, 1] = 3.4e38\n"
                   "bad[90001, 1] = -1e300\n"
                   "sf.write('clean.wav', y[:, 0], 48000, subtype='FLOAT')\n"
                   "sf.write('bad.wav', bad[:, 0], 48000, subtype='FLOAT')\n"
                   "sf.write('clean.w64', y, 48000, format='W64', subtype='DOUBLE')\n"
                   "sf.write('bad.w64', bad, 48000, format='W64', subtype='DOUBLE')\n"
                   "sf.write('clean.caf', y, 48000, format='CAF', subtype='FLOAT')\n"
                   "sf.write('bad.caf', bad, 48000, format='CAF', subtype='FLOAT')\n");
    struct Case {
        const char* extension;
        int channels;
        std::string notes; // after "hushband: bad.EXT: "
    };
    const std::string huge = "beyond +-16777216 (2^24), the first at sample 90000 of channel 2 (1.875 s); held at "
                             "that limit\n";
    const Case cases[] = {
        {"wav", 1, "2 samples are not numbers (NaN or infinite), the first at sample 60000 (1.250 s); read as 0\n"},
        {"w64", 2, "2 samples are not numbers (NaN or infinite), the first at sample 60000 of channel 1 (1.250 s); "
                   "read as 0\nhushband: bad.w64: 2 samples lie " + huge},
        // 32-bit float holds -1e300 as minus infinity.
        {"caf", 2, "3 samples are not numbers (NaN or infinite), the first at sample 60000 of channel 1 (1.250 s); "
                   "read as 0\nhushband: bad.caf: 1 sample lies " + huge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        const std::string ext = c.extension;
        const ProgramRun clean = hushband(dir, {"clean." + ext, "-o", "clean-out." + ext});
        ASSERT_EQ(clean.exitCode, 0) << clean.err;
        EXPECT_EQ(clean.err, "");
        const ProgramRun bad = hushband(dir, {"bad." + ext, "-o", "bad-out." + ext});
        ASSERT_EQ(bad.exitCode, 0) << bad.err;
        EXPECT_EQ(bad.err, "hushband: bad." + ext + ": " + c.notes);
        const std::vector<double> expected = samplesOf(dir.file("clean-out." + ext));
        const std::vector<double> got = samplesOf(dir.file("bad-out." + ext));
        ASSERT_EQ(got.size(), expected.size());
        // Frames are 4800 samples long: only those that hold a tamed sample may differ.
        size_t differing = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const int64_t frame = static_cast<int64_t>(i) / c.channels;
            const bool near = (frame > 60000 - 4800 && frame < 60002 + 4800) ||
                              (frame > 90000 - 4800 && frame < 90002 + 4800);
            ASSERT_TRUE(std::isfinite(got[i])) << i;
            if (got[i] != expected[i]) {
                ++differing;
                ASSERT_TRUE(near) << "sample " << i << ": " << got[i] << " for " << expected[i];
            }
        }
        EXPECT_GT(differing, 0u);
    }
    // A stretch to learn the noise from whose one frame holds them is no longer digital silence.
    const ProgramRun learnt = runProgram(program, {"--noise", "1.2-1.3", "bad.wav", "-o", "learnt.wav"},
                                         dir.path().string());
    EXPECT_EQ(learnt.exitCode, 0) << learnt.err;
}

// The encoding of a file as libsndfile sees it.
int sndfileFormat(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return 0;
    }
    sf_close(file);
    return info.format;
}

// mu-law and A-law WAV files (written by SoX) are read, from a file or a pipe, and written back
// in their encoding, with the very samples that the same coded samples in an AU file give.
TEST(DamagedInput, MuLawAndALawWavFilesAreReadAndKeepTheirEncoding) {
    TempDir dir;
    struct Case {
        const char* encoding; // as SoX names it
        int channels;
        int format;           // of the output, as libsndfile names it
        const char* headerLine;
    };
    const Case cases[] = {
        {"u-law", 1, SF_FORMAT_WAV | SF_FORMAT_ULAW, "7 1 16000 16000 8 48000 48000\n"},
        {"a-law", 2, SF_FORMAT_WAV | SF_FORMAT_ALAW, "6 2 16000 32000 8 96000 96000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        // The AU file holds the WAV file's coded samples.
        const std::string both = "sox -n -r 16000 -c " + std::to_string(c.channels) + " -e " + c.encoding +
                                 " in.wav synth 3 sine 440 synth whitenoise amod 0.2 0.5 vol 0.5 && sox in.wav in.au";
        ASSERT_EQ(runProgram("/bin/bash", {"-c", both}, dir.path().string()).exitCode, 0);
        const ProgramRun run = hushband(dir, {"in.wav"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), c.headerLine);
        EXPECT_EQ(sndfileFormat(dir.file("output.wav")), c.format);
        const ProgramRun piped =
            runProgram("/bin/bash", {"-c", "cat in.wav | " + program + " --noise 0-1 - -o piped.wav"}, dir.path().string());
        ASSERT_EQ(piped.exitCode, 0) << piped.err;
        EXPECT_TRUE(readFile(dir.file("piped.wav")) == readFile(dir.file("output.wav")));
        ASSERT_EQ(hushband(dir, {"in.au"}).exitCode, 0);
        const std::vector<double> fromWav = samplesOf(dir.file("output.wav"));
        EXPECT_EQ(fromWav, samplesOf(dir.file("output.au")));
        EXPECT_NE(fromWav, samplesOf(dir.file("in.wav")));
        EXPECT_EQ(fromWav.size(), static_cast<size_t>(3 * 16000 * c.channels));
    }
}

// A file too short to be a sound file is refused as what its first bytes or else its name say it
// should be; a WAV name (or none) keeps the WAV reader's reason.
TEST(DamagedInput, AnEmptyOrTinyFileIsNamedAsTheContainerItShouldBe) {
    struct Case {
        const char* file;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"take.flac", "", "not a FLAC file: it is empty"},
        {"take.OGG", "ab", "not an Ogg file: it holds only 2 bytes"},
        {"take.aif", "x", "not an AIFF file: it holds only 1 byte"},
        {"take.wav", std::string("fLaC\0", 5), "truncated FLAC file: it ends after 5 bytes"},
        {"take.flac", "RIFF", "not a WAV file: need a 12-byte RIFF header, have 4 bytes"},
        {"take.wav", "", "not a WAV file: need a 12-byte RIFF header, have 0 bytes"},
        {"take", "", "not a WAV file: need a 12-byte RIFF header, have 0 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (" " + c.bytes));
        TempDir dir;
        writeFile(dir.file(c.file), c.bytes);
        const ProgramRun run = runProgram(program, {c.file}, dir.path().string());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "hushband: " + std::string(c.file) + ": " + c.reason + "\n");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{c.file});
    }
}

// 64-bit float files keep 64 bits, and a companded file its coding, in its own container and in
// another that holds it; SoX's soxi reads back what was written.
TEST(DamagedInput, AnInputsOwnEncodingIsWrittenBack) {
    TempDir dir;
    makeFiles(dir, "for name, fmt, sub in [('d.caf', 'CAF', 'DOUBLE'), ('d.aiff', 'AIFF', 'DOUBLE'),\n"
                   "                       ('d.w64', 'W64', 'DOUBLE'), ('u.au', 'AU', 'ULAW'), ('a.au', 'AU', 'ALAW')]:\n"
                   "    sf.write(name, x, 48000, format=fmt, subtype=sub)\n");
    struct Case {
        const char* input;
        const char* output;
        const char* encoding; // as soxi -e and -b name it
        const char* bits;     // on the header line
    };
    const Case cases[] = {
        {"d.caf", "output.caf", "Floating Point PCM\n64", " 64 "},
        {"d.aiff", "output.aiff", "Floating Point PCM\n64", " 64 "},
        {"d.w64", "output.w64", "Floating Point PCM\n64", " 64 "},
        {"d.w64", "d-out.caf", "Floating Point PCM\n64", " 64 "},
        {"u.au", "output.au", "u-law\n8", " 32 "},
        {"u.au", "u-out.w64", "u-law\n8", " 32 "},
        {"a.au", "a-out.caf", "A-law\n8", " 32 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " to " + c.output);
        const std::vector<std::string> args =
            std::string(c.output).rfind("output", 0) == 0 ? std::vector<std::string>{c.input}
                                                         : std::vector<std::string>{c.input, "-o", c.output};
        const ProgramRun run = hushband(dir, args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.substr(0, run.out.find('\n')).find(c.bits), std::string::npos) << run.out;
        const ProgramRun soxi = runProgram("/bin/bash", {"-c", std::string("soxi -e ") + c.output + "; soxi -b " + c.output},
                                           dir.path().string());
        EXPECT_EQ(soxi.out, std::string(c.encoding) + "\n") << soxi.err;
    }
}

} // namespace
