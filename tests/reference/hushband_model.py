#!/usr/bin/env python3
"""Independent reference model of the whole hushband run, in plain Python 3 (standard library only).

It reproduces output.wav bit for bit: every stored quantity is rounded to a 32-bit float where the
program stores one, every compound expression is evaluated in double (Python's float), running sums
keep their order, and the transcendental functions are the C library's double ones (math.*).

Usage (from the repository root):
  python3 tests/reference/hushband_model.py run INPUT.wav [WORD ...] [--out OUTPUT.wav]
      Model one run of `hushband INPUT.wav WORD ...` and write its output file (default ./output.wav).
      The words after the path choose the argument form exactly as the program's command line does.
  python3 tests/reference/hushband_model.py make CASE OUTPUT.wav
      Write one of the synthetic inputs (CASE: tone_then_bursts, tone_then_last_bursts, short, gapped_loud).
  python3 tests/reference/hushband_model.py check
      Check the model against the documented worked numbers and a direct Hartley sum.
  python3 tests/reference/hushband_model.py golden [--examples DIR] [--verbose]
      Model every golden case of tests/program/golden_output_test.cpp and print its expected values
      (output length, 64-bit FNV-1a hash of the file, hashes of each 95040-sample stretch of the
      samples, first and last samples) in the form the test stores them.

The golden test does not run this script; rerun `golden` and paste its output when the defined
behaviour changes on purpose.
"""

import math
import operator
import os
import re
import struct
import sys
import time
from array import array

# ---------------------------------------------------------------------------------------------
# Rounding helpers

_scalar = array('f', [0.0])


def f32(value):
    """The 32-bit float nearest to value (inf beyond the float range), as a Python float."""
    _scalar[0] = value
    return _scalar[0]


def F(values):
    """A list of doubles rounded element-wise to 32-bit floats (kept as an array('f'))."""
    return array('f', values)


def c_div(a, b):
    """a / b with IEEE results for a zero divisor, as the C++ program gets them."""
    if b == 0.0:
        if a == 0.0 or a != a:
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return a / b


def c_log(value):
    """Natural logarithm with C semantics at 0, below 0 and for non-finite values."""
    if value != value or value < 0.0:
        return math.nan
    if value == 0.0:
        return -math.inf
    if value == math.inf:
        return math.inf
    return math.log(value)


# ---------------------------------------------------------------------------------------------
# Run constants

BLOCK_LENGTH = 96000
BLOCK_OVERLAP = 960
FRAME_LENGTH = 4800
FRAME_OVERLAP = 1600
DEFAULT_EDGES_HZ = (50.0, 8000.0, 16000.0)
DEFAULT_THRESHOLDS = (1.5, 3.0, 3.0, 4.0)
DEFAULT_CAPS = (3.0, 2.0, 3.0, 5.0)

NOT_ANALYSED, PROCESSED, WAITING = 0, 1, 2

# ---------------------------------------------------------------------------------------------
# Fast Hartley transform and real FFT pair

COS_SEEDS = [f32(math.cos(math.pi / 2.0 ** (k + 1))) for k in range(16)] + [0.0] * 4
SIN_SEEDS = [f32(math.sin(math.pi / 2.0 ** (k + 1))) for k in range(16)] + [0.0] * 4
COS_SEEDS[0] = 0.0  # cos(pi/2) in double is 6.1e-17; the table holds exactly 0
SQRT2 = f32(math.sqrt(2.0))

_plans = {}


def _bit_reversal(n):
    """The index order left by the in-place swap walk: new[i] = old[order[i]]."""
    order = list(range(n))
    r = 0
    for i in range(1, n):
        b = n >> 1
        while True:
            r ^= b
            if r & b:
                break
            b >>= 1
        if i > r:
            order[i], order[r] = order[r], order[i]
    return order


def _twiddles(s, kx):
    """The float rotation walk of one stage: lists c1, s1, c2, s2 for i = 1 .. kx-1."""
    tc, ts = COS_SEEDS[s], SIN_SEEDS[s]
    c1, s1 = 1.0, 0.0
    C1, S1, C2, S2 = [], [], [], []
    for _ in range(1, kx):
        t = c1
        c1 = f32(t * tc - s1 * ts)
        s1 = f32(t * ts + s1 * tc)
        C1.append(c1)
        S1.append(s1)
        C2.append(f32(c1 * c1 - s1 * s1))
        S2.append(f32(2.0 * (c1 * s1)))
    return C1, S1, C2, S2


def _plan(n):
    plan = _plans.get(n)
    if plan is None:
        m = 0
        while (1 << m) < n:
            m += 1
        stages = []
        s = m % 2
        if n >= 16:
            while True:
                s += 2
                k1 = 1 << s
                kx = k1 // 2
                stages.append((s, k1, kx, _twiddles(s, kx)))
                if 4 * k1 >= n:
                    break
        plan = (m, operator.itemgetter(*_bit_reversal(n)), stages)
        _plans[n] = plan
    return plan


def _twiddle_butterflies(xp0, xp1, xp2, xp3, xq0, xq1, xq2, xq3, c1, s1, c2, s2):
    """One batch of independent twiddled butterflies; every named value is stored as a float."""
    b = F([s * u - c * v for s, u, c, v in zip(s2, xp1, c2, xq1)])
    a = F([c * u + s * v for c, u, s, v in zip(c2, xp1, s2, xq1)])
    f1 = F([u - v for u, v in zip(xp0, a)])
    f0 = F([u + v for u, v in zip(xp0, a)])
    g1 = F([u - v for u, v in zip(xq0, b)])
    g0 = F([u + v for u, v in zip(xq0, b)])
    b = F([s * u - c * v for s, u, c, v in zip(s2, xp3, c2, xq3)])
    a = F([c * u + s * v for c, u, s, v in zip(c2, xp3, s2, xq3)])
    f3 = F([u - v for u, v in zip(xp2, a)])
    f2 = F([u + v for u, v in zip(xp2, a)])
    g3 = F([u - v for u, v in zip(xq2, b)])
    g2 = F([u + v for u, v in zip(xq2, b)])
    b = F([s * u - c * v for s, u, c, v in zip(s1, f2, c1, g3)])
    a = F([c * u + s * v for c, u, s, v in zip(c1, f2, s1, g3)])
    p2 = F([u - v for u, v in zip(f0, a)])
    p0 = F([u + v for u, v in zip(f0, a)])
    q3 = F([u - v for u, v in zip(g1, b)])
    q1 = F([u + v for u, v in zip(g1, b)])
    b = F([c * u - s * v for c, u, s, v in zip(c1, g2, s1, f3)])
    a = F([s * u + c * v for s, u, c, v in zip(s1, g2, c1, f3)])
    q2 = F([u - v for u, v in zip(g0, a)])
    q0 = F([u + v for u, v in zip(g0, a)])
    p3 = F([u - v for u, v in zip(f1, b)])
    p1 = F([u + v for u, v in zip(f1, b)])
    return p0, p1, p2, p3, q0, q1, q2, q3


def hartley_transform(x, n):
    """In place on x (an array('f') of n floats): the unscaled discrete Hartley transform."""
    m, reorder, stages = _plan(n)
    x[:] = array('f', reorder(x))
    if m % 2 == 0:
        a0, a1, a2, a3 = x[0::4], x[1::4], x[2::4], x[3::4]
        f0 = F([u + v for u, v in zip(a0, a1)])
        f1 = F([u - v for u, v in zip(a0, a1)])
        f2 = F([u + v for u, v in zip(a2, a3)])
        f3 = F([u - v for u, v in zip(a2, a3)])
        x[0::4] = F([u + v for u, v in zip(f0, f2)])
        x[1::4] = F([u + v for u, v in zip(f1, f3)])
        x[2::4] = F([u - v for u, v in zip(f0, f2)])
        x[3::4] = F([u - v for u, v in zip(f1, f3)])
    else:
        a = [x[k::8] for k in range(8)]
        u1 = F([p + q for p, q in zip(a[0], a[1])])
        w1 = F([p - q for p, q in zip(a[0], a[1])])
        u2 = F([p + q for p, q in zip(a[2], a[3])])
        w2 = F([p - q for p, q in zip(a[2], a[3])])
        u3 = F([p + q for p, q in zip(a[4], a[5])])
        w3 = F([p - q for p, q in zip(a[4], a[5])])
        u4 = F([p + q for p, q in zip(a[6], a[7])])
        w4 = F([p - q for p, q in zip(a[6], a[7])])
        f0 = F([p + q for p, q in zip(u1, u2)])
        f1 = F([p - q for p, q in zip(u1, u2)])
        g0 = F([p + q for p, q in zip(w1, w2)])
        g1 = F([p - q for p, q in zip(w1, w2)])
        f2 = F([p + q for p, q in zip(u3, u4)])
        f3 = F([p - q for p, q in zip(u3, u4)])
        g2 = F([SQRT2 * p for p in w3])
        g3 = F([SQRT2 * p for p in w4])
        x[0::8] = F([p + q for p, q in zip(f0, f2)])
        x[1::8] = F([p + q for p, q in zip(g0, g2)])
        x[2::8] = F([p + q for p, q in zip(f1, f3)])
        x[3::8] = F([p + q for p, q in zip(g1, g3)])
        x[4::8] = F([p - q for p, q in zip(f0, f2)])
        x[5::8] = F([p - q for p, q in zip(g0, g2)])
        x[6::8] = F([p - q for p, q in zip(f1, f3)])
        x[7::8] = F([p - q for p, q in zip(g1, g3)])
    for s, k1, kx, (C1, S1, C2, S2) in stages:
        k2, k3, k4 = 2 * k1, 3 * k1, 4 * k1
        # The two butterflies without twiddle, for all groups at once.
        x0, x1, x2, x3 = x[0::k4], x[k1::k4], x[k2::k4], x[k3::k4]
        f1 = F([u - v for u, v in zip(x0, x1)])
        f0 = F([u + v for u, v in zip(x0, x1)])
        f3 = F([u - v for u, v in zip(x2, x3)])
        f2 = F([u + v for u, v in zip(x2, x3)])
        x[k2::k4] = F([u - v for u, v in zip(f0, f2)])
        x[0::k4] = F([u + v for u, v in zip(f0, f2)])
        x[k3::k4] = F([u - v for u, v in zip(f1, f3)])
        x[k1::k4] = F([u + v for u, v in zip(f1, f3)])
        x0, x1, x2, x3 = x[kx::k4], x[kx + k1::k4], x[kx + k2::k4], x[kx + k3::k4]
        g1 = F([u - v for u, v in zip(x0, x1)])
        g0 = F([u + v for u, v in zip(x0, x1)])
        g3 = F([SQRT2 * v for v in x3])
        g2 = F([SQRT2 * v for v in x2])
        x[kx + k2::k4] = F([u - v for u, v in zip(g0, g2)])
        x[kx::k4] = F([u + v for u, v in zip(g0, g2)])
        x[kx + k3::k4] = F([u - v for u, v in zip(g1, g3)])
        x[kx + k1::k4] = F([u + v for u, v in zip(g1, g3)])
        groups = n // k4
        offsets = (0, k1, k2, k3)
        if groups >= kx - 1:
            # Few twiddle steps, many groups: one batch per step across all groups.
            for i in range(1, kx):
                t = [C1[i - 1]] * groups, [S1[i - 1]] * groups, [C2[i - 1]] * groups, [S2[i - 1]] * groups
                ps = [x[i + o::k4] for o in offsets]
                qs = [x[k1 - i + o::k4] for o in offsets]
                out = _twiddle_butterflies(*ps, *qs, *t)
                for o, v in zip(offsets, out[:4]):
                    x[i + o::k4] = v
                for o, v in zip(offsets, out[4:]):
                    x[k1 - i + o::k4] = v
        else:
            # Many twiddle steps, few groups: one batch per group across all steps.
            for g in range(0, n, k4):
                ps = [x[g + 1 + o:g + kx + o] for o in offsets]
                qs = [x[g + k1 - 1 + o:g + kx + o:-1] for o in offsets]
                out = _twiddle_butterflies(*ps, *qs, C1, S1, C2, S2)
                for o, v in zip(offsets, out[:4]):
                    x[g + 1 + o:g + kx + o] = v
                for o, v in zip(offsets, out[4:]):
                    x[g + k1 - 1 + o:g + kx + o:-1] = v


def real_forward(n, x):
    """In place: x becomes the real/negated-imaginary spectrum layout of its Fourier transform."""
    hartley_transform(x, n)
    h = n // 2
    lo = x[1:h]
    hi = x[n - 1:h:-1]  # x[n-i] for i = 1 .. n/2-1
    x[n - 1:h:-1] = F([(a - b) * 0.5 for a, b in zip(lo, hi)])
    x[1:h] = F([(a + b) * 0.5 for a, b in zip(lo, hi)])


def real_inverse(n, x):
    """In place: a spectrum in the layout above becomes n times its time signal."""
    h = n // 2
    lo = x[1:h]
    hi = x[n - 1:h:-1]
    x[n - 1:h:-1] = F([a - b for a, b in zip(lo, hi)])
    x[1:h] = F([a + b for a, b in zip(lo, hi)])
    hartley_transform(x, n)


# ---------------------------------------------------------------------------------------------
# Framing and overlap reconstruction

def segment_count(total_length, segment_length, overlap):
    hop = segment_length - overlap
    return int(math.ceil(float(total_length - overlap) / float(hop)))


def cut_into_frames(source, segment_length, overlap, total_length, count=None):
    """Overlapping zero-padded copies of source[0 : total_length]."""
    hop = segment_length - overlap
    if count is None:
        count = segment_count(total_length, segment_length, overlap)
    frames = []
    for i in range(count):
        start = i * hop
        seg = array('f', source[start:min(start + segment_length, total_length)])
        if len(seg) < segment_length:
            seg.extend([0.0] * (segment_length - len(seg)))
        frames.append(seg)
    return frames


def join_frames(frames, segment_length, overlap, output_length):
    """Segments joined back: single-owner samples copied, shared samples averaged."""
    hop = segment_length - overlap
    out = array('f', bytes(4 * output_length))
    count = len(frames)
    for i in range(count):
        first = 0 if i == 0 else overlap
        base = i * hop
        seg = frames[i]
        if i == count - 1:
            piece = seg[first:segment_length]
        else:
            nxt = frames[i + 1]
            piece = seg[first:hop] + F([0.5 * (a + b) for a, b in zip(seg[hop:segment_length], nxt[0:overlap])])
        stop = min(base + segment_length, output_length)
        if base + first >= stop:
            break
        out[base + first:stop] = piece[:stop - base - first]
    return out


# ---------------------------------------------------------------------------------------------
# Frame analysis

def fft_length_for(frame_length):
    exponent = math.ceil(math.log10(frame_length) / math.log10(2)) + 1
    return int(math.pow(2.0, exponent))


class FrameSpectra:
    def __init__(self, magnitudes, phases, noise_flags, has_noise, frame_count, frame_length, fft_length):
        self.magnitudes = magnitudes
        self.phases = phases
        self.noise_flags = noise_flags
        self.has_noise = has_noise
        self.frame_count = frame_count
        self.frame_length = frame_length
        self.fft_length = fft_length


def analyse_frames(frames, frame_length, trace=None):
    n = fft_length_for(frame_length)
    bins = n // 2
    magnitudes, phases = [], []
    atan2, sqrt = math.atan2, math.sqrt
    for frame in frames:
        work = array('f', frame)
        work.extend([0.0] * (n - frame_length))
        real_forward(n, work)
        re = work[0:bins]
        im = array('f', [0.0]) + F([-1.0 * v for v in work[n - 1:bins:-1]])
        phases.append(F([atan2(b, a) for a, b in zip(re, im)]))
        magnitudes.append(F([sqrt(a * a + b * b) for a, b in zip(re, im)]))
    flags = classify_noise_frames(magnitudes, len(frames), n, trace)
    has_noise = 1 if 1 in flags else 0
    return FrameSpectra(magnitudes, phases, flags, has_noise, len(frames), frame_length, n)


# ---------------------------------------------------------------------------------------------
# Spectral flatness and the noise-frame classifier

def spectral_flatness(magnitudes, fft_length, frame_index):
    exponent = 2.0 / fft_length
    pw = math.pow
    product = 1.0
    total = 0.0
    for m in magnitudes[frame_index][:fft_length // 2]:
        product = product * pw(m, exponent)
        total = total + m
    am = total * 2.0 / fft_length
    return 10.0 * c_log(c_div(product, am))


def classify_noise_frames(magnitudes, frame_count, fft_length, trace=None):
    bins = fft_length // 2
    # 1. Frame levels: mean magnitude, single-precision running sum.
    levels = []
    for i in range(frame_count):
        level = 0.0
        for m in magnitudes[i][:bins]:
            level = f32(level + m * 2 / fft_length)
        levels.append(level)
    # 2. Floor: the smallest level, first one wins on ties.
    floor_level = levels[0]
    for v in levels[1:]:
        if v < floor_level:
            floor_level = v
    # 3. Excess and active fraction.
    excess = []
    fractions = []
    fraction_sum = 0.0
    for i in range(frame_count):
        counter = fft_length * 1.0 / 2.0
        total = 0.0
        diffs = F([m - floor_level for m in magnitudes[i][:bins]])
        for x in diffs:
            if x <= 0.0:
                x = 0.0
                counter = f32(counter - 1)
            total = f32(total + x)
        excess.append(total)
        af = f32(2 * counter / fft_length)
        fractions.append(af)
        fraction_sum = f32(fraction_sum + af)
    # 4. Smoothing in place from left to right, mean and minimum.
    e = excess
    s = list(e)
    last = frame_count - 1
    s[0] = f32((2 * e[0]) / 3 + e[1] / 3)
    for k in range(1, last):
        s[k] = f32(0.5 * e[k] + 0.25 * (e[k + 1] + s[k - 1]))
    s[last] = f32((2 * e[last]) / 3 + s[last - 1] / 3)
    mean_excess = 0.0
    for k in range(frame_count):
        mean_excess = f32(mean_excess + s[k] / frame_count)
    min_excess = s[0]
    for k in range(1, frame_count - 2):
        if s[k] < min_excess:
            min_excess = s[k]
    if s[last] < s[last - 1] and s[last] < min_excess:
        min_excess = s[last]
    elif s[last - 1] < s[last] and s[last - 1] < min_excess:
        min_excess = s[last - 1]
    # 5. Mean fraction, 6. spread.
    mean_fraction = f32(fraction_sum / frame_count)
    spread = 0.0
    for k in range(frame_count):
        d = s[k] - mean_excess
        spread = f32(math.sqrt(d * d) + spread)
    # 7. Candidates and signal frames.
    threshold = min_excess + 0.5 * spread
    flags = [0] * frame_count
    flatness = [0.0] * frame_count
    signal = [0.0] * bins
    signal_count = 0
    for i in range(frame_count):
        if s[i] < threshold and fractions[i] < mean_fraction:
            flags[i] = 1
            flatness[i] = f32(spectral_flatness(magnitudes, fft_length, i))
        elif s[i] > mean_excess:
            signal_count += 1
            signal = F([a + b for a, b in zip(signal, magnitudes[i][:bins])])
    # 8.-10. Signal mean, its single-precision flatness, and the flatness test.
    if signal_count == 0:
        signal_flatness = math.nan  # 0/0 in every bin: no candidate survives
    else:
        signal = F([v / signal_count for v in signal])
        exponent = f32(2.0 / fft_length)
        product = 1.0
        total = 0.0
        pw = math.pow
        for v in signal:
            product = f32(product * pw(v, exponent))
            total = f32(total + v)
        total = f32(2 * total / fft_length)
        signal_flatness = f32(10 * c_log(c_div(product, total)))
    for i in range(frame_count):
        if flags[i] == 1:
            diff = flatness[i] - signal_flatness
            if diff != diff or diff < 5.0:
                flags[i] = 0
    if trace is not None:
        trace.append({'levels': levels, 'floor': floor_level, 'excess': excess, 'smoothed': s,
                      'fractions': fractions, 'meanExcess': mean_excess, 'minExcess': min_excess,
                      'spread': spread, 'meanFraction': mean_fraction, 'flatness': flatness,
                      'signalFlatness': signal_flatness, 'signalCount': signal_count, 'flags': list(flags)})
    return flags


# ---------------------------------------------------------------------------------------------
# Extrema, noise profile

def find_extrema(v, fft_length):
    bins = fft_length // 2
    peaks, valleys = [0], [0]
    prev, cur = v[0], v[1] if bins > 1 else v[0]
    for k in range(1, bins - 1):
        nxt = v[k + 1]
        if prev < cur and nxt < cur:
            peaks.append(k)
        elif prev > cur and nxt > cur:
            valleys.append(k)
        prev, cur = cur, nxt
    peaks.append(bins - 1)
    valleys.append(bins - 1)
    return peaks, valleys


def _envelope(w, anchors, bins):
    env = array('f', bytes(4 * bins))
    for p in range(len(anchors) - 1):
        a, b = anchors[p], anchors[p + 1]
        wa = w[a]
        diff = w[b] - wa
        span = b - a
        env[a] = wa
        if b - a > 1:
            env[a + 1:b] = F([(h * diff) / span + wa for h in range(1, span)])
    env[bins - 1] = w[bins - 1]
    return env


def smooth_spectrum(magnitudes, fft_length, passes=3):
    bins = fft_length // 2
    w = array('f', magnitudes[:bins])
    for _ in range(passes):
        peaks, valleys = find_extrema(w, fft_length)
        upper = _envelope(w, peaks, bins)
        lower = _envelope(w, valleys, bins)
        w = F([(u + l) * 0.5 for u, l in zip(upper, lower)])
    return w


class NoiseProfile:
    def __init__(self, smoothed_mean, correction_ratio, raw_mean):
        self.smoothed_mean = smoothed_mean
        self.correction_ratio = correction_ratio
        self.raw_mean = raw_mean

    def copy(self):
        return NoiseProfile(array('f', self.smoothed_mean), array('f', self.correction_ratio),
                            array('f', self.raw_mean))


def estimate_noise_profile(spectra):
    n = spectra.fft_length
    bins = n // 2
    noise = [i for i in range(spectra.frame_count) if spectra.noise_flags[i] == 1]
    count = len(noise)
    smoothed = [smooth_spectrum(spectra.magnitudes[i], n) for i in noise]
    raw = array('f', bytes(4 * bins))
    for i in noise:
        raw = F([m / count + r for m, r in zip(spectra.magnitudes[i][:bins], raw)])
    total = array('f', bytes(4 * bins))
    for sm in smoothed:
        total = F([t + v for t, v in zip(total, sm)])
    smoothed_mean = F([t / count for t in total])
    ratio = F([r / s for r, s in zip(raw, smoothed_mean)])
    return NoiseProfile(smoothed_mean, ratio, raw)


# ---------------------------------------------------------------------------------------------
# Spectral subtraction and resynthesis

def suppress_noise(running_profile, spectra, noise, edges, thresholds, caps):
    n = spectra.fft_length
    bins = n // 2
    limits = [n * edges[0], n * edges[1], n * edges[2]]
    band_of = []
    for j in range(bins):
        if j < limits[0]:
            band_of.append(0)
        elif j < limits[1]:
            band_of.append(1)
        elif j < limits[2]:
            band_of.append(2)
        else:
            band_of.append(3)
    R = noise.raw_mean
    K = noise.correction_ratio
    P = running_profile
    capped = spectra.has_noise == 1
    cos, sin = math.cos, math.sin
    out = []
    for i in range(spectra.frame_count):
        mags = spectra.magnitudes[i]
        phs = spectra.phases[i]
        factors = F([m / r for m, r in zip(mags, R)])
        q = []
        for j in range(bins):
            m = mags[j]
            e = factors[j]
            band = band_of[j]
            if capped:
                if e > caps[band]:
                    e = caps[band]
            elif e > thresholds[band]:
                e = 1.0
            p = P[j]
            if e * p == 0.0:
                q.append(m)  # zero factor: nothing is subtracted
                continue
            v = f32(m / (e * p))
            v = f32(v - K[j])
            q.append(f32(v * e * p))
        spectrum = array('f', bytes(4 * n))
        spectrum[0:bins] = F([v * cos(ph) for v, ph in zip(q, phs)])
        imag = F([v * (-sin(ph)) for v, ph in zip(q, phs)])
        spectrum[n - 1:bins:-1] = imag[1:bins]  # slot n-j for j = 1 .. bins-1
        spectrum[bins] = 0.0
        real_inverse(n, spectrum)
        out.append(F([v / n for v in spectrum[0:spectra.frame_length]]))
    return out


# ---------------------------------------------------------------------------------------------
# Block processor and block loop

class BlockState:
    def __init__(self, samples):
        self.samples = samples
        self.status = NOT_ANALYSED
        self.profile_valid = 0
        self.running_profile = None
        self.spectra = None
        self.noise = None


def process_block(state, params, trace=None):
    edges, thresholds, caps = params
    if state.status == NOT_ANALYSED:
        frames = cut_into_frames(state.samples, FRAME_LENGTH, FRAME_OVERLAP, BLOCK_LENGTH)
        state.spectra = analyse_frames(frames, FRAME_LENGTH, trace)
    spectra = state.spectra
    if spectra.has_noise == 0 and state.status != WAITING and state.profile_valid == 0:
        state.status = WAITING
        return state
    if spectra.has_noise == 1:
        state.noise = estimate_noise_profile(spectra)
        if state.profile_valid == 0:
            state.running_profile = array('f', state.noise.smoothed_mean)
            state.profile_valid = 1
        else:
            state.running_profile = F([0.8 * p + 0.2 * s for p, s in
                                       zip(state.running_profile, state.noise.smoothed_mean)])
    frames = suppress_noise(state.running_profile, spectra, state.noise, edges, thresholds, caps)
    state.samples = join_frames(frames, FRAME_LENGTH, FRAME_OVERLAP, BLOCK_LENGTH)
    state.status = PROCESSED
    return state


def run_block_loop(signal, params, log=None):
    total = len(signal)
    count = segment_count(total, BLOCK_LENGTH, BLOCK_OVERLAP)
    if count < 1 and total >= 1:
        count = 1  # a signal no longer than the overlap still makes one zero-padded block
    blocks = cut_into_frames(signal, BLOCK_LENGTH, BLOCK_OVERLAP, total, count)
    states = [BlockState(array('f', b)) for b in blocks]
    outputs = [None] * count

    def hand_over(target, source):
        target.profile_valid = 1
        target.running_profile = array('f', source.running_profile)
        target.noise = source.noise.copy()

    def note(k, started):
        if log is not None:
            st = states[k]
            flags = ''.join(str(f) for f in st.spectra.noise_flags) if st.spectra else '-'
            log('block %d: status %d hasNoise %d flags %s (%.1f s)' % (
                k, st.status, st.spectra.has_noise if st.spectra else -1, flags, time.time() - started))

    def back_fill(upto, source):
        for k in range(upto):
            if states[k].status == WAITING:
                started = time.time()
                hand_over(states[k], source)
                states[k] = process_block(states[k], params)
                outputs[k] = array('f', states[k].samples)
                note(k, started)

    for i in range(count):
        started = time.time()
        if i > 0:
            prev = states[i - 1]
            states[i].profile_valid = prev.profile_valid
            if prev.profile_valid == 1:
                hand_over(states[i], prev)
                back_fill(i, prev)
        states[i] = process_block(states[i], params)
        if states[i].status == PROCESSED:
            outputs[i] = array('f', states[i].samples)
        note(i, started)
    if count > 0 and states[-1].profile_valid == 1:
        back_fill(count, states[-1])  # blocks still waiting behind a last-block estimate
    for k in range(count):
        if outputs[k] is None:
            outputs[k] = array('f', states[k].samples)  # never processed: its input unchanged
    return join_frames(outputs, BLOCK_LENGTH, BLOCK_OVERLAP, total), states


# ---------------------------------------------------------------------------------------------
# Command line, WAV input and output

_ATOF = re.compile(r'\s*([+-]?(?:\d+\.?\d*(?:[eE][+-]?\d+)?|\.\d+(?:[eE][+-]?\d+)?|inf(?:inity)?|nan))',
                   re.IGNORECASE)


def atof(word):
    match = _ATOF.match(word)
    return float(match.group(1)) if match else 0.0


def parameters(words, sample_rate):
    """words: the command-line words after the program name. Returns (edges, thresholds, caps)."""
    argc = len(words) + 1
    edges_hz = DEFAULT_EDGES_HZ
    thresholds = DEFAULT_THRESHOLDS
    caps = DEFAULT_CAPS
    if argc == 5:
        edges_hz = [atof(w) for w in words[1:4]]
    elif argc == 13:
        edges_hz = [atof(w) for w in words[1:4]]
        thresholds = [atof(w) for w in words[4:8]]
        caps = [atof(w) for w in words[8:12]]
    elif argc == 10:
        thresholds = [atof(w) for w in words[1:5]]
        caps = [atof(w) for w in words[5:9]]
    edges = [f32(h / float(sample_rate)) for h in edges_hz]
    return edges, [f32(v) for v in thresholds], [f32(v) for v in caps]


def read_wav(data):
    audio_format, channels = struct.unpack_from('<hh', data, 20)
    sample_rate, byte_rate = struct.unpack_from('<ii', data, 24)
    bits = struct.unpack_from('<h', data, 34)[0]
    data_size = struct.unpack_from('<i', data, 40)[0]
    product = (channels * data_size * 8) & 0xFFFFFFFF
    if product >= 1 << 31:
        product -= 1 << 32
    count = int(product / bits)
    scale = 2.0 ** (bits - 1) - 1.0
    values = struct.unpack_from('<%dh' % count, data, 44)
    signal = F([v / scale for v in values])
    header = (audio_format, channels, sample_rate, byte_rate, bits, data_size, count)
    return header, signal, scale


def write_wav(input_bytes, signal, scale):
    count = len(signal)
    header = bytearray(input_bytes[:44])
    struct.pack_into('<I', header, 4, 36 + 2 * count)
    struct.pack_into('<I', header, 40, 2 * count)
    values = []
    for v in signal:
        p = scale * v
        if p != p or p in (math.inf, -math.inf):
            values.append(0)
            continue
        t = math.trunc(p)
        values.append(32767 if t > 32767 else -32768 if t < -32768 else t)
    return bytes(header) + struct.pack('<%dh' % count, *values)


def model_run(input_bytes, words, log=None):
    """The output file for one run of the program with these words after its name."""
    header, signal, scale = read_wav(input_bytes)
    params = parameters(words, header[2])
    output, states = run_block_loop(signal, params, log)
    return write_wav(input_bytes, output, scale), states


# ---------------------------------------------------------------------------------------------
# Synthetic inputs, made with integer arithmetic only so the C++ test can rebuild them exactly

SYNTH_RATE = 48000
HOP = BLOCK_LENGTH - BLOCK_OVERLAP


def canonical_wav(values, rate=SYNTH_RATE):
    data = struct.pack('<%dh' % len(values), *values)
    fmt = struct.pack('<HHIIHH', 1, 1, rate, rate * 2, 2, 16)
    return (b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt +
            b'data' + struct.pack('<I', len(data)) + data)


def synthetic_samples(count, tone_end):
    """A steady triangle tone (period 200, so every frame of a block sees the same waveform) up to
    tone_end, then low white noise from a 32-bit LCG under square-wave bursts gated on and off."""
    values = []
    state = 12345
    for t in range(count):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        if t < tone_end:
            phase = t % 200
            tri = phase * 160 - 8000 if phase < 100 else 8000 - (phase - 100) * 160
            values.append(tri)
        else:
            v = (((state >> 16) & 0xFFFF) >> 7) - 256  # white noise, -256 .. 255
            local = t - tone_end
            if local % 24000 < 12000:
                v += 6000 if (local % 120) < 60 else -6000
            values.append(v)
    return values


def gapped_loud_samples(count):
    """Low noise, alternating every 9600 samples with a near-full-scale square wave over the noise,
    with a stretch of digital silence in the second block: frames of zeros have zero magnitudes, and
    the loud stretches can leave the 16-bit range once their spectra are altered."""
    values = []
    state = 987654321
    for t in range(count):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        noise = (((state >> 16) & 0xFFFF) >> 6) - 512  # white noise, -512 .. 511
        if 120000 <= t < 132000:
            v = 0
        elif t % 19200 < 9600:
            v = noise
        else:
            v = noise + (32000 if t % 96 < 48 else -32000)
        values.append(max(-32768, min(32767, v)))
    return values


def changing_noise_level_samples(count):
    """The bursts and pauses of synthetic_samples over white noise from another LCG seed whose level
    doubles and halves every 150000 samples: nearly every block has noise frames, and each block's
    estimate lies well above or below the running profile it is blended into."""
    values = []
    state = 24680
    for t in range(count):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        v = ((((state >> 16) & 0xFFFF) >> 7) - 256) * (1 if (t // 150000) % 2 == 0 else 2)
        if t % 24000 < 12000:
            v += 6000 if (t % 120) < 60 else -6000
        values.append(v)
    return values


SYNTHETIC = {
    # Blocks 0 and 1 hold only the tone, blocks 2 and 3 noise with bursts and pauses.
    'tone_then_bursts': lambda: synthetic_samples(4 * HOP + BLOCK_OVERLAP, 2 * HOP + BLOCK_OVERLAP),
    # Three blocks: only the last one has pauses in noise.
    'tone_then_last_bursts': lambda: synthetic_samples(3 * HOP + BLOCK_OVERLAP, 2 * HOP + BLOCK_OVERLAP),
    # Shorter than one block overlap: a single zero-padded block.
    'short': lambda: synthetic_samples(700, 0),
    # One and a half blocks at 44100 Hz: the second block ends in frames of zeros.
    'gapped_loud': lambda: gapped_loud_samples(150000),
    # Two minutes at 44100 Hz: 56 blocks, all but the last with noise frames.
    'changing_noise_level': lambda: changing_noise_level_samples(120 * 44100),
}
SYNTHETIC_RATES = {'gapped_loud': 44100, 'changing_noise_level': 44100}

GOLDEN_CASES = [
    # name, input (example file name or synthetic case), words after the input path
    ('example_defaults', 'original.wav', []),
    ('example_coefficients_form', 'original.wav', ['2', '2.5', '3.5', '5', '2.5', '1.5', '2', '4']),
    ('waiting_blocks_back_filled', 'tone_then_bursts', []),
    ('full_form_with_zero_cap', 'tone_then_bursts',
     ['100', '4000', '12000', '2', '2.5', '3.5', '5', '0', '1.5', '2.5', '4']),
    ('estimate_only_in_last_block', 'tone_then_last_bursts', []),
    ('shorter_than_block_overlap', 'short', []),
    ('silence_and_saturation', 'gapped_loud', []),
    ('edges_form_with_non_numeric_word', 'gapped_loud', ['0', 'abc', '30000']),
    ('noise_level_changes_for_two_minutes', 'changing_noise_level', []),
]

STRETCH = HOP  # samples per stretch hash: one block's share of the output


def fnv1a64(data):
    h = 0xcbf29ce484222325
    for byte in data:
        h ^= byte
        h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


EXAMPLES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'examples')


def input_bytes_for(source, examples_dir):
    if source in SYNTHETIC:
        return canonical_wav(SYNTHETIC[source](), SYNTHETIC_RATES.get(source, SYNTH_RATE))
    with open(os.path.join(examples_dir, source), 'rb') as f:
        return f.read()


def self_check():
    """The model against the system's own worked numbers and a direct transform."""
    failures = []

    def expect(what, got, want, tolerance=0.0):
        if isinstance(want, (list, tuple)):
            ok = len(got) == len(want) and all(abs(g - w) <= tolerance for g, w in zip(got, want))
        else:
            ok = abs(got - want) <= tolerance
        if not ok:
            failures.append('%s: got %r, want %r' % (what, got, want))

    expect('seeds k=1', [COS_SEEDS[1], SIN_SEEDS[1]], [0.707106769, 0.707106769], 1e-9)
    expect('seeds k=2', [COS_SEEDS[2], SIN_SEEDS[2]], [0.923879504, 0.382683426], 1e-9)
    expect('seeds k=15', [COS_SEEDS[15], SIN_SEEDS[15]], [1.0, 4.7936901e-05], 1e-12)
    for n in (16, 32, 64, 128):
        x = array('f', [math.sin(0.37 * t * t + 1.0) for t in range(n)])
        direct = [sum(v * (math.cos(2 * math.pi * t * k / n) + math.sin(2 * math.pi * t * k / n))
                      for t, v in enumerate(x)) for k in range(n)]
        hartley_transform(x, n)
        expect('hartley n=%d against the direct sum' % n, list(x), direct, 1e-4)
    x = array('f', [0.0] * 16)
    x[1] = 1.0
    hartley_transform(x, 16)
    expect('impulse at 1, n=16', [x[1], x[2], x[5]], [1.30656, 1.41421, 0.54120], 1e-5)
    expect('flatness 1/4', spectral_flatness([[1.0] * 8 + [4.0] * 8], 32, 0), -2.2314, 1e-4)
    expect('flatness 1/9', spectral_flatness([[1.0, 9.0] * 8], 32, 0), -5.1083, 1e-4)
    frames = [array('f', v) for v in ([2, 2, 2, 2], [1, 1, 1, 1], [2, 2, 2, 2], [60, 2, 1, 1], [60, 1, 2, 1])]
    trace = []
    expect('classifier example', classify_noise_frames(frames, 5, 8, trace), [0, 1, 0, 0, 0])
    expect('classifier smoothed', trace[0]['smoothed'], [2.6667, 1.6667, 17.4167, 49.3542, 56.4514], 1e-4)
    expect('classifier signal flatness', trace[0]['signalFlatness'], -15.7572, 1e-4)
    expect('peaks', find_extrema([1, 3, 3, 1, 5, 0, 0, 2], 16)[0], [0, 4, 7])
    expect('valleys', find_extrema([1, 3, 3, 1, 5, 0, 0, 2], 16)[1], [0, 3, 7])
    expect('smoothing [1,3,1,3,1]', list(smooth_spectrum(array('f', [1, 3, 1, 3, 1]), 10)), [1, 1, 1, 1, 1])
    expect('smoothing one pass', list(smooth_spectrum(array('f', [2, 8, 2, 4, 2, 6]), 12, 1)),
           [2, 5, 4, 3, 3.5, 6])
    expect('smoothing three passes', list(smooth_spectrum(array('f', [2, 8, 2, 4, 2, 6]), 12)),
           [f32(v) for v in (2, 2.8, 3.6, 4.4, 5.2, 6)])
    for line in failures:
        print('FAIL ' + line)
    print('%d failures' % len(failures))
    return 1 if failures else 0


def main(argv):
    if len(argv) >= 3 and argv[1] == 'run':
        args = argv[2:]
        out_path = 'output.wav'
        if '--out' in args:
            k = args.index('--out')
            out_path = args[k + 1]
            args = args[:k] + args[k + 2:]
        words = args
        path = words[0] if words else 'original.wav'
        with open(path, 'rb') as f:
            data = f.read()
        started = time.time()
        out, _ = model_run(data, words, lambda line: print(line, file=sys.stderr))
        with open(out_path, 'wb') as f:
            f.write(out)
        print('%s: %d bytes, fnv1a64 0x%016x, %.1f s' % (out_path, len(out), fnv1a64(out), time.time() - started))
        return 0
    if len(argv) == 4 and argv[1] == 'make':
        with open(argv[3], 'wb') as f:
            f.write(input_bytes_for(argv[2], EXAMPLES_DIR))
        return 0
    if len(argv) >= 2 and argv[1] == 'golden':
        examples = EXAMPLES_DIR
        if '--examples' in argv:
            examples = argv[argv.index('--examples') + 1]
        verbose = '--verbose' in argv
        for name, source, words in GOLDEN_CASES:
            data = input_bytes_for(source, examples)
            started = time.time()
            out, _ = model_run(data, [source] + words,
                               (lambda line: print('  ' + line, file=sys.stderr)) if verbose else None)
            samples = struct.unpack_from('<%dh' % ((len(out) - 44) // 2), out, 44)
            stretches = ', '.join('0x%016xULL' % fnv1a64(out[44 + 2 * k:44 + 2 * (k + STRETCH)])
                                  for k in range(0, len(samples), STRETCH))
            quoted = ''.join(', "%s"' % w for w in words)
            print('    {"%s", "%s", {"in.wav"%s},\n     %d, 0x%016xULL,\n     {%s},\n     {%s}, {%s}},'
                  % (name, source, quoted, len(out), fnv1a64(out), stretches,
                     ', '.join(str(v) for v in samples[:4]), ', '.join(str(v) for v in samples[-4:])))
            print('    // modelled in %.1f s' % (time.time() - started), file=sys.stderr)
            sys.stdout.flush()
        return 0
    if len(argv) == 2 and argv[1] == 'check':
        return self_check()
    print(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
