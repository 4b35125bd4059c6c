// Damaged and unusual input files through the built program, made by libsndfile's own writer
// (Debian's python3-soundfile) or SoX and then cut or patched: a file whose header promises
// more than it holds is refused with one line, a header left unfinished is read to the end
// with a note, and samples that are not numbers are read as 0 with a note.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
    ASSERT_EQ(hushband(dir, {"size-ffffffff.au", "-o", "unknown.wav"}).exitCode, 0);
    ASSERT_EQ(hushband(dir, {"whole.au", "-o", "whole.wav"}).exitCode, 0);
    EXPECT_TRUE(readFile(dir.file("unknown.wav")) == readFile(dir.file("whole.wav")));
}

} // namespace
