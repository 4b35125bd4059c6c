#!/usr/bin/env python3
"""The build holds the floors: a source of src/ compiled with its room's own command (from the
build's compile_commands.json) may include the headers of the rooms below it that its room uses,
and no others. Each case compiles a scratch copy of a real source with one include planted at its
top; the copy lives outside src/, so the compiler finds every header through the room's include
directories alone, as it finds the original's.

Usage: floors_test.py BUILD_DIR
"""
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build"
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# (source under src/, include planted at its top, whether the build refuses it)
CASES = [
    ("wav/reader.cpp", None, False),
    # Up a floor: the WAV format under the containers' interface that uses it.
    ("wav/reader.cpp", "audio_file/audio_file.h", True),
    # From the ground floor to the stage above it.
    ("numeric/instruction_set.cpp", "spectral/hartley.h", True),
    # The engine into the run over it.
    ("engine/stages.cpp", "run/denoise.h", True),
    # The Wiener stage under the engine, whose chunked run of it is out of the stage's reach.
    ("wiener/wiener.cpp", "engine/wiener_engine.h", True),
    # The run under the C interface that calls it, and the failure value at the ground.
    ("run/denoise.cpp", "api/boundary.h", True),
    ("failure/failure.cpp", "numeric/rounding.h", True),
    ("engine/pipeline.cpp", "failure/failure.h", False),
    # The plugins over the C interface: the engine's fixed sizes, and no format below it.
    ("plugins/denoiser.cpp", "engine/sizes.h", False),
    ("plugins/denoiser.cpp", "wav/format.h", True),
    # Across: a stage of the same height that suppress/ does not use.
    ("suppress/extrema.cpp", "classify/classifier.h", True),
    # Down: a room it uses, and one that a room it uses uses in turn.
    ("wav/reader.cpp", "samples/sample_format.h", False),
    ("app/thread_setting.cpp", "spectral/hartley.h", False),
]


def compile_command(source):
    """The build's command for `source` and the directory it runs in, or None when the build
    does not compile it."""
    with open(os.path.join(BUILD, "compile_commands.json")) as commands:
        for entry in json.load(commands):
            if os.path.normpath(entry["file"]) == source:
                arguments = entry.get("arguments") or shlex.split(entry["command"])
                return arguments, entry["directory"]
    return None


class FloorsTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="hushband-floors.")
        self.addCleanup(shutil.rmtree, self.scratch)

    def compile_with(self, source, planted):
        """Compiles a copy of src/`source` with `planted` included first, checking only that it
        compiles (no object file)."""
        original = os.path.join(SOURCE, "src", source)
        command = compile_command(original)
        if command is None and source.startswith("plugins/"):
            self.skipTest("a build without the plugins")
        self.assertIsNotNone(command, source + " is not in the build's compile_commands.json")
        arguments, directory = command
        copy = os.path.join(self.scratch, os.path.basename(source))
        with open(original) as text, open(copy, "w") as out:
            if planted:
                out.write('#include "%s"\n' % planted)
            out.write(text.read())
        command = [copy if argument == original else argument for argument in arguments]
        self.assertIn(copy, command)
        # Everything but the object file: its name is the build's.
        output = command.index("-o")
        del command[output:output + 2]
        return subprocess.run(command + ["-fsyntax-only"], cwd=directory, capture_output=True, text=True)

    def test_an_include_compiles_only_from_a_room_that_uses_its_room(self):
        for source, planted, refused in CASES:
            with self.subTest(source=source, planted=planted):
                # A header that is there: refused for its room, not for a missing file.
                self.assertTrue(planted is None or os.path.isfile(os.path.join(SOURCE, "src", planted)), planted)
                result = self.compile_with(source, planted)
                if refused:
                    self.assertNotEqual(result.returncode, 0, "the build took it")
                    # Refused for the planted include, not for anything else.
                    self.assertIn(planted, result.stderr)
                    self.assertRegex(result.stderr, "No such file|not found")
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
