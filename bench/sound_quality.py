#!/usr/bin/python3
"""What hushband does to sound, in numbers, in each way of finding the noise.

usage: /usr/bin/python3 bench/sound_quality.py [--edges] [--held-out] [--rates R,..] [--noises N,..]
       [--snrs S,..] [--modes NAME;..] [--mode NAME=WORDS].. [HUSHBAND]
       (default: build/hushband beside this script's parent)

--rates, --noises and --snrs run a part of the corpus (while choosing settings: the machine may
be shared), --modes only the modes named, and each --mode adds one ("wiener -30=--method wiener
--wiener-floor -30 --noise auto"; its words go before the path). --held-out makes the corpus
from other phrases in another voice (en-gb+f3 at 150 words a minute) over other noise seeds:
the corpus to check settings on that were chosen on the usual one.

Makes a small corpus: about 20 s of synthetic English speech (espeak-ng) in phrases with
pauses of 0.35 to 1 s after a 1 s lead-in, over five kinds of stationary noise (white, pink,
brown, 50 Hz mains hum, and a fan: low-passed noise with blade tones), at 0, 5, 10 and 20 dB
SNR, at 16000, 44100 and 48000 Hz. Denoises every file with hushband in each mode (MODES: as
it is, --noise 0-1, --noise auto, both --noise modes with the band-1 cap at 1.5, and --method
wiener with either) and prints a summary table (one row per mode, with its worst file), the
means per noise, per SNR and per rate, a table with one column per mode and one row per file,
and the files whose intelligibility drops most in each mode. The figures:

- segSNR gain: segmental SNR of the output minus that of the input, in dB. Segmental SNR is
  the mean over the 20 ms frames that hold speech of 10 log10(clean energy / error energy),
  each frame clamped to [-10, 35] dB; the error is the file minus the clean speech.
- STOI change: short-time objective intelligibility of the output minus that of the input
  (see stoi() below: the published measure of Taal et al., 2011, written out here, as Debian
  packages none; both signals are resampled to 10 kHz with sox first).
- pause level: the level left in the speech pauses (the 20 ms frames at least 100 ms away from
  any speech), in dB against full scale, and its change against the input.
- unchanged: files that came back unchanged (every sample within one 16-bit step of the input).

With --edges it counts instead, on the 48 kHz files, the single-sample steps left where frames
are joined (see edge_peaks()): for the subtraction where its frames and blocks are joined by a
plain mean, for --method wiener where its windowed frames meet; in every mode and from sox
noisered (at the subtraction's edges), against the inputs' own count at the same edges.

SNR is speech power over its active frames against noise power over the whole file. Needs
Debian's python3 with python3-numpy, espeak-ng and sox; everything is seeded, so the same tool
versions give the same tables.
"""
import array
import math
import os
import random
import subprocess
import sys
import tempfile
import wave

import numpy as np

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
# The held-out corpus (--held-out): other sentences, another voice, other noise seeds.
HELD_OUT_PHRASES = [
    "The train to the airport leaves every twenty minutes.",
    "Could you send me the figures before Friday?",
    "Our garden was full of birds this spring.",
    "Turn left at the second set of lights.",
    "The library closes early on public holidays.",
    "She painted the kitchen a pale shade of green.",
    "Two of the printers need new cartridges.",
    "See you all again next week.",
]
VOICE = ("en-us", "165")  # espeak-ng voice and words a minute
SEED_OFFSET = 0  # added to every noise seed
PAUSES = [0.35, 0.6, 1.0, 0.45, 0.8]  # seconds, used in turn after each phrase
LEAD_IN = 1.0
SPEECH_PEAK = 0.3  # of full scale, so that speech and noise at 0 dB SNR do not clip
FRAME_SECONDS = 0.02
# The frame-edge count (--edges): peaks of the signal above this fraction of the sample rate
# (0.3: 14.4 kHz at 48 kHz), louder than EDGE_PEAK_DBFS, within EDGE_REACH samples of an edge.
EDGE_HIGHPASS = 0.3
EDGE_PEAK_DBFS = -45.0
EDGE_REACH = 2
PAUSE_GUARD_SECONDS = 0.1
# (name, words before the path, words after it): the ways of finding the noise, with the
# defined coefficients and with the band-1 cap at 1.5 (thresholds then caps of bands 0 to 3).
CAP15 = ["1.5", "3", "3", "4", "3", "1.5", "3", "5"]
MODES = [
    ("today", [], []),
    ("--noise 0-1", ["--noise", "0-1"], []),
    ("--noise auto", ["--noise", "auto"], []),
    ("--noise 0-1, cap 1.5", ["--noise", "0-1"], CAP15),
    ("--noise auto, cap 1.5", ["--noise", "auto"], CAP15),
    ("wiener --noise 0-1", ["--method", "wiener", "--noise", "0-1"], []),
    ("wiener --noise auto", ["--method", "wiener", "--noise", "auto"], []),
]


def wiener_hop(rate, words):
    """The hop of --method wiener's frames: a quarter of the power of two nearest to the frame
    duration (--wiener-frame, 80 ms by default) on a log scale; None for the subtraction."""
    if "wiener" not in words:
        return None
    ms = float(words[words.index("--wiener-frame") + 1]) if "--wiener-frame" in words else 80.0
    target = ms * rate / 1000.0
    length = 16
    while length < 65536 and target * target >= 2.0 * length * length:
        length *= 2
    return length // 4


def take_options(argv):
    """Takes the corpus and mode options out of argv."""
    global RATES, NOISES, SNRS, MODES, PHRASES, VOICE, SEED_OFFSET
    only = None
    extra = []
    while len(argv) > 1 and argv[1].startswith("--") and argv[1] != "--edges":
        name = argv.pop(1)
        if name == "--held-out":
            PHRASES, VOICE, SEED_OFFSET = HELD_OUT_PHRASES, ("en-gb+f3", "150"), 500
            continue
        value = argv.pop(1)
        if name == "--rates":
            RATES = [int(v) for v in value.split(",")]
        elif name == "--noises":
            NOISES = value.split(",")
        elif name == "--snrs":
            SNRS = [int(v) for v in value.split(",")]
        elif name == "--modes":
            only = value.split(";")
        elif name == "--mode":
            label, words = value.split("=", 1)
            extra.append((label, words.split(), []))
        else:
            sys.exit("unknown option " + name)
    if only is not None:
        MODES = [m for m in MODES if m[0] in only]
    MODES = MODES + extra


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
            subprocess.run(["espeak-ng", "-v", VOICE[0], "-s", VOICE[1], "-w", raw, phrase], check=True)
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


def frame_energies(signal, spans):
    length = spans[0][1] - spans[0][0]
    x = np.asarray(signal, dtype=np.float64)[:len(spans) * length].reshape(len(spans), length)
    return (x * x).sum(axis=1)


def classify_frames(clean, rate):
    """Speech frames (within 40 dB of the loudest frame) and pause frames (far from speech)."""
    spans = frames(len(clean), rate)
    energy = frame_energies(clean, spans)
    active = energy > energy.max() * 1e-4
    guard = int(round(PAUSE_GUARD_SECONDS / FRAME_SECONDS))
    pause = np.array([not active[max(0, k - guard):k + guard + 1].any() for k in range(len(spans))])
    return spans, active, pause


def segmental_snr(clean, signal, spans, active):
    s = frame_energies(clean, spans)
    e = frame_energies(np.asarray(signal, dtype=np.float64) - np.asarray(clean, dtype=np.float64), spans)
    with np.errstate(divide="ignore"):
        snr = np.where(e == 0.0, 35.0, np.where(s > 0.0, 10.0 * np.log10(s / np.where(e == 0.0, 1.0, e)), -10.0))
    return float(np.clip(snr, -10.0, 35.0)[active].mean())


def pause_level(signal, spans, pause):
    """Mean square of the pause frames, in dB against full scale."""
    length = spans[0][1] - spans[0][0]
    return 10.0 * math.log10(max(frame_energies(signal, spans)[pause].sum() / (pause.sum() * length), 1e-20)
                             / 32768.0 ** 2)


def resampled(samples, rate, work, name):
    """The samples at 10 kHz, through sox."""
    source = os.path.join(work, name + ".wav")
    target = os.path.join(work, name + "-10k.wav")
    write_wav(source, rate, samples)
    subprocess.run(["sox", "-R", "-D", source, "-r", "10000", target], check=True)
    return np.asarray(read_wav(target), dtype=np.float64)


def stoi(clean, degraded):
    """Short-time objective intelligibility (Taal, Hendriks, Heusdens, Jensen, IEEE TASLP 2011)
    of `degraded` against `clean`, both at 10 kHz: 256-sample Hann frames every 128 samples;
    frames more than 40 dB below the loudest clean frame dropped from both; 512-point spectra
    grouped into 15 one-third-octave bands from 150 Hz; in every band, segments of 30 frames of
    the degraded envelope scaled to the clean one's norm and clipped at -15 dB signal-to-
    distortion, then correlated with the clean one; the mean of the correlations."""
    n, hop, fft, bands, segment, beta = 256, 128, 512, 15, 30, -15.0
    window = np.hanning(n + 2)[1:-1]
    count = min(len(clean), len(degraded))
    starts = range(0, count - n + 1, hop)
    x = np.array([clean[i:i + n] * window for i in starts])
    y = np.array([degraded[i:i + n] * window for i in starts])
    level = 20.0 * np.log10(np.linalg.norm(x, axis=1) + np.finfo(float).eps)
    keep = level > level.max() - 40.0
    x, y = x[keep], y[keep]

    # The kept frames joined again by overlap and add, then cut afresh, as the measure defines.
    def rejoined(rows):
        out = np.zeros((len(rows) - 1) * hop + n)
        for k, row in enumerate(rows):
            out[k * hop:k * hop + n] += row
        return out
    xs, ys = rejoined(x), rejoined(y)
    starts = range(0, len(xs) - n + 1, hop)
    X = np.abs(np.fft.rfft(np.array([xs[i:i + n] * window for i in starts]), fft)) ** 2
    Y = np.abs(np.fft.rfft(np.array([ys[i:i + n] * window for i in starts]), fft)) ** 2
    freqs = np.linspace(0, 10000, fft + 1)[:fft // 2 + 1]
    centres = 150.0 * 2.0 ** (np.arange(bands) / 3.0)
    lows = [int(np.argmin(np.abs(freqs - c * 2.0 ** (-1.0 / 6)))) for c in centres]
    highs = [int(np.argmin(np.abs(freqs - c * 2.0 ** (1.0 / 6)))) for c in centres]
    xb = np.sqrt(np.array([X[:, lo:hi].sum(axis=1) for lo, hi in zip(lows, highs)]))
    yb = np.sqrt(np.array([Y[:, lo:hi].sum(axis=1) for lo, hi in zip(lows, highs)]))
    clip = 1.0 + 10.0 ** (-beta / 20.0)
    scores = []
    for m in range(segment, xb.shape[1] + 1):
        xseg = xb[:, m - segment:m]
        yseg = yb[:, m - segment:m]
        alpha = np.linalg.norm(xseg, axis=1, keepdims=True) / (np.linalg.norm(yseg, axis=1, keepdims=True)
                                                              + np.finfo(float).eps)
        yseg = np.minimum(yseg * alpha, xseg * clip)
        xc = xseg - xseg.mean(axis=1, keepdims=True)
        yc = yseg - yseg.mean(axis=1, keepdims=True)
        scores.append((xc * yc).sum(axis=1) / (np.linalg.norm(xc, axis=1) * np.linalg.norm(yc, axis=1)
                                              + np.finfo(float).eps))
    return float(np.mean(scores))


def frame_edges(count, hop=None):
    """The positions where the chain joins its pieces: in each block (96000 samples, starting
    every 95040), where a frame's own samples give way to the mean over its 1600-sample overlap
    with the next frame and back (every 1600 samples from 3200 on), and where blocks meet (the
    ends of their 960-sample overlaps). For --method wiener (`hop` given), where its frames start
    and end: every hop samples."""
    if hop is not None:
        return np.arange(hop, count, hop, dtype=np.int64)
    edges = set()
    for start in range(0, max(count - 960, 1), 96000 - 960):
        edges.update(range(start + 3200, min(start + 96000, count), 1600))
        edges.update(p for p in (start + 96000 - 960, start + 96000) if p < count)
    return np.array(sorted(edges), dtype=np.int64)


def edge_peaks(signal, rate, reach=EDGE_REACH, hop=None):
    """High-frequency peaks at frame edges: the signal is high-passed (every bin below
    EDGE_HIGHPASS of the sample rate set to zero), and the local maxima of its magnitude above
    EDGE_PEAK_DBFS that lie within `reach` samples of a frame edge are counted. Returns the
    count, the loudest such peak in dBFS (None when there is none) and the count that chance
    would give: the peaks away from the edges, spread evenly over every position.""" 
    x = np.asarray(signal, dtype=np.float64)
    spectrum = np.fft.rfft(x)
    spectrum[:int(len(spectrum) * 2 * EDGE_HIGHPASS)] = 0.0
    high = np.abs(np.fft.irfft(spectrum, len(x)))
    threshold = 32768.0 * 10.0 ** (EDGE_PEAK_DBFS / 20.0)
    peaks = np.flatnonzero((high[1:-1] > threshold) & (high[1:-1] >= high[:-2]) & (high[1:-1] > high[2:])) + 1
    edges = frame_edges(len(x), hop)
    if len(peaks) == 0 or len(edges) == 0:
        return 0, None, 0.0
    nearest = np.minimum(np.abs(peaks - edges[np.clip(np.searchsorted(edges, peaks), 0, len(edges) - 1)]),
                         np.abs(peaks - edges[np.clip(np.searchsorted(edges, peaks) - 1, 0, len(edges) - 1)]))
    near = peaks[nearest <= reach]
    # What chance alone would put there: the peaks elsewhere, spread evenly.
    share = min(1.0, len(edges) * (2 * reach + 1) / len(x))
    expected = (len(peaks) - len(near)) * share / (1.0 - share) if share < 1.0 else float(len(peaks))
    if len(near) == 0:
        return 0, None, expected
    return len(near), 20.0 * math.log10(high[near].max() / 32768.0), expected


def denoise(program, path, work, before, after):
    subprocess.run([program] + before + [path] + after, cwd=work, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return read_wav(os.path.join(work, "output.wav"))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "hushband"))
    results = {}
    with tempfile.TemporaryDirectory() as work:
        for rate in RATES:
            clean = speech(rate, work)
            clean_10k = resampled(clean, rate, work, "clean")
            spans, active, pause = classify_frames(clean, rate)
            speech_power = sum(sum(v * v for v in clean[a:b]) for (a, b), s in zip(spans, active) if s) \
                / sum(b - a for (a, b), s in zip(spans, active) if s)
            for seed, kind in enumerate(NOISES):
                base = noise(kind, rate, len(clean), 1000 * rate + SEED_OFFSET + seed)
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
                    noisy_10k = resampled(noisy, rate, work, "noisy")
                    noisy_stoi = stoi(clean_10k, noisy_10k)
                    noisy_snr = segmental_snr(clean, noisy, spans, active)
                    noisy_pause = pause_level(noisy, spans, pause)
                    for name, before, after in MODES:
                        output = denoise(program, path, work, before, after)
                        unchanged = bool((np.abs(np.asarray(noisy, dtype=np.int32)
                                                 - np.asarray(output, dtype=np.int32)) <= 1).all())
                        gain_db = segmental_snr(clean, output, spans, active) - noisy_snr
                        stoi_change = stoi(clean_10k, resampled(output, rate, work, "output")) - noisy_stoi
                        left = pause_level(output, spans, pause)
                        results[(name, kind, snr, rate)] = (gain_db, stoi_change, left, left - noisy_pause, unchanged)
                        print("%s %2d dB %5d Hz, %s: segSNR gain %+5.1f dB, STOI %+.3f, pauses %+6.1f dB%s"
                              % (kind, snr, rate, name, gain_db, stoi_change, left - noisy_pause,
                                 " (unchanged)" if unchanged else ""), file=sys.stderr)

    files = [(kind, snr, rate) for kind in NOISES for snr in SNRS for rate in RATES]
    print("| mode | segSNR gain | STOI change | pause level | pause change | files unchanged | worst STOI | worst segSNR |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for name, _, _ in MODES:
        rows = [results[(name,) + f] for f in files]
        print("| %s | %+.2f dB | %+.3f | %.1f dBFS | %+.1f dB | %d of %d | %+.3f | %+.1f dB |"
              % (name, np.mean([r[0] for r in rows]), np.mean([r[1] for r in rows]), np.mean([r[2] for r in rows]),
                 np.mean([r[3] for r in rows]), sum(r[4] for r in rows), len(rows), min(r[1] for r in rows),
                 min(r[0] for r in rows)))
    # Means by noise, by SNR and by rate: segSNR gain / STOI change / pause level.
    for title, values, index in (("noise", NOISES, 0), ("SNR", SNRS, 1), ("rate", RATES, 2)):
        print()
        print("| %s |" % title + "".join(" %s |" % name for name, _, _ in MODES))
        print("|---|" + "---:|" * len(MODES))
        for value in values:
            row = "| %s |" % value
            for name, _, _ in MODES:
                rows = [results[(name,) + f] for f in files if f[index] == value]
                row += " %+.2f / %+.3f / %.1f |" % (np.mean([r[0] for r in rows]), np.mean([r[1] for r in rows]),
                                                    np.mean([r[2] for r in rows]))
            print(row)
    # Per file: segSNR gain / STOI change in each mode, "=" for a file that came back unchanged.
    print()
    print("| noise | SNR | rate |" + "".join(" %s |" % name for name, _, _ in MODES))
    print("|---|---:|---:|" + "---:|" * len(MODES))
    for kind, snr, rate in files:
        row = "| %s | %d dB | %g kHz |" % (kind, snr, rate / 1000)
        for name, _, _ in MODES:
            gain_db, stoi_change, _, _, unchanged = results[(name, kind, snr, rate)]
            row += " = |" if unchanged else " %+.1f / %+.3f |" % (gain_db, stoi_change)
        print(row)
    print()
    for name, _, _ in MODES:
        worst = sorted(files, key=lambda f: results[(name,) + f][1])[:5]
        print("%s, largest STOI drops: %s" % (name, ", ".join(
            "%s %d dB %g kHz (%+.3f)" % (f[0], f[1], f[2] / 1000, results[(name,) + f][1]) for f in worst)))


def noisered(path, work):
    """sox's own spectral noise reduction, its profile taken from the 1 s lead-in."""
    profile = os.path.join(work, "noise.prof")
    output = os.path.join(work, "noisered.wav")
    subprocess.run(["sox", path, "-n", "trim", "0", str(LEAD_IN), "noiseprof", profile], check=True)
    subprocess.run(["sox", path, output, "noisered", profile, "0.21"], check=True)
    return read_wav(output)


def edges_main(program, rate=48000):
    """The frame-edge count over the corpus at one rate, in the run as it is, in both --noise
    modes and, for comparison, from sox noisered, against the same count in the inputs."""
    modes = [("as it is" if name == "today" else name, before, after) for name, before, after in MODES] + \
        [("sox noisered", None, None)]
    # files with peaks at edges, peaks at edges, by chance, the inputs' peaks at edges, loudest
    totals = {name: [0, 0, 0.0, 0, None] for name, _, _ in modes}
    with tempfile.TemporaryDirectory() as work:
        clean = speech(rate, work)
        spans, active, _ = classify_frames(clean, rate)
        speech_power = sum(sum(v * v for v in clean[a:b]) for (a, b), s in zip(spans, active) if s) \
            / sum(b - a for (a, b), s in zip(spans, active) if s)
        for seed, kind in enumerate(NOISES):
            base = noise(kind, rate, len(clean), 1000 * rate + SEED_OFFSET + seed)
            base_power = sum(v * v for v in base) / len(base)
            for snr in SNRS:
                gain = math.sqrt(speech_power / base_power / 10.0 ** (snr / 10.0))
                noisy = array.array("h", (max(-32768, min(32767, int(round(s + gain * d)))) for s, d in zip(clean, base)))
                path = os.path.join(work, "noisy.wav")
                write_wav(path, rate, noisy)
                for name, before, after in modes:
                    hop = None if before is None else wiener_hop(rate, before)
                    before_count = edge_peaks(noisy, rate, hop=hop)[0]
                    if name == "sox noisered":
                        output = noisered(path, work)
                    else:
                        output = denoise(program, path, work, before, after)
                    count, loudest, expected = edge_peaks(output, rate, hop=hop)
                    total = totals[name]
                    total[0] += count > 0
                    total[1] += count
                    total[2] += expected
                    total[3] += before_count
                    if loudest is not None and (total[4] is None or loudest > total[4]):
                        total[4] = loudest
                    print("%s %2d dB, %s: %d peaks at frame edges (by chance %.1f; input: %d)%s"
                          % (kind, snr, name, count, expected, before_count,
                             "" if loudest is None else ", loudest %.1f dBFS" % loudest), file=sys.stderr)
    files = len(NOISES) * len(SNRS)
    print("| mode | files with peaks at edges | peaks at frame edges | by chance | in the inputs | loudest |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, _, _ in modes:
        with_peaks, peaks, chance, inputs, loudest = totals[name]
        print("| %s | %d of %d | %d | %.0f | %d | %s |" % (name, with_peaks, files, peaks, chance, inputs,
                                                          "-" if loudest is None else "%.1f dBFS" % loudest))


if __name__ == "__main__":
    take_options(sys.argv)
    if len(sys.argv) > 1 and sys.argv[1] == "--edges":
        del sys.argv[1]
        take_options(sys.argv)
        edges_main(os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(
            os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "hushband")))
    else:
        main()
