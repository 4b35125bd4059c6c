#!/usr/bin/env bash
# Whole-file identity check: runs the programs of two builds over a generated corpus of
# noisy recordings, in every argument form, and reports every run whose output.wav,
# standard output, standard error, exit status or left-over files differ from the
# reference build's. The new build also runs under several HUSHBAND_THREADS and
# HUSHBAND_ISA settings; each must give the reference's bytes.
#
# usage: bench/compare_builds.sh [options] REF_BUILD NEW_BUILD
#   --corpus DIR    corpus directory (default $HUSHBAND_CORPUS, else
#                   ${XDG_CACHE_HOME:-~/.cache}/hushband/corpus-<hash of make_corpus.sh>)
#   --threads LIST  HUSHBAND_THREADS values for the new build (default "1 2 8")
#   --isa LIST      HUSHBAND_ISA values (default: every one this machine supports, of
#                   "portable sse2 avx2 avx512"); "none" runs none
#   --only REGEX    only the corpus files whose name matches REGEX (grep -E)
#   --forms LIST    argument forms of hushband (default "path edges coeffs full")
#   --jobs N        runs at a time (default 2)
#   --long          adds a 60-minute recording (default form, hushband only)
#   --fresh         runs the reference again instead of taking its results from the cache
# Exit status: 0 when every run matches, 1 when any differs or a set is not in use, 2 on a usage error.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
usage() { sed -n '2,/^# Exit status/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

corpus=${HUSHBAND_CORPUS:-}
threads="1 2 8"
isas=
only=.
hushband_forms="path edges coeffs full"
jobs=2
long=0
fresh=0
positional=()
while (($#)); do
    case $1 in
        --corpus) corpus=$2; shift 2 ;;
        --threads) threads=$2; shift 2 ;;
        --isa) isas=$2; shift 2 ;;
        --only) only=$2; shift 2 ;;
        --forms) hushband_forms=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        --long) long=1; shift ;;
        --fresh) fresh=1; shift ;;
        -h | --help) usage ;;
        -*) echo "compare_builds.sh: unknown option $1" >&2; usage ;;
        *) positional+=("$1"); shift ;;
    esac
done
((${#positional[@]} == 2)) || usage
ref=$(cd "${positional[0]}" && pwd)
new=$(cd "${positional[1]}" && pwd)
for build in "$ref" "$new"; do
    for program in hushband hushband_verbose; do
        [[ -x $build/$program ]] || { echo "compare_builds.sh: $build/$program is missing" >&2; exit 2; }
    done
done

# The argument forms: the words after the program's name; @ stands for the input path.
# "word1" runs the program without arguments on original.wav in its working directory.
declare -A forms=(
    [path]="@"
    [edges]="@ 300 3400 9000"
    [coeffs]="@ 1.2 2.5 3 6 0 1.5 2.5 4"
    [full]="@ 80 5000 12000 2 2 3 3.5 4 3 2 1"
    [word1]=""
    [extra]="@ 10 20 30 40 50"
)
verbose_forms="word1 path edges extra coeffs full"
for form in $hushband_forms; do
    [[ -n ${forms[$form]+set} ]] || { echo "compare_builds.sh: unknown form $form (${!forms[*]})" >&2; exit 2; }
done
verbose_files=(clean-16k-20s.wav tone-48k-40s.wav wait-48k-60s.wav white-0db-16k-20s.wav
    edge-500-samples.wav edge-odd-data-size.wav)
# The reference refuses stereo and 24-bit files, which are now denoised on purpose (each
# channel as its own mono file, samples in their own width): those two corpus files are left
# out here, and the tests hold them by the identity of each channel with its mono run.
accepted_since=(edge-refused-stereo.wav edge-refused-24bit.wav)

# The instruction sets this machine runs, as the programs detect them.
supported="portable"
if [[ -r /proc/cpuinfo ]]; then
    flags=$(grep -m1 '^flags' /proc/cpuinfo)
    [[ $flags =~ (^| )sse2( |$) ]] && supported+=" sse2"
    [[ $flags =~ (^| )avx2( |$) ]] && supported+=" avx2"
    [[ $flags =~ (^| )avx512f( |$) ]] && supported+=" avx512"
fi
if [[ -z $isas ]]; then
    isas=$supported
elif [[ $isas == none ]]; then
    isas=
else
    for isa in $isas; do
        [[ " $supported " == *" $isa "* ]] || { echo "compare_builds.sh: this machine does not run $isa" >&2; exit 2; }
    done
fi

# Each set is reported as compared only when the new build really runs it: its programs name
# the set in use in their --version line.
for isa in $isas; do
    for program in hushband hushband_verbose; do
        version=$(env HUSHBAND_ISA="$isa" "$new/$program" --version < /dev/null 2>&1) || version=
        if [[ $version != *" ($isa)" ]]; then
            echo "compare_builds.sh: $new/$program does not use $isa under HUSHBAND_ISA=$isa" \
                "(its --version says '$version'); nothing compared" >&2
            exit 1
        fi
    done
done

# The corpus is cached under the hash of the script that makes it, so a changed generator
# makes a fresh corpus and an unchanged one is never made twice.
if [[ -z $corpus ]]; then
    hash=$(sha256sum "$root/bench/make_corpus.sh" | cut -c1-12)
    corpus=${XDG_CACHE_HOME:-$HOME/.cache}/hushband/corpus-$hash
fi
start=$SECONDS
if ((long)); then
    bash "$root/bench/make_corpus.sh" "$corpus" --long
else
    bash "$root/bench/make_corpus.sh" "$corpus"
fi
echo "compare_builds: corpus in $corpus ($((SECONDS - start)) s to make or check)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/results" "$work/runs"

# The reference's results (hashes, exit status, files left) depend only on its programs
# and the corpus, so they are kept beside the corpus, under the hash of both programs,
# and a later check against the same reference runs only the new build.
reference_cache=$corpus/reference-$(cat "$ref/hushband" "$ref/hushband_verbose" | sha256sum | cut -c1-12)
mkdir -p "$reference_cache" 2> /dev/null || reference_cache=
((fresh)) && [[ -n $reference_cache ]] && rm -f "$reference_cache"/*

# The corpus must steer the reference into the paths it stands for: the tone file has no
# block with noise-only frames, so it comes back with every sample unchanged or moved by
# one toward zero; in the waiting file the first blocks wait for a later estimate, so
# the reference changes them by more than that.
check_corpus() {
    local name=$1 seconds=$2 expect=$3
    mkdir "$work/check"
    (cd "$work/check" && "$ref/hushband" "$corpus/$name" < /dev/null > /dev/null)
    python3 - "$corpus/$name" "$work/check/output.wav" "$seconds" "$expect" << 'PYTHON'
import array, sys, wave
def samples(path):
    with wave.open(path) as f:
        rate = f.getframerate()
        return rate, array.array("h", f.readframes(f.getnframes()))
rate, before = samples(sys.argv[1])
_, after = samples(sys.argv[2])
count = int(float(sys.argv[3]) * rate)
moved = sum(1 for x, y in zip(before[:count], after[:count]) if not (y == x or y == x - (x > 0) + (x < 0)))
passes = moved == 0
if passes != (sys.argv[4] == "passes"):
    print(f"compare_builds: WARNING: {sys.argv[1]}: in its first {sys.argv[3]} s the reference moves {moved} samples "
          f"by more than one toward zero; the file does not stand for what it should")
    sys.exit(1)
PYTHON
    rm -rf "$work/check"
}
if [[ -n $reference_cache && -f $reference_cache/corpus-checked ]]; then
    echo "compare_builds: corpus checked with this reference before"
else
    corpus_ok=1
    check_corpus tone-48k-40s.wav 40 passes || corpus_ok=0
    check_corpus wait-48k-60s.wav 28 changes || corpus_ok=0
    if ((corpus_ok)); then
        echo "compare_builds: corpus checked with the reference: the tone file passes through, the waiting file's first blocks wait"
        [[ -n $reference_cache ]] && touch "$reference_cache/corpus-checked"
    fi
fi

# The settings of the new build: each instruction set with the first thread count, then
# the other thread counts with the default instruction set. The reference runs once.
settings=()
first_threads=${threads%% *}
for isa in $isas; do
    settings+=("HUSHBAND_THREADS=$first_threads HUSHBAND_ISA=$isa")
done
for count in $threads; do
    [[ -n $isas && $count == "$first_threads" ]] && continue
    settings+=("HUSHBAND_THREADS=$count")
done

# One line per run: key (file, program, form), label, build, environment, words.
jobs_file=$work/jobs
add_runs() {
    local file=$1 program=$2 form=$3
    local key="$file $program $form"
    printf '%s\t%s\t%s\t%s\t%s\n' "$key" ref "$ref" - "${forms[$form]}" >> "$jobs_file"
    local setting
    for setting in "${settings[@]}"; do
        printf '%s\t%s\t%s\t%s\t%s\n' "$key" "${setting// /,}" "$new" "$setting" "${forms[$form]}" >> "$jobs_file"
    done
}
# Longest files first, so the two lanes finish together.
mapfile -t files < <(cd "$corpus" && ls -S -- *.wav | grep -E -- "$only" |
    grep -v -x -F "${accepted_since[@]/#/-e}" || true)
((${#files[@]})) || { echo "compare_builds.sh: no corpus file matches $only" >&2; exit 2; }
for file in "${files[@]}"; do
    if [[ $file == *-3600s.wav ]]; then
        ((long)) && add_runs "$file" hushband path
        continue
    fi
    for form in $hushband_forms; do add_runs "$file" hushband "$form"; done
    if [[ " ${verbose_files[*]} " == *" $file "* ]]; then
        for form in $verbose_forms; do add_runs "$file" hushband_verbose "$form"; done
    fi
done

# run_one LINE: runs one program in a scratch directory of its own, with standard input
# from /dev/null, and writes its result line: key, label, exit status, then the hashes of
# output.wav, standard output and standard error, and the names of any other files left.
run_one() {
    local key label build setting words
    IFS=$'\t' read -r key label build setting words <<< "$1"
    local file program form
    read -r file program form <<< "$key"
    local cached=${reference_cache:+$reference_cache/${key// /_}}
    if [[ $label == ref && -n $cached && -f $cached ]]; then
        cp "$cached" "$work/results/cached.${key// /_}"
        return 0
    fi
    local scratch
    scratch=$(mktemp -d "$work/runs/run.XXXXXX")
    local args=()
    if [[ $form == word1 ]]; then
        ln -s "$corpus/$file" "$scratch/original.wav"
    else
        local word
        for word in $words; do
            [[ $word == @ ]] && word=$corpus/$file
            args+=("$word")
        done
    fi
    local environment=(env -u HUSHBAND_THREADS -u HUSHBAND_ISA)
    [[ $setting != - ]] && environment+=($setting)
    local status=0
    (cd "$scratch" && exec timeout 3600 "${environment[@]}" "$build/$program" "${args[@]}" \
        < /dev/null > "$work/runs/${scratch##*/}.out" 2> "$work/runs/${scratch##*/}.err") || status=$?
    local output=none
    [[ -f $scratch/output.wav ]] && output=$(sha256sum < "$scratch/output.wav" | cut -c1-16)
    local stdout stderr others
    stdout=$(sha256sum < "$work/runs/${scratch##*/}.out" | cut -c1-16)
    # The notice of a file that passes through is new since the reference build; every
    # other line of standard error must stay as it was.
    stderr=$({ grep -v -F ': no block had noise-only frames, so the noise was left in; try --noise auto' \
        "$work/runs/${scratch##*/}.err" || true; } | sha256sum | cut -c1-16)
    others=$(cd "$scratch" && find . -mindepth 1 ! -name output.wav ! -name original.wav | sort | tr '\n' ' ')
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$key" "$label" "$status" "$output" "$stdout" "$stderr" "${others:--}" \
        > "$work/results/${scratch##*/}"
    # A run cut short by the time limit is not kept.
    if [[ $label == ref && -n $cached && $status != 124 ]]; then
        cp "$work/results/${scratch##*/}" "$cached.$$" && mv "$cached.$$" "$cached"
    fi
    rm -rf "$scratch" "$work/runs/${scratch##*/}".{out,err}
    local done
    done=$(find "$work/results" -type f | wc -l)
    ((done % 100)) || echo "compare_builds: $done of $count runs done after $(($(date +%s) - run_start)) s"
}
export -f run_one

count=$(wc -l < "$jobs_file")
echo "compare_builds: $count runs over ${#files[@]} files, $jobs at a time; new build under: $(IFS=';'; echo "${settings[*]}")"
run_start=$SECONDS
export work corpus count reference_cache
export run_start=$(date +%s)
tr '\n' '\0' < "$jobs_file" | xargs -0 -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}

# Compare every run of the new build with the reference run of the same key.
sort "$work"/results/* | awk -F'\t' -v differing_runs="$work/differing" '
    $2 == "ref" { ref[$1] = $3 "\t" $4 "\t" $5 "\t" $6 "\t" $7; next }
    { runs[++count] = $0 }
    END {
        compared = 0; differing = 0
        for (n = 1; n <= count; n++) {
            split(runs[n], f, "\t")
            compared++
            mine = f[3] "\t" f[4] "\t" f[5] "\t" f[6] "\t" f[7]
            if (!(f[1] in ref)) { print "DIFFERS " f[1] " " f[2] ": no reference run"; differing++; continue }
            if (mine == ref[f[1]]) continue
            differing++
            split(ref[f[1]], r, "\t")
            what = ""
            if (f[3] != r[1]) what = what " exit " r[1] "->" f[3] ";"
            if (f[4] != r[2]) what = what " output.wav " r[2] "->" f[4] ";"
            if (f[5] != r[3]) what = what " stdout;"
            if (f[6] != r[4]) what = what " stderr;"
            if (f[7] != r[5]) what = what " files left: " f[7] ";"
            print "DIFFERS " f[1] " with " f[2] ":" what
            if (f[4] != r[2]) print f[1] "\t" f[2] > differing_runs
        }
        printf "compare_builds: %d outputs compared, %d differ\n", compared, differing
        exit (differing > 0 ? 1 : 0)
    }' && status=0 || status=$?
# Where the first few differing outputs part: run both builds again and compare the files.
if [[ -s $work/differing ]]; then
    head -n 3 "$work/differing" | while IFS=$'\t' read -r key label; do
        read -r file program form <<< "$key"
        rate=$(od -An -tu4 -j24 -N4 "$corpus/$file" | tr -d ' ')
        for which in ref "$label"; do
            line=$(grep -F -- "$key"$'\t'"$which"$'\t' "$jobs_file")
            IFS=$'\t' read -r _ _ build setting words <<< "$line"
            scratch=$work/locate-$which
            mkdir -p "$scratch"
            args=()
            [[ $form == word1 ]] && ln -sf "$corpus/$file" "$scratch/original.wav"
            for word in $words; do [[ $word == @ ]] && word=$corpus/$file; args+=("$word"); done
            environment=(env -u HUSHBAND_THREADS -u HUSHBAND_ISA)
            [[ $setting != - ]] && environment+=($setting)
            (cd "$scratch" && "${environment[@]}" "$build/$program" "${args[@]}" < /dev/null > /dev/null 2>&1) || true
        done
        first=$( (cmp "$work/locate-ref/output.wav" "$work/locate-$label/output.wav" 2>&1 || true) |
                awk '/differ/ { print $(NF - 2) + 0 }')
        changed=$( (cmp -l "$work/locate-ref/output.wav" "$work/locate-$label/output.wav" 2> /dev/null || true) | wc -l)
        if cmp -s "$work/locate-ref/output.wav" "$work/locate-$label/output.wav"; then
            echo "  $key with $label: a second run gave the reference's bytes (the difference does not repeat)"
        elif [[ -n $first ]]; then
            # Outputs always carry a 44-byte header; a block starts every 95040 samples.
            awk -v key="$key" -v label="$label" -v byte="$first" -v rate="$rate" -v changed="$changed" 'BEGIN {
                sample = int((byte - 45) / 2)
                where = byte <= 44 ? "in the header" : sprintf("sample %d, %.3f s, block %d", sample, sample / rate,
                                                               int(sample / 95040))
                printf "  %s with %s: first difference at byte %d (%s), %d bytes differ\n",
                    key, label, byte, where, changed }'
        else
            echo "  $key with $label: the outputs differ in length or one is missing"
        fi
        rm -rf "$work/locate-ref" "$work/locate-$label"
    done
fi
echo "compare_builds: runs took $(($(date +%s) - run_start)) s, $((SECONDS - start)) s in all"
exit "$status"
