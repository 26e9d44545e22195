#!/usr/bin/env bash
# Seeds of fuzz_treefile holding real SHM node states (mode 1 node data):
# one and three matrices, default and fitted, and a state with results-valid
# 0, converted by our qelmix-tree.
#   fuzz/seeds/make_shm_tree_seeds.sh QELMIX_TREE OUT_DIR
set -euo pipefail
tool="$1"
out="$2"
mkdir -p "$out"
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def identity(name):
    b = name.encode().ljust(256, b"\0")
    return b + struct.pack("<6H", 2024, 5, 17, 12, 0, 0) + b"\0"
def matrix(fitted):
    if not fitted:
        return b"SHM\x01"
    return b"SHM\x00" + b"".join(struct.pack("<f", 0.5 + k / 64.0) for k in range(64))
def state(mask, fitted):
    s = struct.pack("<HB", 0, 1) + struct.pack("<H", mask)
    s += struct.pack("<dB7x", 1.0, 0)
    s += identity("monitor generic PC.icc") + identity("Orv_000.icc")
    s += struct.pack("<4dB7x", 1.2, 0.7, 2.0, 55.0, 1)          # quality record
    s += struct.pack("<2f", 0.7, 0.7)                            # noise strength
    s += bytes([1, 1, 0, 0]) + struct.pack("<f", 0.25) + bytes(4)  # stage switches
    s += bytes(24)                                               # fixed values
    for _ in range(3 if mask == 7 else 1):
        s += matrix(fitted)
    return s + bytes(9) + b"\xff\xff"
for name, data in [("shm-one-default", state(1, False)), ("shm-three-fitted", state(7, True)),
                   ("shm-not-valid", struct.pack("<HB", 0, 0) + b"\xff\xff")]:
    with open(f"{out}/{name}.txt", "w") as f:
        f.write("node 0 shm cache 1\nmode 1\ndata " + data.hex() + "\n")
PY
for t in "$out"/*.txt; do
  "$tool" compile "$t" "${t%.txt}.tre"
  rm "$t"
done
