#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz/) with clang's libFuzzer and the
# address and undefined-behaviour sanitizers into build/fuzz (or
# $RJ_FUZZ_BUILD_DIR), then runs each for N seconds on a scratch copy of
# its seeds and prints how many inputs it ran and the coverage it reached.
# A broken promise or a sanitizer report ends that target's run; the input
# is kept in build/fuzz/findings/TARGET/ (it replays with the normal
# build's build/tests/fuzz/fuzz_replay_TARGET FILE) and the script exits 1.
#   tools/fuzz.sh [TARGET...] [--seconds N]     (all targets, 60 s each)
# clang comes with tools/setup.sh --fuzz.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${RJ_FUZZ_BUILD_DIR:-$here/build/fuzz}
seeds=$here/tests/fuzz/seeds

seconds=60
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
    --seconds=*) seconds=${1#--seconds=}; shift ;;
    -*) echo "usage: tools/fuzz.sh [TARGET...] [--seconds N]" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for folder in "$seeds"/*/; do targets+=("$(basename "$folder")"); done
fi
for target in "${targets[@]}"; do
  if [ ! -d "$seeds/$target" ]; then
    echo "fuzz: no target $target (there are: $(ls "$seeds" | tr '\n' ' '))" >&2
    exit 2
  fi
done
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing; tools/setup.sh --fuzz installs it" >&2
  exit 2
fi

cmake -S "$here/tests/fuzz/libfuzzer" -B "$build" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}" >/dev/null

status=0
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target findings=$build/findings/$target log=$build/logs/$target.log
  rm -rf "$corpus"
  mkdir -p "$corpus" "$findings" "$build/logs"
  cp "$seeds/$target"/* "$corpus/"
  echo "fuzz: $target for ${seconds} s ($(ls "$corpus" | wc -l) seeds)"
  # Leaks are looked for too: the pure code owns no cache a leak report
  # would have to forgive. -timeout turns an input that hangs into a finding.
  if ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
    result=ok
  else
    result=FINDING
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
  echo "fuzz: $target: $result, ${runs:-?} runs, ${coverage:-no coverage line}, corpus $(ls "$corpus" | wc -l) inputs"
  if [ "$result" = FINDING ]; then
    grep -E 'broken:|ERROR: |runtime error|SUMMARY' "$log" | head -5 | sed 's/^/  /'
    ls -t "$findings" | head -1 | sed "s|^|  kept: $findings/|"
    echo "  log: $log"
  fi
done
exit $status
