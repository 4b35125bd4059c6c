#!/usr/bin/env bash
# Denoises a generated noisy recording end to end with the built program and prints
# the real-time factor (seconds of audio per second of wall time) and the peak memory.
# usage: bench/denoise_file.sh [BUILD_DIR] [SECONDS]   (defaults: build, 600)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-600}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$root/bench/make_noisy_wav.py" "$work/noisy.wav" "$seconds"
cd "$work"
/usr/bin/time -f '%e %M' -o time.txt "$build/hushband" noisy.wav < /dev/null > /dev/null
read -r wall peak_kib < time.txt
awk -v s="$seconds" -v w="$wall" -v m="$peak_kib" 'BEGIN {
    printf "audio %.0f s, wall %.2f s, real-time factor %.1f, peak memory %.1f MiB\n", s, w, s / w, m / 1024 }'
