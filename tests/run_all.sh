#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, where missing. Builds the
# programs and every test with GCC, warnings as errors, and runs the whole suite. Then builds the
# WAV and audio-file fuzzers and replays their corpora, builds the suite again with clang at -O3
# -march=native under AddressSanitizer and UndefinedBehaviorSanitizer and runs it once more, and
# last runs the tests of the code that runs on several threads again with ThreadSanitizer (GCC).
#
# Each test is labelled with its folder under tests/. The tests labelled "tools" check the
# shell scripts and the installed tree, which no compiler changes: they run in the first pass only.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

bash tools/install-packages.sh build test

# The quick start configures the same build directory without tests and benchmarks: switch
# them on explicitly, as the cache would otherwise keep them off. Warnings are errors here, so
# that none slips into main unnoticed.
# The Python module is built and tested here, with Debian's interpreter.
cmake --preset gcc
cmake --build --preset gcc -j"$jobs"
ctest --preset gcc -j"$jobs"

if command -v clang++ >/dev/null 2>&1; then
  cmake --preset fuzz
  cmake --build --preset fuzz -j"$jobs"
  # Each corpus file once; libFuzzer's per-file lines go to a log shown only on failure.
  corpus=(fuzz/corpus/*)
  if ! build-fuzz/wav_fuzzer -artifact_prefix=build-fuzz/ "${corpus[@]}" >build-fuzz/replay.log 2>&1; then
    cat build-fuzz/replay.log
    echo "wav_fuzzer failed on its corpus" >&2
    exit 1
  fi
  echo "wav_fuzzer: ${#corpus[@]} corpus files replayed"
  corpus=(fuzz/audio_file_corpus/*)
  # tests/lsan.supp names the leak of libsndfile's own that a cut Ogg file shows.
  if ! LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
      build-fuzz/audio_file_fuzzer -artifact_prefix=build-fuzz/ "${corpus[@]}" >build-fuzz/replay-audio.log 2>&1; then
    cat build-fuzz/replay-audio.log
    echo "audio_file_fuzzer failed on its corpus" >&2
    exit 1
  fi
  echo "audio_file_fuzzer: ${#corpus[@]} corpus files replayed"
else
  echo "clang++ not found: wav_fuzzer not built (wav_corpus_test still replays its corpus)"
fi

# The whole suite again from the other compiler at its highest level for this processor, under
# the sanitizers. The output is defined to the last bit, so the golden outputs must hold for both
# compilers and both optimisation levels; the sanitizers change no rounding, so one pass checks
# both, in half the time two would take. A sanitizer report ends the process that made it
# (-fno-sanitize-recover=all): a test, or a program run by a test, whose output the test then
# finds wrong. clang builds this pass: it compiles the instrumented tests in half the time GCC
# takes. (The preset clang makes the same build without the sanitizers.)
cmake --preset asan
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs"

# ThreadSanitizer: a report ends the process that made it with status 66, whether a test or a
# program a test runs, so any data race fails the suite. tests/tsan.supp says why the pipeline
# library's own frames are left out. Only the pipeline starts threads, so the pass builds
# (target tests_threads) and runs the tests that reach it: the engine's, the library's, the
# program shell's, and the program runs that vary the thread count or cut in while the workers
# are busy. The kernels and the file formats run on one thread. Tests left unbuilt carry no
# label, so the label filter runs exactly the built ones.
cmake --preset tsan
cmake --build --preset tsan -j"$jobs"
ctest --preset tsan -j"$jobs"
