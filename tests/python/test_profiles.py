"""Noise profiles and Ctrl-C in the Python module: a profile learnt from an array or a file is the
file the program's --save-noise writes, and noise=profile gives the program's samples; profiles
that do not fit are refused in Python's words; Ctrl-C stops a long call at once, leaving no file.

Run by ctest as test_module.py is.
"""
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
import wave

import numpy
import pytest

import hushband

PROGRAM = os.environ["HUSHBAND_PROGRAM"]
EXAMPLE = pathlib.Path(os.environ["HUSHBAND_SOURCE_DIR"]) / "examples" / "original.wav"
RATE = 48000
HEADER = 44


@pytest.fixture(scope="module")
def example():
    return numpy.frombuffer(EXAMPLE.read_bytes(), "<i2", offset=HEADER).astype(numpy.int16)


def program_run(noise):
    """The program's output.wav and saved profile for the example with --noise noise."""
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([PROGRAM, str(EXAMPLE), "--noise", noise, "--save-noise", "saved.noise"], cwd=work, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        return pathlib.Path(work, "output.wav").read_bytes(), pathlib.Path(work, "saved.noise").read_bytes()


@pytest.mark.parametrize("words, noise", [("auto", "auto"), ("0.25-1.5", (0.25, 1.5))])
def test_profiles_are_the_programs(example, tmp_path, words, noise):
    output, saved = program_run(words)
    for profile in [hushband.learn_noise(example, RATE, noise=noise), hushband.learn_noise_file(EXAMPLE, noise=noise),
                    hushband.learn_noise(example.astype(numpy.float32) / 32767, RATE, noise=noise)]:
        assert (profile.rate, profile.channels) == (RATE, 1)
        profile.save(tmp_path / "p.noise")
        assert (tmp_path / "p.noise").read_bytes() == saved
        assert numpy.array_equal(hushband.denoise(example, RATE, noise=profile),
                                 numpy.frombuffer(output, "<i2", offset=HEADER))
    (tmp_path / "program.noise").write_bytes(saved)
    loaded = hushband.Profile.load(tmp_path / "program.noise")
    hushband.denoise_file(EXAMPLE, tmp_path / "out.wav", noise=loaded)
    assert (tmp_path / "out.wav").read_bytes() == output
    # Each channel of an array has its own estimate.
    stereo = numpy.stack([example, example[::-1]], axis=1)
    both = hushband.learn_noise(stereo, RATE, noise=noise)
    assert both.channels == 2
    assert numpy.array_equal(hushband.denoise(stereo, RATE, noise=both), hushband.denoise(stereo, RATE, noise=noise))


def test_profiles_that_do_not_fit_are_refused(example, tmp_path):
    profile = hushband.learn_noise(example, RATE)
    with pytest.raises(ValueError, match="^noise: the noise profile was learnt at 48000 Hz, the recording is at 44100"):
        hushband.denoise(example, 44100, noise=profile)
    with pytest.raises(ValueError, match="noise: the noise profile holds 1 channel, the recording has 2 channels$"):
        hushband.denoise(numpy.stack([example, example], axis=1), RATE, noise=profile)
    with pytest.raises(ValueError, match=r"^noise=\(0, 60\): the stretch ends past the end of the recording"):
        hushband.learn_noise(example, RATE, noise=(0, 60))
    with pytest.raises(ValueError, match="to learn from, not None$"):
        hushband.learn_noise(example, RATE, noise=None)
    (tmp_path / "text.noise").write_text("not a profile")
    with pytest.raises(OSError, match="text.noise: not a noise profile"):
        hushband.Profile.load(tmp_path / "text.noise")
    with pytest.raises(OSError, match="cannot create"):
        profile.save(tmp_path / "nowhere" / "p.noise")


CHILD = r"""
import sys, time, hushband, numpy, wave
kind, path = sys.argv[1], sys.argv[2]
if kind == "array":
    with wave.open(path) as f:
        samples = numpy.tile(numpy.frombuffer(f.readframes(f.getnframes()), numpy.int16), 100)
print("started", flush=True)
try:
    if kind == "array":
        hushband.denoise(samples, 48000, threads=1)
    else:
        hushband.denoise_file(path, path + ".out.wav", threads=1)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
if kind == "array":
    # The whole call's length on this machine now, to measure the stop against.
    begun = time.monotonic()
    hushband.denoise(samples, 48000, threads=1)
    print("whole", time.monotonic() - begun, flush=True)
"""


@pytest.mark.parametrize("kind", ["array", "file"])
def test_ctrl_c_stops_a_long_call_at_once(example, tmp_path, kind):
    """A call of some seconds (18 minutes of sound on one thread) is stopped by SIGINT within a small
    part of that, raising KeyboardInterrupt; a file output is not left behind (a call that ran to
    its end would have written it)."""
    path = EXAMPLE
    if kind == "file":
        path = tmp_path / "long.wav"
        with wave.open(str(path), "wb") as f:
            f.setnchannels(1), f.setsampwidth(2), f.setframerate(RATE)
            f.writeframes(numpy.tile(example, 100).tobytes())
    child = subprocess.Popen([sys.executable, "-c", CHILD, kind, str(path)], stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "started"
    time.sleep(0.5)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    line = child.stdout.readline().split()
    whole = child.stdout.readline().split()
    child.wait(timeout=120)
    assert line[0] == "interrupted"
    delay = float(line[1]) - sent
    print("Ctrl-C delay of a %s call: %.3f s" % (kind, delay))
    # Stopped within a small part of the call's length (which a loaded machine stretches as much
    # as the stop), not once the call is done.
    if kind == "array":
        assert whole[0] == "whole" and delay < float(whole[1]) / 4, (delay, whole)
    if kind == "file":
        assert sorted(p.name for p in tmp_path.iterdir()) == ["long.wav"]
