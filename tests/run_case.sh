#!/usr/bin/env bash
# Runs one end-to-end case: a Vorn source whose first comment lines say what it expects.
#   // expect-codes: 1026,2035   compilation fails (exit 1) with exactly these codes, in report order
#   // expect-report: text       ...and the compiler's report contains the text (each such line one text)
#   // expect-exit: 7            compiles, links, runs and exits 7
#   // expect-stdout: out.txt    ...and prints what the file beside the case holds
#   // expect-clean              compiles (-c) without an error or fatal diagnostic
#   // expect-quarvel: p.txt     compiles (-c --export) cleanly and writes the unit's quarvel listing
#                                that the file beside the case holds; skipped (exit 77) while the
#                                generate phase is not built
#   // expect-statistics: s.txt  compiles (-c --verbose --export, with the case's options) cleanly;
#                                each block of the file (a header line and its indented rows, the
#                                source path written as <source>) appears as it stands both in the
#                                output and in the unit's .130.optimization.txt; blocks the file does
#                                not list are not checked ("none": no statistics header at all)
#   // expect-memory: m.txt      compiles (-c --export, with the case's options) cleanly, and the
#                                unit's .140.memory.txt equals the file
#   // expect-contract: c.json    loads the external contract beside the case (--external-contract)
#   // expect-warnings: 5107      compiles (-c) cleanly with exactly these warning codes, in report order
#   // expect-remarks: 5514       compiles (-c, with the case's options) cleanly with exactly these
#                                remark codes, in report order ("none": without any remark)
#   // options: -o checked        options for the compilation of an expect-exit case, given before
#                                --run (an -o without a level is run at each level the runner runs)
#   // expect-stderr: text       ...and standard error contains the text (each such line one text)
#   // args: one two             ...run with these command-line arguments (words split at blanks)
#   // tasking: multicore,8      each level also runs once more compiled with -tk of it, its output
#                                compared with the first run's like the levels' own
#   // encoding: utf-32          the case holds to one string encoding (a '%ls' format): the run
#                                with the other encoding's platform skips it
#   // expect-library: l.vorn    with expect-contract: the library case beside is first built as an
#                                archive (with the same compile options) next to a copy of the
#                                contract, whose link flags name the archive; the program is then
#                                compiled and linked against it (-c -l) and run
#   // expect-library-contract: l.external   the case is a library: linked as an archive with
#                                --emit-contract, it writes the contract the file beside it holds (the
#                                build directory written as <build>); with expect-codes, "-" here, and
#                                the build fails with those codes and writes no contract
#   // with-library: l.vorn       first builds that library case with its contract (and the compile
#                                options of the run), which this case then consumes
#                                (--external-contract) under its other expectation; with expect-exit
#                                it is compiled and linked against the library's archive and run
#                                (l.vorn,units/m.vorn: a library of several units, each beside)
#   // with-units: units/m.vorn  the case is a program of several units: these sources, each beside
#                                it, are compiled and linked with it (and no --run is tried)
# An expect-quarvel case is compiled with its options too.
# An expect-exit case is compiled and linked (-c -l) and run at O0, O1 and O2 (a case whose -o names
# a level runs at that one alone); every level's exit status, standard output and standard error
# must equal the O0 run's byte for byte. Natively it is also run once through --run at O0.
# A case the generator stops at a construct it does not lower yet (11016) is skipped (exit 77).
# Usage: run_case.sh <vorn binary> <case.vorn> <scratch directory> [compile options...]
# With compile options (the corpus passes once with '-asm att', once with the UTF-8 platform and once
# with the quality checkpoints) an expect-exit case is compiled and linked with them at each level.
# With --quality the case is compiled once more at each level without it, and the two assembly
# files must be equal byte for byte: the checkpoints only check.
# VORN_RUN_PREFIX, when set, is the command (a word list) each linked program runs under: the
# emulator of a foreign platform the variant compiles for.
set -uo pipefail
vorn=$1
source=$2
scratch=$3
shift 3
variant=("$@")
read -r -a run_prefix <<<"${VORN_RUN_PREFIX:-}"
# The variant without its quality checkpoints, when it asks for them.
gated=0
ungated=()
for ((i = 0; i < ${#variant[@]}; i++)); do
  case ${variant[i]} in
    -q | --quality) gated=1; i=$((i + 1)) ;;
    *) ungated+=("${variant[i]}") ;;
  esac
done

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
read -r -a options <<<"$(sed -n "s|^// options: *||p" "$source" | head -n 1)"
mapfile -t stderr_texts < <(sed -n "s|^// expect-stderr: *||p" "$source")
mapfile -t report_texts < <(sed -n "s|^// expect-report: *||p" "$source")
read -r -a program_args <<<"$(sed -n "s|^// args: *||p" "$source" | head -n 1)"
library_contract=$(expect library-contract)
with_library=$(sed -n 's|^// with-library: *||p' "$source" | head -n 1)
# The library's sources, each beside the case.
with_library_sources=$(printf '%s' "$with_library" | tr ',' '\n' | sed "s|^|$(dirname "$source")/|" | paste -sd, -)
tasking=$(sed -n 's|^// tasking: *||p' "$source" | head -n 1)
with_units=$(sed -n 's|^// with-units: *||p' "$source" | head -n 1)
# The sources of the program: the case, then its other units.
sources=$source
if [ -n "$with_units" ]; then
  sources+=,$(printf '%s' "$with_units" | tr ',' '\n' | sed "s|^|$(dirname "$source")/|" | paste -sd, -)
fi

rm -rf "$scratch"
mkdir -p "$scratch"

library=$(expect library)
if [ -n "$library" ]; then
  mkdir -p "$scratch/library"
  if ! "$vorn" -c -l -s "$(dirname "$source")/$library" -b "$scratch/library" -om archive "${variant[@]}" \
       >"$scratch/library.log" 2>&1; then
    cat "$scratch/library.log"
    echo "expected the library $library to build"
    exit 1
  fi
  cp "$(dirname "$source")/$contract" "$scratch/library/"
  extra=(--external-contract "$scratch/library/$(basename "$contract")")
fi
# A library (a case of its own) linked with its contract: the contract it writes, or the library
# this case consumes through that contract.
# The contracts the library itself consumes are the case's own, without the library's.
build_library() {
  library_output=$("$vorn" -c -l -om archive --emit-contract -s "$1" -b "$2" "${library_extra[@]}" "${@:3}" 2>&1)
  library_status=$?
}
library_extra=("${extra[@]}")
if [ -n "$with_library" ]; then
  build_library "$with_library_sources" "$scratch/library" "${variant[@]}"
  if [ "$library_status" -ne 0 ] || [ ! -f "$scratch/library/vorn.external" ]; then
    printf '%s\n' "$library_output"
    echo "the library $with_library did not build with its contract"
    exit 1
  fi
  extra+=(--external-contract "$scratch/library/vorn.external")
fi
if [ -n "$library_contract" ]; then
  build_library "$source" "$scratch/build"
  if [ -n "$codes" ]; then
    # The contract cannot be written: the build fails with these codes.
    got=$(printf '%s\n' "$library_output" | grep -oE '\b(remark|warning|error|fatal) [0-9]+( \[|:)' |
          grep -oE '[0-9]+' | paste -sd, -)
    if [ "$library_status" -ne 1 ] || [ "$got" != "$codes" ] || [ -f "$scratch/build/vorn.external" ]; then
      printf '%s\n' "$library_output"
      echo "expected the library build to fail with codes [$codes] and no contract, got exit $library_status with codes [$got]"
      exit 1
    fi
    exit 0
  fi
  if [ "$library_status" -ne 0 ]; then
    printf '%s\n' "$library_output"
    echo "expected the library to link and write its contract, got exit $library_status"
    exit 1
  fi
  if ! diff -u "$(dirname "$source")/$library_contract" \
       <(sed "s|$scratch/build|<build>|g" "$scratch/build/vorn.external"); then
    echo "the emitted contract differs from $library_contract"
    exit 1
  fi
  exit 0
fi

if [ -n "$codes" ]; then
  output=$("$vorn" -c -s "$sources" -b "$scratch/build" "${extra[@]}" 2>&1)
  status=$?
  # A diagnostic prints "<component> <severity> <code>" followed by " [" or ":".
  got=$(printf '%s\n' "$output" | grep -oE '\b(remark|warning|error|fatal) [0-9]+( \[|:)' |
        grep -oE '[0-9]+' | paste -sd, -)
  if [ "$status" -ne 1 ] || [ "$got" != "$codes" ]; then
    printf '%s\n' "$output"
    echo "expected exit 1 with codes [$codes], got exit $status with codes [$got]"
    exit 1
  fi
  for text in "${report_texts[@]}"; do
    if ! printf '%s\n' "$output" | grep -qF -- "$text"; then
      printf '%s\n' "$output"
      echo "expected the report to contain: $text"
      exit 1
    fi
  done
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
  output=$("$vorn" -c -s "$sources" -b "$scratch/build" "${extra[@]}" "$@" 2>&1)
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
  compile_clean --export "${options[@]}"
  verdict=$?
  [ $verdict -eq 1 ] && exit 1
  if [ $verdict -eq 2 ]; then
    # Searched in a here-string: a grep -q at the end of a pipe can stop the writer with SIGPIPE,
    # which pipefail turns into a miss.
    if grep -q "because the compiler's generate phase is not built yet$" <<<"$output"; then
      echo "skipped: the generate phase is not built, so no quarvel listing is written"
      exit 77
    fi
    if grep -qF "$generator_stop" <<<"$output"; then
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

statistics_file=$(expect statistics)
if [ -n "$statistics_file" ]; then
  compile_clean --verbose --export "${options[@]}"
  if [ $? -ne 0 ]; then
    printf '%s\n' "$output"
    echo "expected a clean compilation with statistics"
    exit 1
  fi
  if [ "$statistics_file" = none ]; then
    if grep -qE "statistics for source '" <<<"$output"; then
      printf '%s\n' "$output"
      echo "expected no statistics"
      exit 1
    fi
    exit 0
  fi
  if [ ! -f "$(dirname "$source")/$statistics_file" ]; then
    echo "the statistics file $statistics_file is missing"
    exit 1
  fi
  ledger="$scratch/build/export/$(basename "$source" .vorn).130.optimization.txt"
  ledger_text=$(cat "$ledger" 2>/dev/null)
  # One block per header line: a line without indentation and the indented rows after it.
  mapfile -t blocks < <(sed "s|<source>|$source|g" "$(dirname "$source")/$statistics_file" |
                        awk '/^[^ ]/ { if (b != "") print b; b = $0; next } /^  / { b = b "\\n" $0 } END { if (b != "") print b }')
  for block in "${blocks[@]}"; do
    block=$(printf '%b' "$block")
    for where in output ledger; do
      if [ "$where" = output ]; then text=$output; else text=$ledger_text; fi
      if [[ $'\n'"$text"$'\n' != *$'\n'"$block"$'\n'* ]]; then
        printf '%s\n' "$text"
        echo "expected the statistics block in the $where:"
        printf '%s\n' "$block"
        exit 1
      fi
    done
  done
  exit 0
fi

memory_file=$(expect memory)
if [ -n "$memory_file" ]; then
  compile_clean --export "${options[@]}"
  if [ $? -ne 0 ]; then
    printf '%s\n' "$output"
    echo "expected a clean compilation with a memory narration"
    exit 1
  fi
  narration="$scratch/build/export/$(basename "$source" .vorn).140.memory.txt"
  if ! diff -u "$(dirname "$source")/$memory_file" "$narration"; then
    echo "the memory narration differs from $memory_file"
    exit 1
  fi
  exit 0
fi

remarks=$(expect remarks)
if [ -n "$remarks" ]; then
  compile_clean "${options[@]}"
  [ $? -eq 1 ] && exit 1
  got=$(printf '%s\n' "$output" | grep -oE '\bremark [0-9]+( \[|:)' | grep -oE '[0-9]+' | paste -sd, -)
  if [ "$got" != "$([ "$remarks" = none ] || printf '%s' "$remarks")" ]; then
    printf '%s\n' "$output"
    echo "expected remarks [$remarks], got [$got]"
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

# The case's options with its -o joined to a level, for one run at that level.
options_at() {
  local level=$1 i given=""
  leveled=()
  for ((i = 0; i < ${#options[@]}; i++)); do
    case ${options[i]} in
      -o | --optimize) given=${options[i + 1]:-}; i=$((i + 1)) ;;
      *) leveled+=("${options[i]}") ;;
    esac
  done
  if [ -z "$given" ]; then leveled+=(-o "$level"); else leveled+=(-o "$level,$given"); fi
}

# The levels a case runs at: O0, O1 and O2, or the one its -o names.
case_levels() {
  local i
  for ((i = 0; i < ${#options[@]}; i++)); do
    case ${options[i]} in
      -o | --optimize)
        if printf '%s' "${options[i + 1]:-}" | grep -qE '(^|,)O[0-2](,|$)'; then echo fixed; return; fi ;;
    esac
  done
  echo O0 O1 O2
}

# Runs a program with its output in the scratch files; one that does not end in time (code that
# loops where it should not) is stopped, and says so. Under an emulator the bound is four times
# as long: emulated code runs many times slower, and a new thread costs the emulator about a
# hundred times what it costs natively, so a program that starts thousands of tasks takes the
# better part of a minute there on a busy machine without looping.
run_seconds=60
[ ${#run_prefix[@]} -gt 0 ] && run_seconds=240
bounded() {
  timeout -k 5 "$run_seconds" "$@" >"$scratch/stdout" 2>"$scratch/stderr"
  local status=$?
  [ "$status" -eq 124 ] && echo "the program did not end within $run_seconds seconds" >>"$scratch/stderr"
  return $status
}

# The stack the case asks for, in bytes (its -ss option), if any.
stack_request=""
for ((i = 0; i < ${#options[@]}; i++)); do
  case ${options[i]} in
    -ss | --stack-size) stack_request=${options[i + 1]:-} ;;
  esac
done

# Runs a linked program, under the run prefix when there is one. A program built with a stack size
# raises its own soft stack limit before main runs, and natively its stack then grows to it. An
# emulator in user mode cannot do that: it maps the guest's main stack once, when it starts, at the
# size of its own soft limit, and takes the guest's raise of the stack limit without applying it.
# So the emulator starts with the soft limit the program would give itself (at most the hard limit,
# and never lower than it is), as the program would natively.
run_linked() {
  if [ ${#run_prefix[@]} -eq 0 ] || [ -z "$stack_request" ]; then
    bounded "${run_prefix[@]}" "$@"
    return
  fi
  (
    kib=$(((stack_request + 1023) / 1024))
    soft=$(ulimit -S -s)
    hard=$(ulimit -H -s)
    if [ "$soft" != unlimited ] && [ "$soft" -lt "$kib" ]; then
      [ "$hard" != unlimited ] && [ "$hard" -lt "$kib" ] && kib=$hard
      ulimit -S -s "$kib"
    fi
    bounded "${run_prefix[@]}" "$@"
  )
}

# Judges one run: its status, its standard output (byte for byte) and its standard error.
judge_run() {
  local label=$1 status=$2
  if [ "$status" -ne "$exit_code" ]; then
    cat "$scratch/stderr"
    echo "$label: expected exit $exit_code, got $status"
    return 1
  fi
  if [ -n "$stdout_file" ]; then
    if ! diff -u "$(dirname "$source")/$stdout_file" "$scratch/stdout"; then
      echo "$label: standard output differs from $stdout_file"
      return 1
    fi
  fi
  local text
  for text in "${stderr_texts[@]}"; do
    if ! grep -qF -- "$text" "$scratch/stderr"; then
      cat "$scratch/stderr"
      echo "$label: standard error does not contain: $text"
      return 1
    fi
  done
  return 0
}

encoding=$(sed -n "s|^// encoding: *||p" "$source" | head -n 1)
if [ -n "$exit_code" ] && [ -n "$encoding" ] && [ ${#variant[@]} -gt 0 ] &&
   grep -q ',utf-' <<<"${variant[*]}" && ! grep -q ",$encoding" <<<"${variant[*]}"; then
  echo "skipped: the case holds to the $encoding encoding"
  exit 77
fi

if [ -n "$exit_code" ]; then
  compile_clean "${variant[@]}" "${options[@]}"
  case $? in
    1) exit 1 ;;
    2)
      printf '%s\n' "$output" | grep -F "$generator_stop"
      echo "skipped: the generator does not lower this program yet"
      exit 77 ;;
  esac
  # The run mode, as a user starts it, at O0 natively: its standard error holds the compiler's
  # report as well, so it is judged by the case's expectations alone.
  if [ ${#variant[@]} -eq 0 ] && [ -z "$library" ] && [ -z "$with_library" ] &&
     [ -z "$with_units" ]; then
    options_at O0
    [ "$(case_levels)" = fixed ] && leveled=("${options[@]}")
    bounded "$vorn" "${leveled[@]}" --run "$source" "${program_args[@]}"
    judge_run "--run ${leveled[*]}" $? || exit 1
  fi
  # Then linked (-c -l) and run at every level, the libraries it needs built at the same level.
  # Each level's status, standard output and the program's own standard error must equal the first
  # level's byte for byte, so code that one level computes wrongly fails the case.
  first=""
  # Each level once, and once more under the case's tasking class when it names one.
  runs=()
  for level in $(case_levels); do
    runs+=("$level")
    [ -n "$tasking" ] && runs+=("$level-tk")
  done
  for run in "${runs[@]}"; do
    level=${run%-tk}
    if [ "$level" = fixed ]; then leveled=("${options[@]}"); else options_at "$level"; fi
    [ "$run" != "$level" ] && leveled+=(-tk "$tasking")
    at="$scratch/$run"
    mkdir -p "$at"
    linked_extra=("${extra[@]}")
    if [ -n "$library" ]; then
      if ! "$vorn" -c -l -s "$(dirname "$source")/$library" -b "$at/library" -om archive "${variant[@]}" \
           "${leveled[@]}" >"$at/library.log" 2>&1; then
        cat "$at/library.log"
        echo "$level: expected the library $library to build"
        exit 1
      fi
      cp "$(dirname "$source")/$contract" "$at/library/"
      linked_extra=(--external-contract "$at/library/$(basename "$contract")")
    fi
    if [ -n "$with_library" ]; then
      build_library "$with_library_sources" "$at/library" "${variant[@]}" "${leveled[@]}"
      if [ "$library_status" -ne 0 ] || [ ! -f "$at/library/vorn.external" ]; then
        printf '%s\n' "$library_output"
        echo "$level: the library $with_library did not build with its contract"
        exit 1
      fi
      linked_extra=("${library_extra[@]}" --external-contract "$at/library/vorn.external")
    fi
    output=$("$vorn" -c -l -s "$sources" -b "$at/linked" "${linked_extra[@]}" "${variant[@]}" "${leveled[@]}" 2>&1)
    status=$?
    program=$(printf '%s\n' "$output" | sed -n "s/^Compiler driver completed with .*, and program '\(.*\)'$/\1/p")
    label="${variant[*]:+${variant[*]} }${leveled[*]}"
    if [ "$status" -ne 0 ] || [ -z "$program" ]; then
      printf '%s\n' "$output"
      echo "$label: expected the program to compile and link, got exit $status"
      exit 1
    fi
    if [ "$gated" -eq 1 ]; then
      unit=$(basename "$source" .vorn)
      if ! "$vorn" -c -s "$sources" -b "$at/ungated" "${linked_extra[@]}" "${ungated[@]}" "${leveled[@]}" \
           >"$at/ungated.log" 2>&1; then
        cat "$at/ungated.log"
        echo "$label: expected the program to compile without the quality checkpoints"
        exit 1
      fi
      if ! cmp -s "$at/linked/$unit.s" "$at/ungated/$unit.s"; then
        diff -u "$at/ungated/$unit.s" "$at/linked/$unit.s" | head -n 40
        echo "$label: the assembly code differs from the compilation without the quality checkpoints"
        exit 1
      fi
    fi
    run_linked "$program" "${program_args[@]}"
    status=$?
    judge_run "$label" $status || exit 1
    mv "$scratch/stdout" "$at/stdout"
    mv "$scratch/stderr" "$at/stderr"
    echo "$status" >"$at/status"
    if [ -z "$first" ]; then
      first=$run
      continue
    fi
    for part in status stdout stderr; do
      if ! cmp -s "$scratch/$first/$part" "$at/$part"; then
        diff -u --label "$first $part" --label "$run $part" "$scratch/$first/$part" "$at/$part" | head -n 40
        echo "$label: the $part differs from the $first run's"
        exit 1
      fi
    done
  done
  exit 0
fi

echo "$source states no expectation (expect-codes, expect-exit, expect-quarvel, expect-statistics, expect-memory, expect-clean, expect-remarks or expect-library-contract)"
exit 1
