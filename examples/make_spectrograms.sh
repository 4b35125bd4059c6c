#!/usr/bin/env bash
# Renders the spectrogram of the bundled recording before and after denoising into one PNG,
# docs/spectrogram.png: the input above, hushband's output below, on the same scale.
# usage: examples/make_spectrograms.sh [BUILD_DIR]   (default: build; needs sox)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && "$build/hushband" "$root/examples/original.wav" </dev/null >/dev/null)
# sox draws the channels of one file one above the other: input left, output right.
sox -M "$root/examples/original.wav" "$work/output.wav" "$work/both.wav"
sox "$work/both.wav" -n spectrogram -x 1000 -Y 600 -z 90 \
    -t "examples/original.wav: before (top) and after hushband (bottom)" -c "" \
    -o "$root/docs/spectrogram.png"
echo "wrote docs/spectrogram.png"
