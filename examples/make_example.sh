#!/usr/bin/env bash
# Makes original.wav beside this script: synthetic English speech in short phrases with
# pauses, over stationary pink noise about 17 dB below the speech; mono, 16-bit, 48000 Hz,
# with the canonical 44-byte header. Every 2-second stretch (one block) holds speech-free
# parts: the phrases last at most about 1.4 s and the pauses 0.6 s, after a 1 s lead-in.
# Needs espeak-ng and sox (Debian: apt-get install -y espeak-ng sox). The noise is seeded
# (sox -R, also for the dither of every 16-bit step), so the same tool versions give the
# same file.
set -euo pipefail

sox() { command sox -R "$@"; }

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rate=48000
lead_in=1.0
pause=0.6
noise_below_speech_db=17
phrases=(
    "Good morning."
    "This is a short test."
    "Of the noise filter."
    "The fan keeps humming."
    "But the voice stays clear."
    "Thank you."
)

format=(-r "$rate" -c 1 -b 16 -e signed-integer)

sox -n "${format[@]}" "$work/lead_in.wav" trim 0 "$lead_in"
sox -n "${format[@]}" "$work/pause.wav" trim 0 "$pause"

speech_parts=("$work/lead_in.wav")
phrase_files=()
for i in "${!phrases[@]}"; do
    espeak-ng -v en-us -s 170 -w "$work/raw$i.wav" "${phrases[$i]}"
    # Resample, and cut the synthesiser's own silence at both ends so the pauses are as set.
    sox "$work/raw$i.wav" "${format[@]}" "$work/phrase$i.wav" \
        silence 1 0.01 0.5% reverse silence 1 0.01 0.5% reverse
    phrase_files+=("$work/phrase$i.wav")
    speech_parts+=("$work/phrase$i.wav" "$work/pause.wav")
done

# Speech at a peak of -3 dBFS; its level is measured over the phrases alone.
sox "${speech_parts[@]}" "$work/speech_raw.wav"
sox "$work/speech_raw.wav" "$work/speech.wav" gain -n -3
gain_db=$(sox "$work/speech_raw.wav" -n stats 2>&1 | awk '/Pk lev dB/ {print -3 - $4}')
sox "${phrase_files[@]}" -n gain "$gain_db" stats 2>"$work/speech_stats.txt"
speech_rms_db=$(awk '/RMS lev dB/ {print $4}' "$work/speech_stats.txt")

duration=$(soxi -D "$work/speech.wav")
sox -n "${format[@]}" "$work/noise_raw.wav" synth "$duration" pinknoise
noise_rms_db=$(sox "$work/noise_raw.wav" -n stats 2>&1 | awk '/RMS lev dB/ {print $4}')
noise_gain_db=$(awk -v s="$speech_rms_db" -v n="$noise_rms_db" -v d="$noise_below_speech_db" \
    'BEGIN {print s - d - n}')
sox "$work/noise_raw.wav" "$work/noise.wav" gain "$noise_gain_db"

# Mix at unit gain (sox -m would halve both), write plain PCM with no comment chunk.
sox -m -v 1 "$work/speech.wav" -v 1 "$work/noise.wav" \
    --comment "" -t wavpcm -e signed-integer -b 16 "$here/original.wav"

echo "original.wav: $(soxi -D "$here/original.wav") s; speech RMS ${speech_rms_db} dB," \
    "noise RMS $(sox "$work/noise.wav" -n stats 2>&1 | awk '/RMS lev dB/ {print $4}') dB"
