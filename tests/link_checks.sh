#!/usr/bin/env bash
# Checks what a linked program is, beyond what it prints: examples/hello.vorn linked dynamically
# and wholly statically, run from its file and from standard input, and the stack of every linked
# program not executable (its GNU_STACK segment carries no E flag).
# Usage: link_checks.sh <vorn binary> <examples/hello.vorn> <scratch directory> [compile options...]
# With compile options (a foreign platform) the programs are built with them and run under
# VORN_RUN_PREFIX (a word list: the platform's emulator), their headers read with VORN_READELF, and
# the --run checks, which run on the host, are left out.
set -uo pipefail
vorn=$1
hello=$2
scratch=$3
shift 3
platform=("$@")
read -r -a run_prefix <<<"${VORN_RUN_PREFIX:-}"
readelf=${VORN_READELF:-readelf}
rm -rf "$scratch"
mkdir -p "$scratch"
expected='Hello, world!'
failed=0
fail() { echo "$*"; failed=1; }

# The program's path from the driver's completion line.
linked_program() {
  sed -n "s/^Compiler driver completed with .*, and program '\(.*\)'$/\1/p" "$1"
}

for kind in dynamic static; do
  extra=()
  [ "$kind" = static ] && extra=(--static)
  if ! "$vorn" -c -l -s "$hello" -b "$scratch/$kind" "${platform[@]}" "${extra[@]}" >"$scratch/$kind.log" 2>&1; then
    cat "$scratch/$kind.log"
    fail "$kind: the compilation failed"
    continue
  fi
  program=$(linked_program "$scratch/$kind.log")
  output=$("${run_prefix[@]}" "$program")
  status=$?
  [ "$status" -eq 0 ] || fail "$kind: exit $status"
  [ "$output" = "$expected" ] || fail "$kind: printed '$output'"
  # The line feed is part of the output.
  [ "$("${run_prefix[@]}" "$program" | tail -c 1 | od -An -c | tr -d ' ')" = '\n' ] || fail "$kind: no line feed at the end"
  headers=$("$readelf" -lW "$program")
  stack=$(printf '%s\n' "$headers" | grep -E '^ +GNU_STACK ')
  [ -n "$stack" ] || fail "$kind: no GNU_STACK segment"
  printf '%s\n' "$stack" | awk '{ print $(NF - 1) }' | grep -q E && fail "$kind: executable stack: $stack"
  # From a here-string, not a pipe: under pipefail, a grep -q that stops at its match can end a
  # writer still printing line by line with SIGPIPE, and a check that held would fail.
  if [ "$kind" = static ]; then
    grep -qE '^ +INTERP ' <<<"$headers" && fail "static: the program names a dynamic loader"
  else
    grep -qE '^ +INTERP ' <<<"$headers" || fail "dynamic: the program names no dynamic loader"
  fi
done

[ ${#platform[@]} -gt 0 ] && exit $failed
output=$("$vorn" --run "$hello" 2>"$scratch/run.err")
status=$?
[ "$status" -eq 0 ] && [ "$output" = "$expected" ] || fail "--run: exit $status, printed '$output'"
output=$("$vorn" --run - <"$hello" 2>"$scratch/stdin.err")
status=$?
[ "$status" -eq 0 ] && [ "$output" = "$expected" ] || fail "--run -: exit $status, printed '$output'"

exit $failed
