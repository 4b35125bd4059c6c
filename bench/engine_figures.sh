#!/usr/bin/env bash
# Prints the end-to-end figures of a build, measured side by side in one run: wall time and
# peak memory on long 48 kHz recordings, the gain from a second thread, --method wiener against
# the default run on two threads (and its memory on the hour-long file), and the ratios to
# ffmpeg's afftdn and SoX's noisered on the same file; with a reference build, also the
# reference on the 10-minute file and both builds' block_bench.
#
# usage: bench/engine_figures.sh [--repeat N] BUILD [REF_BUILD]
#   --repeat N  rounds: every command runs once per round, in turn (default 1); the figures
#               are medians over the rounds, the ratios medians of the ratios within a round
# The recordings are cached in $HUSHBAND_FIGURES_DIR, by default
# ${XDG_CACHE_HOME:-~/.cache}/hushband/figures-<hash of the generators> (about 700 MB; the
# first run takes a few minutes to make them).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
repeat=1
if [[ ${1:-} == --repeat ]]; then
    repeat=$2
    shift 2
fi
(($# >= 1 && $# <= 2)) || { sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
build=$(cd "$1" && pwd)
ref=
[[ $# == 2 ]] && ref=$(cd "$2" && pwd)

# The comparison tools; installed here (never in CI) when missing.
missing=()
command -v ffmpeg > /dev/null || missing+=(ffmpeg)
command -v sox > /dev/null || missing+=(sox)
[[ -x /usr/bin/time ]] || missing+=(time)
if ((${#missing[@]})); then
    sudo=
    ((EUID)) && sudo=sudo
    $sudo apt-get update -qq && $sudo apt-get install -y -qq "${missing[@]}" > /dev/null
fi

# Raise when the recordings below change, so that the cache is made again.
recordings_version=1
hash=$( (echo "$recordings_version"; cat "$root/bench/make_noisy_wav.py") | sha256sum | cut -c1-12)
data=${HUSHBAND_FIGURES_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/hushband/figures-$hash}
mkdir -p "$data"
sox() { command sox -R -V1 "$@"; }
# Speech-like bursts over noise for 10 minutes; the 30 and 60-minute files repeat it.
if [[ ! -e $data/speech-600s.wav ]]; then
    python3 "$root/bench/make_noisy_wav.py" "$data/tmp.wav" 600 48000
    mv "$data/tmp.wav" "$data/speech-600s.wav"
fi
for minutes in 30 60; do
    if [[ ! -e $data/speech-$((minutes * 60))s.wav ]]; then
        sox -D "$data/speech-600s.wav" "$data/tmp.wav" repeat $((minutes / 10 - 1))
        mv "$data/tmp.wav" "$data/speech-$((minutes * 60))s.wav"
    fi
done
# Every block waits: a steady 1 kHz tone over faint white noise has no noise-only frames.
if [[ ! -e $data/tone-1200s.wav ]]; then
    sox -n -r 48000 -b 16 "$data/tone.wav" synth 1200 sine 1000 gain -6
    sox -n -r 48000 -b 16 "$data/floor.wav" synth 1201 whitenoise trim 1 gain -60
    sox -m -v 1 "$data/tone.wav" -v 1 "$data/floor.wav" -b 16 "$data/tmp.wav"
    rm "$data/tone.wav" "$data/floor.wav"
    mv "$data/tmp.wav" "$data/tone-1200s.wav"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ten=$data/speech-600s.wav

# The runs are planned first and then made in rounds, each round running every command once in
# turn, so that a slow spell of a shared machine falls on all of them alike. Every figure is the
# median over the rounds (peak memory: the largest), and every ratio the median of the ratios
# within one round.
names=()
declare -A command_of
plan() {  # plan NAME COMMAND...
    names+=("$1")
    command_of[$1]=$(printf '%q ' "${@:2}")
}
run_once() {  # run_once NAME: one timed run, appended to $work/NAME as "wall cpu kib"
    local name=$1 seconds kib user system
    mkdir "$work/run"
    (cd "$work/run" && eval "/usr/bin/time -f '%e %M %U %S' -o \"\$work/time\" ${command_of[$name]}" \
        < /dev/null > /dev/null 2> "$work/err") ||
        { echo "engine_figures.sh: $name failed:" >&2; cat "$work/err" >&2; exit 1; }
    rm -rf "$work/run"
    read -r seconds kib user system < <(tail -n 1 "$work/time")
    awk -v e="$seconds" -v u="$user" -v s="$system" -v k="$kib" 'BEGIN { print e, u + s, k }' >> "$work/$name"
}
median() {  # median of the numbers on standard input
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
declare -A wall rss cpu
summarise() {
    local name
    for name in "${names[@]}"; do
        wall[$name]=$(awk '{ print $1 }' "$work/$name" | median)
        cpu[$name]=$(awk '{ print $2 }' "$work/$name" | median)
        rss[$name]=$(awk 'BEGIN { m = 0 } $3 > m { m = $3 } END { print m }' "$work/$name")
    done
}
# ratio A B: the median over the rounds of A's wall time over B's, and the same for CPU time
# (which a busy machine distorts less).
ratio() {
    local w c
    w=$(paste -d ' ' "$work/$1" "$work/$2" | awk '$4 > 0 { print $1 / $4 }' | median)
    c=$(paste -d ' ' "$work/$1" "$work/$2" | awk '$5 > 0 { print $2 / $5 }' | median)
    printf '%.2f (CPU %.2f)' "$w" "$c"
}
row() {  # row NAME LABEL [RATIO_TEXT]
    awk -v label="$2" -v w="${wall[$1]}" -v c="${cpu[$1]}" -v k="${rss[$1]}" -v r="${3:-}" \
        'BEGIN { printf "%-44s %8.2f %8.2f %9.1f  %s\n", label, w, c, k / 1024, r }'
}

hushband=(env -u HUSHBAND_THREADS -u HUSHBAND_ISA "$build/hushband")
plan ten "${hushband[@]}" "$ten"
plan thirty "${hushband[@]}" "$data/speech-1800s.wav"
plan sixty "${hushband[@]}" "$data/speech-3600s.wav"
plan waiting "${hushband[@]}" "$data/tone-1200s.wav"
plan one env -u HUSHBAND_ISA HUSHBAND_THREADS=1 "$build/hushband" "$ten"
plan two env -u HUSHBAND_ISA HUSHBAND_THREADS=2 "$build/hushband" "$ten"
plan wiener env -u HUSHBAND_ISA HUSHBAND_THREADS=2 "$build/hushband" --method wiener --noise auto "$ten"
plan wienersixty "${hushband[@]}" --method wiener --noise auto "$data/speech-3600s.wav"
plan afftdn ffmpeg -nostdin -loglevel error -y -i "$ten" -af afftdn out.wav
command sox "$ten" -n trim 0 1 noiseprof "$work/profile"
plan noisered sox "$ten" out.wav noisered "$work/profile" 0.21
if [[ -n $ref ]]; then
    plan ref env -u HUSHBAND_THREADS -u HUSHBAND_ISA "$ref/hushband" "$ten"
fi
for ((round = 0; round < repeat; round++)); do
    for name in "${names[@]}"; do
        run_once "$name"
    done
done
summarise

echo "engine_figures: $build$([[ -n $ref ]] && echo " against $ref"), $(nproc) cores, medians of $repeat rounds"
printf '%-44s %8s %8s %9s  %s\n' "run (48 kHz mono 16-bit)" "wall s" "CPU s" "peak MiB" "ratio"
row ten "hushband, 10 min"
row thirty "hushband, 30 min"
row sixty "hushband, 60 min"
row waiting "hushband, 20 min, every block waits"
row one "hushband, 10 min, HUSHBAND_THREADS=1"
row two "hushband, 10 min, HUSHBAND_THREADS=2" "2 threads / 1 thread = $(ratio two one)"
row wiener "--method wiener, 10 min, HUSHBAND_THREADS=2" "wiener / default = $(ratio wiener two)"
row wienersixty "--method wiener, 60 min"
row afftdn "ffmpeg -af afftdn, 10 min" "hushband / afftdn = $(ratio ten afftdn)"
row noisered "sox noisered (profile of 1st second), 10 min" "hushband / noisered = $(ratio ten noisered)"
if [[ -n $ref ]]; then
    row ref "reference hushband, 10 min" "new / reference = $(ratio ten ref)"
fi

# block_bench of both builds, one after the other in this run, one line per benchmark.
if [[ -n $ref && -x $build/block_bench && -x $ref/block_bench ]]; then
    "$build/block_bench" --benchmark_format=csv 2> /dev/null > "$work/new.csv"
    "$ref/block_bench" --benchmark_format=csv 2> /dev/null > "$work/ref.csv"
    echo
    # Benchmarks are paired by name, or by position where the two builds name them differently.
    printf '%-44s %8s %9s  %s\n' "block_bench, per iteration (real / CPU)" "new ms" "ref ms" "new / reference"
    awk -F, '
        BEGIN { ms["ns"] = 1e-6; ms["us"] = 1e-3; ms["ms"] = 1; ms["s"] = 1e3 }
        FNR == 1 || $1 !~ /^"/ { next }
        { gsub(/"/, "", $1); real = $3 * ms[$5]; cpu = $4 * ms[$5] }
        NR == FNR { refs++; refName[refs] = $1; refReal[refs] = real; refCpu[refs] = cpu; byName[$1] = refs; next }
        { i = ($1 in byName) ? byName[$1] : ++position
          if (!(i in refName)) { printf "%-44s %8.3f %9s\n", $1 " real", real, "-"; next }
          name = $1 == refName[i] ? $1 : $1 " (" refName[i] ")"
          printf "%-44s %8.3f %9.3f  %.2f\n", name " real", real, refReal[i], real / refReal[i]
          printf "%-44s %8.3f %9.3f  %.2f\n", name " CPU", cpu, refCpu[i], cpu / refCpu[i] }
    ' "$work/ref.csv" "$work/new.csv"
fi
