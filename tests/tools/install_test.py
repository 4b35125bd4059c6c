#!/usr/bin/env python3
"""`cmake --install` into a fresh prefix: the programs, the batch script and the manual page.

Usage: install_test.py BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build"
TREE = ["bin/hushband", "bin/hushband_verbose", "bin/hushband-batch",
        "share/man/man1/hushband.1", "share/man/man1/hushband_verbose.1", "share/man/man1/hushband-batch.1"]


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="hushband-install.")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True,
                       stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix)

    def test_tree(self):
        installed = sorted(os.path.relpath(os.path.join(directory, name), self.prefix)
                           for directory, _, names in os.walk(self.prefix) for name in names)
        self.assertEqual(installed, sorted(TREE))
        for program in TREE[:3]:
            self.assertTrue(os.access(os.path.join(self.prefix, program), os.X_OK), program)

    def test_programs_run_from_the_prefix(self):
        for name in ["hushband", "hushband_verbose"]:
            result = subprocess.run([os.path.join(self.prefix, "bin", name), "--version"], capture_output=True,
                                    text=True, check=True)
            self.assertTrue(result.stdout.startswith(name + " "), result.stdout)

    def test_batch_script_finds_the_program_beside_it(self):
        # A PATH without any hushband: the script must take the one installed beside it.
        work = tempfile.mkdtemp(dir=self.prefix)
        os.mkdir(os.path.join(work, "in"))
        with wave.open(os.path.join(work, "in", "one.wav"), "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(8000)
            out.writeframes(bytes(2000))
        env = dict(os.environ, PATH="/usr/bin:/bin")
        result = subprocess.run([os.path.join(self.prefix, "bin", "hushband-batch"), "-L", "in", "out"], cwd=work,
                                env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(work, "out", "one.wav")))
        shutil.rmtree(work)

    def test_manual_page_renders_without_warnings(self):
        if shutil.which("groff"):
            for page in ["hushband.1", "hushband-batch.1"]:
                result = subprocess.run(["groff", "-man", "-ww", "-z", os.path.join(self.prefix, "share/man/man1", page)],
                                        capture_output=True, text=True)
                self.assertEqual((result.returncode, result.stderr), (0, ""), page)
        if not shutil.which("man"):
            self.skipTest("man not installed")
        env = dict(os.environ, MANPATH=os.path.join(self.prefix, "share/man"), MANWIDTH="80")
        sections = ["SYNOPSIS", "ARGUMENTS", "DEFAULTS", "CONSOLE", "EXIT STATUS", "FILES", "ENVIRONMENT",
                    "HUSHBAND_THREADS", "HUSHBAND_ISA", "EXAMPLES"]
        for name, headings in [("hushband", sections), ("hushband_verbose", sections),
                               ("hushband-batch", ["SYNOPSIS", "OPTIONS", "EXIT STATUS", "EXAMPLES"])]:
            with self.subTest(name):
                result = subprocess.run(["man", "--warnings", "-P", "cat", name], env=env, capture_output=True,
                                        text=True)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                for heading in headings:
                    self.assertIn(heading, result.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
