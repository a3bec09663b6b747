#!/usr/bin/env bash
# Installs the Debian 12 packages Velmora needs and builds one variant.
# Usage: scripts/setup.sh [default|asan|tsan]   (CMakePresets.json; each has its own
# build folder: build/, build-asan/, build-tsan/)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}

packages=(
  cmake ninja-build g++ pkg-config
  libavcodec-dev libavformat-dev libavfilter-dev libavutil-dev libswscale-dev
  libswresample-dev libpostproc-dev libavcodec-extra
  qt6-base-dev libgtest-dev libgmock-dev libcli11-dev libbenchmark-dev
  xvfb xauth valgrind time
  lintian desktop-file-utils appstream
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
