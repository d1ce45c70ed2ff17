#!/usr/bin/env bash
# Installs everything the build, the tests, the fixtures and the benchmarks
# need on a fresh Debian bookworm machine. Safe to run again: it only acts on
# what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev llvm
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libsamplerate0-dev
  python3 python3-numpy python3-scipy python3-onnx python3-torch
  python3-faiss python3-soundfile python3-pil python3-fonttools
  espeak-ng sox locales openssl
  juce-modules-source juce-tools
  libasound2-dev libfreetype-dev libx11-dev libxext-dev libxinerama-dev
  libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev
  libcurl4-openssl-dev libflac-dev libvorbis-dev libogg-dev libpng-dev
  libjpeg-dev zlib1g-dev ccache
  xvfb xauth matchbox-window-manager x11-utils imagemagick xdotool
)

SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" \
    || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The machine image may bring its own Node.js with npm; Debian's npm is only
# needed where there is none.
if ! command -v npm >/dev/null; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi

# ONNX Runtime (library and C++ headers) pinned by package-lock.json. The
# install scripts would try to download from hosts that are not reachable.
if [[ ! -f node_modules/.package-lock.json ]] || ! cmp -s package-lock.json node_modules/.quenda-lock; then
  echo "bootstrap: npm ci"
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.quenda-lock
fi
