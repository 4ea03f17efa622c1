#!/usr/bin/env python3
"""Checks the random program generator and the reducer without a compiler: a seed always gives the
same program, and the reducer, told which lines carry a fault, deletes everything else, whole
constructs and single lines alike."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cross_levels  # noqa: E402
import generate  # noqa: E402


class Generator(unittest.TestCase):
    def test_a_seed_gives_one_program(self):
        for seed in (1, 17, 905):
            self.assertEqual(generate.generate(seed), generate.generate(seed))
        self.assertNotEqual(generate.generate(1), generate.generate(2))


class Reducer(unittest.TestCase):
    def reduce(self, text, needed):
        def keeps(candidate, work):
            lines = candidate.splitlines()
            return all(n in lines for n in needed)
        with tempfile.TemporaryDirectory() as work:
            return cross_levels.reduce(text, keeps, work, 3)[0].splitlines()

    def test_only_the_lines_that_keep_the_fault_remain(self):
        program = generate.generate(3).splitlines()
        # Two lines deep inside constructs, one of them a construct's own first line.
        needed = [program[len(program) // 3], program[2 * len(program) // 3]]
        self.assertEqual(self.reduce("\n".join(program) + "\n", needed), needed)

    def test_a_construct_is_deleted_whole(self):
        text = "\n".join([
            "begin",
            "  for c := 1 to 3 do",
            "  begin",
            "    x := 1;",
            "  end;",
            "  keep;",
            "end.",
        ])
        self.assertEqual(cross_levels.regions(text.splitlines())[0], (1, 5))
        self.assertEqual(self.reduce(text, ["  keep;"]), ["  keep;"])


if __name__ == "__main__":
    unittest.main()
