#!/usr/bin/env bash
# Writes the seeds of the audio-file fuzzer into fuzz/audio_file_corpus with SoX: a short
# recording in every container the program reads, and damaged copies (cut short, a header byte
# changed). Small on purpose: libFuzzer mutates them.
set -euo pipefail
cd "$(dirname "$0")"
out=audio_file_corpus
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
sox -R -n -r 8000 -c 1 -b 16 "$work/tone.wav" synth 0.05 sine 440 gain -6
sox -R -n -r 8000 -c 2 -b 24 "$work/stereo.wav" synth 0.05 sine 440 sine 660 gain -6
for entry in "flac:-b 16" "aiff:-b 16" "aifc:-b 24" "caf:-b 16" "w64:-b 32" "au:-b 8" "ogg:" "opus:"; do
    extension=${entry%%:*}
    options=${entry#*:}
    # shellcheck disable=SC2086
    sox -R "$work/tone.wav" $options "$out/seed-mono.$extension" 2>/dev/null || continue
    # shellcheck disable=SC2086
    sox -R "$work/stereo.wav" $options "$out/seed-stereo.$extension" 2>/dev/null || true
    size=$(stat -c %s "$out/seed-mono.$extension")
    head -c $((size / 2)) "$out/seed-mono.$extension" >"$out/seed-cut-half.$extension"
    head -c 40 "$out/seed-mono.$extension" >"$out/seed-cut-header.$extension"
done
sox -R "$work/tone.wav" -e floating-point -b 64 "$out/seed-float64.wav"
# WAV in mu-law and A-law goes through libsndfile; an AU file whose size says "up to the end".
sox -R "$work/tone.wav" -e u-law "$out/seed-mu-law.wav"
sox -R "$work/stereo.wav" -e a-law "$out/seed-a-law.wav"
cp "$out/seed-mono.au" "$out/seed-size-unknown.au"
printf '\377\377\377\377' | dd of="$out/seed-size-unknown.au" bs=1 seek=8 conv=notrunc status=none
printf 'ID3\3\0\0\0\0\0\17TIT2' >"$out/seed-mp3-tag.mp3"
printf 'not a recording\n' >"$out/seed-text.txt"
