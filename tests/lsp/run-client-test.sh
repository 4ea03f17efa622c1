#!/bin/sh
# Runs the language server's client test: Node's test runner over the *.test.mjs files here,
# against the vorn executable that VORN names. Node.js and the modules the lock file pins come
# from scripts/install-deps; without them the test fails, it is never skipped.
cd "$(dirname "$0")" || exit 1
if ! command -v node >/dev/null 2>&1; then
  echo "lsp/client: node is not installed; run scripts/install-deps" >&2
  exit 1
fi
if [ ! -d node_modules/vscode-languageserver-protocol ]; then
  echo "lsp/client: the client modules are not installed in tests/lsp/node_modules; run scripts/install-deps" >&2
  exit 1
fi
exec node --test
