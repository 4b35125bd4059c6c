#!/usr/bin/env python3
"""The program's standard error: progress on a terminal, the pass-through notice, and nothing
else on a normal run. Runs the program with standard error on a pseudo-terminal or a pipe.

Usage: progress_terminal_test.py HUSHBAND EXAMPLE_WAV
"""
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

HUSHBAND = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "hushband"
EXAMPLE = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else "original.wav"

PROGRESS = re.compile(r"\r +\d+%  \d+:\d\d of \d+:\d\d")
NOTICE = ("hushband: %s: no block had noise-only frames, so the noise was left in; "
          "try --noise auto or --noise START-END\n")


def write_steady_noise(path):
    """Two seconds of the same white noise throughout at 16 kHz: no frame stands out as a
    pause, so no block has noise-only frames."""
    state = 12345
    samples = []
    for _ in range(32000):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        samples.append(((state >> 16) & 0xFFFF) - 32768 >> 3)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(16000)
        out.writeframes(struct.pack("<%dh" % len(samples), *samples))


def write_long_noise(path, seconds):
    """Random samples at 48 kHz, long enough that a run is still busy when it is interrupted."""
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(48000)
        out.writeframes(os.urandom(2 * 48000 * seconds))


def run_on_terminal(arguments, cwd, stdout_on_terminal, interrupt_at_progress=False):
    """Runs with standard error (and standard output, when asked) on a pseudo-terminal and
    standard input from /dev/null. Returns the exit status, the terminal's transcript and what
    came through the standard output pipe."""
    master, slave = pty.openpty()
    stdout = slave if stdout_on_terminal else subprocess.PIPE
    process = subprocess.Popen([HUSHBAND] + arguments, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                               stderr=slave, env=dict(os.environ, HUSHBAND_THREADS="1"))
    os.close(slave)
    transcript = b""
    piped = b""
    streams = [master] + ([process.stdout] if process.stdout else [])
    while streams:
        ready, _, _ = select.select(streams, [], [])
        for stream in ready:
            try:
                data = os.read(stream if stream == master else stream.fileno(), 65536)
            except OSError:  # the terminal's last writer has gone
                data = b""
            if not data:
                streams.remove(stream)
            elif stream == master:
                transcript += data
                if interrupt_at_progress and b"%" in transcript:
                    process.send_signal(signal.SIGINT)
                    interrupt_at_progress = False
            else:
                piped += data
    os.close(master)
    if process.stdout:
        process.stdout.close()
    return process.wait(), transcript.decode(), piped.decode()


class StandardErrorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="hushband-progress.")
        shutil.copy(EXAMPLE, os.path.join(cls.work, "speech.wav"))
        write_steady_noise(os.path.join(cls.work, "steady.wav"))
        cls.plain = {}
        for name in ["speech.wav", "steady.wav"]:
            cls.plain[name] = subprocess.run([HUSHBAND, name], cwd=cls.work, stdin=subprocess.DEVNULL,
                                             capture_output=True, text=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def test_not_a_terminal(self):
        """Piped: the usual lines on standard output; standard error empty, or the one notice."""
        for name, stderr in [("speech.wav", ""), ("steady.wav", NOTICE % "steady.wav")]:
            with self.subTest(name):
                result = self.plain[name]
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, stderr)
                self.assertTrue(result.stdout.endswith("Reconstruction completed succesfully. Press key to close.\n"))

    def test_progress_on_a_terminal_is_cleared(self):
        status, transcript, stdout = run_on_terminal(["speech.wav"], self.work, stdout_on_terminal=False)
        self.assertEqual(status, 0)
        self.assertEqual(stdout, self.plain["speech.wav"].stdout)
        frames = PROGRESS.findall(transcript)
        self.assertTrue(frames, repr(transcript))
        self.assertTrue(all(frame.endswith("of 0:10") for frame in frames), frames)
        # Everything drawn is overwritten by blanks at the end, and the cursor is back at the start.
        last = transcript.rindex("%")
        self.assertRegex(transcript[last:], r"^%  \d+:\d\d of 0:10\r +\r$")
        self.assertEqual(PROGRESS.sub("", transcript).strip(" \r"), "")

    def test_interrupted_run_leaves_no_progress_line(self):
        """Ctrl-C while the line is shown: the line is blanked before the signal ends the run."""
        write_long_noise(os.path.join(self.work, "long.wav"), 300)
        before = sorted(os.listdir(self.work))
        status, transcript, stdout = run_on_terminal(["long.wav"], self.work, stdout_on_terminal=False,
                                                     interrupt_at_progress=True)
        self.assertEqual(status, -signal.SIGINT, repr(transcript))
        self.assertEqual(sorted(os.listdir(self.work)), before)
        self.assertRegex(transcript, r"^(\r +\d+%  \d+:\d\d of 5:00)+\r +\r$")
        self.assertTrue(stdout.endswith("Wave File loaded to memory. Press key to proceed ... \n"), stdout)

    def test_notice_comes_before_the_completion_line(self):
        status, transcript, _ = run_on_terminal(["steady.wav"], self.work, stdout_on_terminal=True)
        self.assertEqual(status, 0)
        lines = [line.strip(" ") for line in re.split(r"\r\n|\r", transcript) if line.strip(" ")]
        lines = [line for line in lines if not re.fullmatch(r"\d+%  \d+:\d\d of \d+:\d\d", line)]
        self.assertEqual(lines[-3:], ["Wave File loaded to memory. Press key to proceed ...",
                                      NOTICE.strip() % "steady.wav",
                                      "Reconstruction completed succesfully. Press key to close."])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
