#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds and runs every test: a normal
# build with warnings as errors, an address + undefined-behaviour sanitizer build with leak
# checking, a thread sanitizer build of the tests that run threads (label "threaded"), and a
# minute of coverage-guided fuzzing of the configuration reader.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

build() { # folder, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DZEBBO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== format (the committed .clang-format)"
sources() {
  git ls-files '*.cpp' '*.h' 2>/dev/null ||
    find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print
}
sources | xargs clang-format --dry-run --Werror

echo "== build and test"
build build
ctest --test-dir build -j "$jobs" --timeout 600

echo "== address and undefined-behaviour sanitizers"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DZEBBO_SANITIZE=address,undefined -DZEBBO_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --timeout 900

echo "== thread sanitizer"
build build-tsan -DCMAKE_BUILD_TYPE=Debug -DZEBBO_SANITIZE=thread -DZEBBO_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan.supp" \
  ctest --test-dir build-tsan -j "$jobs" --timeout 900 -L "^threaded$" --no-tests=ignore
echo "== fuzzing the configuration reader (libFuzzer, ${ZEBBO_FUZZ_SECONDS:-60} s)"
cmake -S . -B build-fuzz -G Ninja -DZEBBO_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ -DZEBBO_FUZZ=ON \
  -DZEBBO_GUI=OFF -DZEBBO_BENCH=OFF -DZEBBO_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz -j "$jobs" --target config_fuzz
# New inputs go to a scratch folder; the committed corpus is only read.
mkdir -p build-fuzz/corpus
build-fuzz/tests/config/config_fuzz -max_total_time="${ZEBBO_FUZZ_SECONDS:-60}" \
  -print_final_stats=1 build-fuzz/corpus tests/config/corpus
echo "== all tests passed"
