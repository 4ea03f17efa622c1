#!/usr/bin/env bash
# Checks that the unit tests run each with a temporary directory of its own: every registered
# GoogleTest test goes through the launcher, which hands its process a fresh, empty TMPDIR below
# the given one, passes the process's exit status on and leaves nothing behind.
# Usage: own_temporary_directory_check.sh <build directory> <launcher>
set -uo pipefail
build=$1
launcher=$2
status=0
fail() { echo "$*"; status=1; }

# The emitter test that once lost its scratch directory to another process, and a driver test.
for test in WideTest.OperationsAgreeWithGmp Driver.PurgeWithoutCompileCleansAndEnds; do
  command=$(ctest --test-dir "$build" -N -V -R "^$test\$" | sed -n 's/^.*Test command: *//p')
  [ -n "$command" ] || fail "$test is not registered"
  case $command in
    "$launcher "*) ;;
    *) fail "$test does not run through the launcher: $command" ;;
  esac
done

parent=$(mktemp -d "${TMPDIR:-/tmp}/vorn-launcher-check-XXXXXX") || exit 1
trap 'rm -rf "$parent"' EXIT
# Two processes side by side: each sees an empty directory of its own below the parent.
TMPDIR=$parent "$launcher" sh -c 'ls -A "$TMPDIR" >"$1/first.list"; echo "$TMPDIR" >"$1/first"; touch "$TMPDIR/left"' sh "$parent" &
TMPDIR=$parent "$launcher" sh -c 'ls -A "$TMPDIR" >"$1/second.list"; echo "$TMPDIR" >"$1/second"; touch "$TMPDIR/left"' sh "$parent" &
wait
first=$(cat "$parent/first") second=$(cat "$parent/second")
[ "$(dirname "$first")" = "$parent" ] || fail "the first process's TMPDIR is not below the parent: $first"
[ "$first" != "$second" ] || fail "two processes shared the TMPDIR $first"
[ ! -s "$parent/first.list" ] && [ ! -s "$parent/second.list" ] || fail "a process's TMPDIR was not empty"
[ ! -e "$first" ] && [ ! -e "$second" ] || fail "a process's TMPDIR was left behind"
TMPDIR=$parent "$launcher" sh -c 'exit 7'
[ $? -eq 7 ] || fail "the launcher did not pass the exit status on"
exit $status
