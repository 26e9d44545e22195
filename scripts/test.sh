#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
#   scripts/test.sh                 normal build in ./build
#   SANITIZE=address scripts/test.sh   ASan+UBSan build in ./build-address
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -n "${SANITIZE:-}" ]; then
  export BUILD_DIR="${BUILD_DIR:-$ROOT/build-$SANITIZE}"
fi
export BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" "$@"
