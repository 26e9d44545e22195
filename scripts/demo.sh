#!/usr/bin/env bash
# Builds the project (scripts/setup.sh), starts the printer emulator on a
# temporary socket and runs the main job against it: ping the printer, write a
# data item and read it back, then print a test photo with orvtest from a
# scratch folder the way a user would (image quality off, then on), print a
# three-page job through the monitor (its last page with image quality on), and download a generated firmware file with the diagnostics
# module. Says what happened in plain words, keeps what it produced in $DEMO_OUT (default build/demo) and names those
# files at the end. Exits 0 when every step worked; a missing or incomplete
# image-quality library (the photo then cannot be sent) is said plainly and is
# no failure of the demo.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
# Its folder, resolved once against the working folder; every step uses it.
OUT="$("$ROOT/scripts/demo-folder.sh" --resolve "${DEMO_OUT:-$BUILD_DIR/demo}")"
# Only what an earlier run of the demo left there, as it left it, is removed;
# anything else where the demo writes is moved aside first, and a folder whose
# entries cannot be moved stops it before the build.
"$ROOT/scripts/demo-folder.sh" "$OUT"
WORK=""
EMU_PID=""
cleanup() {
  if [ -n "$EMU_PID" ] && kill -0 "$EMU_PID" 2>/dev/null; then
    kill -TERM "$EMU_PID" 2>/dev/null || true
    wait "$EMU_PID" 2>/dev/null || true
  fi
  if [ -n "$WORK" ]; then rm -rf "$WORK"; fi
  # The mark lists what this run wrote, so the next one removes only that.
  if ! "$ROOT/scripts/demo-folder.sh" --record "$OUT"; then
    echo "The demo's mark in $OUT could not list what this run wrote: the next run moves it aside instead of removing it."
  fi
}
trap cleanup EXIT
"$ROOT/scripts/setup.sh"
BIN="$BUILD_DIR/bin"
# The socket lives in a short temporary folder (socket paths are limited).
WORK="$(mktemp -d "${TMPDIR:-/tmp}/vivora-demo.XXXXXX")"

# Everything the Windows side would keep on the machine lives under this root.
export VIVORA_ROOT="$OUT/root"
SOCKET="$WORK/lpt1.sock"
export VIVORA_LPT1="unix:$SOCKET"
mkdir -p "$VIVORA_ROOT"
# The look-up tables, the image-quality data and the profiles, installed into
# this root.
for installer in install-luts.sh install-data.sh install-profiles.sh; do
  if [ -x "$ROOT/scripts/$installer" ]; then
    "$ROOT/scripts/$installer" "$BUILD_DIR" >/dev/null || echo "($installer did not complete; carrying on)"
  fi
done

PRINTS="$OUT/prints"
echo "Starting the printer emulator on $SOCKET (LPT1 points at it)."
"$BIN/vivora-emu" --socket "$SOCKET" --output "$PRINTS" --transcript >"$OUT/emulator.txt" 2>&1 &
EMU_PID=$!
for _ in $(seq 50); do
  [ -S "$SOCKET" ] && break
  kill -0 "$EMU_PID" 2>/dev/null || break
  sleep 0.1
done
if [ ! -S "$SOCKET" ]; then
  echo "The emulator did not start:"
  cat "$OUT/emulator.txt"
  exit 1
fi

failed=0
# Each print with image quality off is checked against its page: the page as
# the printer side hands it over, resampled by a double-precision model of the
# resize stage, against the codes the printer was asked to print, which the
# emulator keeps beside the film picture (printNNNN-codes.ppm), each colour
# exactly; the film picture must be those codes rendered through the table
# onto its film, every pixel exactly, and show its page the right way round.
LUT="$BUILD_DIR/data/Lutfiles/HlutT2I2.lut"
check_print() { # print page [how the page is handed over]
  local print="$1" page="$2"
  shift 2
  if ! "$BIN/vivora-print-check" "$@" "$page" "$print" "$LUT" | sed 's/^/   /'; then
    echo "-> $print differs from its page by more than the tolerance, or its film is not its codes' render"
    failed=1
  fi
  check_orientation "$print" "$page" "$@"
}
# The film picture shows its page the right way round: the correlation of its
# luminance with the page's above 0.9 and above that of its mirror images and
# the half turn.
check_orientation() { # print page [how the page is handed over]
  local print="$1" page="$2"
  shift 2
  if ! "$BIN/vivora-print-check" --orientation "$@" "$page" "$print" "$LUT" | sed 's/^/   /'; then
    echo "-> $print does not show its page the right way round"
    failed=1
  fi
}
# A print with image quality on is colour matched from the monitor to the
# film, so it is judged by colour: its mean CIE76 difference from the page as
# the monitor shows it, over the colours the film can print, and its worst
# grey. The plain print of the same page, when given, is measured alike
# beside it (the raw film, not judged).
check_colour() { # print plain-print-or-"" page [how the page is handed over]
  local print="$1" plain="$2" page="$3"
  shift 3
  if ! "$BIN/vivora-print-check" --colour "$@" "$page" "$print" "$LUT" | sed 's/^/   /'; then
    echo "-> $print differs in colour from its page by more than the limits"
    failed=1
  fi
  if [ -n "$plain" ]; then
    echo "   beside it, with image quality off (the raw film):"
    "$BIN/vivora-print-check" --colour "$@" "$page" "$plain" "$LUT" | sed 's/^/   /' || true
  fi
}
# The image send needs the image-quality library: missing, or with a tree
# whose processing stages are not all built yet (status 76, unknown node kind).
library_incomplete() {
  { [ -f "$1" ] && grep -q "File Missing" "$1"; } ||
    grep -qs "status 76)" "$VIVORA_ROOT"/c/WINDOWS/TEMP/err*.txt
}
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

# The main job: orvtest prints "testimag.bmp" from the folder it runs in.
SCRATCH="$VIVORA_ROOT/c/scratch"
mkdir -p "$SCRATCH"
PHOTO="$SCRATCH/testimag.bmp"
echo
echo "== Make a test photo ($PHOTO), 1160 x 960: the print reduces it to 580 x 480"
"$BIN/vivora-make-photo" --size 1160x960 "$PHOTO"
BOXES="$OUT/message-boxes.txt"
echo
echo "== Print it with orvtest, run from $SCRATCH (that is C:\\scratch)"
# The announcement is answered OK; any failure message gets the safe answer.
printed=1
(cd "$SCRATCH" && VIVORA_ANSWERS=ok VIVORA_MSGBOX_LOG="$BOXES" "$BIN/orvtest" </dev/null) || printed=0
if [ -f "$BOXES" ]; then
  echo "orvtest showed these messages (caption, type, answer, text):"
  sed 's/^/   /' "$BOXES"
fi
# The film pictures there are now, without the codes kept beside them, into
# PICTURES.
shopt -s nullglob
pictures() {
  PICTURES=("$PRINTS"/print[0-9][0-9][0-9][0-9].ppm)
}
pictures; photo_prints=("${PICTURES[@]}")
if [ "$printed" -eq 1 ] && [ "${#photo_prints[@]}" -gt 0 ]; then
  echo "Checking the print ($(basename "${photo_prints[0]}")) against the photo (handed over bottom row first):"
  check_print "${photo_prints[0]}" "$PHOTO"
fi

# The same photo with image quality on ("TRUE" on the command line): the
# library colour-matches it from the monitor profile to the film's profile
# (tree 5), so the print is no longer the page resampled: it must differ from
# the plain print, show the photo the right way round and match its colours.
echo
echo "== Print it again with image quality on (orvtest TRUE): colour matched to the film"
iq_printed=1
pictures; before_iq=("${PICTURES[@]}")
(cd "$SCRATCH" && VIVORA_ANSWERS=ok VIVORA_MSGBOX_LOG="$OUT/message-boxes-iq.txt" "$BIN/orvtest" TRUE </dev/null) ||
  iq_printed=0
pictures; after_iq=("${PICTURES[@]}")
if [ "$iq_printed" -eq 1 ] && [ "${#after_iq[@]}" -gt "${#before_iq[@]}" ]; then
  IQ_PRINT="${after_iq[${#after_iq[@]}-1]}"
  if cmp -s "${photo_prints[0]:-/dev/null}" "$IQ_PRINT"; then
    echo "-> printed as $(basename "$IQ_PRINT"), but identical to the plain print: nothing was colour matched"
    failed=1
  else
    echo "Printed as $(basename "$IQ_PRINT"): same size as the plain print, its colours matched to the film."
    echo "Checking that it shows the photo the right way round:"
    check_orientation "$IQ_PRINT" "$PHOTO"
    echo "Checking its colours against the photo as the monitor shows it:"
    check_colour "$IQ_PRINT" "${photo_prints[0]}" "$PHOTO"
  fi
elif library_incomplete "$OUT/message-boxes-iq.txt"; then
  echo "Not printed: the image-quality library is missing or not complete yet."
else
  echo "-> the image-quality print failed: see $OUT/message-boxes-iq.txt and the logs named below"
  failed=1
fi

# The monitor's road: a three-page job (page 2 portrait with two copies, page 3
# with image quality on) as the
# printer driver writes it, fed to libkorvmon.so by the spooler stand-in.
JOB="$OUT/job.bin"
SPOOL_OUT="$OUT/spool.txt"
JOB_BOXES="$OUT/job-message-boxes.txt"
echo
echo "== Write a three-page job with vivora-job: page 1 landscape (1000 x 828), page 2 portrait (828 x 1000) with 2 copies,"
echo "   page 3 page 1 again, portrait, with image quality on (--tnv)"
"$BIN/vivora-make-photo" --size 1000x828 "$SCRATCH/page1.bmp" >/dev/null
"$BIN/vivora-make-photo" --size 828x1000 "$SCRATCH/page2.bmp" >/dev/null
"$BIN/vivora-job" -o "$JOB" "$SCRATCH/page1.bmp" --portrait --copies 2 "$SCRATCH/page2.bmp" --copies 1 --tnv \
  "$SCRATCH/page1.bmp"
pictures; before=("${PICTURES[@]}")
echo
echo "== Print it through vivora-spool and the print language monitor (4096-byte writes)"
job_step=ok
VIVORA_ANSWERS=ok VIVORA_MSGBOX_LOG="$JOB_BOXES" "$BIN/vivora-spool" --chunk 4096 "$JOB" >"$SPOOL_OUT" 2>&1 || job_step=failed
grep -v "^WritePort: TRUE (last error 0)$" "$SPOOL_OUT" | sed 's/^/   /'
echo "   ($(grep -c "^WritePort: " "$SPOOL_OUT") WritePort calls; all of them in $SPOOL_OUT)"
if [ -f "$JOB_BOXES" ]; then
  echo "The monitor showed these messages (caption, type, answer, text):"
  sed 's/^/   /' "$JOB_BOXES"
fi
pictures; after=("${PICTURES[@]}")
job_prints=$(( ${#after[@]} - ${#before[@]} ))
if [ "$job_step" = ok ] && [ "$job_prints" -ge 4 ]; then
  echo "The job was printed: $job_prints films (page 1 once, page 2 twice, page 3 once), rendered as:"
  # The emulator numbers its records upwards, so the job's come after the others.
  job_files=("${after[@]:${#before[@]}}")
  printf '   %s\n' "${job_files[@]}"
  echo "Checking them against the pages (page 2 turned a quarter first):"
  check_print "${job_files[0]}" "$SCRATCH/page1.bmp"
  check_print "${job_files[1]}" "$SCRATCH/page2.bmp" --turn
  check_print "${job_files[2]}" "$SCRATCH/page2.bmp" --turn
  echo "   page 3 (image quality on) is colour matched: checked that it shows its page turned a quarter,"
  echo "   and by colour:"
  check_orientation "${job_files[3]}" "$SCRATCH/page1.bmp" --turn
  check_colour "${job_files[3]}" "" "$SCRATCH/page1.bmp" --turn
elif [ "$job_step" = ok ] && library_incomplete "$JOB_BOXES"; then
  echo "The job was not printed: its pages were assembled, but the image send needs the image-quality"
  echo "library (qelmix), which is missing or not complete yet, so the monitor showed the files-missing"
  echo "message and dropped the rest of the job."
else
  echo "-> the job was not printed: see $SPOOL_OUT and the logs named below"
  failed=1
fi
echo "The job step produced: $JOB and $SPOOL_OUT"

# The diagnostics module's firmware download: a generated Intel HEX file goes
# to the printer unchanged, in 1024-byte blocks; the emulator keeps a copy.
FIRMWARE_DIR="$VIVORA_ROOT/c/firmware"
mkdir -p "$FIRMWARE_DIR"
FIRMWARE="$FIRMWARE_DIR/demo.hex"
"$BIN/vivora-make-firmware" 70000 "$FIRMWARE"
firmware_before=("$PRINTS"/firmware*.hex)
if step "Download a generated 70,000-byte firmware file with the diagnostics module (132, \"Send File\")" \
  --module diag --file 'C:\firmware\demo.hex' "Send File"; then
  firmware_after=("$PRINTS"/firmware*.hex)
  copy="${firmware_after[${#firmware_after[@]}-1]:-}"
  if [ "${#firmware_after[@]}" -gt "${#firmware_before[@]}" ] && cmp -s "$FIRMWARE" "$copy"; then
    echo "The printer received it byte for byte: its copy is $copy"
    echo "(\"File Size Bytes\" holds 70,000 in 16 bits, 4,464; the data phase carried all of it)"
  else
    echo "-> the emulator's copy of the firmware is missing or differs from $FIRMWARE"
    failed=1
  fi
fi

kill -TERM "$EMU_PID"
wait "$EMU_PID" || true
EMU_PID=""

echo
echo "== What the printer saw (the emulator's transcript, last 40 lines; all of it in $OUT/emulator.txt)"
tail -n 40 "$OUT/emulator.txt"

echo
pictures; rendered=("${PICTURES[@]}")
codes=("$PRINTS"/print*-codes.ppm)
logs=("$VIVORA_ROOT"/c/WINDOWS/TEMP/*.txt)
if [ "$printed" -eq 1 ] && [ "${#rendered[@]}" -gt 0 ]; then
  echo "The photo was printed: the emulator rendered it through the downloaded look-up table (checked above)."
elif library_incomplete "$BOXES"; then
  echo "The photo was not printed: the image-quality library (qelmix) that every image goes through is"
  echo "missing or not complete yet, so the image send failed with the printer-files-missing message."
  echo "Everything before it worked: the pings, the printer set-up and the look-up-table download."
  printed=missing-library
else
  echo "The photo was not printed: see the messages above and the logs named below."
  failed=1
fi

echo
echo "Files this demo produced (in $OUT):"
for f in "$PHOTO" "${rendered[@]}" "${codes[@]}" "$PRINTS"/firmware*.hex "$OUT/emulator.txt" "$BOXES" "${logs[@]}"; do
  [ -e "$f" ] && echo "  $f"
done

echo
if [ "$failed" -ne 0 ]; then
  echo "Demo finished with problems: see the steps above."
  exit 1
fi
if [ "$printed" = missing-library ]; then
  echo "Demo finished: the printer answered and the data item came back unchanged; the photo waits for qelmix."
else
  echo "Demo finished: the printer answered, the data item came back unchanged, and the photo and the job were printed and match their pages."
fi
