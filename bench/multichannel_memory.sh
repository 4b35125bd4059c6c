#!/usr/bin/env bash
# Peak memory of a long multi-channel run: makes (and caches) a 60-minute 48 kHz stereo 24-bit
# recording of pink noise under tone bursts with SoX and prints the wall time and the peak
# resident memory of hushband on it. The goal is under 64 MiB, flat in the file's length.
#
#   bash bench/multichannel_memory.sh BUILD [MINUTES]
set -euo pipefail
build=${1:?usage: $0 BUILD [MINUTES]}
minutes=${2:-60}
program=$(cd "$build" && pwd)/hushband
cache=${XDG_CACHE_HOME:-$HOME/.cache}/hushband
mkdir -p "$cache"
input=$cache/stereo24-${minutes}min.wav
if [[ ! -s $input ]]; then
    seconds=$((minutes * 60))
    # Two channels of their own: pink noise under a tone switched on and off every 3 s.
    sox -R -n -r 48000 -c 2 -b 24 -t wav "$input.part" synth "$seconds" pinknoise synth sine 440 sine 550 \
        tremolo 0.166 100 gain -12
    mv "$input.part" "$input"
fi
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
cd "$scratch"
/usr/bin/time -f '%e %M' -o time.txt "$program" "$input" </dev/null >/dev/null
read -r wall kib <time.txt
printf 'stereo 24-bit, %d minutes: %.2f s wall, peak %.1f MiB\n' "$minutes" "$wall" "$(echo "$kib / 1024" | bc -l)"
