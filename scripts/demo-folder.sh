#!/usr/bin/env bash
# Makes FOLDER ready for what scripts/demo.sh writes into it. A folder that an
# earlier demo marked as its own has what that demo left removed. A new
# folder, or one that holds none of the names the demo writes, is marked and
# used. A folder that holds one of those names without the mark is somebody
# else's: nothing in it is touched, and the script says so and exits 1.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 FOLDER" >&2
  exit 2
fi
OUT="$1"
MARK=".vivora-demo"
# Every name the demo writes directly in its folder.
NAMES=(root prints emulator.txt message-boxes.txt message-boxes-iq.txt job.bin spool.txt
  job-message-boxes.txt)

if [ -e "$OUT" ] && [ ! -d "$OUT" ]; then
  echo "$OUT is not a folder; set DEMO_OUT to a new or empty folder." >&2
  exit 1
fi
if [ ! -f "$OUT/$MARK" ]; then
  taken=()
  for name in "${NAMES[@]}"; do
    if [ -e "$OUT/$name" ] || [ -L "$OUT/$name" ]; then taken+=("$name"); fi
  done
  if ((${#taken[@]})); then
    echo "$OUT already holds ${taken[*]}, which no earlier demo left there (it has no $MARK" >&2
    echo "mark), so the demo will not replace it. Set DEMO_OUT to a new or empty folder." >&2
    exit 1
  fi
fi
mkdir -p "$OUT"
printf 'This folder is the Vivora demo'"'"'s (scripts/demo.sh): each run replaces\n%s here.\n' \
  "${NAMES[*]}" >"$OUT/$MARK"
for name in "${NAMES[@]}"; do
  rm -rf "${OUT:?}/$name"
done
