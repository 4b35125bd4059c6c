#!/usr/bin/env python3
"""hushband-batch over a small tree of awkward file names, through each of its job runners.

Usage: hushband_batch_test.py HUSHBAND BATCH_SCRIPT

Every output must be byte for byte what a single `hushband FILE WORDS...` writes; the files
that the program refuses are listed on standard error with its reason, and the exit status
is 1; nothing else appears in the output tree.
"""
import os
import math
import random
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave

HUSHBAND = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "hushband"
BATCH = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else "hushband-batch"

# Relative path -> (sample rate, channels); None for a file that is not WAV at all.
TREE = {
    "plain.wav": (16000, 1),
    "sub dir/it's \"quoted\" $HOME.wav": (8000, 1),
    "-dash/-x.WAV": (16000, 1),
    "new\nline/f\nn.wav": (8000, 1),
    "sub dir/stereo.wav": (8000, 2),
    "flac/take.FLAC": (16000, 2),
    "broken.wav": None,
    "flac/notes.flac": None,
    "new\nline/bro\nken.wav": None,
}
GOOD = [path for path, form in TREE.items() if form]
REASONS = {
    "broken.wav": "not a WAV file: need a 12-byte RIFF header, have 5 bytes",
    "new\nline/bro\nken.wav": "not a WAV file: need a 12-byte RIFF header, have 5 bytes",
    "flac/notes.flac": "not a sound file: neither WAV nor any other format hushband reads (FLAC, AIFF, CAF, W64, "
                       "Ogg Vorbis or Opus, AU)",
}

# Stands in for ssh: runs the command here, in a directory of its own that plays the remote
# machine's home, so that files really travel through GNU parallel's transfer and return.
FAKE_SSH = """#!/bin/bash
while [ $# -gt 0 ]; do
    case $1 in
        -l|-p|-o|-i|-S) shift 2 ;;
        -*) shift ;;
        *) break ;;
    esac
done
shift
[ "${1-}" != -- ] || shift
export HOME=%s
cd "$HOME" || exit 255
exec bash -c "$*"
"""


def write_wav(path, rate, channels, seed):
    """One block of low white noise under square-wave bursts that stop every other 12000
    samples: the pauses are noise-only frames, so the tuning words change the output."""
    rng = random.Random(seed)
    frames = 96000
    samples = []
    for t in range(frames):
        value = rng.randrange(-256, 256)
        if t % 24000 < 12000:
            value += 6000 if t % 120 < 60 else -6000
        samples += [value] * channels
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(struct.pack("<%dh" % len(samples), *samples))


def write_tone(path, seconds):
    """A steady tone whose period divides the frame hop: no frame is noise-only, so the file
    passes through unchanged and the program says so."""
    period = [int(8000 * math.sin(2 * math.pi * t / 320)) for t in range(320)]
    data = struct.pack("<320h", *period) * (seconds * 48000 // 320)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(48000)
        out.writeframes(data)


def running_program(output):
    """Whether a hushband run that writes under `output` is running."""
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                words = cmdline.read().split(b"\0")
        except OSError:
            continue
        if words and words[0].endswith(b"hushband") and any(w.startswith(output.encode()) for w in words):
            return True
    return False


def mentioned(text, root):
    """Whether a process other than this one has a word that holds `text` and starts with
    `root` (a run of the batch under test)."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                words = cmdline.read().split(b"\0")
            with open("/proc/%s/stat" % pid, "rb") as state:
                if state.read().rsplit(b")", 1)[1].split()[0] == b"Z":
                    continue
        except (OSError, IndexError):
            continue
        if any(word.startswith(root.encode()) and text.encode() in word for word in words):
            return True
    return False


def shown(path):
    """The path as hushband-batch names it: shell-quoted when it holds a newline."""
    if "\n" in path:
        return "$'" + path.replace("\n", "\\n") + "'"
    return path


class BatchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="hushband-batch-test.")
        cls.input = os.path.join(cls.root, "in")
        for seed, (relative, form) in enumerate(TREE.items()):
            path = os.path.join(cls.input, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if form is None:
                with open(path, "w") as out:
                    out.write("text\n" if path.endswith(".wav") else "some notes, not a recording\n")
            elif path.lower().endswith(".flac"):
                write_wav(path + ".wav", form[0], form[1], seed)
                subprocess.run(["sox", path + ".wav", "-t", "flac", path], check=True)
                os.remove(path + ".wav")
            else:
                write_wav(path, form[0], form[1], seed)
        with open(os.path.join(cls.input, "notes.txt"), "w") as out:
            out.write("not audio\n")
        cls.expected = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def single_run(self, relative, words):
        """What `hushband FILE WORDS...` writes for one input."""
        key = (relative, tuple(words))
        if key not in self.expected:
            with tempfile.TemporaryDirectory(dir=self.root) as scratch:
                subprocess.run([HUSHBAND, os.path.join(self.input, relative)] + words, cwd=scratch,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
                written = [name for name in os.listdir(scratch) if name.startswith("output.")]
                self.assertEqual(len(written), 1, written)
                with open(os.path.join(scratch, written[0]), "rb") as out:
                    self.expected[key] = out.read()
        return self.expected[key]

    @staticmethod
    def batch_env():
        # The script finds the program on the PATH, as it finds an installed one.
        return dict(os.environ, PATH=os.path.dirname(HUSHBAND) + os.pathsep + os.environ["PATH"])

    def run_batch(self, options, words, extra_env=None, login_shell="/bin/bash"):
        env = self.batch_env()
        env.update(extra_env or {})
        env.pop("SHELL", None)
        if login_shell:
            env["SHELL"] = login_shell
        output = tempfile.mkdtemp(prefix="out.", dir=self.root)
        result = subprocess.run([BATCH] + options + [self.input, output] + words, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, env=env)
        return result, output

    def check_tree(self, result, output, words):
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, "")
        expected_errors = sorted("hushband-batch: %s: %s" % (shown(os.path.join(self.input, path)), reason)
                                 for path, reason in REASONS.items())
        errors = [line for line in result.stderr.splitlines() if line.startswith("hushband-batch: ")]
        self.assertEqual(sorted(errors), expected_errors, result.stderr)
        written = []
        for directory, _, files in os.walk(output):
            written += [os.path.relpath(os.path.join(directory, name), output) for name in files]
        self.assertEqual(sorted(written), sorted(GOOD + [".hushband-batch-output"]))
        for relative in GOOD:
            with open(os.path.join(output, relative), "rb") as out:
                self.assertEqual(out.read(), self.single_run(relative, words), relative)

    def test_every_runner_writes_what_single_runs_write(self):
        runners = [("xargs", ["-L", "-j", "2"], [])]
        if shutil.which("parallel"):
            runners.append(("parallel", ["-j", "2"], []))
            runners.append(("parallel, one job", ["-j", "1"], ["1000", "6000", "7000"]))
        else:
            print("GNU parallel not installed: its runner is not tested")
        runners.append(("xargs with words", ["-L"], ["0", "1", "1", "1", "9", "9", "9", "9"]))
        for label, options, words in runners:
            with self.subTest(label):
                result, output = self.run_batch(options, words)
                self.check_tree(result, output, words)

    def test_remote_machines_through_parallel_transfers(self):
        if not (shutil.which("parallel") and shutil.which("rsync")):
            self.skipTest("GNU parallel or rsync not installed")
        remote_home = tempfile.mkdtemp(prefix="remote.", dir=self.root)
        ssh = os.path.join(self.root, "fake-ssh")
        with open(ssh, "w") as out:
            out.write(FAKE_SSH % remote_home)
        os.chmod(ssh, stat.S_IRWXU)
        # The jobs are bash functions; a login shell of another kind (or none set, as under CI)
        # must not keep them from running on either side.
        for login_shell in ["/bin/sh", None]:
            with self.subTest(login_shell=login_shell):
                result, output = self.run_batch(["-S", "2/remote"], [], {"PARALLEL": "--ssh " + ssh},
                                                login_shell)
                self.check_tree(result, output, [])
                self.assertEqual(os.listdir(remote_home), [], "job directories left on the remote machine")

    def test_remote_jobs_share_one_ssh_connection_per_machine(self):
        """Every ssh call GNU parallel makes, copies included, goes through ssh's connection
        sharing with a control socket of the batch's own, which is gone at the end."""
        if not (shutil.which("parallel") and shutil.which("rsync")):
            self.skipTest("GNU parallel or rsync not installed")
        remote_home = tempfile.mkdtemp(prefix="remote.", dir=self.root)
        calls = os.path.join(self.root, "ssh-calls")
        ssh = os.path.join(self.root, "logging-ssh")
        with open(ssh, "w") as out:
            out.write(FAKE_SSH.replace("#!/bin/bash\n", "#!/bin/bash\nprintf '%%s\\0' \"$*\" >>" + calls + "\n")
                      % remote_home)
        os.chmod(ssh, stat.S_IRWXU)
        result, output = self.run_batch(["-S", "2/remote"], [], {"PARALLEL_SSH": ssh})
        self.check_tree(result, output, [])
        with open(calls) as logged:
            lines = logged.read().split("\0")[:-1]
        self.assertGreaterEqual(len(lines), len(TREE), lines)
        paths = set()
        for line in lines:
            self.assertIn("-o ControlMaster=auto", line)
            self.assertIn("-o ControlPersist=", line)
            paths.add(line.split("-o ControlPath=")[1].split()[0])
        self.assertEqual(len(paths), 1, paths)
        self.assertFalse(os.path.exists(os.path.dirname(paths.pop())), "control sockets left behind")

    def test_notices_and_options_reach_every_run(self):
        tones = os.path.join(self.root, "tones")
        os.makedirs(os.path.join(tones, "a b"), exist_ok=True)
        for relative in ["t1.wav", "a b/t2.wav"]:
            write_tone(os.path.join(tones, relative), 2)
        output = os.path.join(self.root, "tones-out")
        result = subprocess.run([BATCH, "-S", "2/:", tones, output], capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, env=self.batch_env())
        self.assertEqual(result.returncode, 0, result.stderr)
        notices = sorted(result.stderr.splitlines())
        expected = sorted("hushband-batch: %s: no block had noise-only frames, so the noise was left in; try "
                          "--noise auto or --noise START-END" % os.path.join(tones, r)
                          for r in ["t1.wav", "a b/t2.wav"])
        self.assertEqual(notices, expected)

    def test_words_the_program_refuses_are_refused_once_before_any_run(self):
        tones = os.path.join(self.root, "tones-words")
        os.makedirs(tones, exist_ok=True)
        for relative in ["t1.wav", "t2.wav"]:
            write_tone(os.path.join(tones, relative), 1)
        for words, reason in [(["--bogus"], "unknown option '--bogus'"),
                              (["1", "--noise"], "option '--noise' needs a value"),
                              (["--noise", "nowhere"], "--noise"),
                              (["-o", "x.wav"], "option '-o' given twice"),
                              (["--help"], "help or version"),
                              (["--version"], "help or version")]:
            with self.subTest(words=words):
                output = tempfile.mkdtemp(prefix="out.", dir=self.root)
                result = subprocess.run([BATCH, tones, output] + words, capture_output=True, text=True,
                                        stdin=subprocess.DEVNULL, env=self.batch_env())
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("hushband-batch: "), result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertEqual(os.listdir(output), [])

    def test_interrupt_stops_every_run_and_leaves_no_temporary(self):
        long_input = os.path.join(self.root, "long")
        os.makedirs(long_input, exist_ok=True)
        for index in range(4):
            write_tone(os.path.join(long_input, "long%d.wav" % index), 120)
        for label, whole_group in [("Ctrl-C on a terminal", True), ("SIGINT to the script", False)]:
            with self.subTest(label):
                output = tempfile.mkdtemp(prefix="out.", dir=self.root)
                batch = subprocess.Popen([BATCH, "-j", "2", long_input, output], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                                         env=self.batch_env())
                # Interrupted as soon as the first run is under way, with more to come.
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline and not running_program(output):
                    time.sleep(0.01)
                if whole_group:
                    os.killpg(batch.pid, signal.SIGINT)
                else:
                    batch.send_signal(signal.SIGINT)
                try:
                    batch.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    os.killpg(batch.pid, signal.SIGKILL)
                    self.fail("hushband-batch did not end within 30 s of the interrupt")
                self.assertEqual(batch.returncode, 130, batch.stderr.read())
                results = [name for name in os.listdir(output) if name != ".hushband-batch-output"]
                self.assertEqual([name for name in results if not name.endswith(".wav")], [])
                for name in results:
                    self.assertEqual(os.path.getsize(os.path.join(output, name)),
                                     os.path.getsize(os.path.join(long_input, name)), name)
                batch.stdout.close()
                batch.stderr.close()

    def test_a_signal_keeps_finished_results_and_stops_every_run(self):
        """One quick file finishes, three slow ones are under way when the signal comes, on this
        machine and on another: the quick result is in place, no run goes on after the script
        ends, and nothing else is left on either side."""
        root = tempfile.mkdtemp(prefix="signal.", dir=self.root)
        source = os.path.join(root, "in")
        os.makedirs(source)
        write_wav(os.path.join(source, "1-quick.wav"), 16000, 1, 1)
        for index in range(2, 5):
            write_wav(os.path.join(source, "%d-slow.wav" % index), 16000, 1, index)
        # A hushband that takes its time over the slow files.
        program = os.path.join(root, "bin", "hushband")
        os.makedirs(os.path.dirname(program))
        with open(program, "w") as out:
            out.write('#!/bin/bash\ncase "$*" in *-slow.wav*) sleep 60 ;; esac\nexec %s "$@"\n' % HUSHBAND)
        os.chmod(program, stat.S_IRWXU)
        expected = subprocess.run([HUSHBAND, "-q", "-o", "-", os.path.join(source, "1-quick.wav")],
                                  stdout=subprocess.PIPE, check=True).stdout
        remote_home = os.path.join(root, "remote")
        os.makedirs(remote_home)
        ssh = os.path.join(root, "fake-ssh")
        with open(ssh, "w") as out:
            out.write(FAKE_SSH % remote_home)
        os.chmod(ssh, stat.S_IRWXU)
        env = dict(os.environ, PATH=os.path.dirname(program) + os.pathsep + os.environ["PATH"],
                   PARALLEL="--ssh " + ssh)
        cases = [("Ctrl-C, this machine", ["-j", "2"], signal.SIGINT, True, 130),
                 ("TERM, this machine", ["-j", "2"], signal.SIGTERM, False, 143)]
        if shutil.which("parallel") and shutil.which("rsync"):
            cases += [("Ctrl-C, another machine", ["-S", "2/remote"], signal.SIGINT, True, 130),
                      ("HUP, another machine", ["-S", "2/remote"], signal.SIGHUP, False, 129)]
        for label, options, number, whole_group, status in cases:
            with self.subTest(label):
                output = tempfile.mkdtemp(prefix="out.", dir=root)
                batch = subprocess.Popen([BATCH] + options + [source, output], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                                         env=env)
                quick = os.path.join(output, "1-quick.wav")
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and not (os.path.exists(quick) and mentioned("-slow.wav", root)):
                    time.sleep(0.05)
                in_place = os.path.exists(quick)
                if whole_group:
                    os.killpg(batch.pid, number)
                else:
                    batch.send_signal(number)
                try:
                    batch.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    os.killpg(batch.pid, signal.SIGKILL)
                    self.fail("hushband-batch did not end within 60 s of the signal")
                stderr = batch.stderr.read().decode()
                batch.stdout.close()
                batch.stderr.close()
                self.assertTrue(in_place, "the quick file's result did not move into place as it finished")
                self.assertEqual(batch.returncode, status, stderr)
                self.assertFalse(mentioned(".wav", root), "a run goes on after the script ended")
                self.assertEqual([name for name in os.listdir(output) if name != ".hushband-batch-output"], ["1-quick.wav"])
                with open(quick, "rb") as data:
                    self.assertEqual(data.read(), expected)
                # GNU parallel's own empty folders may stay; no job's directory or file may.
                left = [os.path.relpath(os.path.join(directory, name), remote_home)
                        for directory, folders, files in os.walk(remote_home) for name in folders + files]
                self.assertEqual([path for path in left if path not in (".parallel", ".parallel/tmp")], [])

    def test_progress_line_on_a_terminal_only(self):
        """Files done of all on a terminal, redrawn in place; a notice starts its own line; no
        trace of it when standard error is not a terminal."""
        tones = os.path.join(self.root, "tones-progress")
        os.makedirs(tones, exist_ok=True)
        for relative in ["t1.wav", "t2.wav", "t3.wav"]:
            write_tone(os.path.join(tones, relative), 1)
        for label, terminal in [("terminal", True), ("pipe", False)]:
            with self.subTest(label):
                output = tempfile.mkdtemp(prefix="out.", dir=self.root)
                if terminal:
                    master, slave = os.openpty()
                    batch = subprocess.Popen([BATCH, "-j", "2", tones, output], stdin=subprocess.DEVNULL,
                                             stdout=subprocess.PIPE, stderr=slave, env=self.batch_env())
                    os.close(slave)
                    seen = b""
                    while True:
                        try:
                            chunk = os.read(master, 4096)
                        except OSError:
                            break
                        if not chunk:
                            break
                        seen += chunk
                    os.close(master)
                    batch.wait(timeout=60)
                    text = seen.decode()
                else:
                    batch = subprocess.run([BATCH, "-j", "2", tones, output], stdin=subprocess.DEVNULL,
                                           capture_output=True, env=self.batch_env(), text=True)
                    text = batch.stderr
                self.assertEqual(batch.returncode, 0, text)
                counts = [text.find("hushband-batch: %d of 3 files" % done) for done in range(4)]
                notices = [line for line in text.replace("\r", "\n").splitlines() if "noise-only" in line]
                if terminal:
                    self.assertTrue(all(at >= 0 for at in counts) and counts == sorted(counts), repr(text))
                    self.assertEqual(len(notices), 3, repr(text))
                    for line in notices:
                        self.assertTrue(line.startswith("\x1b[Khushband-batch: " + tones), repr(line))
                else:
                    self.assertEqual(counts, [-1] * 4, text)
                    self.assertNotIn("\r", text)
                    self.assertEqual(len(notices), 3, text)

    def test_help_and_version(self):
        for option in ["-h", "--help"]:
            result = subprocess.run([BATCH, option], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0)
            self.assertTrue(result.stdout.startswith("Usage: hushband-batch "), result.stdout)
        result = subprocess.run([BATCH, "--version"], capture_output=True, text=True)
        program = subprocess.run([HUSHBAND, "--version"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout.split(), ["hushband-batch", program.stdout.split()[1]])

    def test_usage_errors(self):
        for label, arguments in [("no output directory", [self.input]), ("zero jobs", ["-j", "0", "a", "b"]),
                                 ("unknown option", ["-q", "a", "b"]),
                                 ("missing input", [os.path.join(self.root, "none"), "b"]),
                                 ("output is the input", [self.input, self.input])]:
            with self.subTest(label):
                result = subprocess.run([BATCH] + arguments, capture_output=True, text=True,
                                        stdin=subprocess.DEVNULL, cwd=self.root)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertNotEqual(result.stderr, "")

    def test_an_output_directory_that_is_or_holds_the_input_is_refused(self):
        """Outputs would overwrite inputs: each spelling of such a directory is refused before
        anything is written, symlinks and '..' resolved."""
        root = tempfile.mkdtemp(prefix="nest.", dir=self.root)
        source = os.path.join(root, "in")
        # in/in/a.wav would be written over in/a.wav when the output is the input's parent.
        for relative in ["a.wav", "in/a.wav"]:
            os.makedirs(os.path.dirname(os.path.join(source, relative)), exist_ok=True)
            write_tone(os.path.join(source, relative), 1)
        os.symlink(os.path.join(source, "in"), os.path.join(root, "link"))
        before = self.snapshot(root)
        for label, output in [("the input through '..'", os.path.join(source, "in", "..")),
                              ("the input through a symlink", os.path.join(root, "link", "..")),
                              ("the input's parent", root), ("its parent through a symlink",
                                                             os.path.join(root, "link", "..", "..")),
                              ("the root", "/")]:
            with self.subTest(label):
                result = subprocess.run([BATCH, source, output], capture_output=True, text=True,
                                        stdin=subprocess.DEVNULL, env=self.batch_env())
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertEqual(self.snapshot(root), before)

    def test_an_output_directory_inside_the_input_is_left_out(self):
        """Run twice into a directory inside the input, named through a symlink: the second run
        denoises the inputs again, not the first run's outputs."""
        root = tempfile.mkdtemp(prefix="inside.", dir=self.root)
        source = os.path.join(root, "in")
        os.makedirs(os.path.join(source, "clean"))
        write_tone(os.path.join(source, "a.wav"), 1)
        os.symlink(os.path.join(source, "clean"), os.path.join(root, "link"))
        for _ in range(2):
            result = subprocess.run([BATCH, source, os.path.join(root, "link")], capture_output=True, text=True,
                                    stdin=subprocess.DEVNULL, env=self.batch_env())
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(self.snapshot(source)), ["a.wav", "clean/a.wav"])
        # A later batch into another folder inside the input leaves the first one's results out
        # too, however the folders are named.
        result = subprocess.run([BATCH, source, os.path.join(source, "clean", "..", "again")], capture_output=True,
                                text=True, stdin=subprocess.DEVNULL, env=self.batch_env())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(self.snapshot(source)), ["a.wav", "again/a.wav", "clean/a.wav"])

    def test_a_walk_that_fails_is_one_line_and_runs_nothing(self):
        """A tool of the walk that is missing or fails (an unreadable folder) must not pass for
        an empty or complete tree."""
        tools = os.path.join(self.root, "tools")
        for label, tool, stand_in in [
                ("find missing", "find", None), ("sort missing", "sort", None),
                ("unreadable folder", "find",
                 "#!/bin/sh\n/usr/bin/find \"$@\"\necho \"find: '$1/locked': Permission denied\" >&2\nexit 1\n")]:
            with self.subTest(label):
                # Every program of /usr/bin but the tool, or a stand-in for it.
                shutil.rmtree(tools, ignore_errors=True)
                os.mkdir(tools)
                for entry in os.listdir("/usr/bin"):
                    if entry != tool:
                        os.symlink(os.path.join("/usr/bin", entry), os.path.join(tools, entry))
                if stand_in:
                    with open(os.path.join(tools, tool), "w") as out:
                        out.write(stand_in)
                    os.chmod(os.path.join(tools, tool), stat.S_IRWXU)
                env = dict(os.environ, PATH=os.path.dirname(HUSHBAND) + os.pathsep + tools)
                output = tempfile.mkdtemp(prefix="out.", dir=self.root)
                result = subprocess.run(["/bin/bash", BATCH, self.input, output], capture_output=True, text=True,
                                        stdin=subprocess.DEVNULL, env=env)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(tool, result.stderr)
                self.assertEqual(os.listdir(output), [])

    @staticmethod
    def snapshot(root):
        """Every file under root but the marks of output directories, relative path -> bytes."""
        files = {}
        for directory, _, names in os.walk(root):
            for name in names:
                if name == ".hushband-batch-output":
                    continue
                path = os.path.join(directory, name)
                with open(path, "rb") as data:
                    files[os.path.relpath(path, root)] = data.read()
        return files



class TuningWordsTest(unittest.TestCase):
    def test_words_with_blanks_and_quotes_reach_the_program_unchanged(self):
        """Each tuning word reaches every run whole, blanks, quotes, $ and backslash included:
        a word split or unquoted on the way changes the count of words, and so the form."""
        words = ["1000 Hz", "6000 'six'", '7000 "seven" $HOME \\']
        root = tempfile.mkdtemp(prefix="hushband-batch-words.")
        try:
            source = os.path.join(root, "in")
            os.mkdir(source)
            write_wav(os.path.join(source, "take.wav"), 16000, 1, 7)

            def single_run(run_words):
                scratch = tempfile.mkdtemp(dir=root)
                subprocess.run([HUSHBAND, os.path.join(source, "take.wav")] + run_words, cwd=scratch,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
                with open(os.path.join(scratch, "output.wav"), "rb") as out:
                    return out.read()

            expected = single_run(words)
            self.assertNotEqual(expected, single_run(" ".join(words).split()), "the words do not matter here")
            runners = [["-L", "-j", "1"]]
            if shutil.which("parallel"):
                runners += [["-j", "1"], ["-j", "2"]]
            env = dict(os.environ, PATH=os.path.dirname(HUSHBAND) + os.pathsep + os.environ["PATH"])
            for options in runners:
                with self.subTest(" ".join(options)):
                    output = tempfile.mkdtemp(prefix="out.", dir=root)
                    result = subprocess.run([BATCH] + options + [source, output] + words, stdin=subprocess.DEVNULL,
                                            capture_output=True, text=True, env=env)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    with open(os.path.join(output, "take.wav"), "rb") as out:
                        self.assertEqual(out.read(), expected)
        finally:
            shutil.rmtree(root)

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
