#!/usr/bin/env bash
# Seeds of fuzz_imagefile, written by our own writer: a small BMP made here,
# then qelmix-run turns it into JPEG and TIFF (uncompressed, PackBits, JPEG).
#   fuzz/seeds/make_imagefile_seeds.sh QELMIX_RUN OUT_DIR
set -euo pipefail
run="$1"
out="$2"
mkdir -p "$out"
python3 - "$out/seed.bmp" <<'PY'
import struct, sys
w, h = 20, 12
row = (w * 3 + 3) & ~3
pixels = bytearray()
for y in range(h):
    line = bytearray()
    for x in range(w):
        line += bytes(((x * 13) & 255, (y * 21) & 255, ((x + y) * 7) & 255))
    pixels += line + bytes(row - len(line))
header = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 11811, 11811, 0, 0)
open(sys.argv[1], 'wb').write(header + info + pixels)
PY
"$run" --out-format JFIF --quality 80 "$out/seed.bmp" "$out/seed.jpg"
"$run" --out-format TIFF "$out/seed.bmp" "$out/seed.tif"
"$run" --out-format TIFF --compression packbits --resolution 300 "$out/seed.bmp" "$out/seed-packbits.tif"
"$run" --out-format TIFF --compression jpeg "$out/seed.bmp" "$out/seed-jpeg.tif"
