#!/usr/bin/env bash
# Static analysis: clang-tidy-14 with the repository's .clang-tidy over every
# source file of the program (src/**/*.cpp) and of the test tools
# (tests/tools/*.cpp), one process per core. Prints the findings and exits
# non-zero when there is any (or when clang-tidy itself fails).
#
#   scripts/tidy.sh [BUILD_DIR]
#
# BUILD_DIR (default build) is a configured build folder holding
# compile_commands.json; nothing needs to be built first.
#   CLANG_TIDY   the clang-tidy program (default clang-tidy-14)
#   TIDY_JOBS    processes at once (default: the number of cores)
#
# The unit tests (tests/unit) are left out: their findings are the tests' own
# idioms (setenv/getenv around a case, fixed random seeds for repeatable
# data, static test constants), not faults of the program, and checking them
# would double the run time of this check.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
build=$(cd "$build" && pwd)
tidy=${CLANG_TIDY:-clang-tidy-14}
jobs=${TIDY_JOBS:-$(nproc)}

if [[ ! -f $build/compile_commands.json ]]; then
  echo "tidy.sh: no compile_commands.json in $build (configure the build first)" >&2
  exit 2
fi
command -v "$tidy" >/dev/null || { echo "tidy.sh: $tidy not found" >&2; exit 2; }

cd "$root"
mapfile -t files < <(find src tests/tools -name '*.cpp' | LC_ALL=C sort)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# One report file per source file, so that parallel runs never mix lines.
# The "N warnings generated." counts are about library headers filtered out
# by the configuration and are dropped.
export tidy build out
printf '%s\n' "${files[@]}" | xargs -P"$jobs" -I{} bash -c '
  report="$out/$(printf %s "$1" | tr / _).txt"
  if "$tidy" -p "$build" --quiet "$1" >"$report" 2>&1; then rc=0; else rc=$?; fi
  sed -i -E "/^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$/d" "$report"
  [[ $rc -eq 0 && ! -s $report ]] || { echo "(clang-tidy exit status $rc)" >>"$report"; exit 1; }
' _ {} || true

failed=0
for f in "${files[@]}"; do
  report="$out/$(printf %s "$f" | tr / _).txt"
  if [[ ! -f $report ]]; then
    echo "tidy.sh: $f was not checked" >&2
    failed=1
  elif [[ -s $report ]]; then
    echo "== $f"
    cat "$report"
    failed=1
  fi
done
if [[ $failed -ne 0 ]]; then
  echo "tidy.sh: clang-tidy reported findings (see above)" >&2
  exit 1
fi
echo "tidy.sh: ${#files[@]} files, no findings"
