// Control statements: conditions, loop names and targets, and nested concurrent blocks.
#include "vorn/analyzer/statement_cases_test.h"

namespace vorn::analyzer {
namespace {

using testing::ExpectCodes;
using testing::Program;

// Each case pairs a program with the codes expected of it, and an empty list stands for no
// finding. The guard of `leave when n` goes through the same check as a loop condition. A set
// variable has a type of its own, so `if s` gives 5171 where the bare `[]` gives 5531.
TEST(ControlStatements, ConditionsAreBoolean) {
  ExpectCodes({
      {Program("var n : int32; k : bool;", "if k then n := 1; while k do n := 2; repeat n := 3 until k"), {}},
      {Program("var n : int32;", "if n then n := 2"), {5171}},
      // The findings inside the branches come first.
      {Program("var n : int32;", "if n then n := 1.5 else n := 2.5"), {5143, 5143, 5171}},
      {Program("var n : int32;", "while n do n := 1.5"), {5143, 5171}},
      {Program("var n : int32;", "repeat n := 1.5 until n"), {5143, 5171}},
      // A condition of unknown type was reported already.
      {Program("var n : int32;", "if missing then n := 1"), {5018}},
      {Program("var n : int32; k : bool;", "while k do leave when n"), {5171}},
      // A set constructor no context types reports only its own fault.
      {Program("var n : int32;", "if [] then n := 1"), {5531}},
      {Program("type D = 0..9; S = set of D; var n : int32; s : S;", "if s then n := 1"), {5171}},
  });
}

// The reserved names `std`, `int64`, `math` and `bool` expect 5230, while `next` and `when` expect
// 5229 because validateLoopName tests them first. A nested loop may not repeat the name of the
// loop around it.
TEST(ControlStatements, LoopNamesAndTargets) {
  // Since k is a bool, the loop conditions add no 5171 to the expected lists, and n gives the loop
  // bodies something to assign.
  const std::string k = "var k : bool; n : int32;";
  ExpectCodes({
      {Program(k, "outer: while k do inner: while k do leave outer"), {}},
      {Program(k, "next: while k do n := 1"), {5229}},
      {Program(k, "when: while k do n := 1"), {5229}},
      {Program(k, "std: while k do n := 1"), {5230}},
      {Program(k, "int64: while k do n := 1"), {5230}},
      {Program(k, "math: while k do n := 1"), {5230}},
      {Program(k, "bool: while k do n := 1"), {5230}},
      {Program(k, "outer: while k do outer: while k do n := 1"), {5228}},
      // Sibling loops may share a name.
      {Program(k, "again: while k do n := 1; again: while k do n := 2"), {}},
      {Program(k, "next"), {5226}},
      {Program(k, "while k do next"), {}},
      {Program(k, "while k do next missing"), {5227}},
      {Program(k, "while k do leave missing"), {5227}},
      // A loop of the enclosing activation is out of reach from a nested routine's body.
      {"program p;\nvar k : bool;\nprocedure q();\nbegin\n  outer: while k do\n  begin\n  end\nend;\n"
       "begin\n  outer: while k do q()\nend.",
       {}},
      {"program p;\nvar k : bool;\nbegin\n  outer: while k do\n  begin\n  end\nend.", {}},
  });
}

// The inner routine is called from inside the loop, but the target is sought from where the jump
// is written, not from where the routine is called. Both jumps are named, so next gives 5227 as
// well, not 5226.
TEST(ControlStatements, ALoopOfAnOuterRoutineIsNoTarget) {
  ExpectCodes({
      {"program p;\nvar k : bool;\nprocedure outer();\n  procedure inner();\n  begin\n    next loop\n  end;\n"
       "begin\n  loop: while k do inner()\nend;\nbegin\nend.",
       {5227}},
      {"program p;\nvar k : bool;\nprocedure outer();\n  procedure inner();\n  begin\n    leave loop\n  end;\n"
       "begin\n  loop: while k do inner()\nend;\nbegin\nend.",
       {5227}},
  });
}

// Neither q nor h declares a failure. The first program reaches the check through
// VisitCallStatement; the second has its clause on an assignment, so it covers the other form,
// `use 0`.
TEST(ControlStatements, ConsumptionClausesNeedAFallibleCall) {
  ExpectCodes({
      {"program p;\nvar n : int32;\nprocedure q();\nbegin\nend;\nbegin\n  q() on fail continue\nend.", {5305}},
      {"program p;\nvar n : int32;\nfunction h(): int32;\nbegin\nend;\nbegin\n  n := h() on fail use 0\nend.",
       {5305}},
  });
}

// In the first program the inner block finds the outer one among its parents. In the second the
// blocks are siblings, so neither is a parent of the other and both pass.
TEST(ControlStatements, NestedConcurrentBlocks) {
  ExpectCodes({
      {"program p;\nprocedure q();\n  task t(n : int64);\n  begin\n  end;\nbegin\n  concurrent\n    concurrent\n"
       "      schedule t(1)\n    end\n  end\nend;\nbegin\nend.",
       {5328}},
      {"program p;\nprocedure q();\n  task t(n : int64);\n  begin\n  end;\nbegin\n  concurrent\n    schedule t(1)\n  end;\n"
       "  concurrent\n    schedule t(2)\n  end\nend;\nbegin\nend.",
       {}},
  });
}

}  // namespace
}  // namespace vorn::analyzer
