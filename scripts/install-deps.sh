#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and demonstrates with.
# Safe to run again: only missing packages are installed. Needs root.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake pkg-config make
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libtomlplusplus-dev
  libzip-dev libplist-dev libinih-dev libspdlog-dev libfmt-dev
  libgtest-dev googletest
  python3 openssl util-linux iproute2 procps curl unzip ccache time
  clang-14 libclang-rt-14-dev clang-tidy-14
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "install-deps: all packages present"
