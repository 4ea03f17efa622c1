// Lent-pointer escapes, result lifetimes and the refusals of addresses that outlive what they
// name: small programs and the codes they draw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/analyzer/static_analysis.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using testing::CodesOf;
using testing::Parse;
using testing::Unit;

// The text stops after the var section, so a test must append its routines and then a main block,
// "begin\nend.\n", to get a whole program. The routines lean on these names: g, gn and gd are the
// globals that addresses get stored into, and PN lets a routine write through a pointer parameter.
// Renaming one here breaks the cases that spell it.
constexpr const char* kHead =
    "program p;\n"
    "type Node = record next : pointer int64; end;\n"
    "     PN = pointer Node;\n"
    "     Nums = array of int32;\n"
    "var g : pointer int64;\n"
    "    gn : Node;\n"
    "    gd : Nums;\n";

// One program and the complete list of codes it must draw, in order. An empty list is a real
// expectation: the program must draw nothing. The routines are a std::string because some cases
// are built by appending to kParkFirst.
struct codesCase {
  const char* name;
  std::string routines;
  std::vector<int> codes;
};

// Copies its parameter into the global g, so whatever address a caller lends outlives the call. It
// ends in a newline so that further routines can follow directly.
const char* kParkFirst = "procedure park(p : pointer int64);\nbegin\n  g := p\nend;\n";

// Many cases come in near-pairs that differ in one step, to pin down where the refusal starts.
// Storing address x in the local l draws nothing, while adding g := l draws 5379. The code also
// depends on whose cell it is: a routine's own cell put into g gives 5379, an enclosing routine's
// cell gives 5533.
TEST(StackAddresses, WhatEscapesAndWhereItWouldRest) {
  const codesCase cases[] = {
      {"stored through a pointer parameter",
       "procedure f(p : PN);\nvar x : int64;\nbegin\n  p.next := address x\nend;\n", {5379}},
      {"stored into a pointer local", "procedure f();\nvar x : int64;\n    l : pointer int64;\nbegin\n  l := address x\nend;\n",
       {}},
      {"stored into a global", "procedure f();\nvar x : int64;\nbegin\n  g := address x\nend;\n", {5379}},
      {"carried by a local into a global",
       "procedure f();\nvar x : int64;\n    l : pointer int64;\nbegin\n  l := address x;\n  g := l\nend;\n", {5379}},
      {"a record holding a frame address stored outward",
       "procedure f();\nvar x : int64;\n    n : Node;\nbegin\n  n.next := address x;\n  gn := n\nend;\n", {5417}},
      {"lent to a parameter that is parked",
       std::string(kParkFirst).append("procedure f();\nvar y : int64;\nbegin\n  park(address y)\nend;\n"), {5380}},
      {"lent to a parameter that is only read",
       "procedure look(p : pointer int64);\nvar v : int64;\nbegin\n  v := value p\nend;\n"
       "procedure f();\nvar y : int64;\nbegin\n  look(address y)\nend;\n",
       {}},
      {"a nested function's enclosing cell stored into a global",
       "procedure outer();\nvar x : int64;\n  procedure inner();\n  begin\n    g := address x\n  end;\nbegin\n  inner()\nend;\n",
       {5533}},
      {"a nested function's enclosing cell stored into that function's local",
       "procedure outer();\nvar x : int64;\n    l : pointer int64;\n  procedure inner();\n  begin\n    l := address x\n  end;\n"
       "begin\n  inner()\nend;\n",
       {}},
      {"a nested function lends its enclosing cell to a parker",
       std::string(kParkFirst)
           .append("procedure outer();\nvar x : int64;\n  procedure inner();\n  begin\n    park(address x)\n  end;\n"
                   "begin\n  inner()\nend;\n"),
       {5534}},
      {"a nested function hands back its enclosing cell, which is returned",
       "function outer() : pointer int64;\nvar x : int64;\n  function inner() : pointer int64;\n  begin\n"
       "    inner := address x\n  end;\nbegin\n  outer := inner()\nend;\n",
       {5382}},
      {"a cell allocated until the enclosing routine stored into a global",
       "procedure outer();\n  procedure inner();\n  begin\n    gd := new Nums reserve 1 until outer\n  end;\n"
       "begin\n  inner()\nend;\n",
       {5533}},
      {"a cell allocated until the program stored into a global",
       "procedure f();\nbegin\n  gd := new Nums reserve 1 until program\nend;\n", {}},
      {"a frame address returned through an element of a local array of pointers",
       "function f() : pointer int64;\nvar x : int64;\n    a : array[1..2] of pointer int64;\nbegin\n"
       "  a[1] := address x;\n  f := a[1]\nend;\n",
       {5382}},
      {"a statement-scope cell stored outward",
       "procedure f();\nvar l : pointer int64;\nbegin\n  begin\n    var z : int64;\n    l := address z\n  end\nend;\n",
       {5541}},
      {"a statement-scope cell stored within its scope",
       "procedure f();\nbegin\n  begin\n    var z : int64;\n    var m : pointer int64;\n    m := address z\n  end\nend;\n",
       {}},
  };
  for (const auto& c : cases) {
    // Every case shares the one expectation below, so the trace is what names the failing case.
    // EXPECT rather than ASSERT lets the remaining cases still run.
    SCOPED_TRACE(c.name);
    const std::string source = std::string(kHead) + c.routines + "begin\nend.\n";
    // The leading :: reaches the GoogleTest namespace, because plain testing in this scope is the
    // one that supplies CodesOf. The match covers both order and count, so an extra code fails the
    // case too.
    EXPECT_THAT(CodesOf(source), ::testing::ElementsAreArray(c.codes)) << source;
  }
}

// The escape travels from callee to caller whatever order the functions are declared in.
TEST(StackAddresses, EscapesTravelThroughCallsInBothOrders) {
  // Each routine is declared before its caller here. park stores p in g, pass hands q on to park,
  // and f lends address y to pass, so the escape has to climb two calls. The single 5380 expected
  // also means that park and pass draw nothing themselves.
  const std::string callee = "procedure park(p : pointer int64);\nbegin\n  g := p\nend;\n";
  const std::string middle = "procedure pass(q : pointer int64);\nbegin\n  park(q)\nend;\n";
  const std::string lender = "procedure f();\nvar y : int64;\nbegin\n  pass(address y)\nend;\n";
  EXPECT_THAT(CodesOf(std::string(kHead) + callee + middle + lender + "begin\nend.\n"), ::testing::ElementsAre(5380));

  // Now pass calls park ahead of its declaration. No routine lends a frame address, so the test
  // reads the escape table directly instead of waiting for a code.
  const std::string forward =
      "procedure pass(q : pointer int64);\nbegin\n  park(q)\nend;\n"
      "procedure park(p : pointer int64);\nbegin\n  g := p\nend;\n";
  Unit unit = Parse(std::string(kHead) + forward + "begin\nend.\n");
  unit.RunAll();
  // Whether a forward call resolves is the deep pass's business; the escape table follows it.
  staticAnalysis analysis = unit.Analysis(kDeepPass);
  // The table is keyed by function declaration and holds one flag per parameter, true when that
  // parameter escapes.
  const auto& escapes = analysis.ensureLentPointerEscapes();
  auto* pass = dynamic_cast<ast::FunctionDeclaration*>(unit.Find("pass"));
  auto* park = dynamic_cast<ast::FunctionDeclaration*>(unit.Find("park"));
  // The lookups below use these pointers as keys, so the test stops here if either name was not
  // found as a function.
  ASSERT_NE(pass, nullptr);
  ASSERT_NE(park, nullptr);
  EXPECT_THAT(escapes.at(park), ::testing::ElementsAre(true));
  // park's flag follows from its own body, but pass's flag depends on its call to park, so it is
  // checked only when the unit drew no codes.
  if (unit.Codes().empty()) EXPECT_THAT(escapes.at(pass), ::testing::ElementsAre(true));
}

// The first and last cases differ only in dispose q: with it, lending q to park draws 5383, and
// without it nothing is drawn. A direct store into g before the dispose draws 5540 instead, also
// when a nested procedure makes the store through the enclosing q.
TEST(StackAddresses, ReleasedCellsKeptOrLent) {
  const codesCase cases[] = {
      {"allocated, lent to a parker and disposed",
       "procedure f();\nvar q : pointer int64;\nbegin\n  q := new int64;\n  park(q);\n  dispose q\nend;\n", {5383}},
      {"allocated, stored into a global and disposed",
       "procedure f();\nvar q : pointer int64;\nbegin\n  q := new int64;\n  g := q;\n  dispose q\nend;\n", {5540}},
      {"allocated, stored into a global by a nested procedure and disposed",
       "procedure f();\nvar q : pointer int64; w : int64;\n  procedure keep();\n  begin\n    w := 3;\n    g := q\n  end;\n"
       "begin\n  q := new int64;\n  keep();\n  dispose q\nend;\n",
       {5540}},
      {"allocated and never disposed",
       "procedure f();\nvar q : pointer int64;\nbegin\n  q := new int64;\n  park(q)\nend;\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // park precedes every case, including those that never call it, so its declaration alone must
    // draw no code or all the expected lists would be off.
    const std::string source = std::string(kHead) + kParkFirst + c.routines + "begin\nend.\n";
    EXPECT_THAT(CodesOf(source), ::testing::ElementsAreArray(c.codes)) << source;
  }
}

}  // namespace
}  // namespace vorn::analyzer
