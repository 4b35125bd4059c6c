#!/usr/bin/env python3
"""The live pipe: `hushband - -o - --noise PROFILE` (with either method's profile) with 16-bit WAV
fed through a pipe at about ten times real time gives its first samples while the input is
still arriving, and in the end the samples of the file run (the header's sizes say "unknown", as
a pipe cannot go back to fill them in). Inputs that do not stream from a pipe (FLAC, 24-bit WAV)
keep the file run's bytes; a profile of another rate, or a Wiener profile of another frame
length, is refused before any output. Inputs are made by sox, the live
output's samples read back by python3-soundfile.

usage: live_pipe_test.py HUSHBAND
"""
import os
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
import soundfile

HUSHBAND = os.path.abspath(sys.argv[1])
RATE = 48000
BLOCK = 96000  # frames of a block
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL: " + what, flush=True)
    return condition


def must(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        raise RuntimeError("%s: exit %d: %s" % (" ".join(command), result.returncode,
                                                result.stderr.decode(errors="replace")))
    return result


def make_input(path, seconds, channels, bits=16, rate=RATE):
    """Speech-like tone bursts over steady pink noise, by sox."""
    must(["sox", "-n", "-r", str(rate), "-b", str(bits), "-c", str(channels), path,
          "synth", str(seconds), "pinknoise", "vol", "0.05", ":",
          "synth", str(seconds), "sine", "300-900", "vol", "0.3", "tremolo", "0.5", "100"])


def fed(wav_bytes, arguments, frame_bytes, pace):
    """Feeds the bytes to the program in 4800-frame pieces at `pace` times real time. Returns
    the output, the exit status, standard error, and how many input frames had gone in when
    the first output byte came, and whether the feeder was still writing then."""
    process = subprocess.Popen([HUSHBAND, "-q", "-", "-o", "-", *arguments], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    state = {"fed": 0, "feeding": True, "first_fed": None, "first_while_feeding": None}
    piece = 4800 * frame_bytes

    def feed():
        start = time.monotonic()
        try:
            process.stdin.write(wav_bytes[:44])
            for at in range(44, len(wav_bytes), piece):
                process.stdin.write(wav_bytes[at:at + piece])
                process.stdin.flush()
                state["fed"] = (at + piece - 44) // frame_bytes
                due = start + state["fed"] / RATE / pace
                time.sleep(max(0.0, due - time.monotonic()))
        except BrokenPipeError:
            pass
        state["feeding"] = False
        process.stdin.close()

    feeder = threading.Thread(target=feed)
    feeder.start()
    output = bytearray()
    while True:
        got = process.stdout.read1(1 << 16)
        if not got:
            break
        if state["first_fed"] is None:
            state["first_fed"] = state["fed"]
            state["first_while_feeding"] = state["feeding"]
        output += got
    feeder.join()
    error = process.stderr.read().decode(errors="replace")
    return bytes(output), process.wait(), error, state["first_fed"], state["first_while_feeding"]


def samples_of(wav_bytes, channels):
    """The samples after a canonical 44-byte header, frames x channels."""
    return np.frombuffer(wav_bytes[44:], dtype="<i2").reshape(-1, channels)


def main():
    with tempfile.TemporaryDirectory() as directory:
        def at(name):
            return os.path.join(directory, name)

        for method, channels in (("subtract", 1), ("subtract", 2), ("wiener", 1), ("wiener", 2)):
            name = "live %s, %d channel(s)" % (method, channels)
            source = at("in%d.wav" % channels)
            if not os.path.exists(source):
                make_input(source, 30, channels)
            words = ["--method", method] if method == "wiener" else []
            profile = at("room%d%s.noise" % (channels, method))
            must([HUSHBAND, "-q", source, "-o", at("learnt.wav"), *words, "--noise", "0-2", "--save-noise", profile])
            must([HUSHBAND, "-q", source, "-o", at("file.wav"), *words, "--noise", profile])
            with open(at("file.wav"), "rb") as f:
                file_run = f.read()
            with open(source, "rb") as f:
                wav = f.read()
            output, status, error, first_fed, while_feeding = fed(wav, [*words, "--noise", profile], 2 * channels, 10)
            if not check(status == 0, "%s: exit %d: %s" % (name, status, error)):
                continue
            print("%s: first output after %s input frames" % (name, first_fed), flush=True)
            check(while_feeding, name + ": the first samples came only after the input ended")
            # About one block: the first block is out once the sample after it is in (the Wiener
            # method's first chunk of frames, once 32768 frames are in); the rest is the time to
            # denoise it on a busy machine.
            check(first_fed is not None and first_fed <= 3 * BLOCK,
                  "%s: %s frames went in before the first output" % (name, first_fed))
            check(len(output) == len(file_run), "%s: %d bytes, the file run %d" % (name, len(output), len(file_run)))
            check(output[44:] == file_run[44:], name + ": the samples differ from the file run's")
            header = bytearray(file_run[:44])
            header[4:8] = header[40:44] = b"\xff\xff\xff\xff"
            check(output[:44] == bytes(header), name + ": the header is not the file run's with unknown sizes")
            # Another reader takes the output as the file run's samples.
            with open(at("live.wav"), "wb") as f:
                f.write(output)
            theirs, rate = soundfile.read(at("live.wav"), dtype="int16", always_2d=True)
            check(rate == RATE and np.array_equal(theirs, samples_of(file_run, channels)),
                  name + ": soundfile reads other samples")

        # Inputs that do not stream keep the file run's bytes, header and all.
        profile = at("room1subtract.noise")
        for kind, command in (("flac", ["sox", at("in1.wav"), at("in.flac")]),
                              ("24-bit wav", ["sox", at("in1.wav"), "-b", "24", at("in24.wav")])):
            must(command)
            path = command[-1]
            must([HUSHBAND, "-q", path, "-o", at("file.wav"), "--noise", profile])
            with open(at("file.wav"), "rb") as f:
                file_run = f.read()
            with open(path, "rb") as f:
                piped = subprocess.run([HUSHBAND, "-q", "-", "-o", "-", "--noise", profile], input=f.read(),
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
            check(piped.returncode == 0 and piped.stdout == file_run,
                  "%s from a pipe: exit %d, %s" % (kind, piped.returncode, piped.stderr.decode(errors="replace")))

        # A profile of another rate: refused with one line, exit 2, nothing written.
        make_input(at("in44.wav"), 2, 1, rate=44100)
        with open(at("in44.wav"), "rb") as f:
            refused = subprocess.run([HUSHBAND, "-q", "-", "-o", "-", "--noise", profile], input=f.read(),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        lines = refused.stderr.decode(errors="replace").splitlines()
        check(refused.returncode == 2 and refused.stdout == b"" and len(lines) == 1 and
              lines[0].startswith(os.path.basename(HUSHBAND) + ": standard input: --noise " + profile + ": "),
              "another rate: exit %d, %r" % (refused.returncode, lines))

        # A Wiener profile learnt in other frames than this run's.
        wiener_profile = at("room1wiener.noise")
        with open(at("in1.wav"), "rb") as f:
            refused = subprocess.run([HUSHBAND, "-q", "-", "-o", "-", "--method", "wiener", "--wiener-frame", "128",
                                      "--noise", wiener_profile], input=f.read(),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        lines = refused.stderr.decode(errors="replace").splitlines()
        check(refused.returncode == 2 and refused.stdout == b"" and len(lines) == 1 and
              lines[0].endswith("the noise profile was learnt in frames of 4096 samples, this run's are 8192 "
                                "(see --wiener-frame)"),
              "other Wiener frames: exit %d, %r" % (refused.returncode, lines))

    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
    print("ok")


main()
