#!/usr/bin/env bash
# Runs the end-to-end programs under tests/cases against the standard library and the hosted-heap
# runtime floor built from their sources with the address and leak sanitizers: every program the
# compiler links is linked once more, from the same objects, against those archives and run; a
# sanitizer report, another exit status or another output fails the case. The generated code
# itself is not instrumented: what this checks is the runtime's own use of the memory it manages
# (blocks written past their end, freed twice or used after being freed, and blocks the program's
# end leaves unfreed).
# Cases built with libraries, contracts or further units of their own, or with a tasking or memory
# class of their own, are skipped. Not run from CTest: it takes several minutes.
# Usage: tests/run_corpus_sanitized.sh <vorn binary> [scratch directory] [case pattern] [levels]
#   levels: the optimization levels to build each case at, comma-separated (default O0,O2)
set -uo pipefail
vorn=$(realpath "$1")
scratch=${2:-$(mktemp -d /tmp/vorn-sanitized-XXXXXX)}
pattern=${3:-}
IFS=, read -r -a levels <<<"${4:-O0,O2}"
here=$(cd "$(dirname "$0")" && pwd)
runtime=$here/../runtime
cc=${CC:-cc}
flags=(-std=c11 -fPIC -O1 -g -fsanitize=address -fno-omit-frame-pointer -I"$runtime")

mkdir -p "$scratch/objects"
build_archive() {
  local archive=$1
  shift
  local objects=()
  for source in "$@"; do
    local object=$scratch/objects/$(basename "$(dirname "$source")")_$(basename "$source" .c).o
    "$cc" "${flags[@]}" -c "$runtime/$source" -o "$object" || exit 1
    objects+=("$object")
  done
  rm -f "$archive"
  ar rcs "$archive" "${objects[@]}"
}
# The sources the runtime's build lists for the standard library and the floor.
sources_of() {
  awk -v name="$1" '$0 ~ "^(set[(]|list[(]APPEND )" name "( |$)" { on = 1 } on { print } on && /[)]/ { on = 0 }' \
    "$runtime/CMakeLists.txt" | grep -oE '(floor|stdlib|device)/[a-z_0-9/]+\.c' | sort -u
}
mapfile -t stdlib_sources < <(sources_of vorn_stdlib_sources)
mapfile -t floor_sources < <(sources_of vorn_floor_sources)
build_archive "$scratch/stdlib.a" "${stdlib_sources[@]}"
build_archive "$scratch/floor.a" "${floor_sources[@]}"
# The device floor and the stand-in driver, for the programs that place tensors on the device.
mapfile -t device_sources < <(sources_of vorn_device_sources; sources_of vorn_device_driver_sources)
build_archive "$scratch/device.a" "${device_sources[@]}"

# The programs keep their own fault handling (a case may expect a death by a signal).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:allow_user_segv_handler=1
passed=0 failed=0 skipped=0
while IFS= read -r source; do
  case_dir=$(dirname "$source")
  expect() { sed -n "s|^// expect-$1: *||p" "$source" | head -n 1; }
  exit_code=$(expect exit)
  [ -n "$exit_code" ] || continue
  if grep -qE '^// (expect-library|expect-contract|with-library|with-units|tasking|encoding):' "$source" ||
     grep -qE '^// options:.*(-mc|--memory-class|-tk|--tasking)' "$source"; then
    skipped=$((skipped + 1))
    continue
  fi
  stdout_file=$(expect stdout)
  read -r -a options <<<"$(sed -n "s|^// options: *||p" "$source" | head -n 1)"
  read -r -a program_args <<<"$(sed -n "s|^// args: *||p" "$source" | head -n 1)"
  name=$(basename "$source" .vorn)
  verdict=0
  for level in "${levels[@]}"; do
    at=$scratch/cases/$(basename "$case_dir")/$name/$level
    rm -rf "$at"
    mkdir -p "$at"
    leveled=("${options[@]}")
    if ! printf '%s\n' "${options[@]}" | grep -qx -- '-o'; then leveled+=(-o "$level"); fi
    if ! "$vorn" -c -l -s "$source" -b "$at/build" "${leveled[@]}" >"$at/compile.log" 2>&1; then
      if grep -q 'generator error 11016 ' "$at/compile.log"; then verdict=77; break; fi
      echo "FAIL $source ($level): did not build"
      verdict=1
      break
    fi
    mapfile -t objects < <(find "$at/build" -maxdepth 1 -name '*.o' | sort)
    if ! "$cc" -fsanitize=address -o "$at/program" "${objects[@]}" "$scratch/stdlib.a" "$scratch/device.a" \
         "$scratch/floor.a" "$scratch/stdlib.a" "$scratch/device.a" -lm -lpthread >"$at/link.log" 2>&1; then
      echo "FAIL $source ($level): did not link against the sanitized runtime"
      sed 's/^/  /' "$at/link.log" | head -n 20
      verdict=1
      break
    fi
    (cd "$case_dir" && timeout -k 5 120 "$at/program" "${program_args[@]}" >"$at/stdout" 2>"$at/stderr" </dev/null) \
      2>/dev/null
    status=$?
    if grep -qE 'Sanitizer|runtime error:' "$at/stderr"; then
      echo "FAIL $source ($level): sanitizer report"
      sed 's/^/  /' "$at/stderr" | head -n 40
      verdict=1
    elif [ "$status" -ne "$exit_code" ]; then
      echo "FAIL $source ($level): exit $status, expected $exit_code"
      sed 's/^/  /' "$at/stderr" | head -n 10
      verdict=1
    elif [ -n "$stdout_file" ] && ! cmp -s "$case_dir/$stdout_file" "$at/stdout"; then
      echo "FAIL $source ($level): output differs from $stdout_file"
      verdict=1
    fi
    [ $verdict -eq 0 ] || break
  done
  case $verdict in
    0) passed=$((passed + 1)) ;;
    77) skipped=$((skipped + 1)) ;;
    *) failed=$((failed + 1)) ;;
  esac
done < <(find "$here/cases" -name '*.vorn' | sort | grep -e "${pattern:-.}")
echo "sanitized runs: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
