"""The Python module against the program: arrays denoised through the module hold the samples the
program writes for the same file and settings; bad shapes, types and settings raise with the
library's message; calls on several threads at once give what they give one at a time.

Run by ctest with the module's directory on PYTHONPATH, HUSHBAND_PROGRAM naming the program and
HUSHBAND_SOURCE_DIR the source tree.
"""
import concurrent.futures
import os
import pathlib
import subprocess
import tempfile
import threading
import time

import numpy
import pytest

import hushband

PROGRAM = os.environ["HUSHBAND_PROGRAM"]
EXAMPLE = pathlib.Path(os.environ["HUSHBAND_SOURCE_DIR"]) / "examples" / "original.wav"
RATE = 48000
HEADER = 44  # the example and the program's output for it have the canonical header

FULL_WORDS = ["120", "5000.5", "21000", "2", "0.5", "1e-3", "7", "1.25", "0", "4", "2.5"]
FULL = dict(edges=(120, 5000.5, 21000), thresholds=[2, 0.5, 1e-3, 7], caps=numpy.array([1.25, 0, 4, 2.5]))
CASES = [([], {}), (FULL_WORDS, FULL), (["--noise", "auto"], dict(noise="auto")), (["--noise", "0-1"], dict(noise="0-1")),
         (["--method", "wiener"], dict(method="wiener")),
         (["--method", "subtract", "--noise", "0-1"], dict(method="subtract", noise=(0, 1)))]


def samples_of(data):
    return numpy.frombuffer(data, "<i2", offset=HEADER).astype(numpy.int16)


def program_output(words):
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([PROGRAM, str(EXAMPLE), *words], cwd=work, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
        return pathlib.Path(work, "output.wav").read_bytes()


@pytest.fixture(scope="module")
def example():
    return samples_of(EXAMPLE.read_bytes())


@pytest.fixture(scope="module")
def expected():
    return [program_output(words) for words, _ in CASES]


def encoded(values):
    """The program's 16-bit coding of float samples: scaled in double, truncated, clipped, 0 if not finite."""
    scaled = values.astype(numpy.float64) * 32767.0
    scaled[~numpy.isfinite(scaled)] = 0
    return numpy.clip(numpy.trunc(scaled), -32768, 32767).astype(numpy.int16)


@pytest.mark.parametrize("case", range(len(CASES)))
@pytest.mark.parametrize("threads", [None, 1, 2])
def test_arrays_and_files_give_the_programs_samples(example, expected, tmp_path, case, threads):
    settings = dict(CASES[case][1], threads=threads)
    want = samples_of(expected[case])
    got = hushband.denoise(example, RATE, **settings)
    assert got.dtype == numpy.int16 and got.shape == example.shape
    assert numpy.array_equal(got, want)

    floats = (example.astype(numpy.float64) / 32767.0).astype(numpy.float32)
    got = hushband.denoise(floats, RATE, **settings)
    assert got.dtype == numpy.float32 and got.shape == floats.shape
    assert numpy.array_equal(encoded(got), want)

    hushband.denoise_file(EXAMPLE, tmp_path / "out.wav", **settings)
    assert (tmp_path / "out.wav").read_bytes() == expected[case]


def test_channels_of_a_two_dimensional_array_are_denoised_on_their_own(example):
    frames = len(example) // 2
    channels = numpy.stack([example[:frames], example[::-1][:frames]], axis=1)
    got = hushband.denoise(channels, RATE)
    assert got.shape == channels.shape
    for channel in range(2):
        # A column of a C-ordered array is not contiguous: the module copies it first.
        assert numpy.array_equal(got[:, channel], hushband.denoise(channels[:, channel], RATE))


def test_float64_is_computed_as_float32_and_given_back_as_float64(example):
    floats = (example.astype(numpy.float64) / 32767.0).astype(numpy.float32)
    want = hushband.denoise(floats, RATE)
    got = hushband.denoise(floats.astype(numpy.float64), numpy.int32(RATE))
    assert got.dtype == numpy.float64 and got.shape == floats.shape
    assert numpy.array_equal(got, want.astype(numpy.float64))
    stereo = numpy.stack([floats, floats[::-1]], axis=1).astype(numpy.float64)
    assert numpy.array_equal(hushband.denoise(stereo, RATE)[:, 0], got)


@pytest.mark.parametrize("samples, error, message", [
    (numpy.zeros(100, numpy.int32), TypeError, "int16, float32 or float64"),
    (numpy.zeros(100, numpy.complex64), TypeError, "int16, float32 or float64"),
    (numpy.zeros(100, ">f8"), TypeError, "native byte order"),
    # The (channels, frames) layout that librosa gives, short and long, and too many channels.
    (numpy.zeros((2, 60000), numpy.int16), ValueError, r"^samples has shape \(2, 60000\), read as 2 frames of 60000 "
     r"channels; denoise takes \(frames, channels\) arrays of at most 256 channels: for an array x in "
     r"\(channels, frames\) layout, pass x.T$"),
    (numpy.zeros((2, 3_000_000), numpy.float32), ValueError, "pass x.T"),
    (numpy.zeros((3, 4), numpy.float64), ValueError, "pass x.T"),
    (numpy.zeros((1000, 257), numpy.int16), ValueError, "at most 256 channels"),
    (numpy.zeros(100, ">i2"), TypeError, "native byte order"),
    ([0, 1, 2], TypeError, "numpy array"),
    (numpy.zeros((2, 3, 4), numpy.int16), ValueError, "1 dimension"),
    (numpy.array(5, numpy.int16), ValueError, "1 dimension"),
    (numpy.zeros((100, 0), numpy.int16), ValueError, "channels is 0"),
])
def test_bad_shapes_and_types_raise(samples, error, message):
    with pytest.raises(error, match=message):
        hushband.denoise(samples, RATE)


@pytest.mark.parametrize("rate, settings, message", [
    (RATE, dict(edges=[1, 2]), "edges takes 3 values, got 2"),
    (RATE, dict(caps=[1, 2, 3, 4, 5]), "caps takes 4 values, got 5"),
    (RATE, dict(threads=-1), "settings.threads is -1, expected 0"),
    (RATE, dict(noise="0-1.5s"), "^--noise 0-1.5s: expected auto, or START-END in seconds"),
    (RATE, dict(noise=(0, 1)), r"^noise=\(0, 1\): the stretch ends past the end of the recording \(0.00208333 s\)$"),
    (RATE, dict(noise=(2, 1)), r"^noise=\(2, 1\): the stretch ends before it starts$"),
    (RATE, dict(noise=(-1, 1)), r"noise takes seconds from 0 on, got \(-1, 1\)"),
    (0, {}, "sample_rate is 0, expected more than 0"),
    (RATE, dict(method="Wiener"), "^method must be \"subtract\" or \"wiener\", not 'Wiener'$"),
])
def test_bad_settings_raise_value_error(rate, settings, message):
    with pytest.raises(ValueError, match=message):
        hushband.denoise(numpy.zeros(100, numpy.int16), rate, **settings)


@pytest.mark.parametrize("rate, settings, message", [
    (48000.0, {}, "^rate must be an int, not float$"),
    ("48000", {}, "^rate must be an int, not str$"),
    (True, {}, "^rate must be an int, not bool$"),
    (RATE, dict(threads=2.0), "^threads must be an int, not float$"),
    (RATE, dict(edges="abc"), "^edges must be a sequence of 3 numbers, not str$"),
    (RATE, dict(caps=5), "^caps must be a sequence of 4 numbers, not int$"),
    (RATE, dict(thresholds=[1, "2", 3, 4]), "^thresholds must be a sequence of 4 numbers, not one of str$"),
    (RATE, dict(method=1), "^method must be \"subtract\" or \"wiener\", not int$"),
])
def test_arguments_of_the_wrong_type_raise_type_error(rate, settings, message):
    with pytest.raises(TypeError, match=message):
        hushband.denoise(numpy.zeros(100, numpy.int16), rate, **settings)
    if settings:
        with pytest.raises(TypeError, match=message):
            hushband.denoise_file(EXAMPLE, "never-written.wav", **settings)


def test_paths_of_the_wrong_type_raise_type_error():
    with pytest.raises(TypeError, match="^dst must be a str, bytes or os.PathLike path, not int$"):
        hushband.denoise_file(EXAMPLE, 5)


def test_numbers_out_of_range_raise_value_error():
    with pytest.raises(ValueError, match="^rate is 4294967296, out of range$"):
        hushband.denoise(numpy.zeros(100, numpy.int16), 2**32)


def test_a_pair_of_seconds_reads_as_the_stretch(example):
    want = hushband.denoise(example, RATE, noise="0:00.25-0:01.5")
    assert numpy.array_equal(hushband.denoise(example, RATE, noise=(0.25, 1.5)), want)
    assert numpy.array_equal(hushband.denoise(example, RATE, noise=[numpy.float32(0.25), 1.5]), want)
    # Numbers far from the text's usual digits keep their value.
    tiny = hushband.denoise(example, RATE, noise="0.00001-1")
    assert numpy.array_equal(hushband.denoise(example, RATE, noise=(0.00001, 1)), tiny)
    assert numpy.array_equal(hushband.denoise(example, RATE, noise=(1e-5, 1.0)), tiny)
    with pytest.raises(TypeError, match=r"a \(start, end\) pair of seconds or a Profile, not \(1,\)$"):
        hushband.denoise(example, RATE, noise=(1,))


def test_file_errors_raise_os_error(tmp_path):
    with pytest.raises(OSError, match="missing.wav: No such file or directory"):
        hushband.denoise_file(tmp_path / "missing.wav", tmp_path / "out.wav")
    (tmp_path / "text.wav").write_text("not a wav file at all")
    with pytest.raises(OSError, match="not a sound file"):
        hushband.denoise_file(str(tmp_path / "text.wav"), str(tmp_path / "out.wav"))
    with pytest.raises(OSError, match="cannot create"):
        hushband.denoise_file(EXAMPLE, tmp_path / "nowhere" / "out.wav")
    assert sorted(path.name for path in tmp_path.iterdir()) == ["text.wav"]


@pytest.mark.parametrize("src, dst, message", [
    (EXAMPLE, "{tmp}/out.mp3", r"out.mp3: '.mp3' names no format hushband writes"),
    (EXAMPLE, "{tmp}/out.wav\0.mp3", "^dst: embedded null byte$"),
    (EXAMPLE, b"{tmp}/out.wav\0", "^dst: embedded null byte$"),
    ("{example}\0.flac", "{tmp}/out.wav", "^src: embedded null byte$"),
])
def test_bad_output_names_and_paths_raise_value_error(tmp_path, src, dst, message):
    def path(value):
        if isinstance(value, bytes):
            return value.replace(b"{tmp}", bytes(tmp_path))
        return str(value).replace("{tmp}", str(tmp_path)).replace("{example}", str(EXAMPLE))
    with pytest.raises(ValueError, match=message):
        hushband.denoise_file(path(src), path(dst))
    assert list(tmp_path.iterdir()) == []


def test_calls_on_several_threads_at_once(example, expected):
    want = [samples_of(data) for data in expected]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = [pool.submit(hushband.denoise, example, RATE, threads=2, **CASES[i % 2][1]) for i in range(4)]
        for i, run in enumerate(runs):
            assert numpy.array_equal(run.result(), want[i % 2]), i


def test_the_work_leaves_other_python_threads_running(example):
    """While a call works, the interpreter's other threads go on: this thread takes many turns
    between the call's start and end, where it would take none if the call kept the interpreter
    lock (counted, not timed, so that a loaded machine cannot make it fail)."""
    long = numpy.tile(example, 6)
    span = []
    worker = threading.Thread(target=lambda: (span.append(time.monotonic()), hushband.denoise(long, RATE, threads=1),
                                              span.append(time.monotonic())))
    turns = [time.monotonic()]
    worker.start()
    while worker.is_alive():
        turns.append(time.monotonic())
    worker.join()
    inside = sum(1 for turn in turns if span[0] < turn < span[1])
    assert inside >= 100, (inside, span[1] - span[0])


def test_help_shows_the_arguments():
    assert "frames x channels" in hushband.denoise.__doc__
    assert "x.T" in hushband.denoise.__doc__ and "float64" in hushband.denoise.__doc__
    assert "OSError" in hushband.denoise_file.__doc__ and "FLAC" in hushband.denoise_file.__doc__
    assert "mono 16-bit" not in hushband.denoise_file.__doc__
    assert hushband.__version__.count(".") == 2
