#!/usr/bin/env bash
# Runs the built test suites several times with one busy program per processor beside them,
# to find tests that fail or run close to their time limit on a loaded machine.
#
#   scripts/stress.sh [--runs N] [--plain] [FOLDER...]
#
# FOLDER...  build folders to run (default: build, build-asan and build-tsan as
#            scripts/test.sh leaves them; in build-tsan only the tests labelled "threaded")
# --plain    only build/
# --runs N   how many times to run each folder (default 3)
#
# Prints each run's result and slowest tests, then the longest time of any single test per
# folder against the folder's limit; exits non-zero when any run failed. A failed run's
# output stays in FOLDER/stress-run-N.log.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3
folders=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs)
      runs=${2:?--runs needs a number}
      shift 2
      ;;
    --plain)
      folders=(build)
      shift
      ;;
    -h | --help)
      sed -n '2,14p' "$0"
      exit 0
      ;;
    -*)
      echo "stress.sh: unknown option $1" >&2
      exit 2
      ;;
    *)
      folders+=("$1")
      shift
      ;;
  esac
done
case "$runs" in
  '' | *[!0-9]* | 0)
    echo "stress.sh: --runs takes a whole number above 0" >&2
    exit 2
    ;;
esac
[ ${#folders[@]} -gt 0 ] || folders=(build build-asan build-tsan)
for dir in "${folders[@]}"; do
  [ -f "$dir/CTestTestfile.cmake" ] || {
    echo "stress.sh: $dir is not a built test folder (run scripts/test.sh first)" >&2
    exit 2
  }
done

scratch=$(mktemp -d)
# One busy program per processor, ended on every way out.
busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || :; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || :; done
  busy=()
}
trap 'stop_busy; rm -rf "$scratch"' EXIT
trap 'stop_busy; exit 130' INT
trap 'stop_busy; exit 143' TERM
for _ in $(seq "$(nproc)"); do
  yes >/dev/null &
  busy+=($!)
done
echo "== $(nproc) busy programs beside the tests"

export CTEST_OUTPUT_ON_FAILURE=1
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
export TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan.supp"

failures=0
report=()
for dir in "${folders[@]}"; do
  args=()
  case "$(sed -n 's/^ZEBBO_SANITIZE:STRING=//p' "$dir/CMakeCache.txt")" in
    *thread*) args=(-L '^threaded$') ;;
  esac
  limit=$(sed -n 's/^ZEBBO_TEST_TIME_LIMIT:INTERNAL=//p' "$dir/CMakeCache.txt")
  times=$scratch/$(basename "$dir").times
  for run in $(seq "$runs"); do
    log=$scratch/$(basename "$dir").$run.log
    echo "== $dir, run $run of $runs (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    status=0
    ctest --test-dir "$dir" -j "$(nproc)" "${args[@]}" >"$log" 2>&1 || status=$?
    # "  3/25 Test  #7: name ........   Passed   12.34 sec" -> "12.34 name Passed"
    sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) [ .]*\**\([A-Za-z][A-Za-z: ]*[A-Za-z]\) *\([0-9.]*\) sec$/\3 \1 \2/p' \
      "$log" >"$log.times"
    cat "$log.times" >>"$times"
    if [ "$status" -eq 0 ]; then
      echo "   passed: $(wc -l <"$log.times") tests"
    else
      failures=$((failures + 1))
      echo "   FAILED:"
      grep -v ' Passed$' "$log.times" | while read -r secs name result; do
        if [ "$result" = Timeout ]; then
          echo "     $name: stopped at the time limit of $limit s, too slow for it under this load"
        else
          echo "     $name: $result after $secs s"
        fi
      done
      grep -q . "$log.times" || tail -20 "$log" | sed 's/^/     /'
      cp "$log" "$dir/stress-run-$run.log"
      echo "     (the tests' output: $dir/stress-run-$run.log)"
    fi
    echo "   slowest:"
    sort -rn "$log.times" | head -5 | while read -r secs name _; do
      printf '     %8.2f s  %s\n' "$secs" "$name"
    done
  done
  if [ -s "$times" ]; then
    read -r secs name _ < <(sort -rn "$times" | head -1)
    report+=("$(printf '  %-12s %8.2f s  %s (limit %s s)' "$dir" "$secs" "$name" "$limit")")
  fi
done

echo "== longest single test per folder, over $runs runs"
printf '%s\n' "${report[@]}"
total=$((runs * ${#folders[@]}))
echo "runs: $((total - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
