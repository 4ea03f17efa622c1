#!/usr/bin/env bash
# Runs one end-to-end case: a Vorn source whose first comment lines say what it expects.
#   // expect-codes: 1026,2035   compilation fails (exit 1) with exactly these codes, in report order
#   // expect-exit: 7            compiles, links, runs and exits 7
#   // expect-stdout: out.txt    ...and prints what the file beside the case holds
# Usage: run_case.sh <vorn binary> <case.vorn> <scratch directory>
set -uo pipefail
vorn=$1
source=$2
scratch=$3

expect() { sed -n "s|^// expect-$1: *||p" "$source" | head -n 1; }
codes=$(expect codes)
exit_code=$(expect exit)
stdout_file=$(expect stdout)

rm -rf "$scratch"
mkdir -p "$scratch"

if [ -n "$codes" ]; then
  output=$("$vorn" -c -s "$source" -b "$scratch/build" 2>&1)
  status=$?
  # A diagnostic prints "<component> <severity> <code>" followed by " [" or ":".
  got=$(printf '%s\n' "$output" | grep -oE '\b(remark|warning|error|fatal) [0-9]+( \[|:)' |
        grep -oE '[0-9]+' | paste -sd, -)
  if [ "$status" -ne 1 ] || [ "$got" != "$codes" ]; then
    printf '%s\n' "$output"
    echo "expected exit 1 with codes [$codes], got exit $status with codes [$got]"
    exit 1
  fi
  exit 0
fi

if [ -n "$exit_code" ]; then
  output=$("$vorn" --run "$source" 2>"$scratch/stderr")
  status=$?
  if [ "$status" -ne "$exit_code" ]; then
    cat "$scratch/stderr"
    echo "expected exit $exit_code, got $status"
    exit 1
  fi
  if [ -n "$stdout_file" ]; then
    if ! diff -u "$(dirname "$source")/$stdout_file" <(printf '%s' "$output"); then
      echo "standard output differs from $stdout_file"
      exit 1
    fi
  fi
  exit 0
fi

echo "$source states no expectation (expect-codes or expect-exit)"
exit 1
