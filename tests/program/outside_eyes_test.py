#!/usr/bin/env python3
"""Formats checked by other programs' eyes: every input is made by another tool (sox, ffmpeg, or
python3-soundfile, which is libsndfile's own writer) and every output is read back by ffmpeg
(by python3-soundfile where ffmpeg reads no such file, and for the lossy codecs, whose decoding
hushband takes from libsndfile), so that a slip made alike in hushband's reader and writer
cannot hide.

The inputs are steady noise, in which no block has noise-only frames: such a file passes through
the chain unchanged, so each output sample is known exactly from the input sample as the program
takes it (an integer s of b bits as s / (2^(b-1) - 1) rounded to float, written back as scale *
value truncated toward zero and held at the limits of the output's width). Each case is written
to a file and to standard output (-o -, always WAV).

usage: outside_eyes_test.py HUSHBAND
"""
import json
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
import soundfile

HUSHBAND = os.path.abspath(sys.argv[1])
RATE = 48000
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL: " + what, flush=True)
    return condition


def run(command, stdout=subprocess.PIPE, **options):
    return subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE, check=False, **options)


def must(command, **options):
    result = run(command, **options)
    if result.returncode != 0:
        raise RuntimeError("%s: exit %d: %s" % (" ".join(command), result.returncode,
                                                result.stderr.decode(errors="replace")))
    return result


def hushband(*arguments, stdout=None):
    return run([HUSHBAND, "-q", *arguments], stdout=stdout)


# ---- Reading with ffprobe and ffmpeg.

def probe(path):
    out = must(["ffprobe", "-v", "error", "-show_entries",
                "stream=codec_name,channels,channel_layout,bits_per_sample,bits_per_raw_sample",
                "-of", "json", path]).stdout
    stream = json.loads(out)["streams"][0]
    raw = int(stream.get("bits_per_raw_sample") or 0)
    return {"codec": stream["codec_name"], "bits": raw or int(stream.get("bits_per_sample") or 0),
            "channels": stream["channels"], "layout": stream.get("channel_layout", "")}


def decode(path, channels, floating):
    """ffmpeg's samples: integers as their own value (the width follows from the codec), floats
    widened to 64 bits; frames x channels."""
    fmt = "f64le" if floating else "s32le"
    out = must(["ffmpeg", "-v", "error", "-i", path, "-f", fmt, "-c:a", "pcm_" + fmt, "-"]).stdout
    values = np.frombuffer(out, dtype="<f8" if floating else "<i4")
    return values.reshape(-1, channels)


# What ffmpeg says of each input stream: codec, layout, sample format and, where it differs from
# the sample format's width, the bits that hold the samples.
STREAM_LINE = re.compile(r"Stream #(\d+):\d+\S*: Audio: (\w+).*?, \d+ Hz, ([^,]+), (\w+)(?: \((\d+) bit\))?")
FORMAT_BITS = {"u8": 8, "s16": 16, "s32": 32, "flt": 32, "dbl": 64}
LAYOUT_CHANNELS = {"mono": 1, "stereo": 2, "2.1": 3, "quad": 4, "5.1": 6}


def read_all(directory, files):
    """Reads several files in one run of ffmpeg (each run costs a noticeable start): for each
    (path, floating), what probe() says of it and decode()'s samples, frames x channels."""
    command = ["ffmpeg", "-hide_banner", "-nostdin", "-y"]
    for path, _ in files:
        # A layout the file does not state is shown as "N channels", never guessed.
        command += ["-guess_layout_max", "0", "-i", path]
    raws = []
    for index, (path, floating) in enumerate(files):
        fmt = "f64le" if floating else "s32le"
        raws.append(os.path.join(directory, "decoded%d.raw" % index))
        command += ["-map", "%d:a" % index, "-f", fmt, "-c:a", "pcm_" + fmt, raws[-1]]
    text = must(command).stderr.decode(errors="replace")
    found = {}
    for match in STREAM_LINE.finditer(text.split("Stream mapping:")[0]):
        index, codec, layout, sample_format, bits = match.groups()
        counted = re.match(r"(\d+) channels", layout)
        channels = LAYOUT_CHANNELS.get(layout) or (int(counted.group(1)) if counted else layout.count("+") + 1)
        found[int(index)] = {"codec": codec, "bits": int(bits or FORMAT_BITS.get(sample_format.rstrip("p"), 0)),
                             "channels": channels, "layout": layout}
    results = []
    for index, (path, floating) in enumerate(files):
        values = np.fromfile(raws[index], dtype="<f8" if floating else "<i4")
        results.append((found[index], values.reshape(-1, found[index]["channels"])))
    return results


def integers(path, channels, bits):
    return decode(path, channels, False) >> (32 - bits)


# ---- The program's arithmetic on an unchanged signal.

def scale_of(bits):
    return 2.0 ** (bits - 1) - 1.0


def signal_of_integers(values, bits):
    return (values.astype(np.float64) / scale_of(bits)).astype(np.float32)


def written_integers(signal, bits):
    scaled = np.trunc(signal.astype(np.float64) * scale_of(bits))
    return np.clip(scaled, -2.0 ** (bits - 1), 2.0 ** (bits - 1) - 1).astype(np.int64)


# ---- Inputs, each made by another tool.

def noise(frames, channels, seed, amplitude=0.3):
    """Steady white noise, with the extremes of the range in its first frames."""
    rng = np.random.default_rng(seed)
    samples = np.clip(rng.standard_normal((frames, channels)) * amplitude, -0.99, 0.99)
    samples[0, :], samples[1, :], samples[2, :] = 1.0, -1.0, 0.0
    return samples


def by_soundfile(name, container, subtype, frames=RATE, channels=1, samples=None):
    def make(directory):
        path = os.path.join(directory, name)
        data = noise(frames, channels, len(name)) if samples is None else samples
        soundfile.write(path, data, RATE, format=container, subtype=subtype)
        return path
    return make


def by_sox(name, *arguments, frames=RATE, channels=1):
    def make(directory):
        path = os.path.join(directory, name)
        must(["sox", "-R", "-n", "-r", str(RATE), "-c", str(channels), *arguments, path,
              "synth", "%ds" % frames, "whitenoise", "vol", "0.3"])
        return path
    return make


def by_ffmpeg(name, layout, codec, frames=RATE, extra=()):
    def make(directory):
        path = os.path.join(directory, name)
        channels = {"mono": 1, "2.1": 3, "quad": 4, "5.1": 6}[layout]
        # Each channel its own noise, at its own level.
        pan = "|".join("c%d=%.2f*c%d" % (i, 1.0 - 0.1 * i, i % 2) for i in range(channels))
        must(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
              "anoisesrc=r=%d:c=white:a=0.3:seed=5" % RATE, "-f", "lavfi", "-i",
              "anoisesrc=r=%d:c=white:a=0.3:seed=9" % RATE, "-filter_complex",
              "[0][1]amerge=inputs=2,pan=%s|%s,atrim=end_sample=%d" % (layout, pan, frames),
              "-c:a", codec, *extra, path])
        return path
    return make


# A case: how the input is made; the samples as the program takes them (int with its width, or
# float); each output by name ("-" for standard output) with its codec and width as ffprobe
# reports them.
INT, FLOAT = "int", "float"
CASES = [
    # name, make, (kind, bits), outputs {target: (codec, bits)}
    ("wav_u8_odd", by_soundfile("in.wav", "WAV", "PCM_U8", frames=RATE - 1), (INT, 8),
     {"out.wav": ("pcm_u8", 8), "-": ("pcm_u8", 8)}),
    ("aiff_s8", by_soundfile("in.aiff", "AIFF", "PCM_S8"), (INT, 8),
     {"out.aiff": ("pcm_s8", 8), "out.wav": ("pcm_u8", 8), "-": ("pcm_u8", 8)}),
    ("flac_8", by_soundfile("in.flac", "FLAC", "PCM_S8", frames=RATE - 1), (INT, 8),
     {"out.flac": ("flac", 8), "out.wav": ("pcm_u8", 8), "-": ("pcm_u8", 8)}),
    ("wav_16_mono", by_sox("in.wav", "-b", "16"), (INT, 16),
     {"out.wav": ("pcm_s16le", 16), "out.flac": ("flac", 16), "-": ("pcm_s16le", 16)}),
    ("wav_16_stereo", by_sox("in.wav", "-b", "16", channels=2), (INT, 16),
     {"out.wav": ("pcm_s16le", 16), "out.aiff": ("pcm_s16be", 16), "-": ("pcm_s16le", 16)}),
    ("wav_24_odd", by_sox("in.wav", "-b", "24", frames=RATE - 1), (INT, 24),
     {"out.wav": ("pcm_s24le", 24), "out.flac": ("flac", 24), "-": ("pcm_s24le", 24)}),
    ("wav_32", by_soundfile("in.wav", "WAV", "PCM_32", channels=2), (INT, 32),
     {"out.wav": ("pcm_s32le", 32), "out.flac": ("flac", 24), "out.au": ("pcm_s32be", 32),
      "-": ("pcm_s32le", 32)}),
    ("flac_16", by_sox("in.flac", "-b", "16"), (INT, 16),
     {"out.flac": ("flac", 16), "-": ("pcm_s16le", 16)}),
    ("flac_24", by_sox("in.flac", "-b", "24", channels=2), (INT, 24),
     {"out.flac": ("flac", 24), "out.wav": ("pcm_s24le", 24), "-": ("pcm_s24le", 24)}),
    ("aiff_24", by_sox("in.aiff", "-b", "24"), (INT, 24),
     {"out.aiff": ("pcm_s24be", 24), "-": ("pcm_s24le", 24)}),
    ("wav_float32", by_ffmpeg("in.wav", "mono", "pcm_f32le"), (FLOAT, 32),
     {"out.wav": ("pcm_f32le", 32), "out.caf": ("pcm_f32be", 32), "-": ("pcm_f32le", 32)}),
    # Beyond full scale: held at the limits of 24 bits in FLAC, which holds no float.
    ("wav_float32_loud", by_soundfile("in.wav", "WAV", "FLOAT", samples=noise(RATE, 1, 3, 1.5) * 1.5),
     (FLOAT, 32), {"out.flac": ("flac", 24), "-": ("pcm_f32le", 32)}),
    ("wav_float64", by_ffmpeg("in.wav", "mono", "pcm_f64le"), (FLOAT, 64),
     {"out.wav": ("pcm_f64le", 64), "-": ("pcm_f64le", 64)}),
    ("caf_float64", by_soundfile("in.caf", "CAF", "DOUBLE"), (FLOAT, 64),
     {"out.caf": ("pcm_f64be", 64), "-": ("pcm_f64le", 64)}),
    ("aiff_float64", by_soundfile("in.aiff", "AIFF", "DOUBLE"), (FLOAT, 64),
     {"out.aiff": ("pcm_f64be", 64), "-": ("pcm_f64le", 64)}),
    ("w64_float64", by_soundfile("in.w64", "W64", "DOUBLE", channels=2), (FLOAT, 64),
     {"out.w64": ("pcm_f64le", 64), "-": ("pcm_f64le", 64)}),
    ("w64_24", by_soundfile("in.w64", "W64", "PCM_24"), (INT, 24),
     {"out.w64": ("pcm_s24le", 24), "-": ("pcm_s24le", 24)}),
    ("wav_extensible_5_1", by_ffmpeg("in.wav", "5.1", "pcm_s24le"), (INT, 24),
     {"out.wav": ("pcm_s24le", 24), "-": ("pcm_s24le", 24)}),
    ("wav_extensible_2_1", by_ffmpeg("in.wav", "2.1", "pcm_s16le"), (INT, 16),
     {"out.wav": ("pcm_s16le", 16), "-": ("pcm_s16le", 16)}),
    ("wav_extensible_quad_float", by_ffmpeg("in.wav", "quad", "pcm_f32le"), (FLOAT, 32),
     {"out.wav": ("pcm_f32le", 32), "-": ("pcm_f32le", 32)}),
]

# Companded samples: libsndfile decodes them to float, and the output keeps the encoding.
COMPANDED = [
    ("au_ulaw", by_sox("in.au", "-e", "u-law"), "pcm_mulaw", {"out.au", "-"}),
    ("au_alaw", by_sox("in.au", "-e", "a-law"), "pcm_alaw", {"out.au", "-"}),
    ("wav_ulaw", by_sox("in.wav", "-e", "u-law"), "pcm_mulaw", {"out.wav", "-"}),
    ("wav_alaw", by_sox("in.wav", "-e", "a-law"), "pcm_alaw", {"out.wav", "-"}),
]

# Lossy codecs: coded again in their own codec, at libsndfile's quality.
LOSSY = [
    ("ogg_vorbis", by_sox("in.ogg", "-C", "6", channels=2), "vorbis", {"out.ogg", "-"}),
    ("opus", by_ffmpeg("in.opus", "mono", "libopus", extra=("-b:a", "96k")), "opus", {"out.opus", "out.ogg", "-"}),
]


def riff_sizes_hold(path, what):
    """The RIFF size describes the file: a data chunk of odd length is followed by its pad byte."""
    with open(path, "rb") as f:
        head = f.read(8)
    size = os.path.getsize(path)
    if head[:4] != b"RIFF":
        return check(False, "%s: not a RIFF file" % what)
    declared = int.from_bytes(head[4:8], "little")
    return check(declared + 8 == size and size % 2 == 0,
                 "%s: RIFF size %d + 8, file %d bytes" % (what, declared, size))


def produce(directory, source, target):
    """Runs hushband on `source` into `target` ("-": standard output, kept as out_stdout.wav)."""
    if target == "-":
        path = os.path.join(directory, "out_stdout.wav")
        with open(path, "wb") as out:
            result = hushband(source, "-o", "-", stdout=out)
    else:
        path = os.path.join(directory, target)
        result = hushband(source, "-o", path)
    return result, path


def expect_run(result, what):
    return check(result.returncode == 0, "%s: exit %d: %s" % (what, result.returncode,
                                                               result.stderr.decode(errors="replace")))


def exact_cases(root):
    for name, make, (kind, bits), outputs in CASES:
        directory = os.path.join(root, name)
        os.mkdir(directory)
        source = make(directory)
        # What libsndfile reads from the input; ffprobe names the layout of more than two channels.
        taken, _ = soundfile.read(source, dtype="float64" if kind == FLOAT else "int32", always_2d=True)
        channels = taken.shape[1]
        layout = probe(source)["layout"] if channels > 2 else ""
        if kind == INT:
            signal = signal_of_integers(taken >> (32 - bits), bits)
        else:
            signal = taken.astype(np.float32)
        made = []
        for target, (codec, width) in sorted(outputs.items()):
            what = "%s -> %s" % (name, target)
            result, path = produce(directory, source, target)
            if expect_run(result, what):
                made.append((what, path, codec, width))
        for (what, path, codec, width), (got, values) in zip(
                made, read_all(directory, [(path, codec.startswith("pcm_f")) for _, path, codec, _ in made])):
            check((got["codec"], got["bits"], got["channels"]) == (codec, width, channels),
                  "%s: %s %d-bit %d channels, expected %s %d-bit %d" %
                  (what, got["codec"], got["bits"], got["channels"], codec, width, channels))
            if layout:
                check(got["layout"] == layout,
                      "%s: channel layout '%s', the input's is '%s'" % (what, got["layout"], layout))
            if codec.startswith("pcm_f"):
                expected = signal.astype(np.float64)
            else:
                values = values >> (32 - width)
                expected = written_integers(signal, width)
            if check(values.shape == expected.shape, "%s: %s samples, expected %s" %
                     (what, values.shape, expected.shape)):
                wrong = np.flatnonzero(values != expected)
                check(wrong.size == 0, "%s: %d samples differ, the first at %d: %s, expected %s" %
                      (what, wrong.size, wrong[0] if wrong.size else -1,
                       values.flat[wrong[0]] if wrong.size else "", expected.flat[wrong[0]] if wrong.size else ""))
            if path.endswith(".wav"):
                riff_sizes_hold(path, what)
        print("ok: " + name, flush=True)


def companded_cases(root):
    for name, make, codec, outputs in COMPANDED:
        directory = os.path.join(root, name)
        os.mkdir(directory)
        source = make(directory)
        # What libsndfile reads from the input: 16-bit values of the companding table.
        reference = soundfile.read(source, dtype="int16", always_2d=True)[0].astype(np.int64)
        refused = hushband(source, "-o", os.path.join(directory, "probe.wav"))
        if refused.returncode == 1 and b"compressed WAV" in refused.stderr:
            print("skipped: %s (not read here)" % name, flush=True)
            continue
        for target in sorted(outputs):
            what = "%s -> %s" % (name, target)
            result, path = produce(directory, source, target)
            if not expect_run(result, what):
                continue
            got = probe(path)
            # An AU file keeps its encoding and goes to standard output decoded to float. A WAV
            # file's may be kept or decoded: to 16 bits or to float.
            if name.startswith("au_"):
                allowed = {"pcm_f32le"} if target == "-" else {codec}
            else:
                allowed = {codec, "pcm_s16le", "pcm_f32le"}
            check(got["codec"] in allowed, "%s: %s, expected %s" % (what, got["codec"], " or ".join(sorted(allowed))))
            if got["codec"].startswith("pcm_f"):
                # Each sample is its table value over 32768.
                values = decode(path, 1, True) * 32768.0
            else:
                values = integers(path, 1, 16)
            check(values.shape == reference.shape and np.array_equal(values, reference),
                  "%s: the samples are not the input's" % what)
        print("ok: " + name, flush=True)


def lossy_cases(root):
    for name, make, codec, outputs in LOSSY:
        directory = os.path.join(root, name)
        os.mkdir(directory)
        source = make(directory)
        # libsndfile's decoding is what the program takes.
        taken, _ = soundfile.read(source, dtype="float32", always_2d=True)
        channels = taken.shape[1]
        for target in sorted(outputs):
            what = "%s -> %s" % (name, target)
            result, path = produce(directory, source, target)
            if not expect_run(result, what):
                continue
            got = probe(path)
            if target == "-":
                check(got["codec"] == "pcm_f32le", "%s: %s, expected pcm_f32le" % (what, got["codec"]))
                values = decode(path, channels, True)
                check(values.shape == taken.shape and np.array_equal(values, taken.astype(np.float64)),
                      "%s: the samples are not the decoded input's" % what)
                continue
            # Coded again: the same codec, and the same sound within the codec's loss.
            check(got["codec"] == codec and got["channels"] == channels,
                  "%s: %s with %d channels, expected %s with %d" % (what, got["codec"], got["channels"], codec,
                                                                    channels))
            again, _ = soundfile.read(path, dtype="float32", always_2d=True)
            length = min(len(again), len(taken))
            check(abs(len(again) - len(taken)) <= 1024, "%s: %d frames, the input %d" % (what, len(again), len(taken)))
            # White noise is the hardest sound for these codecs, but it stays the same noise.
            correlation = np.corrcoef(again[:length, 0], taken[:length, 0])[0, 1]
            check(correlation > 0.5, "%s: correlation %.3f with the decoded input" % (what, correlation))
        print("ok: " + name, flush=True)


def pipe_readers(root):
    """sox and soxi tell a pipe's format from their first read: the header must come with samples."""
    directory = os.path.join(root, "pipes")
    os.mkdir(directory)
    for name, make in (("16-bit mono", by_sox("in16.wav", "-b", "16")),
                       ("24-bit stereo FLAC", by_sox("in24.flac", "-b", "24", channels=2))):
        source = make(directory)
        written = os.path.join(directory, "written.wav")
        if not expect_run(hushband(source, "-o", written), name + " -> file"):
            continue
        channels = soundfile.info(source).channels
        info = run(["bash", "-c", '"$0" -q "$1" -o - | soxi -', HUSHBAND, source])
        check(info.returncode == 0 and b"Channels       : %d" % channels in info.stdout,
              "%s: hushband -o - | soxi -: %s" % (name, info.stderr.decode(errors="replace").strip()))
        flac = os.path.join(directory, "piped.flac")
        converted = run(["bash", "-c", '"$0" -q "$1" -o - | sox - "$2"', HUSHBAND, source, flac])
        if check(converted.returncode == 0, "%s: hushband -o - | sox - out.flac: %s" %
                 (name, converted.stderr.decode(errors="replace").strip())):
            check(np.array_equal(decode(flac, channels, False), decode(written, channels, False)),
                  "%s: sox's FLAC from the pipe differs from the file output" % name)
    print("ok: pipes into sox", flush=True)


def denoised_identities(root):
    """Where the chain does change the samples: each channel of a file comes out as its mono file
    does, and a FLAC file as its WAV twin does (16-bit mono, whose output is defined to the bit)."""
    directory = os.path.join(root, "denoised")
    os.mkdir(directory)
    channels = []
    for index, tone in enumerate((440, 770)):
        # Tone bursts over faint noise: the pauses between them are noise-only frames.
        noise_path, tone_path = (os.path.join(directory, "%s%d.wav" % (part, index)) for part in ("noise", "tone"))
        must(["sox", "-R", "-n", "-r", str(RATE), "-c", "1", "-b", "24", noise_path, "synth", "5", "whitenoise",
              "vol", "0.02"])
        must(["sox", "-R", "-n", "-r", str(RATE), "-c", "1", "-b", "24", tone_path, "synth", "0.6", "sine",
              str(tone), "vol", "0.5", "pad", "0.4", "0.5", "repeat", "3"])
        channels.append(os.path.join(directory, "channel%d.wav" % index))
        must(["sox", "-R", "-m", noise_path, tone_path, "-b", "24", channels[-1], "trim", "0", "5"])
    stereo = os.path.join(directory, "stereo.flac")
    must(["sox", "-R", "-M", *channels, stereo])
    mono16 = os.path.join(directory, "mono16.wav")
    must(["sox", "-R", channels[0], "-b", "16", mono16])
    mono16_flac = os.path.join(directory, "mono16.flac")
    must(["sox", "-R", mono16, mono16_flac])
    runs = [(stereo, "stereo_out.flac"), (stereo, "-"), (channels[0], "channel0_out.wav"),
            (channels[1], "channel1_out.wav"), (mono16, "mono16_out.wav"), (mono16_flac, "mono16_out.flac")]
    paths = []
    for source, target in runs:
        result, path = produce(directory, source, target)
        # Denoised, not passed through: no notice.
        check(result.returncode == 0 and not result.stderr, "denoised %s -> %s: exit %d: %s" %
              (os.path.basename(source), target, result.returncode, result.stderr.decode(errors="replace")))
        paths.append(path)
    (_, flac), (_, streamed), (_, left), (_, right), (_, wav16), (_, flac16) = read_all(
        directory, [(path, False) for path in paths])
    for what, got, expected in (("stereo FLAC, channel 0", flac[:, 0:1], left),
                                ("stereo FLAC, channel 1", flac[:, 1:2], right),
                                ("stereo FLAC to standard output", streamed, flac),
                                ("16-bit FLAC against its WAV twin", flac16, wav16)):
        check(got.shape == expected.shape and np.array_equal(got, expected), "denoised %s: not the same samples" % what)
    check(not np.array_equal(wav16, integers(mono16, 1, 32)), "denoised: the chain left the samples as they were")
    print("ok: denoised identities", flush=True)


def listing(directory):
    return sorted(os.listdir(directory))


def expect_refusal(directory, source, target, reason, what):
    """Refused with one line naming the reason; nothing left in the directory."""
    before = listing(directory)
    result = hushband(source, "-o", os.path.join(directory, target))
    lines = result.stderr.decode(errors="replace").splitlines()
    check(result.returncode == 1 and len(lines) == 1 and reason in lines[0],
          "%s: exit %d, standard error %r" % (what, result.returncode, lines))
    check(listing(directory) == before, "%s: left %s" % (what, sorted(set(listing(directory)) - set(before))))


def empty_and_wide(root):
    """A recording without samples gives files that other tools read, 0 frames long; what a
    container cannot hold is refused before the work, with one line and nothing written."""
    directory = os.path.join(root, "empty")
    os.mkdir(directory)
    source = os.path.join(directory, "in.wav")
    must(["sox", "-n", "-r", str(RATE), "-b", "16", "-c", "1", source, "trim", "0", "0"])
    # ffmpeg reads no W64 file without samples, its own included: libsndfile reads that one.
    for target, codec in (("out.flac", "flac"), ("out.aiff", "pcm_s16be"), ("out.caf", "pcm_s16be"),
                          ("out.w64", "PCM_16"), ("out.au", "pcm_s16be"), ("out.ogg", "vorbis"),
                          ("out.wav", "pcm_s16le"), ("-", "pcm_s16le")):
        what = "0 samples -> " + target
        result, path = produce(directory, source, target)
        if not expect_run(result, what):
            continue
        if target.endswith(".w64"):
            info = soundfile.info(path)
            check((info.format, info.subtype, info.frames) == ("W64", codec, 0), "%s: %s" % (what, info))
        else:
            got = probe(path)
            check(got["codec"] == codec, "%s: %s, expected %s" % (what, got["codec"], codec))
            check(decode(path, 1, False).size == 0, "%s: ffmpeg finds samples" % what)
        # And the program reads its own output.
        back = run([HUSHBAND, "-q", path, "-o", os.path.join(directory, "back.wav")])
        check(back.returncode == 0, "%s: read back: %s" % (what, back.stderr.decode(errors="replace").strip()))
    # No tool reads an Ogg Opus stream without a packet.
    expect_refusal(directory, source, "out.opus", "without samples cannot be written as Opus", "0 samples -> out.opus")

    # Vorbis and Opus hold at most 255 channels.
    directory = os.path.join(root, "wide")
    os.mkdir(directory)
    for channels in (255, 256):
        source = by_soundfile("in%d.wav" % channels, "WAV", "PCM_16", frames=4800, channels=channels)(directory)
        if channels == 256:
            for target in ("out.ogg", "out.opus"):
                expect_refusal(directory, source, target, "256 channels", "256 channels -> " + target)
            continue
        result, path = produce(directory, source, "out255.ogg")
        if expect_run(result, "255 channels -> out.ogg"):
            got = probe(path)
            check((got["codec"], got["channels"]) == ("vorbis", 255), "255 channels -> out.ogg: %s" % got)
    print("ok: empty and wide recordings", flush=True)


def same_bytes_every_run(root):
    """Ogg Vorbis and Opus outputs are the same bytes on every run, and sound Ogg streams."""
    directory = os.path.join(root, "repeat")
    os.mkdir(directory)
    for name, make, target in (
            ("vorbis", by_sox("in.ogg", "-C", "3", channels=2), "out.ogg"),
            ("opus", by_ffmpeg("in.opus", "mono", "libopus"), "out.opus"),
            ("opus under .ogg", by_ffmpeg("in.opus", "mono", "libopus"), "out.ogg"),
            ("16-bit WAV", by_sox("in.wav", "-b", "16"), "out.opus")):
        source = make(directory)
        outputs = []
        for attempt in range(2):
            result, path = produce(directory, source, target)
            if not expect_run(result, "%s -> %s" % (name, target)):
                break
            with open(path, "rb") as f:
                outputs.append(f.read())
        if len(outputs) == 2:
            check(outputs[0] == outputs[1], "%s -> %s: two runs give different bytes" % (name, target))
        # Every page's checksum holds.
        checked = run(["ffmpeg", "-v", "error", "-err_detect", "crccheck", "-i", path, "-f", "null", "-"])
        check(checked.returncode == 0 and not checked.stderr, "%s -> %s: %s" %
              (name, target, checked.stderr.decode(errors="replace").strip()))
        check(soundfile.info(path).frames == soundfile.info(source).frames,
              "%s -> %s: libsndfile reads %d frames, the input has %d" %
              (name, target, soundfile.info(path).frames, soundfile.info(source).frames))
    print("ok: the same bytes on every run", flush=True)


def main():
    sections = (exact_cases, companded_cases, lossy_cases, denoised_identities, pipe_readers, empty_and_wide,
                same_bytes_every_run)
    with tempfile.TemporaryDirectory(prefix="hushband-outside-eyes.") as root:
        for section in sections:
            # A file that a tool cannot read at all ends its section, as a failure.
            try:
                section(root)
            except Exception as error:  # pylint: disable=broad-except
                check(False, "%s: %s" % (section.__name__, error))
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
