#!/usr/bin/env bash
# The main job: installs what is missing, builds the program, and rehearses a
# complete installation and uninstallation inside a private mount and network
# namespace against the bundled local HTTPS server and a generated sample
# package. Nothing outside the sandbox is touched. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "demo: run as root (the sandbox needs private mount and network namespaces)" >&2
  exit 1
fi
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
echo "demo: building in $BUILD_DIR ..."
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target norvanti-installer nrv-seal >/dev/null
exec unshare --mount --net --propagation private \
  env NORVANTI_SANDBOX=1 NORVANTI_BIN="$PWD/$BUILD_DIR/norvanti-installer" \
      NORVANTI_BINARY_DIR="$PWD/$BUILD_DIR" PYTHONDONTWRITEBYTECODE=1 \
  python3 tools/demo.py
