#!/usr/bin/env python3
"""Writes a mono 16-bit noisy test recording: steady noise under speech-like bursts.

usage: make_noisy_wav.py OUTPUT SECONDS [RATE]

Bursts of a harmonic sound with a drifting pitch, 0.3 to 1.2 s long, alternate with
pauses of 0.3 to 0.8 s; a fixed seed makes every run write the same file.
"""
import array
import math
import random
import sys
import wave


def main():
    path, seconds = sys.argv[1], float(sys.argv[2])
    rate = int(sys.argv[3]) if len(sys.argv) > 3 else 48000
    total = int(seconds * rate)
    rng = random.Random(7)
    samples = array.array("h", bytes(2 * total))
    # a voiced sound: harmonics of the pitch whose level falls with frequency
    harmonics = [(h, 8000.0 / h) for h in range(1, 9)]
    t = 0
    speaking = False
    while t < total:
        length = int(rng.uniform(0.3, 1.2 if speaking else 0.8) * rate)
        pitch = rng.uniform(110.0, 220.0)
        for n in range(t, min(t + length, total)):
            value = rng.gauss(0.0, 200.0)
            if speaking:
                envelope = math.sin(math.pi * (n - t) / length)
                phase = 2.0 * math.pi * pitch * (n - t) / rate
                value += envelope * sum(amplitude * math.sin(harmonic * phase)
                                        for harmonic, amplitude in harmonics)
            samples[n] = max(-32768, min(32767, int(value)))
        t += length
        speaking = not speaking
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(samples.tobytes())


if __name__ == "__main__":
    main()
