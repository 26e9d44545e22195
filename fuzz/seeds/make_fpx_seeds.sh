#!/usr/bin/env bash
# Seeds of fuzz_fpx, written by our own FlashPix writer (qelfpx-fixture):
# raw and JPEG, several levels or one, with alpha and a viewing parameter.
#   fuzz/seeds/make_fpx_seeds.sh QELFPX_FIXTURE OUT_DIR
set -euo pipefail
make="$1"
out="$2"
mkdir -p "$out"
"$make" --tile 16 "$out/raw-levels.fpx" 40 30
"$make" --tile 16 --jpeg 80 "$out/jpeg-levels.fpx" 40 30
"$make" --flat --alpha --viewing 3 "$out/flat-alpha.fpx" 21 9
"$make" --tile 8 --jpeg 50 --alpha "$out/jpeg-alpha.fpx" 17 33
