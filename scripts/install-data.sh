#!/usr/bin/env bash
# Installs the image-quality library's data files from the build's data folder
# into three folders of their own under $VIVORA_ROOT (default ~/.vivora) and
# registers them:
#   Common   tnv_stat.txt, cs_ycc_r6.icc
#   Imaging  redeye.dat, nswtab.dat
#   Toolbox  t0000000.tre .. t0000012.tre
# Usage: scripts/install-data.sh [BUILD_DIR]   (default ./build)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${1:-${BUILD_DIR:-$ROOT/build}}"
DATA="$BUILD_DIR/data"
REG="$BUILD_DIR/bin/vivora-reg"
VROOT="${VIVORA_ROOT:-$HOME/.vivora}"

if [ ! -f "$DATA/tnv_stat.txt" ] || [ ! -x "$REG" ]; then
  echo "install-data: build first ($DATA or $REG missing)" >&2
  exit 1
fi

WIN_BASE='C:\Program Files\Common Files\Kestrin Imaging\TNV'
LINUX_BASE="$VROOT/c/Program Files/Common Files/Kestrin Imaging/TNV"
KEY='HKLM\Software\Kestrin Imaging\TNV\1.0'

install_group() { # location folder files...
  local location="$1" folder="$2"
  shift 2
  mkdir -p "$LINUX_BASE/$folder"
  for f in "$@"; do
    install -m 0644 "$DATA/$f" "$LINUX_BASE/$folder/$f"
  done
  "$REG" set-sz "$KEY\\$location" "" "$WIN_BASE\\$folder\\"
}

trees=()
for i in $(seq -w 0 12); do trees+=("t00000$i.tre"); done

install_group Common_Files_Location Common tnv_stat.txt cs_ycc_r6.icc
install_group Imaging_Files_Location Imaging redeye.dat nswtab.dat
install_group Toolbox_Files_Location Toolbox "${trees[@]}"
echo "install-data: data files installed under $LINUX_BASE"
