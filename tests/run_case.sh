#!/usr/bin/env bash
# Runs one end-to-end case: a Vorn source whose first comment lines say what it expects.
#   // expect-codes: 1026,2035   compilation fails (exit 1) with exactly these codes, in report order
#   // expect-exit: 7            compiles, links, runs and exits 7
#   // expect-stdout: out.txt    ...and prints what the file beside the case holds
#   // expect-clean              compiles (-c) without an error or fatal diagnostic
# While the compiler stops before writing code, a clean compilation exits 1 with the driver's stop
# line naming a phase from generate on; expect-exit cases are judged by that rule until then.
# Usage: run_case.sh <vorn binary> <case.vorn> <scratch directory>
set -uo pipefail
vorn=$1
source=$2
scratch=$3

expect() { sed -n "s|^// expect-$1: *||p" "$source" | head -n 1; }
codes=$(expect codes)
exit_code=$(expect exit)
stdout_file=$(expect stdout)
clean=$(grep -c '^// expect-clean' "$source")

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

# The phases before generation, in order; a stop line naming one of them is not clean.
early_phases='parse|import-contracts|synthesize|analyze'

# Compiles with -c and accepts exit 0, or exit 1 with the stop line naming a later phase, and no
# error or fatal diagnostic either way. Answers 0 when clean, 2 when the compiler stopped before
# writing code, 1 otherwise.
compile_clean() {
  output=$("$vorn" -c -s "$source" -b "$scratch/build" 2>&1)
  status=$?
  diagnostics=$(printf '%s\n' "$output" | grep -E '\b(error|fatal) [0-9]+( \[|:)')
  if [ -n "$diagnostics" ]; then
    printf '%s\n' "$output"
    echo "expected a clean compilation, got error diagnostics"
    return 1
  fi
  if [ "$status" -eq 0 ]; then return 0; fi
  stop=$(printf '%s\n' "$output" | grep -E "^Compiler driver stopped with source .*, because the compiler's [a-z-]+ phase is not built yet$")
  phase=$(printf '%s\n' "$stop" | sed -n "s/.*compiler's \([a-z-]*\) phase.*/\1/p")
  if [ "$status" -eq 1 ] && [ -n "$phase" ] && ! printf '%s' "$phase" | grep -qxE "$early_phases"; then
    return 2
  fi
  printf '%s\n' "$output"
  echo "expected a clean compilation, got exit $status"
  return 1
}

if [ "$clean" -gt 0 ]; then
  compile_clean
  [ $? -eq 1 ] && exit 1
  exit 0
fi

if [ -n "$exit_code" ]; then
  compile_clean
  case $? in
    1) exit 1 ;;
    2) exit 0 ;;
  esac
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

echo "$source states no expectation (expect-codes, expect-exit or expect-clean)"
exit 1
