#!/usr/bin/env python3
"""The cost of a stream against the whole-buffer call: a 10-minute mono 16-bit recording at 48 kHz
(the example, repeated) denoised by hushband_denoise in one call, and written to a stream in 1024-frame pieces (each
write followed by reads of whatever is ready) through the C interface of the shared library.
Prints each run's wall time, the best of each, and their ratio. Also checks that both give the
same samples.

usage: bench/stream_ratio.py BUILD_DIR [--runs N] [--threads N] [--minutes M]
"""
import argparse
import ctypes
import os
import time

import numpy

RATE = 48000
PIECE = 1024


class Result(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("noise_found", ctypes.c_int), ("message", ctypes.c_char * 1024)]


class Settings(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("edges_hz", ctypes.c_double * 3), ("thresholds", ctypes.c_double * 4),
                ("caps", ctypes.c_double * 4), ("noise", ctypes.c_char_p), ("threads", ctypes.c_int32)]


def recording(build, minutes):
    """The example recording (speech over steady noise) repeated to `minutes` minutes."""
    source = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples", "original.wav")
    with open(source, "rb") as example:
        speech = numpy.frombuffer(example.read()[44:], "<i2").astype(numpy.int16)
    return numpy.resize(speech, minutes * 60 * RATE)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--minutes", type=int, default=10)
    arguments = parser.parse_args()
    library = ctypes.CDLL(os.path.join(os.path.abspath(arguments.build), "libhushband.so.1"))
    library.hushband_denoise.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p,
                                         ctypes.c_int64, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p]
    library.hushband_stream_open.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_int32,
                                             ctypes.c_int32, ctypes.c_void_p]
    library.hushband_stream_write.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64, ctypes.c_void_p]
    library.hushband_stream_read.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64, ctypes.c_void_p,
                                             ctypes.c_void_p]
    library.hushband_stream_finish.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    library.hushband_stream_close.argtypes = [ctypes.c_void_p]

    settings = Settings()
    library.hushband_settings_init(ctypes.byref(settings))
    settings.threads = arguments.threads
    samples = recording(arguments.build, arguments.minutes)
    frames = len(samples)
    result = Result()

    def whole():
        output = numpy.empty_like(samples)
        status = library.hushband_denoise(ctypes.byref(settings), 1, samples.ctypes.data, output.ctypes.data, frames,
                                          1, RATE, ctypes.byref(result))
        assert status == 0, result.message
        return output

    def streamed():
        output = numpy.empty_like(samples)
        stream = ctypes.c_void_p()
        assert library.hushband_stream_open(ctypes.byref(stream), ctypes.byref(settings), 1, 1, RATE,
                                            ctypes.byref(result)) == 0, result.message
        got = ctypes.c_int64()
        out = output.ctypes.data
        base = samples.ctypes.data
        done = 0
        byref_got, byref_result = ctypes.byref(got), ctypes.byref(result)

        def drain(done):
            while True:
                assert library.hushband_stream_read(stream, out + 2 * done, frames - done, byref_got, byref_result) == 0
                if got.value == 0:
                    return done
                done += got.value

        for first in range(0, frames, PIECE):
            assert library.hushband_stream_write(stream, base + 2 * first, min(PIECE, frames - first), byref_result) == 0
            done = drain(done)
        assert library.hushband_stream_finish(stream, byref_result) == 0, result.message
        done = drain(done)
        library.hushband_stream_close(stream)
        assert done == frames
        return output

    times = {"whole": [], "stream": []}
    outputs = {}
    for _ in range(arguments.runs):
        for name, run in (("whole", whole), ("stream", streamed)):
            start = time.monotonic()
            outputs[name] = run()
            times[name].append(time.monotonic() - start)
            print("%-6s %.2f s" % (name, times[name][-1]), flush=True)
    assert numpy.array_equal(outputs["whole"], outputs["stream"]), "the stream gave other samples"
    best = {name: min(values) for name, values in times.items()}
    print("%d minutes, %d-frame writes, threads %s: whole %.2f s, stream %.2f s, ratio %.3f" %
          (arguments.minutes, PIECE, arguments.threads or "every core", best["whole"], best["stream"],
           best["stream"] / best["whole"]))


main()
