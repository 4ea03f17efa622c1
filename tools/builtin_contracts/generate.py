#!/usr/bin/env python3
"""Writes the compiler's built-in contract files from the tables of this directory.

    tools/builtin_contracts/generate.py [output directory]

The output directory defaults to vorn/interop of this repository. The files are committed; the
build reads them and does not run this generator.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import defaults  # noqa: E402
import stdlib  # noqa: E402
import system  # noqa: E402


def write(root, name, document):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    text = json.dumps(document, indent=2, ensure_ascii=False) + "\n"
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "vorn", "interop")
    write(root, "default_library_contracts.json", defaults.default_contracts())
    partitions = system.all_partitions()
    for name, document in partitions.items():
        write(root, os.path.join("contracts", name), document)
    write(root, os.path.join("contracts", "manifest.json"), system.manifest(partitions))
    for encoding in ("utf-8", "utf-32"):
        write(root, os.path.join("standard", "vorn-stdlib-%s.external" % encoding),
              stdlib.standard_library(encoding))


if __name__ == "__main__":
    main()
