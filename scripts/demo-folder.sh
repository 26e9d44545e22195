#!/usr/bin/env bash
# Keeps the demo's folder: makes it ready before scripts/demo.sh writes into
# it, and afterwards records in its mark what the demo wrote there.
#   demo-folder.sh FOLDER            before a run
#   demo-folder.sh --record FOLDER   after it
#   demo-folder.sh --resolve FOLDER  prints the folder both of them use
#
# Before a run, in a folder the demo marked (.vivora-demo), the files and
# folders its mark lists are removed while they are still exactly as the demo
# left them (same file, size, time and change time). Nothing else is removed:
#  - whatever stands where the demo writes (every one of the demo's names in a
#    folder without the mark; a listed file that was changed since; a file,
#    folder or link of someone else's under one of the demo's file or folder
#    names) is moved aside whole, as it is, into a new folder
#    FOLDER/earlier-DATE-TIME, and the script says so;
#  - anything else (a user's file among the prints, say) stays where it is and
#    is named on one line.
# Links are moved or left, never followed. When something cannot be moved
# aside or removed the script stops with exit 1, and the demo with it.
set -euo pipefail
# Names are bytes: every read, match, sort and quote below works on them in
# the C locale, whatever the caller's, so no name can run into the next.
export LC_ALL=C
mode=prepare
case "${1:-}" in
  --record) mode=record; shift ;;
  --resolve) mode=resolve; shift ;;
esac
if [ $# -ne 1 ]; then
  echo "usage: $0 [--record | --resolve] FOLDER" >&2
  exit 2
fi
# The folder as an absolute path, taken from the working folder when
# relative (so "-" is a folder named "-"): the path every step uses.
OUT="$1"
[[ "$OUT" == /* ]] || OUT="$PWD/$OUT"
while [[ "$OUT" == */ && "$OUT" != / ]]; do OUT="${OUT%/}"; done
if [[ "$OUT" == *$'\n'* ]]; then
  printf '%q holds a newline, which the demo cannot name in its reports; set DEMO_OUT to another folder.\n' "$OUT" >&2
  exit 1
fi
if [ "$mode" = resolve ]; then
  printf '%s\n' "$OUT"
  exit 0
fi
MARK=".vivora-demo"
MARK_HEAD="This folder is the Vivora demo's (scripts/demo.sh). Its next run removes the files and folders listed below"
MARK_HEAD2="while they are as the demo left them (same file, size, time and change time), and moves aside whatever else stands where it writes."
# A mark from before change times were kept: its folders are known, but its
# files are all taken as changed since.
MARK_HEAD2_NO_CHANGE_TIMES="while they are as the demo left them, and moves aside whatever else stands where it writes."
# Every name the demo writes directly in its folder.
NAMES=(root prints emulator.txt message-boxes.txt message-boxes-iq.txt job.bin spool.txt
  job-message-boxes.txt)
TOP_FILES='emulator\.txt|message-boxes\.txt|message-boxes-iq\.txt|job\.bin|spool\.txt|job-message-boxes\.txt'
# What the demo writes in root, as paths below it: the registry and the files
# scripts/install-*.sh put there, the photos and the firmware file demo.sh
# makes, and the printer side's logs (seqNNN.txt, errNNN.txt). A registry
# write that was cut short leaves registry.txt.tmpPID.
KI='c/Program Files/Common Files/Kestrin Imaging'
ROOT_DIRS="c|c/Program Files|c/Program Files/Common Files|$KI|$KI/(Lutfiles|Profiles|TNV|TNV/(Common|Imaging|Toolbox))"
ROOT_DIRS+="|c/WINDOWS|c/WINDOWS/TEMP|c/scratch|c/firmware"
ROOT_FILES="registry\.txt(\.tmp[0-9]+)?|$KI/Lutfiles/[A-Za-z0-9_][A-Za-z0-9_.-]*\.lut"
ROOT_FILES+="|$KI/Profiles/(Orv_00[0-2]|monitor generic PC)\.icc"
ROOT_FILES+="|$KI/TNV/Common/(tnv_stat\.txt|cs_ycc_r6\.icc)|$KI/TNV/Imaging/(redeye|nswtab)\.dat"
ROOT_FILES+="|$KI/TNV/Toolbox/t[0-9]{7}\.tre|c/scratch/(testimag|page1|page2)\.bmp|c/firmware/demo\.hex"
ROOT_FILES+="|c/WINDOWS/TEMP/(seq|err)[0-9]{3}\.txt"
# The emulator's numbered records (emulator/src/output_folder.cpp).
PRINT_FILES='print[0-9]{4,}(-codes)?\.ppm|factory[0-9]{4,}\.ppm|firmware[0-9]{4,}\.hex'
# The same as paths below FOLDER.
DIRS="root|prints|root/($ROOT_DIRS)"
FILES="$TOP_FILES|root/($ROOT_FILES)|prints/($PRINT_FILES)"

is_dir_path() { [[ "$1" =~ ^($DIRS)$ ]]; }
is_file_path() { [[ "$1" =~ ^($FILES)$ ]]; }

# Splits "type<TAB>id<TAB>size<TAB>mtime<TAB>ctime<TAB>path" into E_TYPE E_ID
# E_SIZE E_MTIME E_CTIME E_PATH, and E_WHAT, all of it but the path. The path
# is the whole rest, whatever bytes it holds (a newline, a tab, a trailing
# tab): a name is never cut or joined into another. Fails when a field is
# missing.
split_entry() {
  local rest="$1" n
  for n in E_TYPE E_ID E_SIZE E_MTIME E_CTIME; do
    [[ "$rest" == *$'\t'* ]] || return 1
    printf -v "$n" '%s' "${rest%%$'\t'*}"
    rest="${rest#*$'\t'}"
  done
  E_PATH="$rest"
  E_WHAT="$E_TYPE"$'\t'"$E_ID"$'\t'"$E_SIZE"$'\t'"$E_MTIME"$'\t'"$E_CTIME"
}

# Prints its arguments on one line, each quoted so that any odd byte shows.
quoted() { # name...
  local name sep=''
  for name in "$@"; do
    printf '%s%q' "$sep" "$name"
    sep=' '
  done
}

if [ -e "$OUT" ] && [ ! -d "$OUT" ]; then
  echo "$OUT is not a folder; set DEMO_OUT to a new or empty folder." >&2
  exit 1
fi

SCRATCH_LIST="$(mktemp "${TMPDIR:-/tmp}/vivora-demo-folder.XXXXXX")"
trap 'rm -f "$SCRATCH_LIST"' EXIT

# Lists every entry under the demo's names, links not followed, into ENTRIES
# as "type<TAB>device:inode<TAB>size<TAB>mtime<TAB>ctime<TAB>path" (path below
# OUT), a folder before what it holds. The change time is the kernel's: no
# one can set it back. The names that could not be listed whole go into
# UNLISTED.
list_entries() {
  local name listed
  ENTRIES=()
  UNLISTED=()
  for name in "${NAMES[@]}"; do
    [ -e "$OUT/$name" ] || [ -L "$OUT/$name" ] || continue
    if ! find -P "$OUT/$name" -printf "%y\t%D:%i\t%s\t%T@\t%C@\t$name/%P\0" >"$SCRATCH_LIST" 2>/dev/null; then
      UNLISTED+=("$name")
      continue
    fi
    mapfile -d '' listed <"$SCRATCH_LIST"
    ENTRIES+=("${listed[@]%/}")
  done
}

# The mark's list: LISTED_F[path] the file's entry as list_entries gives it,
# but for the path; LISTED_D[path] the folder's id. Fails when FOLDER has no
# valid mark.
read_mark() {
  declare -gA LISTED_F=() LISTED_D=()
  local head1='' head2='' line files=1
  [ -f "$OUT/$MARK" ] && [ ! -L "$OUT/$MARK" ] || return 1
  {
    IFS= read -r head1 && IFS= read -r head2 || return 1
    [ "$head1" = "$MARK_HEAD" ] || return 1
    if [ "$head2" = "$MARK_HEAD2_NO_CHANGE_TIMES" ]; then
      files=0
    elif [ "$head2" != "$MARK_HEAD2" ]; then
      return 1
    fi
    while IFS= read -r line; do
      # Its folders' lines lack the change time's "-".
      if ((!files)); then line="${line/$'\t-\t-\t'/$'\t-\t-\t-\t'}"; fi
      split_entry "$line" || continue
      case "$E_TYPE" in
        f) if ((files)) && is_file_path "$E_PATH"; then LISTED_F["$E_PATH"]="$E_WHAT"; fi ;;
        d) if is_dir_path "$E_PATH"; then LISTED_D["$E_PATH"]="$E_ID"; fi ;;
      esac
    done
  } <"$OUT/$MARK" 2>/dev/null
}

# Writes the mark, listing what is under the demo's names now, or nothing.
# Only the demo's own names are listed, and none of them holds a newline or a
# tab, so each entry is one line.
write_mark() { # [list]
  local tmp entry
  tmp="$(mktemp "$OUT/$MARK.XXXXXX")"
  {
    printf '%s\n%s\n' "$MARK_HEAD" "$MARK_HEAD2"
    if [ "${1:-}" = list ]; then
      list_entries
      for entry in "${ENTRIES[@]}"; do
        split_entry "$entry"
        [[ "$E_PATH" != *[$'\n\t']* ]] || continue
        if [ "$E_TYPE" = f ] && is_file_path "$E_PATH"; then
          printf '%s\t%s\n' "$E_WHAT" "$E_PATH"
        elif [ "$E_TYPE" = d ] && is_dir_path "$E_PATH"; then
          printf 'd\t%s\t-\t-\t-\t%s\n' "$E_ID" "$E_PATH"
        fi
      done
    fi
  } >"$tmp" || { rm -f "$tmp"; return 1; }
  mv -f -T "$tmp" "$OUT/$MARK"
}

if [ "$mode" = record ]; then
  # Only a folder this demo marked before its run gets a list.
  if read_mark; then write_mark list; fi
  exit 0
fi

AWAY=""
moved=()
# Stops the step: what failed, why, and what was moved aside so far.
stop_here() { # what why
  echo "cannot $1 ($2): the demo stops here." >&2
  if ((${#moved[@]})); then echo "Moved aside into $AWAY so far: $(quoted "${moved[@]}")" >&2; fi
  exit 1
}
if ! why="$(mkdir -p -- "$OUT" 2>&1)"; then stop_here "make $OUT" "$why"; fi
# Moves PATH (below OUT) aside into this run's earlier-DATE-TIME folder.
move_aside() { # path
  local path="$1" why
  if [ -z "$AWAY" ]; then
    local base n=1
    base="$OUT/earlier-$(date +%Y%m%d-%H%M%S)"
    AWAY="$base"
    until why="$(mkdir -- "$AWAY" 2>&1)"; do
      if [ ! -e "$AWAY" ] && [ ! -L "$AWAY" ] || [ "$n" -ge 100 ]; then
        echo "cannot make $AWAY to move earlier files aside into ($why): the demo stops and touches nothing." >&2
        exit 1
      fi
      n=$((n + 1))
      AWAY="$base-$n"
    done
  fi
  if [[ "$path" == */* ]] && ! why="$(mkdir -p -- "$AWAY/${path%/*}" 2>&1)"; then
    stop_here "make $AWAY/${path%/*} to move $OUT/$path aside into" "$why"
  fi
  if ! why="$(mv -T -- "$OUT/$path" "$AWAY/$path" 2>&1)"; then
    stop_here "move $OUT/$path aside" "$why"
  fi
  moved+=("$path")
}

kept=()
why_moved="where the demo writes, and not listed in its mark as it left them"
if read_mark; then
  # What the demo left, as it left it, goes: files first, then the folders
  # they leave empty, deepest first.
  list_entries
  declare -A now=()
  for entry in "${ENTRIES[@]}"; do
    split_entry "$entry"
    now["$E_PATH"]="$E_WHAT"
  done
  for path in "${!LISTED_F[@]}"; do
    if [ "${now[$path]:-}" = "${LISTED_F[$path]}" ] && ! why="$(rm -f -- "${OUT:?}/$path" 2>&1)"; then
      stop_here "remove $OUT/$path, which the demo left" "$why"
    fi
  done
  while IFS= read -r -d '' path; do
    [ -n "$path" ] || continue
    if [[ "${now[$path]:-}" == "d"$'\t'"${LISTED_D[$path]}"$'\t'* ]]; then
      rmdir -- "$OUT/$path" 2>/dev/null || true
    fi
  done < <(for path in "${!LISTED_D[@]}"; do printf '%s\t%s\0' "${#path}" "$path"; done | sort -z -rn | cut -z -f2-)

  # What is left: where it stands in the demo's way it is moved aside,
  # otherwise kept. A folder of the demo's own holding something of someone
  # else's stays and is looked into.
  list_entries
  skip=''
  for entry in "${ENTRIES[@]}"; do
    split_entry "$entry"
    if [ -n "$skip" ] && [[ "$E_PATH" == "$skip"/* ]]; then continue; fi
    if is_dir_path "$E_PATH" && [ "$E_TYPE" = d ] && [ "${LISTED_D[$E_PATH]:-}" = "$E_ID" ]; then continue; fi
    if is_dir_path "$E_PATH" || is_file_path "$E_PATH"; then
      move_aside "$E_PATH"
    else
      kept+=("$E_PATH")
    fi
    skip="$E_PATH"
  done
  for name in "${UNLISTED[@]}"; do move_aside "$name"; done
else
  # No mark of the demo's: nothing here is known to be its own, so all that
  # stands under its names, and a mark it cannot read, is moved aside.
  why_moved="no mark of the demo's said what it wrote"
  for name in "$MARK" "${NAMES[@]}"; do
    if [ -e "$OUT/$name" ] || [ -L "$OUT/$name" ]; then move_aside "$name"; fi
  done
fi

write_mark
if ((${#moved[@]})); then
  echo "Moved aside, as they were, into $AWAY ($why_moved): $(quoted "${moved[@]}")"
fi
if ((${#kept[@]})); then
  echo "Left where they are in $OUT (not the demo's): $(quoted "${kept[@]}")"
fi
