#!/usr/bin/env bash
# The test command (CI runs it). Installs what is missing, then runs six steps:
#   format  the sources against the committed .clang-format
#   plain   a normal build with warnings as errors, every test (folder build/)
#   asan    an address + undefined-behaviour sanitizer build with leak checking, every test
#           (build-asan/)
#   tsan    a thread sanitizer build of the test programs that run threads (label
#           "threaded"), and those tests (build-tsan/)
#   fuzz    coverage-guided fuzzing of the configuration reader and of the serial driver's
#           read side, ZEBBO_FUZZ_SECONDS (60) s each, and of the steered ROM search against
#           the bit-by-bit one, ZEBBO_STEERED_FUZZ_SECONDS (45) s (build-fuzz/)
#   package the Debian package from build/ (scripts/package.sh), then, as root,
#           scripts/check-package.sh: lintian, install, the installed programs, manual
#           pages, menu and software-centre entries, purge (skipped when not root)
# A step that fails does not stop the next: the summary at the end names the failed steps,
# and the exit status is non-zero when any failed. Each test has the time limit of its
# build (ZEBBO_TEST_TIMEOUT, larger in the sanitizer builds); a test stopped at it is named
# as too slow for this machine. The build folders stay for scripts/stress.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
# What the summary repeats: the tests stopped at their time limit, from every step.
notes=$(mktemp)
trap 'rm -f "$notes"' EXIT

configure() { # folder, extra cmake arguments...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DZEBBO_WERROR=ON "$@" >/dev/null
}

# Runs ctest in a build folder (further arguments go to ctest) and names each test that ran
# into its time limit. ctest only says "Timeout"; the limit is the build's, and a test that
# reaches it usually did its work too slowly for this machine rather than hanging.
run_tests() { # folder, ctest arguments...
  local dir=$1 log status=0
  shift
  log=$dir/ctest-output.log
  ctest --test-dir "$dir" -j "$jobs" "$@" 2>&1 | tee "$log" || status=$?
  local limit slow
  limit=$(sed -n 's/^ZEBBO_TEST_TIME_LIMIT:INTERNAL=//p' "$dir/CMakeCache.txt")
  slow=$(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*\*\*\*Timeout.*/\1/p' "$log")
  for t in $slow; do
    echo "!! $t was stopped at its time limit of ${limit} s in $dir: too slow for that limit" \
      "on this machine (load average $(cut -d' ' -f1-3 /proc/loadavg)). Make the test" \
      "cheaper, or configure the folder with -DZEBBO_TEST_TIMEOUT=SECONDS." | tee -a "$notes"
  done
  # CI keeps only the end of what this prints, so the summary repeats which tests failed
  # and the first lines of what they said: the failed checks and the first sanitizer
  # report with its stacks.
  if [ "$status" -ne 0 ]; then
    {
      echo "!! in $dir:"
      sed -n '/^The following tests FAILED:/,/^Errors while running/p' "$log"
      grep -E '(: Failure$|^\[  FAILED  \] [^0-9]|^FAIL!  : )' "$log" | head -n 20
      grep -m 1 -A 40 -E '(WARNING: ThreadSanitizer|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:)' "$log"
    } >>"$notes"
  fi
  return "$status"
}

sources() {
  git ls-files '*.cpp' '*.h' 2>/dev/null ||
    find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print
}

step_format() {
  sources | xargs clang-format --dry-run --Werror
}

step_plain() {
  configure build
  cmake --build build -j "$jobs"
  run_tests build
}

step_asan() {
  configure build-asan -DCMAKE_BUILD_TYPE=Debug -DZEBBO_SANITIZE=address,undefined -DZEBBO_BENCH=OFF
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
}

step_tsan() {
  configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DZEBBO_SANITIZE=thread -DZEBBO_BENCH=OFF
  cmake --build build-tsan -j "$jobs" --target zebbo_threaded_tests
  TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan.supp" \
    run_tests build-tsan -L '^threaded$' --no-tests=error
}

step_fuzz() {
  configure build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DZEBBO_FUZZ=ON -DZEBBO_GUI=OFF \
    -DZEBBO_BENCH=OFF -DZEBBO_SANITIZE=address,undefined
  cmake --build build-fuzz -j "$jobs" --target config_fuzz echo_fuzz steered_fuzz
  # New inputs go to a scratch folder; the committed corpus is only read.
  mkdir -p build-fuzz/corpus build-fuzz/echo_corpus build-fuzz/steered_corpus
  build-fuzz/tests/config/config_fuzz -max_total_time="${ZEBBO_FUZZ_SECONDS:-60}" \
    -print_final_stats=1 build-fuzz/corpus tests/config/corpus
  build-fuzz/tests/bus/echo_fuzz -max_total_time="${ZEBBO_FUZZ_SECONDS:-60}" \
    -print_final_stats=1 build-fuzz/echo_corpus tests/bus/echo_corpus
  build-fuzz/tests/bus/steered_fuzz -max_total_time="${ZEBBO_STEERED_FUZZ_SECONDS:-45}" \
    -print_final_stats=1 build-fuzz/steered_corpus tests/bus/steered_corpus
}

step_package() {
  local deb
  deb=$(scripts/package.sh --build build)
  if [ "$(id -u)" -ne 0 ]; then
    echo "made $deb; installing it for the checks needs root: skipped"
    return 0
  fi
  scripts/check-package.sh "$deb"
}

# Each step runs in a subshell of its own with -e, so its first failing command ends that
# step only.
failed=()
summary=()
steps=(format plain asan tsan fuzz package)
for step in "${steps[@]}"; do
  echo "== $step"
  start=$SECONDS
  set +e
  (
    set -e
    "step_$step"
  )
  status=$?
  set -e
  took=$((SECONDS - start))
  if [ "$status" -eq 0 ]; then
    summary+=("$(printf '  %-7s passed  %5d s' "$step" "$took")")
  else
    failed+=("$step")
    summary+=("$(printf '  %-7s FAILED  %5d s (exit status %d)' "$step" "$took" "$status")")
  fi
done

echo "== summary"
printf '%s\n' "${summary[@]}"
cat "$notes"
echo "steps: $((${#steps[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
if [ ${#failed[@]} -ne 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
