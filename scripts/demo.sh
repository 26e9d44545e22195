#!/usr/bin/env bash
# Builds the project (scripts/setup.sh), starts the printer emulator on a
# temporary socket and talks to it the way the printer side does: ping the
# printer, write a data item, read it back. Says what happened in plain words,
# shows what the printer saw, and exits 0 when every step worked.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh"
BIN="$BUILD_DIR/bin"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/vivora-demo.XXXXXX")"
EMU_PID=""
cleanup() {
  if [ -n "$EMU_PID" ] && kill -0 "$EMU_PID" 2>/dev/null; then
    kill -TERM "$EMU_PID" 2>/dev/null || true
    wait "$EMU_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# Everything the Windows side would keep on the machine lives under this root.
export VIVORA_ROOT="$WORK/root"
SOCKET="$WORK/lpt1.sock"
export VIVORA_LPT1="unix:$SOCKET"
mkdir -p "$VIVORA_ROOT"

echo "Starting the printer emulator on $SOCKET (LPT1 points at it)."
"$BIN/vivora-emu" --socket "$SOCKET" --transcript >"$WORK/emulator.txt" 2>&1 &
EMU_PID=$!
for _ in $(seq 50); do
  [ -S "$SOCKET" ] && break
  kill -0 "$EMU_PID" 2>/dev/null || break
  sleep 0.1
done
if [ ! -S "$SOCKET" ]; then
  echo "The emulator did not start:"
  cat "$WORK/emulator.txt"
  exit 1
fi

failed=0
step() {
  local what="$1"
  shift
  echo
  echo "== $what"
  if ! "$BIN/vivora-cmd" "$@" | tee "$WORK/last.txt"; then
    echo "-> this step failed"
    failed=1
    return 1
  fi
}

step "Ping the printer (Control and Status module 128, command 136)" 128 136 || true
step "Write 300 into the 16-bit data item at byte 4 of the NV Ram module (133)" \
  --write-short 133 4 300 || true
if step "Read that data item back" --read-short 133 4; then
  if ! grep -q "^value: *300 " "$WORK/last.txt"; then
    echo "-> the item came back with another value"
    failed=1
  fi
fi

kill -TERM "$EMU_PID"
wait "$EMU_PID" || true
EMU_PID=""

echo
echo "== What the printer saw (the emulator's transcript)"
cat "$WORK/emulator.txt"

seq_log="$(ls "$VIVORA_ROOT"/c/WINDOWS/TEMP/seq00*.txt 2>/dev/null | head -1 || true)"
if [ -n "$seq_log" ]; then
  echo
  echo "== The host's sequence log of the first command ($(basename "$seq_log"))"
  cat "$seq_log"
  echo
fi

echo
if [ "$failed" -ne 0 ]; then
  echo "Demo failed: see the steps above."
  exit 1
fi
echo "Demo finished: the printer answered the ping, and the data item written was read back unchanged."
