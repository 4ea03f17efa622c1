#!/bin/sh
# Compiles each program for AArch64 at O2 with the statistics on: the peephole optimizer must
# report rewrites for every unit, and no block anchor may reach the written assembly.
# Usage: aarch64_peephole_driver.sh <vorn binary> <scratch directory> <program.vorn>...
vorn=$1
scratch=$2
shift 2
status=0
for source in "$@"; do
  name=$(basename "$source" .vorn)
  build="$scratch/$name"
  rm -rf "$build" && mkdir -p "$build" || exit 1
  if ! out=$("$vorn" -c -o O2 -pf linux,arm64,utf-32 -vb -s "$source" -b "$build" 2>&1); then
    printf '%s: the compile failed\n%s\n' "$name" "$out"; status=1; continue
  fi
  # The counter lines under the unit's assembly statistics, with a value above zero.
  rewrites=$(printf '%s\n' "$out" | awk '/^Assembly optimization statistics/ { on = 1; next }
                                          on && /^  [^ ].*: [0-9]+$/ { if ($NF + 0 > 0) n++; next }
                                          on { on = 0 }
                                          END { print n + 0 }')
  if [ "$rewrites" -eq 0 ]; then
    printf '%s: no peephole rewrite reported\n%s\n' "$name" "$out"; status=1
  fi
  assembly="$build/$name.s"
  if [ ! -s "$assembly" ]; then
    printf '%s: no assembly written\n' "$name"; status=1
  elif grep -q 'block_anchor' "$assembly"; then
    printf '%s: a block anchor reached the assembly\n' "$name"; status=1
  fi
done
exit $status
