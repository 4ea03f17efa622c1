#!/usr/bin/env python3
"""Compiles random programs at every optimization level and checks that they all compute the same.

Each program (written by generate.py from its seed, or given as a file) is compiled and linked at
O0, O1, O2 and the levels that add one pass (-o O1,graph_allocator, -o release,function_inlining),
run, and its exit status and standard output compared with the O0 run's. A program that one level
does not compile, or that ends otherwise than at O0 (another status, other output, or not at all),
is a disagreement: the program is saved, and with --reduce also a smaller one, made by deleting
lines while the program still compiles, still ends at O0 and the level still disagrees.

Usage:
  cross_levels.py --vorn build/bin/vorn --seeds 1-100 [--jobs 8] [--work DIR] [--save DIR] [--reduce]
  cross_levels.py --vorn build/bin/vorn --program case.vorn [--reduce]
Exit status 0 when every program agrees at every level, 1 otherwise.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate  # noqa: E402

LEVELS = [
    ("O0", ["-o", "O0"]),
    ("O1", ["-o", "O1"]),
    ("O2", ["-o", "O2"]),
    ("O1,graph_allocator", ["-o", "O1,graph_allocator"]),
    ("release,function_inlining", ["-o", "release,function_inlining"]),
]
COMPLETED = re.compile(r"^Compiler driver completed with .*, and program '(.*)'$", re.M)


class Outcome:
    """How one level compiled and ran one program."""

    def __init__(self, compiled, report="", status=None, stdout=b"", stderr=b"", seconds=0.0):
        self.compiled = compiled
        self.report = report
        self.status = status  # None: did not end in time
        self.stdout = stdout
        self.stderr = stderr
        self.seconds = seconds

    def same(self, other):
        return (self.compiled, self.status, self.stdout, self.stderr) == \
            (other.compiled, other.status, other.stdout, other.stderr)

    def describe(self):
        if not self.compiled:
            lines = [l for l in self.report.splitlines() if re.search(r"\b(error|fatal) [0-9]+|internal", l)]
            return "did not compile: " + ("; ".join(lines[:3]) or self.report.strip()[-300:])
        ended = "did not end" if self.status is None else "exit %d" % self.status
        out = self.stdout.decode("utf-8", "replace").strip().replace("\n", " | ")
        return "%s, output %r" % (ended, out[:200])


def run_level(vorn, source, build, options, timeout):
    shutil.rmtree(build, ignore_errors=True)
    compiled = subprocess.run([vorn, "-c", "-l", "-s", source, "-b", build] + options,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    report = compiled.stdout.decode("utf-8", "replace")
    found = COMPLETED.search(report)
    if compiled.returncode != 0 or not found:
        shutil.rmtree(build, ignore_errors=True)
        return Outcome(False, report="exit %d\n%s" % (compiled.returncode, report))
    started = time.monotonic()
    try:
        ran = subprocess.run([found.group(1)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, timeout=timeout)
        return Outcome(True, status=ran.returncode, stdout=ran.stdout, stderr=ran.stderr,
                       seconds=time.monotonic() - started)
    except subprocess.TimeoutExpired:
        return Outcome(True, status=None, seconds=timeout)
    finally:
        # A long hunt builds thousands of programs; only their outcomes are kept.
        shutil.rmtree(build, ignore_errors=True)


def compare(vorn, text, work, timeout, levels=LEVELS):
    """Each level's outcome, and the levels that disagree with the first."""
    os.makedirs(work, exist_ok=True)
    source = os.path.join(work, "program.vorn")
    with open(source, "w") as f:
        f.write(text)
    outcomes = {}
    for name, options in levels:
        outcomes[name] = run_level(vorn, source, os.path.join(work, name), options, timeout)
        if name == levels[0][0] and (not outcomes[name].compiled or outcomes[name].status is None):
            # Without an answer at the reference level there is nothing to compare.
            return outcomes, [name]
    reference = outcomes[levels[0][0]]
    return outcomes, [name for name, _ in levels[1:] if not outcomes[name].same(reference)]


OPENS_NOTHING = re.compile(r"^\s*(begin|end|else|until|var)\b")


def regions(lines):
    """The runs of lines that make one construct, found by the generator's indentation: a line and
    what is indented below it, with the begin, else, end, until and var lines at its own depth."""
    def depth(line):
        return len(line) - len(line.lstrip(" "))

    found = []
    for i, line in enumerate(lines):
        if not line.strip() or OPENS_NOTHING.match(line):
            continue
        j = i + 1
        while j < len(lines) and (depth(lines[j]) > depth(line) or
                                  (depth(lines[j]) == depth(line) and OPENS_NOTHING.match(lines[j]))):
            j += 1
        if j - i > 1:
            found.append((i, j))
    # The largest first: one deletion of a routine or a loop saves many of its lines.
    found.sort(key=lambda r: (r[0] - r[1], r[0]))
    return found


def internal_error(outcome):
    """The internal error a compilation ended with ("emitter fatal 22042"), or None."""
    if outcome.compiled or "internal compiler error" not in outcome.report:
        return None
    found = re.search(r"\b[a-z]+ fatal [0-9]+", outcome.report)
    return found.group(0) if found else "internal compiler error"


def disagreement(vorn, level, timeout):
    """Whether a program still shows the fault: `level` disagrees with O0 on a program that
    compiles at both and ends at O0."""
    levels = [LEVELS[0], next(l for l in LEVELS if l[0] == level)]

    def test(text, work):
        outcomes, differing = compare(vorn, text, work, timeout, levels)
        reference = outcomes[LEVELS[0][0]]
        if not reference.compiled or reference.status is None:
            return False
        return outcomes[level].compiled and level in differing
    return test


def crash(vorn, level, signature):
    """Whether a program still shows the fault: its compilation at `level` ends with the same
    internal error."""
    options = next(o for name, o in LEVELS if name == level)

    def test(text, work):
        os.makedirs(work, exist_ok=True)
        source = os.path.join(work, "program.vorn")
        with open(source, "w") as f:
            f.write(text)
        return internal_error(run_level(vorn, source, os.path.join(work, level), options, 1.0)) == signature
    return test


def reduce(text, keeps, work, jobs):
    """Deletes constructs, then runs of lines (halves down to single lines), while `keeps` says the
    program still shows its fault. Up to `jobs` candidates are tried side by side; the first in
    order that still shows it is kept."""
    tries = [0]

    def disagrees(lines, slot):
        tries[0] += 1
        return keeps("\n".join(lines) + "\n", os.path.join(work, str(slot)))

    def first(candidates):
        """The first candidate (in order) that still shows the fault, or None."""
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            for start in range(0, len(candidates), jobs):
                batch = candidates[start:start + jobs]
                results = list(pool.map(lambda c: disagrees(c[1], c[0] - start), enumerate(batch, start)))
                for candidate, kept in zip(batch, results):
                    if kept:
                        return candidate
        return None

    lines = text.splitlines()
    while True:
        before = len(lines)
        # Whole constructs, largest first, until none can go.
        while True:
            kept = first([lines[:i] + lines[j:] for i, j in regions(lines)])
            if kept is None:
                break
            lines = kept
        # Then runs of lines.
        chunk = max(1, len(lines) // 2)
        while True:
            i = 0
            changed = False
            while i < len(lines):
                starts = list(range(i, len(lines), chunk))[:jobs]
                candidates = [lines[:k] + lines[k + chunk:] for k in starts]
                kept = first(candidates)
                if kept is None:
                    i = starts[-1] + chunk
                    continue
                # Deleted at the start of the first candidate that kept the disagreement.
                i = starts[candidates.index(kept)]
                lines = kept
                changed = True
            if chunk == 1 and not changed:
                break
            if not changed:
                chunk = max(1, chunk // 2)
        if len(lines) == before:
            break
    return "\n".join(lines) + "\n", tries[0]


def check(arguments, label, text):
    """Compares one program across the levels; gives its report lines and whether it agreed."""
    work = os.path.join(arguments.work, label)
    outcomes, differing = compare(arguments.vorn, text, work, arguments.timeout)
    if not differing:
        shutil.rmtree(work, ignore_errors=True)
        return [], True
    reference = outcomes[LEVELS[0][0]]
    report = []
    crashed = [(name, internal_error(o)) for name, o in outcomes.items() if internal_error(o)]
    if differing == [LEVELS[0][0]]:
        report.append("%s: O0 %s%s" % (label, reference.describe(), "" if crashed else
                                       " (the generator must write programs that compile and end)"))
    for level in differing:
        if level == LEVELS[0][0]:
            continue
        report.append("%s: %s %s, O0 %s" % (label, level, outcomes[level].describe(), reference.describe()))
    os.makedirs(arguments.save, exist_ok=True)
    saved = os.path.join(arguments.save, "%s.vorn" % label)
    with open(saved, "w") as f:
        f.write(text)
    report.append("%s: saved as %s" % (label, saved))
    usable = [l for l in differing if l != LEVELS[0][0] and outcomes[l].compiled]
    keeps = None
    if crashed:
        level, signature = crashed[0]
        keeps, kind = crash(arguments.vorn, level, signature), "%s at %s" % (signature, level)
    elif usable:
        # A fault that stops the program ends its wait at the timeout; most reduced candidates
        # run as fast as the original did at O0.
        timeout = min(arguments.timeout, max(1.0, 20 * reference.seconds))
        keeps, kind = disagreement(arguments.vorn, usable[0], timeout), "the disagreement at %s" % usable[0]
    if arguments.reduce and keeps:
        reduced, tries = reduce(text, keeps, work + ".reduce", arguments.jobs)
        shutil.rmtree(work + ".reduce", ignore_errors=True)
        path = os.path.join(arguments.save, "%s.reduced.vorn" % label)
        with open(path, "w") as f:
            f.write(reduced)
        report.append("%s: reduced, keeping %s, to %d lines in %d tries: %s" %
                      (label, kind, len(reduced.splitlines()), tries, path))
    return report, False


def seed_range(text):
    seeds = []
    for part in text.split(","):
        low, _, high = part.partition("-")
        seeds.extend(range(int(low), int(high or low) + 1))
    return seeds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vorn", required=True)
    parser.add_argument("--seeds", help="seeds to generate, e.g. 1-100 or 3,7,20-29")
    parser.add_argument("--program", action="append", default=[], help="a program file to compare")
    parser.add_argument("--size", choices=["small", "medium", "large"], default="medium")
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds a program may run")
    parser.add_argument("--work", help="scratch directory (a fresh temporary one by default)")
    parser.add_argument("--save", help="where disagreeing programs go (default: WORK/found)")
    parser.add_argument("--reduce", action="store_true", help="also save a reduced program")
    arguments = parser.parse_args()
    arguments.vorn = os.path.abspath(arguments.vorn)
    arguments.work = os.path.abspath(arguments.work or tempfile.mkdtemp(prefix="vorn-cross-levels-"))
    arguments.save = os.path.abspath(arguments.save or os.path.join(arguments.work, "found"))

    jobs = []
    for seed in seed_range(arguments.seeds) if arguments.seeds else []:
        jobs.append(("seed%d" % seed, lambda seed=seed: generate.generate(seed, arguments.size)))
    for path in arguments.program:
        jobs.append((os.path.splitext(os.path.basename(path))[0], lambda path=path: open(path).read()))
    if not jobs:
        parser.error("name --seeds or --program")

    started = time.monotonic()
    failed = 0
    with ThreadPoolExecutor(max_workers=max(1, arguments.jobs)) as pool:
        def checked(job):
            try:
                return check(arguments, job[0], job[1]())
            except OSError as e:
                # A full disk or a missing tool: said for this program, and the hunt goes on.
                return ["%s: could not be checked: %s" % (job[0], e)], False
        for report, agreed in pool.map(checked, jobs):
            for line in report:
                print(line, flush=True)
            failed += not agreed
    print("%d of %d programs agree at every level (%s) in %.0f s" %
          (len(jobs) - failed, len(jobs), ", ".join(name for name, _ in LEVELS), time.monotonic() - started))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
