#!/usr/bin/env python3
"""The plugins in real hosts from Debian: sox's ladspa effect, ffmpeg's ladspa and lv2 filters, and
lilv's lv2ls and lv2info, all finding the plugins through LADSPA_PATH and LV2_PATH. Each host's
output, shifted by the latency the plugin reports, must be the program's output for the same
float samples, the same method (--method wiener for the method control on 1) and the same way of
finding the noise (--noise 0-N for "learn seconds").

README's PipeWire filter chain is read by PipeWire's own parser (spa-json-dump) and loaded by
PipeWire's filter-chain module against a PipeWire daemon of the test's own, which must take the
plugin, its defaults and the chain's control values (no audio device here: nothing runs).

The hosts stop feeding at the input's end, so the last latency's worth of samples never comes out:
the part that does is compared. Where a host compensates the latency itself (sox -l, ffmpeg's
latency=1) it drops the first latency's worth and pads the end by feeding silence, which the
program never sees: there the samples up to the input's length less the latency are compared.
sox carries samples as 32-bit integers: its output is compared with the program's taken as sox
takes a plugin's float.

usage: hosts_test.py HUSHBAND BUILD_LIB_DIRECTORY
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import soundfile

HUSHBAND = os.path.abspath(sys.argv[1])
LIB = os.path.abspath(sys.argv[2])
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
RATE = 48000
MONO = "https://hushband.org/plugins/hushband#mono"
STEREO = "https://hushband.org/plugins/hushband#stereo"
# A block (the frames the stream holds back: a block's frames wait for its last one and the next)
# and a quarter of a second at 48 kHz; a stretch to learn from that is longer counts instead.
LATENCY_OWN = 96000 + 12000
FAILURES = []
ENV = dict(os.environ, LADSPA_PATH=os.path.join(LIB, "ladspa"), LV2_PATH=os.path.join(LIB, "lv2"))


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL: " + what, flush=True)
    return condition


def run(command):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV, check=False)


def must(command):
    result = run(command)
    if result.returncode != 0:
        raise RuntimeError("%s: exit %d: %s" % (" ".join(command), result.returncode,
                                                result.stderr.decode(errors="replace")))
    return result


def latency_for(learn_frames, rate=RATE):
    """What the stream holds back, and a quarter of a second (at least 4096 frames)."""
    return max(learn_frames, 96001) - 1 + max(4096, (rate + 3) // 4)


def wiener_latency_for(learn_frames, rate=RATE):
    """The same for the Wiener method: an 80 ms frame (a power of two) and 31 of its quarter-frame
    hops, or the stretch to learn from when longer."""
    frame = 16
    while frame < 65536 and (0.080 * rate) ** 2 >= 2 * frame * frame:
        frame *= 2
    return max(learn_frames, frame + 31 * (frame // 4)) - 1 + max(4096, (rate + 3) // 4)


def program(work, name, samples, noise, words, rate):
    """The program's float output for float samples (frames x channels)."""
    source = os.path.join(work, name + "-float.wav")
    soundfile.write(source, samples, rate, subtype="FLOAT")
    target = os.path.join(work, name + "-program.wav")
    arguments = [HUSHBAND, "-q", source, "-o", target] + (["--noise", noise] if noise else []) + words
    must(arguments)
    return soundfile.read(target, dtype="float32", always_2d=True)[0]


def first_difference(got, want):
    """The first frame where two arrays of frames part, or -1; arrays of other lengths part at the
    shorter's end."""
    frames = min(len(got), len(want))
    differ = np.nonzero(np.any(got[:frames].view(np.uint32) != want[:frames].view(np.uint32), axis=1))[0]
    if len(differ):
        return int(differ[0])
    return -1 if len(got) == len(want) else frames


def compare(what, got, want, latency, compensated=False):
    """got: the host's frames; want: the program's. Without compensation the host's first latency
    frames are silence and the rest the program's from its start."""
    if compensated:
        frames = len(want) - latency
        check(len(got) >= frames, "%s: %d frames out, expected at least %d" % (what, len(got), frames))
        where = first_difference(got[:frames], want[:frames])
    else:
        check(len(got) == len(want), "%s: %d frames out of %d in" % (what, len(got), len(want)))
        check(not np.any(got[:latency]), "%s: the first %d frames are not silence" % (what, latency))
        where = first_difference(got[latency:], want[:len(want) - latency])
    check(where == -1, "%s: parts from the program's output at frame %d" % (what, where))


def sox_compare(what, got_int, want, latency, compensated):
    """sox hands the plugin s / 2^31 of its 32-bit samples and takes back the plugin's float
    times 2^31, truncated toward zero and held at the limits: the program's float output taken
    so is what sox writes, to the last bit."""
    scaled = np.trunc(np.clip(want.astype(np.float64) * 2.0 ** 31, -2.0 ** 31, 2.0 ** 31 - 1))
    if compensated:
        frames = len(want) - latency
        check(len(got_int) >= frames, "%s: %d frames out, expected at least %d" % (what, len(got_int), frames))
        got, scaled = got_int[:frames], scaled[:frames]
    else:
        check(len(got_int) == len(want), "%s: %d frames out of %d in" % (what, len(got_int), len(want)))
        check(not np.any(got_int[:latency]), "%s: the first %d frames are not silence" % (what, latency))
        got, scaled = got_int[latency:], scaled[:len(want) - latency]
    off = np.nonzero(np.any(got.astype(np.float64) != scaled, axis=1))[0]
    check(len(off) == 0, "%s: parts from the program's output at frame %s" % (what, off[:1]))


def pause_drop_db(noisy, clean):
    """How much quieter the output's pauses are: 20 ms frames whose input energy lies within 3 dB
    of the input's quietest tenth, output energy against input energy there."""
    size = RATE // 50
    frames = len(noisy) // size
    energy_in = np.array([np.sum(noisy[i * size:(i + 1) * size].astype(np.float64) ** 2) for i in range(frames)])
    energy_out = np.array([np.sum(clean[i * size:(i + 1) * size].astype(np.float64) ** 2) for i in range(frames)])
    pauses = energy_in <= np.percentile(energy_in, 10) * 2
    return 10 * np.log10(np.sum(energy_out[pauses]) / np.sum(energy_in[pauses]))


def readme_pipewire_config():
    with open(os.path.join(SOURCE, "README.md")) as readme:
        text = readme.read()
    return re.search(r"\*\*PipeWire\.\*\*.*?```\n(.*?)```", text, re.S).group(1)


def check_pipewire(work):
    """README's filter chain through PipeWire's parser and its filter-chain module."""
    if shutil.which("spa-json-dump") is None or shutil.which("pipewire") is None:
        print("SKIP: no pipewire here (Debian package pipewire-bin): the filter chain is not checked")
        return
    config = readme_pipewire_config()
    path = os.path.join(work, "hushband-mic.conf")
    with open(path, "w") as out:
        out.write(config)
    parsed = run(["spa-json-dump", path])
    check(parsed.returncode == 0 and b"libpipewire-module-filter-chain" in parsed.stdout,
          "spa-json-dump does not read README's filter chain: " + parsed.stderr.decode(errors="replace"))
    # A daemon of the test's own, in a runtime directory of its own, and the chain as its client
    # with the plugin of this build.
    runtime = os.path.join(work, "pipewire")
    os.mkdir(runtime)
    modules = "context.modules = [\n    { name = libpipewire-module-protocol-native }\n" \
              "    { name = libpipewire-module-client-node }\n    { name = libpipewire-module-adapter }\n"
    spa = "context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }\n"
    with open(os.path.join(work, "core.conf"), "w") as out:
        out.write("context.properties = { support.dbus = false core.daemon = true core.name = pipewire-0 }\n" + spa
                  + modules + "]\n")
    plugin = os.path.join(LIB, "ladspa", "hushband.so")
    client = re.sub(r"plugin = \S+", "plugin = " + plugin, config).replace("context.modules = [\n", modules, 1)
    with open(os.path.join(work, "client.conf"), "w") as out:
        out.write("context.properties = { support.dbus = false }\n" + spa + client)
    env = dict(ENV, XDG_RUNTIME_DIR=runtime, PIPEWIRE_DEBUG="3")
    daemon = subprocess.Popen(["pipewire", "-c", os.path.join(work, "core.conf")], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if os.path.exists(os.path.join(runtime, "pipewire-0")):
                break
            time.sleep(0.05)
        try:
            result = subprocess.run(["pipewire", "-c", os.path.join(work, "client.conf")], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=3)
            log = result.stdout.decode(errors="replace")
            check(False, "the filter chain ended at once: " + log[-1500:])
        except subprocess.TimeoutExpired as running:
            log = (running.stdout or b"").decode(errors="replace")
    finally:
        daemon.terminate()
        daemon.wait()
    errors = [line for line in log.splitlines() if line.startswith("[E]")]
    check(not errors, "the filter chain logs errors: " + "\n".join(errors))
    check("n_input:1 n_output:1 n_control:14 n_notify:1" in log, "the filter chain did not take the plugin: "
          + log[-1500:])
    check(re.search(r"control 11 \('Noise from.*?\) from 0\.000000 to 1\.000000", log) is not None,
          "the filter chain did not set the noise control: " + log[-1500:])


def main():
    missing = [tool for tool in ("sox", "ffmpeg", "lv2ls", "lv2info") if shutil.which(tool) is None]
    if missing:
        print("SKIP: no %s here (Debian packages sox, ffmpeg, lilv-utils)" % ", ".join(missing))
        return 0
    example, rate = soundfile.read(os.path.join(SOURCE, "examples", "original.wav"), dtype="int16")
    assert rate == RATE
    with tempfile.TemporaryDirectory() as work:
        def source(name, times, channels):
            """A 16-bit WAV of the example `times` over (the second channel backwards) and its
            samples as the hosts hand them to a plugin, s / 32768."""
            mono = np.tile(example, times)
            samples = mono[:, None] if channels == 1 else np.stack([mono, mono[::-1]], axis=1)
            path = os.path.join(work, name + ".wav")
            soundfile.write(path, samples, RATE, subtype="PCM_16")
            return path, samples.astype(np.float32) / 32768

        short, short_float = source("short", 2, 1)
        stereo, stereo_float = source("stereo", 2, 2)
        long, long_float = source("long", 7, 1)
        # At 44.1 kHz, resampled by sox.
        cd = os.path.join(work, "short-44k.wav")
        must(["sox", "-D", short, "-r", "44100", cd])
        cd_float = soundfile.read(cd, dtype="int16", always_2d=True)[0].astype(np.float32) / 32768

        lists = run(["lv2ls"]).stdout.decode()
        check(MONO in lists.split() and STEREO in lists.split(), "lv2ls does not list both plugins: " + lists)
        info = run(["lv2info", MONO]).stdout.decode()
        check(re.search(r"Has latency:\s+yes, reported by port 15", info) is not None,
              "lv2info shows no latency port: " + info[:400])
        for symbol, default in (("edge0", 50), ("edge1", 8000), ("threshold0", 1.5), ("cap1", 2), ("noise", 0),
                                ("learn_seconds", 1), ("method", 0)):
            shown = re.search(r"Symbol:\s+%s\n(?:.*\n)*?\s+Default:\s+([-0-9.]+)" % symbol, info)
            check(shown is not None and float(shown.group(1)) == default,
                  "lv2info shows %s's default as %s" % (symbol, shown and shown.group(1)))

        # Each case: a host command line, the input, the program's --noise and words, the latency.
        cases = [
            ("sox ladspa, defaults", "sox", short, short_float, "", [], LATENCY_OWN,
             ["ladspa", "hushband.so", "hushband_mono"]),
            ("sox ladspa -l, learn 1 s, a band-1 cap of 1.5", "sox-l", short, short_float, "0-1",
             ["50", "8000", "16000", "1.5", "3", "3", "4", "3", "1.5", "3", "5"], latency_for(RATE),
             ["ladspa", "-l", "hushband.so", "hushband_mono", "50", "8000", "16000", "1.5", "3", "3", "4", "3",
              "1.5", "3", "5", "1", "1"]),
            ("ffmpeg ladspa, defaults", "ffmpeg", short, short_float, "", [], LATENCY_OWN,
             "ladspa=f=hushband:p=hushband_mono"),
            ("ffmpeg ladspa latency=1, learn 0.5 s", "ffmpeg-l", short, short_float, "0-0.5", [], LATENCY_OWN,
             "ladspa=f=hushband:p=hushband_mono:c=c11=1|c12=0.5:latency=1"),
            ("ffmpeg ladspa stereo, learn 2.5 s, edges 100 7000 15000", "ffmpeg", stereo, stereo_float, "0-2.5",
             ["100", "7000", "15000"], latency_for(120000),
             "ladspa=f=hushband:p=hushband_stereo:c=c0=100|c1=7000|c2=15000|c11=1|c12=2.5"),
            ("ffmpeg lv2, defaults", "ffmpeg", short, short_float, "", [], LATENCY_OWN, "lv2=p=" + MONO),
            ("ffmpeg lv2 stereo, learn 1 s", "ffmpeg", stereo, stereo_float, "0-1", [], LATENCY_OWN,
             "lv2=p=%s:c=noise=1" % STEREO),
            ("ffmpeg lv2 stereo, defaults", "ffmpeg", stereo, stereo_float, "", [], LATENCY_OWN, "lv2=p=" + STEREO),
            ("ffmpeg lv2, auto", "ffmpeg", long, long_float, "auto", [], latency_for(60 * RATE),
             "lv2=p=%s:c=noise=2" % MONO),
            ("ffmpeg ladspa at 44.1 kHz, learn 1 s", "ffmpeg", cd, cd_float, "0-1", [], latency_for(44100, 44100),
             "ladspa=f=hushband:p=hushband_mono:c=c11=1"),
            # The method control, appended after the latency port: "wiener" ignores the band controls.
            # sox -l sets the latency port itself; without -l it takes a value for it too, in turn.
            ("sox ladspa -l, wiener, learn 1 s", "sox-l", short, short_float, "0-1", ["--method", "wiener"],
             wiener_latency_for(RATE),
             ["ladspa", "-l", "hushband.so", "hushband_mono", "60", "8000", "16000", "1.5", "3", "3", "4", "3", "2",
              "3", "5", "1", "1", "1"]),
            ("sox ladspa, wiener, learn 1 s, a value for the latency port", "sox", short, short_float, "0-1",
             ["--method", "wiener"], wiener_latency_for(RATE),
             ["ladspa", "hushband.so", "hushband_mono", "50", "8000", "16000", "1.5", "3", "3", "4", "3", "1.5", "3",
              "5", "1", "1", "0", "1"]),
            ("ffmpeg ladspa latency=1, wiener, learn 0.5 s", "ffmpeg-l", short, short_float, "0-0.5",
             ["--method", "wiener"], wiener_latency_for(RATE // 2),
             "ladspa=f=hushband:p=hushband_mono:c=c11=1|c12=0.5|c13=1:latency=1"),
            ("ffmpeg ladspa stereo, wiener, learn 2.5 s", "ffmpeg", stereo, stereo_float, "0-2.5",
             ["--method", "wiener"], wiener_latency_for(120000),
             "ladspa=f=hushband:p=hushband_stereo:c=c11=1|c12=2.5|c13=1"),
            ("ffmpeg lv2, wiener, own frames learn as auto", "ffmpeg", long, long_float, "", ["--method", "wiener"],
             wiener_latency_for(60 * RATE + 4096), "lv2=p=%s:c=method=1" % MONO),
            ("ffmpeg lv2 at 44.1 kHz, wiener, learn 1 s", "ffmpeg", cd, cd_float, "0-1", ["--method", "wiener"],
             wiener_latency_for(44100, 44100), "lv2=p=%s:c=noise=1|method=1" % MONO),
            # A stretch shorter than a frame and 31 hops: the latency is the frame's, 4096 samples at 44.1 kHz.
            ("ffmpeg lv2 at 44.1 kHz, wiener, learn 0.5 s", "ffmpeg", cd, cd_float, "0-0.5", ["--method", "wiener"],
             wiener_latency_for(22050, 44100), "lv2=p=%s:c=noise=1|learn_seconds=0.5|method=1" % MONO),
        ]
        programs = {}
        for number, (what, host, path, samples, noise, words, latency, effect) in enumerate(cases):
            key = (path, noise, tuple(words))
            if key not in programs:
                programs[key] = program(work, "case%d" % number, samples, noise, words,
                                        soundfile.info(path).samplerate)
            want = programs[key]
            out = os.path.join(work, "case%d-out.wav" % number)
            if host.startswith("sox"):
                result = run(["sox", "-D", path, "-b", "32", "-e", "signed-integer", out] + effect)
                if check(result.returncode == 0, "%s: %s" % (what, result.stderr.decode(errors="replace"))):
                    got = soundfile.read(out, dtype="int32", always_2d=True)[0]
                    sox_compare(what, got, want, latency, host == "sox-l")
                continue
            # ffmpeg takes ':' in an option's value only escaped, twice over: once for the filter
            # graph, once for the option list.
            graph = effect.replace("https://", "https\\\\://")
            result = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-af", graph, "-c:a", "pcm_f32le", out])
            if check(result.returncode == 0, "%s: %s" % (what, result.stderr.decode(errors="replace"))):
                got = soundfile.read(out, dtype="float32", always_2d=True)[0]
                compare(what, got, want, latency, host == "ffmpeg-l")
                if what == "ffmpeg ladspa, defaults":
                    drop = pause_drop_db(samples[:len(got) - latency, 0], got[latency:, 0])
                    check(drop < -10, "the pauses are only %.1f dB quieter" % drop)
                    print("ffmpeg ladspa with the defaults: the pauses %.1f dB quieter" % drop)

        check_pipewire(work)

    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("all hosts agree with the program")
    return 0


if __name__ == "__main__":
    sys.exit(main())
