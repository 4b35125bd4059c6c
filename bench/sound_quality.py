#!/usr/bin/env python3
"""What hushband does to sound, in numbers.

usage: bench/sound_quality.py [HUSHBAND]   (default: build/hushband beside this script's parent)

Makes a small corpus: about 20 s of synthetic English speech (espeak-ng) in phrases with
pauses of 0.35 to 1 s after a 1 s lead-in, over five kinds of stationary noise (white, pink,
brown, 50 Hz mains hum, and a fan: low-passed noise with blade tones), at 0, 5, 10 and 20 dB
SNR, at 16000, 44100 and 48000 Hz. Denoises every file with hushband and prints a Markdown
table per noise type and SNR, one column per sample rate, each cell "segSNR gain / pause":

- segSNR gain: segmental SNR of the output minus that of the input, in dB. Segmental SNR is
  the mean over the 20 ms frames that hold speech of 10 log10(clean energy / error energy),
  each frame clamped to [-10, 35] dB; the error is the file minus the clean speech.
- pause: the level left in the speech pauses, output against input, in dB (the energy of the
  20 ms frames that lie at least 100 ms away from any speech); negative is quieter.

A cell marked "=" is a file that came back unchanged (every sample within one 16-bit step of
the input): hushband found no noise-only frame in it. SNR is speech power over its active
frames against noise power over the whole file. Needs python3, espeak-ng and sox; everything
is seeded, so the same tool versions give the same table.
"""
import array
import math
import os
import random
import subprocess
import sys
import tempfile
import wave

RATES = [16000, 44100, 48000]
SNRS = [0, 5, 10, 20]
NOISES = ["white", "pink", "brown", "hum", "fan"]
PHRASES = [
    "Good morning, and welcome to the weekly update.",
    "The new building opens in March.",
    "Please keep the doors closed.",
    "We have moved the meeting to Thursday.",
    "Lunch will be served at noon.",
    "The fan in the server room is loud again.",
    "Nobody has reported the problem yet.",
    "Thank you all for listening.",
]
PAUSES = [0.35, 0.6, 1.0, 0.45, 0.8]  # seconds, used in turn after each phrase
LEAD_IN = 1.0
SPEECH_PEAK = 0.3  # of full scale, so that speech and noise at 0 dB SNR do not clip
FRAME_SECONDS = 0.02
PAUSE_GUARD_SECONDS = 0.1


def read_wav(path):
    with wave.open(path, "rb") as source:
        data = array.array("h", source.readframes(source.getnframes()))
    return data


def write_wav(path, rate, samples):
    data = array.array("h", (max(-32768, min(32767, int(round(v)))) for v in samples))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(data.tobytes())


def speech(rate, work):
    """The clean speech at this rate, as floats in 16-bit units."""
    samples = [0.0] * int(LEAD_IN * rate)
    for index, phrase in enumerate(PHRASES):
        raw = os.path.join(work, "raw%d.wav" % index)
        cut = os.path.join(work, "phrase%d_%d.wav" % (index, rate))
        if not os.path.exists(raw):
            subprocess.run(["espeak-ng", "-v", "en-us", "-s", "165", "-w", raw, phrase], check=True)
        # Resample and cut the synthesiser's own silence at both ends, so the pauses are as set.
        subprocess.run(["sox", "-R", raw, "-r", str(rate), "-b", "16", "-e", "signed-integer", cut,
                        "silence", "1", "0.01", "0.5%", "reverse", "silence", "1", "0.01", "0.5%", "reverse"],
                       check=True)
        samples += [float(v) for v in read_wav(cut)]
        samples += [0.0] * int(PAUSES[index % len(PAUSES)] * rate)
    peak = max(abs(v) for v in samples)
    return [v * SPEECH_PEAK * 32767 / peak for v in samples]


def noise(kind, rate, count, seed):
    """count samples of one kind of stationary noise, any level (scaled later)."""
    rng = random.Random(seed)
    gauss = rng.gauss
    out = [0.0] * count
    if kind == "white":
        for n in range(count):
            out[n] = gauss(0.0, 1.0)
    elif kind in ("pink", "fan"):
        # Paul Kellet's economy pink filter: -3 dB per octave within 0.5 dB above 10 Hz.
        b0 = b1 = b2 = 0.0
        for n in range(count):
            w = gauss(0.0, 1.0)
            b0 = 0.99765 * b0 + w * 0.0990460
            b1 = 0.96300 * b1 + w * 0.2965164
            b2 = 0.57000 * b2 + w * 1.0526913
            out[n] = b0 + b1 + b2 + w * 0.1848
        if kind == "fan":
            # Air noise rolled off above about 1 kHz, with the blade-pass tone at 120 Hz and
            # its first harmonics, slowly beating.
            a = math.exp(-2.0 * math.pi * 1000.0 / rate)
            y = 0.0
            level = math.sqrt(sum(v * v for v in out) / count)
            for n in range(count):
                y = a * y + (1.0 - a) * out[n]
                t = n / rate
                beat = 1.0 + 0.2 * math.sin(2.0 * math.pi * 0.7 * t)
                tones = sum(math.sin(2.0 * math.pi * 120.0 * h * t + h) / h for h in (1, 2, 3))
                out[n] = y + 0.15 * level * beat * tones
    elif kind == "brown":
        # Integrated white noise with a slight leak, so it does not wander off.
        y = 0.0
        for n in range(count):
            y = 0.998 * y + gauss(0.0, 1.0)
            out[n] = y
    elif kind == "hum":
        # Mains hum: 50 Hz and its harmonics up to 400 Hz, falling with order, and a trace of hiss.
        phases = [rng.uniform(0.0, 2.0 * math.pi) for _ in range(8)]
        for n in range(count):
            t = n / rate
            out[n] = sum(math.sin(2.0 * math.pi * 50.0 * h * t + phases[h - 1]) / h for h in range(1, 9)) \
                + 0.01 * gauss(0.0, 1.0)
    return out


def frames(count, rate):
    length = int(FRAME_SECONDS * rate)
    return [(start, start + length) for start in range(0, count - length + 1, length)]


def classify_frames(clean, rate):
    """Speech frames (within 40 dB of the loudest frame) and pause frames (far from speech)."""
    spans = frames(len(clean), rate)
    energy = [sum(v * v for v in clean[a:b]) for a, b in spans]
    loudest = max(energy)
    active = [e > loudest * 1e-4 for e in energy]
    guard = int(round(PAUSE_GUARD_SECONDS / FRAME_SECONDS))
    pause = [not any(active[max(0, k - guard):k + guard + 1]) for k in range(len(spans))]
    return spans, active, pause


def segmental_snr(clean, signal, spans, active):
    total = 0.0
    count = 0
    for (a, b), is_speech in zip(spans, active):
        if not is_speech:
            continue
        s = sum(v * v for v in clean[a:b])
        e = sum((x - v) ** 2 for x, v in zip(signal[a:b], clean[a:b]))
        snr = 35.0 if e == 0.0 else 10.0 * math.log10(s / e) if s > 0.0 else -10.0
        total += min(35.0, max(-10.0, snr))
        count += 1
    return total / count


def pause_energy(signal, spans, pause):
    return sum(sum(v * v for v in signal[a:b]) for (a, b), quiet in zip(spans, pause) if quiet)


def denoise(program, path, work):
    subprocess.run([program, path], cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    return read_wav(os.path.join(work, "output.wav"))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "hushband"))
    results = {}
    with tempfile.TemporaryDirectory() as work:
        for rate in RATES:
            clean = speech(rate, work)
            spans, active, pause = classify_frames(clean, rate)
            speech_power = sum(sum(v * v for v in clean[a:b]) for (a, b), s in zip(spans, active) if s) \
                / sum(b - a for (a, b), s in zip(spans, active) if s)
            for seed, kind in enumerate(NOISES):
                base = noise(kind, rate, len(clean), 1000 * rate + seed)
                base_power = sum(v * v for v in base) / len(base)
                for snr in SNRS:
                    gain = math.sqrt(speech_power / base_power / 10.0 ** (snr / 10.0))
                    noisy = array.array("h", (max(-32768, min(32767, int(round(s + gain * d))))
                                              for s, d in zip(clean, base)))
                    path = os.path.join(work, "noisy.wav")
                    with wave.open(path, "wb") as out:
                        out.setnchannels(1)
                        out.setsampwidth(2)
                        out.setframerate(rate)
                        out.writeframes(noisy.tobytes())
                    output = denoise(program, path, work)
                    unchanged = all(abs(x - y) <= 1 for x, y in zip(noisy, output))
                    gain_db = segmental_snr(clean, output, spans, active) - segmental_snr(clean, noisy, spans, active)
                    left_db = 10.0 * math.log10(pause_energy(output, spans, pause) / pause_energy(noisy, spans, pause))
                    results[(kind, snr, rate)] = (gain_db, left_db, unchanged)
                    print("%s %2d dB %5d Hz: segSNR gain %+5.1f dB, pauses %+6.1f dB%s"
                          % (kind, snr, rate, gain_db, left_db, " (unchanged)" if unchanged else ""),
                          file=sys.stderr)

    # One cell per rate: segSNR gain / pause level change, or "=" for a file that came back unchanged.
    print("| noise | SNR |" + "".join(" %g kHz |" % (rate / 1000) for rate in RATES))
    print("|---|---:|" + "---:|" * len(RATES))
    for kind in NOISES:
        for snr in SNRS:
            row = "| %s | %d dB |" % (kind, snr)
            for rate in RATES:
                gain_db, left_db, unchanged = results[(kind, snr, rate)]
                row += " = |" if unchanged else " %+.1f / %+.1f |" % (gain_db, left_db)
            print(row)


if __name__ == "__main__":
    main()
