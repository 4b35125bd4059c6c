#!/usr/bin/env python3
"""Memory that hushband.denoise() adds on top of its input and output arrays.

Usage: library_memory.py BUILD_DIR [MINUTES]   (run with the interpreter the module was built for,
e.g. /usr/bin/python3; BUILD_DIR built with -DHUSHBAND_PYTHON=ON)

For int16 and float32, with 1 and 2 threads, a fresh process makes a recording of MINUTES minutes
(default 10) at 48 kHz from the bundled example, resets its peak resident size, denoises the array
once (the first call in the process, so the library's threads and scratch are counted) and prints the peak's growth over the size before the call, less the output array.
"""
import os
import subprocess
import sys

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build"
MINUTES = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
EXAMPLE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples", "original.wav")

# Run in a process of its own, so that nothing allocated before it counts.
MEASURE = r"""
import sys, wave, numpy, hushband
dtype, threads, minutes, example = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]

def status(field):
    with open("/proc/self/status") as lines:
        for line in lines:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

with wave.open(example) as f:
    rate, piece = f.getframerate(), numpy.frombuffer(f.readframes(f.getnframes()), numpy.int16)
samples = numpy.resize(piece, int(minutes * 60 * rate))
if dtype == "float32":
    samples = (samples / 32767.0).astype(numpy.float32)
with open("/proc/self/clear_refs", "w") as refs:
    refs.write("5")  # the peak resident size starts again from here
before = status("VmRSS")
out = hushband.denoise(samples, rate, threads=threads)
print(status("VmHWM") - before - out.nbytes, out.nbytes)
"""


def main():
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))
    print(f"{MINUTES:g} minutes at 48 kHz, mono; MiB above the input and output arrays:")
    print("dtype    threads  output MiB  added MiB  added per thread")
    for dtype in ["int16", "float32"]:
        for threads in [1, 2]:
            result = subprocess.run([sys.executable, "-c", MEASURE, dtype, str(threads), str(MINUTES), EXAMPLE],
                                    env=env, capture_output=True, text=True, check=True)
            added, output = (int(value) for value in result.stdout.split())
            mib = 1 << 20
            print(f"{dtype:8} {threads:7} {output / mib:11.1f} {added / mib:10.1f} {added / mib / threads:17.1f}")


if __name__ == "__main__":
    main()
