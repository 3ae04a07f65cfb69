#!/usr/bin/env bash
# The demo: sets up a fresh machine root and shows what is in it. Later steps
# (printer simulator, status monitor, status sheet, tag store) join as they land.
set -euo pipefail
BUILD=${1:-build-demo}
BIN=$(cd "$BUILD/bin" && pwd)
OUT=${DEMO_OUT:-demo-out}
rm -rf "$OUT"; mkdir -p "$OUT"
export VALTO_ROOT=$(cd "$OUT" && pwd)/root
mkdir -p "$VALTO_ROOT"
echo "machine root: $VALTO_ROOT"
for step in demo/steps/*.sh; do
  [ -f "$step" ] || continue
  echo
  echo "== $(basename "$step" .sh)"
  BIN="$BIN" OUT="$OUT" bash "$step"
done
echo
echo "artifacts in $OUT"
