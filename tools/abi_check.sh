#!/usr/bin/env bash
# Compares the shared library's interface with an earlier release's: builds libhushband.so of
# BASE (a commit, default the first release's) and of the working tree, each with debug
# information, and runs abidiff (Debian: abigail-tools) on them with their public headers. The
# report must show additions only; exits 1 when abidiff finds a change that breaks programs
# built against BASE.
#
#   tools/abi_check.sh [BASE] [WORK_DIRECTORY]
#
# WORK_DIRECTORY (default: a new temporary directory, removed afterwards) keeps both builds.
set -euo pipefail

base=${1:-13650aa}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 2 ]; then
    work=$2
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
command -v abidiff >/dev/null || { echo "$0: abidiff not found: install abigail-tools" >&2; exit 2; }

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# The library only, optimised as released, with the types abidiff reads.
build() {
    local tree=$1 out=$2
    cmake -S "$tree" -B "$out" -DCMAKE_BUILD_TYPE=Release -DHUSHBAND_RELEASE_FLAGS="-O2 -g" -DBUILD_TESTING=OFF \
          -DHUSHBAND_BENCH=OFF -DHUSHBAND_PYTHON=OFF "${launcher[@]}" >"$out.log" 2>&1 ||
        { cat "$out.log" >&2; exit 2; }
    cmake --build "$out" -j"${JOBS:-2}" --target hushband_shared >>"$out.log" 2>&1 || { tail -30 "$out.log" >&2; exit 2; }
}

rm -rf "$work/base-source"
mkdir -p "$work/base-source"
git -C "$source_dir" archive "$base" | tar -x -C "$work/base-source"
build "$work/base-source" "$work/base-build"
build "$source_dir" "$work/new-build"

status=0
abidiff --headers-dir1 "$work/base-source/include/hushband" --headers-dir2 "$source_dir/include/hushband" \
        "$work/base-build/libhushband.so" "$work/new-build/libhushband.so" || status=$?
# abidiff's status is a bit field: 1 error, 2 usage, 4 some change, 8 an incompatible change.
if [ $((status & 3)) -ne 0 ]; then
    echo "$0: abidiff failed (status $status)" >&2
    exit 2
fi
if [ $((status & 8)) -ne 0 ]; then
    echo "$0: the interface changed in a way that breaks programs built against $base" >&2
    exit 1
fi
echo "$0: against $base: additions only"
