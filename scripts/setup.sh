#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine (only the
# packages that are missing), then configures and builds into $BUILD_DIR.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
SANITIZE="${SANITIZE:-}"

packages=(
  # build
  cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev libtiff-dev libx11-dev
  # test-only tools, never linked into a deliverable
  liblcms2-dev imagemagick python3-pil icc-profiles-free xvfb libvips-tools libvips-dev
  libjpeg-turbo-progs libtiff-tools python3-skimage python3-numpy
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq || true
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE="$SANITIZE" \
  -DVIVORA_BENCH="${VIVORA_BENCH:-ON}" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
"$ROOT/scripts/install-data.sh" "$BUILD_DIR"
"$ROOT/scripts/install-luts.sh" "$BUILD_DIR"
"$ROOT/scripts/install-profiles.sh" "$BUILD_DIR"
