#!/usr/bin/env bash
# Installs the Debian packages that hushband needs, by group, and only those that are missing:
# a machine that has them all makes no network call and needs no root.
#
#   tools/install-packages.sh build         what the two programs need to build
#   tools/install-packages.sh build test    and what the test suite needs on top
#
# Missing packages are installed with apt-get, as root or through sudo, after an
# `apt-get update` (a fresh machine has no package lists yet).
set -euo pipefail

# ladspa-sdk and lv2-dev hold the plugin headers; without them the plugins are left out.
build_packages=(cmake g++ make pkg-config libtbb-dev libsleef-dev libsndfile1-dev ladspa-sdk lv2-dev)
# clang and its runtime build the WAV fuzzer; python3 runs the reference model and the
# console tests; espeak-ng and sox make test recordings, and python3-soundfile (libsndfile's
# own writer) the files that the tests of damaged input cut; parallel and rsync run the batch
# script's tests, groff-base and man-db check the manual page. pybind11-dev and python3-dev build the
# Python module, python3-numpy and python3-pytest test it (numpy also computes the sound-quality
# figures of bench/sound_quality.py); pkgconf (pkg-config) and gcc's C compiler
# check the installed library from a C program. ffmpeg and python3-soundfile (with sox) make the
# inputs and read the outputs of the format tests; python3-venv, python3-pip, python3-setuptools and
# python3-wheel install the module as a package (pip install --no-build-isolation .) into a venv;
# ccache gives that install the library's objects that README's quick start compiled just before.
# abigail-tools (abidiff) compares the shared library's interface with an earlier release's
# (tools/abi_check.sh). lilv-utils (lv2ls, lv2info) lists the LV2 plugin as hosts see it; sox and
# ffmpeg run both plugins; pipewire-bin parses README's filter chain and loads the plugin in it.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev python3 espeak-ng sox parallel
               rsync groff-base man-db pybind11-dev python3-dev python3-numpy python3-pytest pkgconf gcc
               ffmpeg python3-soundfile python3-venv python3-pip python3-setuptools python3-wheel ccache
               abigail-tools lilv-utils pipewire-bin)

usage() {
    echo "usage: $0 GROUP... (groups: build, test)" >&2
    exit 2
}

[ $# -gt 0 ] || usage
wanted=()
for group in "$@"; do
    case "$group" in
        build) wanted+=("${build_packages[@]}") ;;
        test) wanted+=("${test_packages[@]}") ;;
        *) usage ;;
    esac
done

missing=()
for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    if [ "$status" != installed ]; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -gt 0 ] || exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "$0: missing packages: ${missing[*]}" >&2
    echo "$0: run this script as root, or install sudo, to install them" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends -- "${missing[@]}"
