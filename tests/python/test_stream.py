"""hushband.Stream: what process() and finish() return, joined, is denoise() on the whole array,
however the array is cut; shapes, dtypes and errors; closing anywhere.

Environment: HUSHBAND_SOURCE_DIR the source tree.
"""
import os
import pathlib
import threading
import time

import numpy
import pytest

import hushband

EXAMPLE = pathlib.Path(os.environ["HUSHBAND_SOURCE_DIR"]) / "examples" / "original.wav"
RATE = 48000


@pytest.fixture(scope="module")
def recording():
    """Two channels: a loud tone for two and a half blocks (blocks that wait for the first
    estimate), then the example, reversed in the second channel."""
    speech = numpy.frombuffer(EXAMPLE.read_bytes(), "<i2", offset=44).astype(numpy.float32) / 32767
    tone = 0.5 * numpy.sin(0.0576 * numpy.arange(240000)).astype(numpy.float32)
    return numpy.stack([numpy.concatenate([tone, speech]), numpy.concatenate([tone, speech[::-1]])], axis=1)


def streamed(samples, seed, **settings):
    random = numpy.random.default_rng(seed)
    pieces = []
    with hushband.Stream(RATE, 1 if samples.ndim == 1 else samples.shape[1], dtype=samples.dtype, **settings) as s:
        done = 0
        while done < len(samples):
            count = int(random.choice([1, 1000, 96000 + int(random.integers(100000))]))
            out = s.process(samples[done:done + count])
            assert out.dtype == samples.dtype and out.shape[1:] == samples.shape[1:]
            pieces.append(out)
            done += count
        pieces.append(s.finish())
    return numpy.concatenate(pieces)


@pytest.mark.parametrize("channels, dtype, noise, method", [
    (1, numpy.int16, None, None), (2, numpy.float32, None, None), (2, numpy.int16, "auto", None),
    (1, numpy.float32, (5.5, 7.0), None), (2, numpy.int16, None, "wiener"), (1, numpy.float32, (5.5, 7.0), "wiener"),
])
def test_any_split_gives_what_denoise_gives(recording, channels, dtype, noise, method):
    samples = recording[:, 0] if channels == 1 else recording
    if dtype == numpy.int16:
        samples = numpy.round(samples * 32767).astype(numpy.int16)
    samples = numpy.ascontiguousarray(samples)
    want = hushband.denoise(samples, RATE, noise=noise, threads=2, method=method)
    for seed in (1, 2):
        got = streamed(samples, seed, noise=noise, threads=2, method=method)
        assert got.shape == want.shape and numpy.array_equal(got, want)


@pytest.mark.parametrize("method", ["subtract", "wiener"])
def test_a_profile_streams_as_the_run_it_was_learnt_in(recording, method):
    samples = numpy.ascontiguousarray(recording)
    profile = hushband.learn_noise(samples, RATE, noise=(5.5, 7.0), method=method)
    want = hushband.denoise(samples, RATE, noise=(5.5, 7.0), method=method)
    assert numpy.array_equal(streamed(samples, 4, noise=profile, method=method), want)
    with pytest.raises(ValueError, match="holds 2 channels, the recording has 1"):
        hushband.Stream(RATE, 1, dtype=numpy.float32, noise=profile, method=method)
    other = "subtract" if method == "wiener" else "wiener"
    with pytest.raises(ValueError, match=f"learnt for the {method} method, this call uses the {other} method"):
        hushband.Stream(RATE, 2, dtype=numpy.float32, noise=profile, method=other)


def test_output_comes_before_the_end_and_may_be_empty():
    noise = (numpy.random.default_rng(3).uniform(-0.05, 0.05, 300000)).astype(numpy.float32)
    with hushband.Stream(RATE, dtype=numpy.float32, noise="0-1") as s:
        first = s.process(noise[:1000])
        assert first.shape == (0,) and first.dtype == numpy.float32
        s.process(noise[1000:200000])
        got = []
        for _ in range(500):
            got.append(s.process(noise[:0]))
            if sum(len(g) for g in got):
                break
            time.sleep(0.01)
        assert sum(len(g) for g in got) > 0


@pytest.mark.parametrize("make, call, error, message", [
    (dict(dtype=numpy.float64), None, TypeError, "dtype must be numpy.int16 or numpy.float32"),
    (dict(noise="2-1"), None, ValueError, "2-1"),
    (dict(channels=0), None, ValueError, "channels is 0"),
    (dict(), lambda s: s.process(numpy.zeros(4, numpy.float32)), TypeError, "samples must be int16"),
    (dict(), lambda s: s.process([1, 2]), TypeError, "samples must be a numpy array"),
    (dict(channels=2), lambda s: s.process(numpy.zeros(4, numpy.int16)), ValueError, "the stream takes (frames, 2)"),
    (dict(), lambda s: (s.finish(), s.process(numpy.zeros(4, numpy.int16))), ValueError, "the stream is finished"),
    (dict(), lambda s: (s.close(), s.finish()), ValueError, "the stream is closed"),
])
def test_bad_calls_raise(make, call, error, message):
    settings = dict(make)
    channels = settings.pop("channels", 1)
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        with hushband.Stream(RATE, channels, **settings) as s:
            call(s)


def test_leaving_the_block_stops_the_work_anywhere(recording):
    samples = numpy.round(recording * 32767).astype(numpy.int16)
    for frames in (0, 1000, 300000):
        for noise in (None, "auto"):
            with hushband.Stream(RATE, 2, noise=noise) as s:
                s.process(samples[:frames])


def test_the_work_leaves_other_python_threads_running(recording):
    """process() and finish() wait for the work without the interpreter lock: this thread takes
    many turns while they work, where it would take none if they kept the lock (counted, not
    timed, so that a loaded machine cannot make it fail)."""
    samples = numpy.round(numpy.tile(recording[:, 0], 4) * 32767).astype(numpy.int16)
    span = []

    def work():
        with hushband.Stream(RATE, threads=1) as s:
            span.append(time.monotonic())
            s.process(samples)
            s.finish()
            span.append(time.monotonic())

    worker = threading.Thread(target=work)
    turns = [time.monotonic()]
    worker.start()
    while worker.is_alive():
        turns.append(time.monotonic())
    worker.join()
    inside = sum(1 for turn in turns if span[0] < turn < span[1])
    assert inside >= 100, (inside, span)
