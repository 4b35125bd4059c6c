#!/usr/bin/env bash
# Writes the corpus of noisy recordings that bench/compare_builds.sh runs both builds over:
# synthetic speech (espeak-ng) under white, pink and brown noise, mains hum and fan noise at
# several signal-to-noise ratios and sample rates, plus files that steer the block chain
# into its special paths. Every random choice comes from a fixed seed (SoX's repeatable
# mode and a fixed offset into its noise per file), so a run writes the same files again
# with the same tool versions.
#
# usage: bench/make_corpus.sh DIR [--long]
#   --long  also writes a 60-minute 48 kHz recording (about 330 MB)
# Files already present in DIR are kept; the script only adds the missing ones.
set -euo pipefail

dir=${1:?usage: make_corpus.sh DIR [--long]}
long=0
[[ ${2:-} == --long ]] && long=1
for tool in sox espeak-ng awk; do
    command -v "$tool" > /dev/null || { echo "make_corpus.sh: $tool is missing" >&2; exit 1; }
done
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# -R: repeatable (fixed dither and noise seeds); -V1: errors only (mixes at 0 dB clip a few samples).
sox() { command sox -R -V1 "$@"; }

sentences=(
    "The quick brown fox jumps over the lazy dog near the riverbank."
    "Please call Stella and ask her to bring these things with her from the store."
    "Six spoons of fresh snow peas, five thick slabs of blue cheese, and maybe a snack for her brother Bob."
    "We also need a small plastic snake and a big toy frog for the kids."
    "She can scoop these things into three red bags, and we will go meet her Wednesday at the train station."
    "When the sunlight strikes raindrops in the air, they act as a prism and form a rainbow."
    "The rainbow is a division of white light into many beautiful colours."
    "These take the shape of a long round arch, with its path high above, and its two ends apparently beyond the horizon."
    "Welcome back to the show. Today we talk about recording at home without expensive gear."
    "The meeting will start at nine thirty, so bring your notes and the figures from last quarter."
    "Turn left at the second traffic light, then keep going straight for about two kilometres."
    "Thank you all for listening, and see you again next week."
)
voices=(en-us en-gb en-gb-scotland en-029 en-us+f3 en-gb+f4 en-us+m7 en-gb-x-rp+f2)

# speech OUT RATE SECONDS SEED: sentences in two alternating voices with pauses of 0.25 to
# 1.75 s between them, resampled to RATE, exactly SECONDS long, peak at -12 dBFS. Beyond
# 150 s the first 150 s repeat (the noise under them does not).
speech() {
    local out=$1 rate=$2 seconds=$3 seed=$4
    local state=$seed part=0 total=0 list=() base=$(( $3 < 150 ? $3 : 150 ))
    while awk -v t="$total" -v s="$base" 'BEGIN { exit !(t < s) }'; do
        state=$(( (state * 1103515245 + 12345) % 2147483648 ))
        local sentence=${sentences[$(( (seed * 5 + part * 7) % ${#sentences[@]} ))]}
        local voice=${voices[$(( (seed + (part % 2) * 3) % ${#voices[@]} ))]}
        local speed=$(( 140 + (state >> 8) % 50 )) pitch=$(( 35 + (state >> 12) % 30 ))
        local pause
        pause=$(awk -v r="$(( (state >> 4) % 151 ))" 'BEGIN { printf "%.2f", 0.25 + r / 100 }')
        espeak-ng -v "$voice" -s "$speed" -p "$pitch" -w "$work/raw.wav" "$sentence"
        sox "$work/raw.wav" "$work/part$part.wav" pad 0 "$pause"
        list+=("$work/part$part.wav")
        total=$(awk -v t="$total" -v d="$(soxi -D "$work/part$part.wav")" 'BEGIN { print t + d }')
        part=$((part + 1))
    done
    sox "${list[@]}" -b 16 "$out" rate "$rate" trim 0 "$base" repeat $(( seconds / base )) trim 0 "$seconds" gain -n -12
    rm -f "${list[@]}"
}

# noise OUT RATE SECONDS KIND SEED: KIND is white, pink, brown, hum50, hum60 or fan. SoX's
# repeatable mode gives every noise the same seed, so each file starts at its own offset.
noise() {
    local out=$1 rate=$2 seconds=$3 kind=$4 seed=$5
    local offset=$(( seed % 17 + 1 ))
    local length=$(( seconds + offset ))
    case $kind in
        white | pink | brown)
            sox -n -r "$rate" -b 16 "$out" synth "$length" "${kind}noise" trim "$offset" gain -n -6 ;;
        hum50 | hum60)
            # mains hum: the fundamental and its harmonics, odd ones stronger, over a faint hiss
            local f=${kind#hum} parts=() h level
            for h in "1 -6" "2 -16" "3 -10" "4 -24" "5 -16" "7 -22" "9 -28"; do
                read -r h level <<< "$h"
                sox -n -r "$rate" -b 16 "$work/harmonic$h.wav" synth "$seconds" sine $((f * h)) gain "$level"
                parts+=(-v 1 "$work/harmonic$h.wav")
            done
            sox -n -r "$rate" -b 16 "$work/hiss.wav" synth "$length" whitenoise trim "$offset" gain -40
            sox -m "${parts[@]}" -v 1 "$work/hiss.wav" -b 16 "$out" gain -n -6
            rm -f "$work"/harmonic*.wav "$work/hiss.wav" ;;
        fan)
            # fan: band-limited rumble with a slow blade-rate flutter and a faint blade tone
            sox -n -r "$rate" -b 16 "$work/band.wav" synth "$length" pinknoise trim "$offset" \
                sinc 120-1800 tremolo 11 25 gain -n -8
            sox -n -r "$rate" -b 16 "$work/blade.wav" synth "$seconds" sine 137 gain -30
            sox -m -v 1 "$work/band.wav" -v 1 "$work/blade.wav" -b 16 "$out" gain -n -6
            rm -f "$work/band.wav" "$work/blade.wav" ;;
    esac
}

rms() { command sox "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'; }

# mix OUT SPEECH NOISE SNR_DB: the noise scaled so that speech RMS / noise RMS is SNR_DB.
mix() {
    local gain
    gain=$(awk -v s="$(rms "$2")" -v n="$(rms "$3")" -v snr="$4" 'BEGIN { printf "%.6f", s / (n * 10 ^ (snr / 20)) }')
    sox -m -v 1 "$2" -v "$gain" "$3" -b 16 "$1"
}

# noisy NAME RATE SECONDS KIND SNR SEED: speech under noise, written as DIR/NAME.
noisy() {
    local name=$1 rate=$2 seconds=$3 kind=$4 snr=$5 seed=$6
    [[ -e $dir/$name ]] && return 0
    speech "$work/speech.wav" "$rate" "$seconds" "$seed"
    noise "$work/noise.wav" "$rate" "$seconds" "$kind" "$seed"
    mix "$work/mixed.wav" "$work/speech.wav" "$work/noise.wav" "$snr"
    mv "$work/mixed.wav" "$dir/$name"
    echo "make_corpus.sh: $name"
}

# A Latin square over noise kind x SNR x rate: each kind meets each SNR once and each rate
# about as often, 20 to 60 s per file.
kinds=(white pink brown hum50 fan)
snrs=(0 10 20)
rates=(16000 44100 48000)
for i in "${!kinds[@]}"; do
    for j in "${!snrs[@]}"; do
        rate=${rates[$(( (i + j) % 3 ))]}
        seconds=$(( 20 + (7 * i + 13 * j) % 41 ))
        kind=${kinds[$i]}
        [[ $kind == hum50 && $rate == 44100 ]] && kind=hum60
        noisy "$kind-${snrs[$j]}db-$((rate / 1000))k-${seconds}s.wav" "$rate" "$seconds" "$kind" "${snrs[$j]}" $((3 * i + j + 1))
    done
done

# Ten minutes of a long recording: several speakers under pink noise with a faint hum.
if [[ ! -e $dir/long-pink-20db-48k-600s.wav ]]; then
    speech "$work/speech.wav" 48000 600 21
    noise "$work/pink.wav" 48000 600 pink 21
    noise "$work/hum.wav" 48000 600 hum50 22
    sox -m -v 1 "$work/pink.wav" -v 0.2 "$work/hum.wav" -b 16 "$work/noise.wav"
    mix "$work/mixed.wav" "$work/speech.wav" "$work/noise.wav" 20
    mv "$work/mixed.wav" "$dir/long-pink-20db-48k-600s.wav"
    echo "make_corpus.sh: long-pink-20db-48k-600s.wav"
fi

# No block has noise-only frames: a steady 1 kHz tone over faint white noise. The file passes
# through unchanged apart from the rounding of each sample toward zero; compare_builds.sh
# checks that with the reference build.
if [[ ! -e $dir/tone-48k-40s.wav ]]; then
    sox -n -r 48000 -b 16 "$work/tone.wav" synth 40 sine 1000 gain -6
    sox -n -r 48000 -b 16 "$work/floor.wav" synth 41 whitenoise trim 1 gain -60
    sox -m -v 1 "$work/tone.wav" -v 1 "$work/floor.wav" -b 16 "$work/tone-floor.wav"
    mv "$work/tone-floor.wav" "$dir/tone-48k-40s.wav"
    echo "make_corpus.sh: tone-48k-40s.wav"
fi

# The first blocks wait: the first 30 s of the tone file (no noise-only frames), then speech
# with pauses under pink noise at 20 dB, whose blocks bring the first estimate. The first blocks are
# then suppressed with that later estimate; compare_builds.sh checks that they change.
if [[ ! -e $dir/wait-48k-60s.wav ]]; then
    sox -D "$dir/tone-48k-40s.wav" "$work/head.wav" trim 0 30
    speech "$work/speech.wav" 48000 30 31
    noise "$work/noise.wav" 48000 30 pink 31
    mix "$work/tail.wav" "$work/speech.wav" "$work/noise.wav" 20
    sox -D "$work/head.wav" "$work/tail.wav" "$work/wait.wav"
    mv "$work/wait.wav" "$dir/wait-48k-60s.wav"
    echo "make_corpus.sh: wait-48k-60s.wav"
fi

# Clean speech whose pauses are digital silence: frames and bins of exact zeros.
if [[ ! -e $dir/clean-16k-20s.wav ]]; then
    speech "$work/speech.wav" 16000 20 41
    mv "$work/speech.wav" "$dir/clean-16k-20s.wav"
    echo "make_corpus.sh: clean-16k-20s.wav"
fi

# Voiced bursts between clear pauses (bench/make_noisy_wav.py): nearly every block has
# noise-only frames, so the estimate blends from block to block, at the two rates whose
# speech files above find few such frames.
for rate in 16000 44100; do
    name=bursts-$((rate / 1000))k-45s.wav
    if [[ ! -e $dir/$name ]]; then
        python3 "$(dirname "$0")/make_noisy_wav.py" "$work/bursts.wav" 45 "$rate"
        mv "$work/bursts.wav" "$dir/$name"
        echo "make_corpus.sh: $name"
    fi
done

# Edge files, cut from the start of a 48 kHz noisy file: lengths around one block, and the
# header layouts and odd sizes the reader accepts (a fresh canonical header is written for
# them), plus two files the program refuses (standard error and exit status compared).
if [[ ! -e $dir/edge-refused-stereo.wav ]]; then
    python3 - "$dir/white-20db-48k-46s.wav" "$work" << 'PYTHON'
import struct, sys, wave
with wave.open(sys.argv[1]) as f:
    source = f.readframes(f.getnframes())
out = sys.argv[2]
def chunk(tag, body):
    return tag + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")
def fmt(tag=1, channels=1, rate=48000, bits=16, extensible=False):
    block = channels * bits // 8
    body = struct.pack("<HHIIHH", 0xFFFE if extensible else tag, channels, rate, rate * block, block, bits)
    if extensible:  # cbSize, valid bits, channel mask, PCM sub-format GUID
        body += struct.pack("<HHI", 22, bits, 4) + bytes.fromhex("0100000000001000800000aa00389b71")
    return chunk(b"fmt ", body)
def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body
def write(name, data):
    with open(f"{out}/{name}", "wb") as f:
        f.write(data)
def samples(count):
    return source[:2 * count]
for count in (0, 500, 961, 96000, 96001, 190080 + 960):
    write(f"edge-{count}-samples.wav", riff(fmt(), chunk(b"data", samples(count))))
listed = chunk(b"LIST", b"INFOISFT" + struct.pack("<I", 7) + b"hushbd\0") + chunk(b"JUNK", b"odd")
write("edge-list-chunks.wav", riff(fmt(), listed, chunk(b"data", samples(240000))))
write("edge-extensible.wav", riff(fmt(extensible=True), chunk(b"data", samples(240000))))
write("edge-8k-rate.wav", riff(fmt(rate=8000), chunk(b"data", samples(120000))))
streamed = b"data" + struct.pack("<I", 0xFFFFFFFF) + samples(200000)
# Data chunks whose size field does not match the bytes that follow, as a streaming writer
# or a cut-off copy leaves them: no size (0xFFFFFFFF), too large a size, an odd size.
def raw(size, data):
    return riff(fmt(), b"data" + struct.pack("<I", size) + data)
write("edge-streamed-size.wav", raw(0xFFFFFFFF, samples(200000)))
write("edge-data-beyond-end.wav", raw(2 * 300000, samples(200000)))
write("edge-odd-data-size.wav", raw(2 * 150000 + 1, samples(150001)[:-1]))
write("edge-refused-stereo.wav", riff(fmt(channels=2), chunk(b"data", samples(96000))))
write("edge-refused-24bit.wav", riff(fmt(bits=24), chunk(b"data", source[:3 * 32000])))
PYTHON
    mv "$work"/edge-*.wav "$dir"
    echo "make_corpus.sh: edge-*.wav"
fi

if ((long)); then
    noisy long-white-20db-48k-3600s.wav 48000 3600 white 20 51
fi
