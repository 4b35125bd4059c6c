#!/usr/bin/env bash
# The plugin's worst process-callback time for 64- and 1024-frame callbacks, paced in real time
# over SECONDS (default 30) of the bundled recording looped, with the blocks' own noise frames,
# with 1 s learnt, and with 1 s learnt by the Wiener method (each run takes SECONDS of wall time
# per callback size). The callback thread runs
# at SCHED_FIFO where the system allows it, as a real-time host's audio thread does.
#
#   bash bench/plugin_callback_times.sh BUILD [SECONDS]
set -euo pipefail
build=${1:?usage: $0 BUILD [SECONDS]}
seconds=${2:-30}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$build" --target hushband_ladspa plugin_callback_times >/dev/null
for mode in 0 1 1:1; do
    case $mode in
        0) echo "noise control 0 (own frames):" ;;
        1) echo "noise control 1 (learn 1 s):" ;;
        *) echo "noise control 1 (learn 1 s), method control 1 (wiener):" ;;
    esac
    "$build/plugin_callback_times" "$build/lib/ladspa/hushband.so" "$source_dir/examples/original.wav" "$seconds" "$mode" 64 1024
done
