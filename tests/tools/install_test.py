#!/usr/bin/env python3
"""`cmake --install` into a fresh prefix: the programs, the batch script, the manual page, and the
library as other programs use it: a C program built with pkg-config and with find_package(hushband),
and the Python module from the prefix's site-packages, each giving the program's output.wav. And
README's own commands, as a reader runs them one after the other in a fresh copy of the sources:
the quick start, the install, the Python package in a venv, the C and Python examples.

Usage: install_test.py BUILD_DIR [PYTHON]   (PYTHON: the interpreter the module was built for)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build"
PYTHON = sys.argv[2] if len(sys.argv) > 2 else None
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(SOURCE, "examples")


def cached(name):
    """A variable of the build's CMake cache."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.rstrip("\n").split("=", 1)[1]
    return None


LIB = cached("CMAKE_INSTALL_LIBDIR")
# A sanitizer build's library needs its runtime loaded first and its own flags on every program
# that links it: the programs of other people are checked against the plain builds.
SANITIZED = "ON" in (cached("HUSHBAND_SANITIZE"), cached("HUSHBAND_TSAN"))
SITE = cached("HUSHBAND_PYTHON_INSTALL_DIR") if PYTHON else None
TREE = ["bin/hushband", "bin/hushband_verbose", "bin/hushband-batch",
        "share/man/man1/hushband.1", "share/man/man1/hushband_verbose.1", "share/man/man1/hushband-batch.1",
        "include/hushband/hushband.h", LIB + "/libhushband.so", LIB + "/libhushband.so.1", LIB + "/libhushband.so.1.1.0",
        LIB + "/libhushband.a", LIB + "/pkgconfig/hushband.pc"] + [
            LIB + "/cmake/hushband/" + name for name in ["hushbandConfig.cmake", "hushbandConfigVersion.cmake",
                                                         "hushbandTargets.cmake", "hushbandTargets-release.cmake"]]
# The plugins, where the build has them (LADSPA and LV2 headers found).
PLUGINS = cached("HUSHBAND_PLUGINS") == "ON"
if PLUGINS:
    TREE += [cached("HUSHBAND_LADSPA_INSTALL_DIR") + "/hushband.so"] + [
        cached("HUSHBAND_LV2_INSTALL_DIR") + "/hushband.lv2/" + name for name in ["hushband.so", "manifest.ttl",
                                                                                  "hushband.ttl"]]
# A project that builds the C example against the installed package, once per library.
CMAKE_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(uses_hushband C)
find_package(hushband 1.0 REQUIRED)
add_executable(denoise_shared {example})
target_link_libraries(denoise_shared PRIVATE hushband::hushband)
add_executable(denoise_static {example})
target_link_libraries(denoise_static PRIVATE hushband::hushband_static)
"""


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="hushband-install.")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True,
                       stdout=subprocess.DEVNULL)

        # Programs built against the installed tree and their outputs go here, beside the prefix.
        cls.scratch = tempfile.mkdtemp(prefix="hushband-uses.")
        # What the program writes for the bundled example, for the library's runs to match.
        subprocess.run([os.path.join(cls.prefix, "bin", "hushband"), os.path.join(EXAMPLES, "original.wav")],
                       cwd=cls.scratch, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        with open(os.path.join(cls.scratch, "output.wav"), "rb") as output:
            cls.expected = output.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix)
        shutil.rmtree(cls.scratch)

    def denoises_the_example(self, command, env=None):
        """Runs `command` with the example and an output path; the output must be the program's."""
        work = tempfile.mkdtemp(dir=self.scratch)
        output = os.path.join(work, "denoised.wav")
        result = subprocess.run(command + [os.path.join(EXAMPLES, "original.wav"), output], env=env,
                                capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""), command)
        with open(output, "rb") as denoised:
            self.assertTrue(denoised.read() == self.expected, command)
        shutil.rmtree(work)

    def test_tree(self):
        installed = sorted(os.path.relpath(os.path.join(directory, name), self.prefix)
                           for directory, _, names in os.walk(self.prefix) for name in names)
        module = [os.path.relpath(os.path.join(directory, name), self.prefix)
                  for directory, _, names in os.walk(self.prefix) for name in names if name.startswith("hushband.cpython")]
        self.assertEqual(len(module), 1 if PYTHON else 0, module)
        if PYTHON:
            self.assertEqual(os.path.dirname(module[0]), SITE)
        self.assertEqual(installed, sorted(TREE + module))

    @unittest.skipUnless(PLUGINS and shutil.which("lv2ls") and shutil.which("sox"), "no plugins, lv2ls or sox")
    @unittest.skipIf(SANITIZED, "a sanitizer build")
    def test_plugins_from_the_prefix(self):
        env = dict(os.environ, LV2_PATH=os.path.join(self.prefix, cached("HUSHBAND_LV2_INSTALL_DIR")),
                   LADSPA_PATH=os.path.join(self.prefix, cached("HUSHBAND_LADSPA_INSTALL_DIR")))
        listed = subprocess.run(["lv2ls"], env=env, capture_output=True, text=True).stdout.split()
        self.assertIn("https://hushband.org/plugins/hushband#mono", listed)
        self.assertIn("https://hushband.org/plugins/hushband#stereo", listed)
        denoised = os.path.join(self.scratch, "sox-ladspa.wav")
        result = subprocess.run(["sox", "-D", os.path.join(EXAMPLES, "original.wav"), denoised, "ladspa", "-l",
                                 "hushband.so", "hushband_mono"], env=env, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        with wave.open(denoised) as output:
            self.assertGreater(output.getnframes(), 0)

    @unittest.skipIf(SANITIZED, "a sanitizer build")
    def test_c_program_built_with_pkg_config(self):
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.prefix, LIB, "pkgconfig"))
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "hushband"], env=env, capture_output=True,
                               text=True, check=True).stdout.split()
        self.assertIn("-lhushband", flags)
        version = subprocess.run(["pkg-config", "--modversion", "hushband"], env=env, capture_output=True,
                                 text=True, check=True).stdout.strip()
        program = os.path.join(self.scratch, "denoise")
        subprocess.run(["cc", "-std=c99", "-Wall", "-Wextra", "-Werror", "-pedantic",
                        os.path.join(EXAMPLES, "denoise.c"), "-o", program] + flags, check=True)
        run_env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(self.prefix, LIB))
        self.denoises_the_example([program], run_env)
        # The library is the one installed, and its version is the package's.
        linked = subprocess.run(["ldd", program], env=run_env, capture_output=True, text=True).stdout
        self.assertIn(os.path.join(self.prefix, LIB, "libhushband.so.1"), linked)
        failed = subprocess.run([program, "missing.wav", "out.wav"], env=run_env, capture_output=True, text=True)
        self.assertEqual((failed.returncode, failed.stderr), (1, "denoise: missing.wav: No such file or directory\n"))
        self.assertEqual(version, cached("CMAKE_PROJECT_VERSION"))

    @unittest.skipIf(SANITIZED, "a sanitizer build")
    def test_c_program_built_with_find_package(self):
        project = tempfile.mkdtemp(dir=self.scratch)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as lists:
            lists.write(CMAKE_PROJECT.format(example=os.path.join(EXAMPLES, "denoise.c")))
        build = os.path.join(project, "build")
        subprocess.run(["cmake", "-S", project, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DCMAKE_PREFIX_PATH=" + self.prefix], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build], check=True, stdout=subprocess.DEVNULL)
        for name in ["denoise_shared", "denoise_static"]:
            self.denoises_the_example([os.path.join(build, name)])
        shutil.rmtree(project)

    @unittest.skipUnless(PYTHON, "the Python module is not built (HUSHBAND_PYTHON=OFF)")
    def test_python_module_from_the_prefix(self):
        env = dict(os.environ, PYTHONPATH=os.path.join(self.prefix, SITE))
        self.denoises_the_example([PYTHON, os.path.join(EXAMPLES, "denoise.py")], env)
        help_text = subprocess.run([PYTHON, "-c", "import hushband; help(hushband)"], env=env, capture_output=True,
                                   text=True, check=True).stdout
        self.assertIn("denoise_file(src, dst", help_text)

    def streams_the_example(self, command, env=None):
        """Runs `command` with the example's samples, raw, on standard input: what comes out must
        be the program's samples."""
        with open(os.path.join(EXAMPLES, "original.wav"), "rb") as example:
            samples = example.read()[44:]
        result = subprocess.run(command, input=samples, env=env, capture_output=True)
        self.assertEqual((result.returncode, result.stderr), (0, b""), command)
        self.assertTrue(result.stdout == self.expected[44:], command)

    @unittest.skipIf(SANITIZED, "a sanitizer build")
    def test_stream_examples_from_the_prefix(self):
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.prefix, LIB, "pkgconfig"))
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "hushband"], env=env, capture_output=True,
                               text=True, check=True).stdout.split()
        program = os.path.join(self.scratch, "stream")
        subprocess.run(["cc", "-std=c99", "-Wall", "-Wextra", "-Werror", "-pedantic",
                        os.path.join(EXAMPLES, "stream.c"), "-o", program] + flags, check=True)
        self.streams_the_example([program, "48000", "1"], dict(os.environ, LD_LIBRARY_PATH=os.path.join(self.prefix, LIB)))
        if PYTHON:
            self.streams_the_example([PYTHON, os.path.join(EXAMPLES, "stream.py")],
                                     dict(os.environ, PYTHONPATH=os.path.join(self.prefix, SITE)))

    def test_readme_shows_the_examples_as_they_run(self):
        with open(os.path.join(SOURCE, "README.md")) as readme:
            text = readme.read()
        for name, language in [("denoise.c", "c"), ("denoise.py", "python"), ("stream.c", "c"),
                               ("stream.py", "python")]:
            with open(os.path.join(EXAMPLES, name)) as example:
                self.assertIn("```" + language + "\n" + example.read() + "```\n", text, name)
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


def readme_commands():
    """The shell blocks a reader runs in order: the quick start's first, then every one of the
    install section and of the section on using the library."""
    with open(os.path.join(SOURCE, "README.md")) as readme:
        text = readme.read()
    sections = {match.group(1): match.group(2)
                for match in re.finditer(r"^## (.+?)\n(.*?)(?=^## |\Z)", text, re.M | re.S)}
    blocks = lambda section: re.findall(r"^```sh\n(.*?)^```$", sections[section], re.M | re.S)
    return blocks("Quick start")[:1] + blocks("Install") + blocks("From your own program")


class ReadmeCommandsTest(unittest.TestCase):
    """Runs README's commands exactly as written, in a copy of the sources and with a home
    directory of its own (their ~/.local and ~/.venvs), standard input from /dev/null, no
    LD_LIBRARY_PATH and pip kept off the network."""

    def test_readme_commands_in_order(self):
        commands = readme_commands()
        self.assertEqual(len(commands), 5, commands)
        self.assertIn("cmake --install build", commands[1])
        work = tempfile.mkdtemp(prefix="hushband-readme.")
        self.addCleanup(shutil.rmtree, work)
        source, home = os.path.join(work, "source"), os.path.join(work, "home")
        os.mkdir(home)
        shutil.copytree(SOURCE, source, symlinks=True,
                        ignore=lambda directory, names: [name for name in names if directory == SOURCE and (
                            name.startswith("build") or name == ".git")])
        env = {name: value for name, value in os.environ.items()
               if name not in ("LD_LIBRARY_PATH", "PKG_CONFIG_PATH", "PYTHONPATH", "VIRTUAL_ENV")}
        # A Debian user's PATH: python3 is Debian's, whose numpy the venv sees.
        env.update(HOME=home, PATH="/usr/local/bin:/usr/bin:/bin", PIP_NO_INDEX="1", PIP_NO_CACHE_DIR="1",
                   PIP_DISABLE_PIP_VERSION_CHECK="1")
        if shutil.which("ccache"):
            # Compiles met before are taken from the cache: the copy's paths count from its top.
            env.update(CMAKE_CXX_COMPILER_LAUNCHER="ccache", CMAKE_C_COMPILER_LAUNCHER="ccache", CCACHE_BASEDIR=source)
        for command in commands:
            result = subprocess.run(["bash", "-e", "-c", command], cwd=source, env=env, stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, command + "\n" + result.stdout[-3000:] + result.stderr[-3000:])

        prefix = os.path.join(home, ".local")
        installed = sorted(os.path.relpath(os.path.join(directory, name), prefix)
                           for directory, _, names in os.walk(prefix) for name in names)
        tree = [path.replace(LIB + "/", "lib/", 1) for path in TREE]
        self.assertEqual(installed, sorted(tree))
        # The quick start's output.wav, the C example's (run without LD_LIBRARY_PATH) and the
        # Python example's in the venv are the same file.
        with open(os.path.join(source, "examples", "output.wav"), "rb") as output:
            expected = output.read()
        for name in ["denoised.wav", "denoised-py.wav"]:
            with open(os.path.join(source, name), "rb") as output:
                self.assertTrue(output.read() == expected, name)
        runpath = subprocess.run(["readelf", "-d", os.path.join(source, "denoise")], capture_output=True,
                                 text=True).stdout
        self.assertRegex(runpath, r"R(UN)?PATH")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
