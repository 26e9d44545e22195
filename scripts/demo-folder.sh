#!/usr/bin/env bash
# Makes FOLDER ready for what scripts/demo.sh writes into it. A folder that an
# earlier demo marked as its own has what that demo left removed. A new
# folder, one that holds none of the names the demo writes, or one whose
# entries of those names hold only what a demo leaves there (earlier demos
# wrote no mark) is marked and used. A folder with anything else under those
# names is somebody else's: nothing in it is touched, and the script names
# what is not the demo's and exits 1.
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

# What a demo leaves in root, as paths below it: the registry and the files
# scripts/install-*.sh put there, the photos and the firmware file demo.sh
# makes, and the printer side's logs (seqNNN.txt, errNNN.txt). A registry
# write that was cut short leaves registry.txt.tmpPID.
KI='c/Program Files/Common Files/Kestrin Imaging'
ROOT_DIRS="c|c/Program Files|c/Program Files/Common Files|$KI|$KI/(Lutfiles|Profiles|TNV|TNV/(Common|Imaging|Toolbox))"
ROOT_DIRS+="|c/WINDOWS|c/WINDOWS/TEMP|c/scratch|c/firmware"
ROOT_FILES="registry\.txt(\.tmp[0-9]+)?|$KI/Lutfiles/[^/]+\.lut|$KI/Profiles/(Orv_00[0-2]|monitor generic PC)\.icc"
ROOT_FILES+="|$KI/TNV/Common/(tnv_stat\.txt|cs_ycc_r6\.icc)|$KI/TNV/Imaging/(redeye|nswtab)\.dat"
ROOT_FILES+="|$KI/TNV/Toolbox/t[0-9]{7}\.tre|c/scratch/(testimag|page1|page2)\.bmp|c/firmware/demo\.hex"
ROOT_FILES+="|c/WINDOWS/TEMP/(seq|err)[0-9]{3}\.txt"
# The emulator's numbered records (emulator/src/output_folder.cpp).
PRINT_FILES='print[0-9]{4,}(-codes)?\.ppm|factory[0-9]{4,}\.ppm|firmware[0-9]{4,}\.hex'

# Whether the start of FILE's first line matches the extended regex; an empty
# file holds nothing to lose.
first_line_is() { # file regex
  local line=''
  [ -r "$1" ] || return 1
  [ -s "$1" ] || return 0
  IFS= read -r -n 4096 line <"$1" || true
  [[ "$line" =~ $2 ]]
}

# Names each entry of OUT/NAME that a demo does not leave there, one a line;
# a folder that is not the demo's is named without what it holds.
strays() { # name
  local name="$1" path="$OUT/$1"
  if [ -L "$path" ]; then
    echo "$name"
    return
  fi
  case "$name" in
    root | prints)
      if [ ! -d "$path" ]; then
        echo "$name"
        return
      fi
      local dirs='' files="$PRINT_FILES" skip='' entry type rel
      if [ "$name" = root ]; then dirs="$ROOT_DIRS" files="$ROOT_FILES"; fi
      while IFS= read -r -d '' entry; do
        type="${entry%% *}" rel="${entry#* }"
        if [ "$type" = '?' ]; then
          echo "$name (cannot be read whole)"
          continue
        fi
        if [ -n "$skip" ] && [[ "$rel" == "$skip"/* ]]; then continue; fi
        if [ "$type" = d ] && [[ "$rel" =~ ^($dirs)$ ]]; then continue; fi
        if [ "$type" = f ] && [[ "$rel" =~ ^($files)$ ]]; then continue; fi
        echo "$name/$rel"
        if [ "$type" = d ]; then skip="$rel"; fi
      done < <(find "$path" -mindepth 1 -printf '%y %P\0' 2>/dev/null || printf '? \0')
      ;;
    *)
      local ok=0
      if [ -f "$path" ]; then
        case "$name" in
          # The emulator's transcript and messages.
          emulator.txt) first_line_is "$path" '^(note |vivora-emu: )' && ok=1 ;;
          # Every line a box: caption, type, answer and text, tab separated.
          *message-boxes*.txt)
            { LC_ALL=C grep -Evq $'^[^\t]*\t[0-9]+\t-?[0-9]+\t[^\t]*$' "$path"; [ $? -eq 1 ]; } && ok=1 ;;
          spool.txt) first_line_is "$path" '^(InitializeMonitorEx: |vivora-spool: )' && ok=1 ;;
          # A job as vivora-job writes it starts with an escape.
          job.bin) first_line_is "$path" $'^\e' && ok=1 ;;
        esac
      fi
      if [ "$ok" -eq 0 ]; then echo "$name"; fi
      ;;
  esac
}

if [ -e "$OUT" ] && [ ! -d "$OUT" ]; then
  echo "$OUT is not a folder; set DEMO_OUT to a new or empty folder." >&2
  exit 1
fi
if [ ! -f "$OUT/$MARK" ]; then
  found=()
  for name in "${NAMES[@]}"; do
    if [ -e "$OUT/$name" ] || [ -L "$OUT/$name" ]; then
      mapfile -t more < <(strays "$name")
      found+=("${more[@]}")
    fi
  done
  if ((${#found[@]})); then
    echo "$OUT has no $MARK mark and holds what no demo leaves there:" >&2
    printf '  %s\n' "${found[@]:0:20}" >&2
    if ((${#found[@]} > 20)); then echo "  and $((${#found[@]} - 20)) more" >&2; fi
    echo "so the demo touches nothing in it. Set DEMO_OUT to a new or empty folder." >&2
    exit 1
  fi
fi
mkdir -p "$OUT"
printf 'This folder is the Vivora demo'"'"'s (scripts/demo.sh): each run replaces\n%s here.\n' \
  "${NAMES[*]}" >"$OUT/$MARK"
for name in "${NAMES[@]}"; do
  rm -rf "${OUT:?}/$name"
done
