#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: a normal build with warnings as
# errors, an address + undefined-behaviour sanitizer build, and a thread sanitizer build of
# the tests that run threads (labels matching "thread").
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

echo "== build and test"
build build
ctest --test-dir build -j "$jobs" --timeout 600

echo "== address and undefined-behaviour sanitizers"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DZEBBO_SANITIZE=address,undefined -DZEBBO_BENCH=OFF
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --timeout 900

echo "== thread sanitizer"
build build-tsan -DCMAKE_BUILD_TYPE=Debug -DZEBBO_SANITIZE=thread -DZEBBO_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan.supp" \
  ctest --test-dir build-tsan -j "$jobs" --timeout 900 -L thread --no-tests=ignore
echo "== all tests passed"
