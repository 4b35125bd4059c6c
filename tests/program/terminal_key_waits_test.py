#!/usr/bin/env python3
"""When the program waits for a key: only where a person can answer, that is, with standard
input and standard output on a terminal and the program in the terminal's foreground. Runs the
program on a pseudo-terminal, as the foreground job of its session or in a background group.

Usage: terminal_key_waits_test.py HUSHBAND EXAMPLE_WAV
"""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

HUSHBAND = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "hushband"
EXAMPLE = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else "original.wav"

LOAD_PROMPT = "Wave File loaded to memory. Press key to proceed ... \n"
DONE_PROMPT = "Reconstruction completed succesfully. Press key to close.\n"
ERROR_PROMPT = "File loading error. Press key to close ... "
STOPPED = 99  # the background helper's status when the program was stopped by the terminal


class TerminalRun:
    """The program in a session of its own on a pseudo-terminal, with its directory `cwd`.
    stdout_path: standard output to that file, else to the terminal. background: the program
    runs in a process group of its own under a helper that stays in the foreground; the helper
    ends with STOPPED should the terminal stop the program (SIGTTIN, SIGTTOU)."""

    def __init__(self, arguments, cwd, stdout_path=None, background=False):
        self.transcript = b""
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                if stdout_path:
                    os.dup2(os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 1)
                if not background:
                    os.execv(HUSHBAND, [HUSHBAND] + arguments)
                child = os.fork()
                if child == 0:
                    os.setpgid(0, 0)
                    os.execv(HUSHBAND, [HUSHBAND] + arguments)
                try:
                    os.setpgid(child, child)
                except OSError:  # the child has set it, or already run exec
                    pass
                _, status = os.waitpid(child, os.WUNTRACED)
                if os.WIFSTOPPED(status):
                    os.kill(child, signal.SIGKILL)
                    os._exit(STOPPED)
                os._exit(os.waitstatus_to_exitcode(status) & 0xFF)
            finally:
                os._exit(127)

    def read_some(self, seconds):
        ready, _, _ = select.select([self.master], [], [], seconds)
        if not ready:
            return False
        try:
            data = os.read(self.master, 4096)
        except OSError:  # the terminal's last writer has gone
            data = b""
        self.transcript += data
        return bool(data)

    def single_key_mode(self):
        return termios.tcgetattr(self.master)[3] & (termios.ICANON | termios.ECHO) == 0

    def wait_for_single_key_mode(self, seconds=30):
        deadline = time.monotonic() + seconds
        while not self.single_key_mode():
            if time.monotonic() > deadline:
                return False
            self.read_some(0.01)
        return True

    def send(self, keys):
        os.write(self.master, keys)

    def finish(self, seconds=60):
        """The exit status (None when the program had to be killed) and the transcript with the
        terminal's line ends as the program wrote them."""
        deadline = time.monotonic() + seconds
        status = None
        while time.monotonic() < deadline:
            self.read_some(0.02)
            pid, wait_status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                status = os.waitstatus_to_exitcode(wait_status)
                break
        if status is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        while self.read_some(0.05):
            pass
        os.close(self.master)
        # The progress line on standard error is drawn and blanked with carriage returns.
        text = re.sub(r"\r +(\d+%  \d+:\d\d of \d+:\d\d|\r)", "", self.transcript.decode().replace("\r\n", "\n"))
        return status, text


class KeyWaitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="hushband-keys.")
        shutil.copy(EXAMPLE, os.path.join(cls.work, "speech.wav"))
        cls.plain = subprocess.run([HUSHBAND, "speech.wav"], cwd=cls.work, stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True)
        os.remove(os.path.join(cls.work, "output.wav"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.work)
        shutil.copy(os.path.join(self.work, "speech.wav"), self.dir)

    def test_no_wait_when_output_goes_to_a_file(self):
        """Standard input on the terminal, standard output to a file: nobody sees the prompt."""
        log = os.path.join(self.dir, "log.txt")
        status, transcript = TerminalRun(["speech.wav"], self.dir, stdout_path=log).finish()
        self.assertEqual(status, 0, transcript)
        with open(log) as f:
            self.assertEqual(f.read(), self.plain.stdout)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "output.wav")))

    def test_no_wait_and_no_stop_in_the_background(self):
        """Started with '&': the run goes on without a key and is never stopped by the terminal."""
        for arguments, expected in [(["speech.wav"], 0), (["missing.wav"], 1)]:
            with self.subTest(arguments[0]):
                status, transcript = TerminalRun(arguments, self.dir, background=True).finish()
                self.assertEqual(status, expected, transcript)
                self.assertTrue(transcript.endswith(DONE_PROMPT if expected == 0 else ERROR_PROMPT), transcript)

    def test_cursor_on_a_new_line_after_a_key_on_the_error_prompt(self):
        run = TerminalRun(["missing.wav"], self.dir)
        self.assertTrue(run.wait_for_single_key_mode(), run.transcript)
        run.send(b"x")
        status, transcript = run.finish()
        self.assertEqual(status, 1)
        self.assertEqual(transcript, "hushband: missing.wav: No such file or directory\n" + ERROR_PROMPT + "\n")

    def test_output_that_cannot_be_created_is_reported_before_a_key(self):
        """The output's folder is missing: the run ends at once, before any key is awaited."""
        run = TerminalRun(["speech.wav", "-o", "missing/clean.wav"], self.dir)
        status, transcript = run.finish(seconds=20)
        self.assertEqual(status, 1, transcript)
        self.assertTrue(transcript.startswith(self.plain.stdout.split(LOAD_PROMPT)[0] + LOAD_PROMPT), transcript)
        self.assertIn("missing/clean.wav", transcript.split(LOAD_PROMPT)[1])
        self.assertEqual(sorted(os.listdir(self.dir)), ["speech.wav"])

    def test_foreground_run_still_waits_for_each_key(self):
        run = TerminalRun(["speech.wav"], self.dir)
        self.assertTrue(run.wait_for_single_key_mode(), run.transcript)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "output.wav")))
        run.send(b"a")
        # The second wait, after the work.
        while DONE_PROMPT.strip() not in run.transcript.decode():
            self.assertTrue(run.read_some(60), run.transcript)
        self.assertTrue(run.wait_for_single_key_mode(), run.transcript)
        run.send(b"b")
        status, transcript = run.finish()
        self.assertEqual(status, 0)
        self.assertEqual(transcript, self.plain.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
