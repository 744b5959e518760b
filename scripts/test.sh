#!/usr/bin/env bash
# The test command: installs what is missing, then builds and runs every test
# twice: a g++ build with warnings as errors, and a clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer that also carries the fuzz
# targets (each runs briefly over its seed corpus). Extra arguments go to both
# ctest runs. Run as root (the end-to-end tests use private mount and network
# namespaces).
#   BUILD_DIR        the g++ build folder (default build)
#   ASAN_BUILD_DIR   the sanitizer build folder (default build-asan)
#   NORVANTI_CHECKS  which passes to run: any of "gcc asan" (default both)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
ASAN_BUILD_DIR=${ASAN_BUILD_DIR:-build-asan}
CHECKS=${NORVANTI_CHECKS:-gcc asan}
JOBS=$(nproc)

if [[ " $CHECKS " == *" gcc "* ]]; then
  echo "== g++ build, warnings as errors: $BUILD_DIR"
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANTI_WERROR=ON >/dev/null
  cmake --build "$BUILD_DIR" -j"$JOBS"
  (cd "$BUILD_DIR" && ctest --output-on-failure -j"$JOBS" "$@")
fi

if [[ " $CHECKS " == *" asan "* ]]; then
  echo "== clang build with AddressSanitizer, UndefinedBehaviorSanitizer and fuzz targets: $ASAN_BUILD_DIR"
  cmake -S . -B "$ASAN_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DNORVANTI_WERROR=ON -DNORVANTI_SANITIZE=ON -DNORVANTI_FUZZ=ON >/dev/null
  cmake --build "$ASAN_BUILD_DIR" -j"$JOBS"
  (cd "$ASAN_BUILD_DIR" && ctest --output-on-failure -j"$JOBS" "$@")
fi
