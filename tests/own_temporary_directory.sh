#!/usr/bin/env bash
# Runs one test process with a temporary directory of its own (TMPDIR), made under the given one
# and removed when the process ends, so that tests running side by side (in this build tree or in
# another) never meet in a temporary path, and none is left behind.
# Usage: own_temporary_directory.sh <command> [arguments...]
set -u
own=$(mktemp -d "${TMPDIR:-/tmp}/vorn-ctest-XXXXXX") || exit 1
trap 'rm -rf "$own"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
TMPDIR=$own "$@"
