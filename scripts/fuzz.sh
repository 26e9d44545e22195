#!/usr/bin/env bash
# Runs one fuzz target on its seeds.
#   scripts/fuzz.sh fuzz_profile            60 seconds
#   scripts/fuzz.sh fuzz_job_stream 300     300 seconds
#   scripts/fuzz.sh --list                  the targets
# Builds with clang and libFuzzer (-DVIVORA_FUZZ=ON) into $FUZZ_BUILD_DIR
# (default build-fuzz/). The seeds are written by the build into
# <build>/fuzz-seeds/<target>/ (tools/fuzz-seeds, fuzz/seeds); what the fuzzer finds
# grows fuzz/corpus-<target>/ and crashes land in fuzz/ as crash-*. An input
# that found a fault is kept in fuzz/regressions/<target>/ once mended: the
# target's replay test runs it in every build.
# Extra arguments after the seconds go to libFuzzer (e.g. -jobs=2).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
if [ "${1:-}" = "--list" ]; then
  sed -n 's/^vivora_fuzz(NAME \([a-z_]*\).*/\1/p' "$ROOT/fuzz/CMakeLists.txt"
  exit 0
fi
TARGET="${1:?usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...] (--list for the targets)}"
SECONDS_TO_RUN="${2:-60}"
shift $(( $# < 2 ? $# : 2 ))
if ! grep -q "^vivora_fuzz(NAME $TARGET " "$ROOT/fuzz/CMakeLists.txt"; then
  echo "no fuzz target $TARGET (scripts/fuzz.sh --list)" >&2
  exit 2
fi
command -v clang++ >/dev/null || { echo "the fuzz build needs clang" >&2; exit 1; }

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIVORA_FUZZ=ON \
  -DVIVORA_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "${FUZZ_JOBS:-4}" --target "$TARGET" vivora_fuzz_seeds
SEEDS="$BUILD/fuzz-seeds/$TARGET"
CORPUS="$ROOT/fuzz/corpus-$TARGET"
mkdir -p "$CORPUS"
cd "$ROOT/fuzz"
# The first folder takes new inputs; the seeds, and the inputs that once
# made the target fail (fuzz/regressions/<target>/), are only read.
KEPT=()
[ -d "$ROOT/fuzz/regressions/$TARGET" ] && KEPT=("$ROOT/fuzz/regressions/$TARGET")
exec "$BUILD/bin/$TARGET" -max_total_time="$SECONDS_TO_RUN" "$@" "$CORPUS" "$SEEDS" "${KEPT[@]}"
