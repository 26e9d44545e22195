#!/usr/bin/env bash
# Installs the printer's look-up-table files from the build's data folder into
# the "Lutfiles" folder the printer side reads: "<common files>\Kestrin
# Imaging\Lutfiles" under $VIVORA_ROOT (default ~/.vivora), where <common
# files> is the registry's CommonFilesDir or "c:\Program Files\Common Files\".
# Usage: scripts/install-luts.sh [BUILD_DIR]   (default ./build)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${1:-${BUILD_DIR:-$ROOT/build}}"
LUTS="$BUILD_DIR/data/Lutfiles"
REG="$BUILD_DIR/bin/vivora-reg"
VROOT="${VIVORA_ROOT:-$HOME/.vivora}"

if [ ! -f "$LUTS/HlutT2I2.lut" ]; then
  echo "install-luts: build first ($LUTS missing)" >&2
  exit 1
fi

common='c:\Program Files\Common Files\'
if [ -x "$REG" ] && value="$("$REG" get 'HKLM\Software\Microsoft\Windows\CurrentVersion' CommonFilesDir 2>/dev/null)"; then
  common="$value"
fi
win="$common\\Kestrin Imaging\\Lutfiles"
case "$win" in
  [A-Za-z]:*) ;;
  *) echo "install-luts: CommonFilesDir \"$common\" is not a drive path" >&2; exit 1 ;;
esac
drive="$(printf '%s' "${win:0:1}" | tr 'A-Z' 'a-z')"
rest="${win:2}"
target="$(printf '%s' "$VROOT/$drive/${rest//\\//}" | tr -s /)"
mkdir -p "$target"
install -m 0644 "$LUTS"/*.lut "$target/"
echo "install-luts: $(ls "$LUTS"/*.lut | wc -l) files in $target"
