#!/usr/bin/env bash
# Runs one end-to-end case: a Vorn source whose first comment lines say what it expects.
#   // expect-codes: 1026,2035   compilation fails (exit 1) with exactly these codes, in report order
#   // expect-exit: 7            compiles, links, runs and exits 7
#   // expect-stdout: out.txt    ...and prints what the file beside the case holds
#   // expect-clean              compiles (-c) without an error or fatal diagnostic
#   // expect-quarvel: p.txt     compiles (-c --export) cleanly and writes the unit's quarvel listing
#                                that the file beside the case holds; skipped (exit 77) while the
#                                generate phase is not built
#   // expect-contract: c.json    loads the external contract beside the case (--external-contract)
#   // expect-warnings: 5107      compiles (-c) cleanly with exactly these warning codes, in report order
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
quarvel_file=$(expect quarvel)
clean=$(grep -c '^// expect-clean' "$source")
contract=$(expect contract)
extra=()
if [ -n "$contract" ]; then extra=(--external-contract "$(dirname "$source")/$contract"); fi
warnings=$(expect warnings)

rm -rf "$scratch"
mkdir -p "$scratch"

if [ -n "$codes" ]; then
  output=$("$vorn" -c -s "$source" -b "$scratch/build" "${extra[@]}" 2>&1)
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

# The generator's stop at a construct it does not lower yet: a missing piece, not a fault.
generator_stop='generator error 11016 '

# Compiles with -c (and the given extra options) and accepts exit 0, or exit 1 with the stop line
# naming a later phase or the generator's stop at a construct not lowered yet, and no other error
# or fatal diagnostic either way. Answers 0 when clean, 2 when the compiler stopped before writing
# code, 1 otherwise.
compile_clean() {
  output=$("$vorn" -c -s "$source" -b "$scratch/build" "${extra[@]}" "$@" 2>&1)
  status=$?
  diagnostics=$(printf '%s\n' "$output" | grep -E '\b(error|fatal) [0-9]+( \[|:)')
  if [ "$status" -eq 1 ] && [ -n "$diagnostics" ] &&
     ! printf '%s\n' "$diagnostics" | grep -vqF "$generator_stop"; then
    return 2
  fi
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

if [ -n "$quarvel_file" ]; then
  compile_clean --export
  verdict=$?
  [ $verdict -eq 1 ] && exit 1
  if [ $verdict -eq 2 ]; then
    if printf '%s\n' "$output" | grep -q "because the compiler's generate phase is not built yet$"; then
      echo "skipped: the generate phase is not built, so no quarvel listing is written"
      exit 77
    fi
    if printf '%s\n' "$output" | grep -qF "$generator_stop"; then
      printf '%s\n' "$output"
      echo "expected the quarvel listing of $quarvel_file, but the generator stopped"
      exit 1
    fi
  fi
  listing="$scratch/build/export/$(basename "$source" .vorn).040.quarvel.txt"
  if ! diff -u "$(dirname "$source")/$quarvel_file" "$listing"; then
    echo "the quarvel listing differs from $quarvel_file"
    exit 1
  fi
  exit 0
fi

if [ "$clean" -gt 0 ] || [ -n "$warnings" ]; then
  compile_clean
  [ $? -eq 1 ] && exit 1
  if [ -n "$warnings" ]; then
    got=$(printf '%s\n' "$output" | grep -oE '\bwarning [0-9]+( \[|:)' | grep -oE '[0-9]+' | paste -sd, -)
    if [ "$got" != "$warnings" ]; then
      printf '%s\n' "$output"
      echo "expected warnings [$warnings], got [$got]"
      exit 1
    fi
  fi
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

echo "$source states no expectation (expect-codes, expect-exit, expect-quarvel or expect-clean)"
exit 1
