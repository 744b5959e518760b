#!/usr/bin/env bash
# The test command: installs what is missing, then builds and runs every test
# twice: a g++ build with warnings as errors, and a clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer that also carries the fuzz
# targets (each runs briefly over its seed corpus). In the second, any
# sanitizer report (also one of the program run by an end-to-end test) fails
# the test that caused it. Extra arguments go to both ctest runs. Run as root
# (the end-to-end tests use private mount and network namespaces).
#   BUILD_DIR        the g++ build folder (default build)
#   ASAN_BUILD_DIR   the sanitizer build folder (default build-asan)
#   NORVANTI_CHECKS  which passes to run: any of "gcc asan" (default both)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
ASAN_BUILD_DIR=${ASAN_BUILD_DIR:-build-asan}
CHECKS=${NORVANTI_CHECKS:-gcc asan}
JOBS=$(nproc)
for check in $CHECKS; do
  case $check in
    gcc | asan) ;;
    *) echo "test.sh: unknown check \"$check\" in NORVANTI_CHECKS (known: gcc asan)" >&2; exit 2 ;;
  esac
done
bash scripts/install-deps.sh

if [[ " $CHECKS " == *" gcc "* ]]; then
  echo "== g++ build, warnings as errors: $BUILD_DIR"
  started=$SECONDS
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANTI_WERROR=ON >/dev/null
  cmake --build "$BUILD_DIR" -j"$JOBS"
  (cd "$BUILD_DIR" && ctest --output-on-failure -j"$JOBS" "$@")
  echo "== g++ build and tests passed in $((SECONDS - started)) s"
fi

if [[ " $CHECKS " == *" asan "* ]]; then
  echo "== clang build with AddressSanitizer, UndefinedBehaviorSanitizer and fuzz targets: $ASAN_BUILD_DIR"
  started=$SECONDS
  cmake -S . -B "$ASAN_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DNORVANTI_WERROR=ON -DNORVANTI_SANITIZE=ON -DNORVANTI_FUZZ=ON >/dev/null
  cmake --build "$ASAN_BUILD_DIR" -j"$JOBS"
  (cd "$ASAN_BUILD_DIR" && ctest --output-on-failure -j"$JOBS" "$@")
  echo "== sanitizer build and tests passed in $((SECONDS - started)) s"
fi
