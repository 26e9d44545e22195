#!/usr/bin/env bash
# Installs our ICC profiles from the build's data folder into the profile
# folder named by the registry value HKLM\Software\Kestrin Imaging\ProfilesDir
# (its default value). When that value is missing it is registered with the
# folder the printer side uses by default. cs_ycc_r6.icc goes with the
# library's other data files (scripts/install-data.sh).
# Usage: scripts/install-profiles.sh [BUILD_DIR]   (default ./build)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${1:-${BUILD_DIR:-$ROOT/build}}"
DATA="$BUILD_DIR/data"
REG="$BUILD_DIR/bin/vivora-reg"
VROOT="${VIVORA_ROOT:-$HOME/.vivora}"
KEY='HKLM\Software\Kestrin Imaging\ProfilesDir'
DEFAULT='c:\Program Files\Common Files\Kestrin Imaging\Profiles\'
PROFILES=(Orv_000.icc Orv_001.icc Orv_002.icc "monitor generic PC.icc")

if [ ! -x "$REG" ]; then
  echo "install-profiles: build first ($REG missing)" >&2
  exit 1
fi
for f in "${PROFILES[@]}"; do
  if [ ! -f "$DATA/$f" ]; then
    echo "install-profiles: build first ($DATA/$f missing)" >&2
    exit 1
  fi
done

folder="$("$REG" get "$KEY" "" 2>/dev/null || true)"
if [ -z "$folder" ]; then
  folder="$DEFAULT"
  "$REG" set-sz "$KEY" "" "$folder"
fi
# Only a drive path maps into the root folder: "x:\a\b\" -> $VROOT/x/a/b/.
if [[ ! "$folder" =~ ^[A-Za-z]:\\ ]]; then
  echo "install-profiles: ProfilesDir \"$folder\" is not a drive path" >&2
  exit 1
fi
drive="$(printf '%s' "${folder:0:1}" | tr 'A-Z' 'a-z')"
rest="${folder:3}"
target="$VROOT/$drive/${rest//\\//}"
mkdir -p "$target"
for f in "${PROFILES[@]}"; do
  install -m 0644 "$DATA/$f" "$target/$f"
done
echo "install-profiles: profiles installed in $target"
