#!/usr/bin/env bash
# Runs every fuzz target for a while, one after the other, and prints one
# line per target: executions, corpus size and result.
#   scripts/fuzz.sh [SECONDS_PER_TARGET (default 60)] [BUILD_DIR (default build-asan)]
# Builds the targets first (clang-14 with AddressSanitizer, UndefinedBehavior-
# Sanitizer and libFuzzer) when the build folder has none. Each target works
# on its own corpus under BUILD_DIR/fuzz/work/<surface>, seeded from the
# repository's tests/fuzz/corpus/<surface> (which is never written); inputs
# that crash, leak, hang or exhaust memory are saved under
# BUILD_DIR/fuzz/artifacts/<surface>/ and the full output under
# BUILD_DIR/fuzz/logs/<surface>.log. Exits with 1 when any target failed.
#   FUZZ_TARGETS  the surfaces to run (default all)
#   FUZZ_ARGS     extra libFuzzer options (e.g. -max_len=65536)
#   JOBS          build parallelism (default 2)
set -uo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-60}
BUILD_DIR=${2:-build-asan}
JOBS=${JOBS:-2}
ALL="options keyvalue uninstaller_config server_answers hardware crypto unzip"
TARGETS=${FUZZ_TARGETS:-$ALL}

if ! [[ "$SECONDS_PER_TARGET" =~ ^[0-9]+$ ]] || [ "$SECONDS_PER_TARGET" -lt 1 ]; then
  echo "usage: $0 [seconds per target] [build dir]" >&2
  exit 2
fi

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DNORVANTI_SANITIZE=ON -DNORVANTI_FUZZ=ON >/dev/null || exit 1
fi
build_targets=()
for t in $TARGETS; do build_targets+=(--target "fuzz_$t"); done
cmake --build "$BUILD_DIR" -j"$JOBS" "${build_targets[@]}" >/dev/null || {
  echo "build failed (cmake --build $BUILD_DIR ${build_targets[*]})" >&2
  exit 1
}

FUZZ_DIR=$BUILD_DIR/fuzz
summary=()
failed=0
for t in $TARGETS; do
  work=$FUZZ_DIR/work/$t
  artifacts=$FUZZ_DIR/artifacts/$t
  log=$FUZZ_DIR/logs/$t.log
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  cp -n tests/fuzz/corpus/"$t"/* "$work"/ 2>/dev/null
  echo "== fuzz_$t for ${SECONDS_PER_TARGET}s (log: $log)"
  # shellcheck disable=SC2086
  "$FUZZ_DIR/fuzz_$t" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" ${FUZZ_ARGS:-} "$work" >"$log" 2>&1
  rc=$?
  # Executions: "Done N runs" at a normal end, else the last status line.
  runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -1)
  [ -n "$runs" ] || runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -1)
  [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -1)
  corpus=$(find "$work" -type f | wc -l)
  if [ "$rc" -eq 0 ]; then
    result=ok
  else
    failed=1
    kind=$(grep -o -m1 -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer): [a-z -]+|runtime error|FUZZ_CHECK failed' "$log" || true)
    artifact=$(sed -n "s/.*Test unit written to \(.*\)$/\1/p" "$log" | tail -1)
    result="FAILED (exit $rc${kind:+, $kind}${artifact:+; input: $artifact})"
  fi
  summary+=("$(printf '%-20s %12s runs  %6s corpus files  %s' "$t" "${runs:-?}" "$corpus" "$result")")
done

echo
echo "== fuzzing summary (${SECONDS_PER_TARGET}s per target)"
printf '%s\n' "${summary[@]}"
exit "$failed"
