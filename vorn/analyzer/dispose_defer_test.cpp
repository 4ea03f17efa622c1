// Dispose and defer statements: which pointers may be released, where a defer may stand, what a
// deferred statement may do, 'until' owners, and the borrow queries the dispose check uses.
#include "vorn/analyzer/statement_cases_test.h"

namespace vorn::analyzer {
namespace {

using testing::ExpectCodes;
using testing::Program;

// One type section for most cases: P is a plain pointer, B a borrowed one and O an owning one. It
// must stand before the var sections and routines that use these names.
const std::string kPointers = "type P = pointer int32; B = borrowed pointer int32; O = owning pointer int32;\n";

TEST(DisposeStatements, WhatMayBeReleased) {
  // Each case pairs a source text with the codes it must give, and an empty list means the program
  // is accepted. The two procedures q differ only in the parameter's type: P gives 5381 and O is
  // accepted, because ownership comes from the type.
  ExpectCodes({
      {Program(kPointers + "var p : P;", "p := new int32; dispose p"), {}},
      {Program(kPointers + "var n : int32;", "dispose n"), {5190}},
      {Program(kPointers + "var b : B;", "dispose b"), {5200}},
      {"program p;\n" + kPointers + "procedure q(x : P);\nbegin\n  dispose x\nend;\nbegin\nend.", {5381}},
      {"program p;\n" + kPointers + "procedure q(x : O);\nbegin\n  dispose x\nend;\nbegin\nend.", {}},
      // Every whole-value store is a borrow: the first one is named.
      {"program p;\n" + kPointers + "procedure q(x : P);\nvar v : P;\nbegin\n  v := nil;\n  v := x;\n  dispose v\nend;\n"
       "begin\nend.",
       {5538}},
      // One owned store makes the release legal.
      {"program p;\n" + kPointers +
           "procedure q(x : P);\nvar v : P;\nbegin\n  v := x;\n  v := new int32;\n  dispose v\nend;\nbegin\nend.",
       {}},
      // A cycle of variables ends the trace.
      {Program(kPointers + "var a, c : P;", "a := c; c := a; dispose a"), {}},
  });
}

TEST(BorrowQueries, AVariableHoldingOnlyBorrowsIsLentToCalls) {
  // Both programs share this procedure and the second one is accepted. So 5216 comes from what v
  // holds when it is passed to an owning parameter, not from the dispose inside take.
  const std::string routines = "procedure take(x : O);\nbegin\n  dispose x\nend;\n";
  ExpectCodes({
      {"program p;\n" + kPointers + routines + "procedure q(x : P);\nvar v : P;\nbegin\n  v := x;\n  take(v)\nend;\n"
       "begin\nend.",
       {5216}},
      {"program p;\n" + kPointers + routines +
           "procedure q();\nvar v : P;\nbegin\n  v := new int32;\n  take(v)\nend;\nbegin\nend.",
       {}},
  });
}

TEST(DisposeStatements, CellsReachedThroughALentPointer) {
  const std::string types = "type Node = record next : pointer Node; end; PN = pointer Node;\n";
  // The same field is released twice, through different roots. The parameter x is a plain pointer
  // and so lent, which gives 5539; n is a variable that holds a new node, so the trace finds an
  // owned store.
  ExpectCodes({
      {"program p;\n" + types + "procedure q(x : PN);\nbegin\n  dispose x.next\nend;\nbegin\nend.", {5539}},
      {"program p;\n" + types + "var n : PN;\nbegin\n  n := new Node;\n  dispose n.next\nend.", {}},
  });
}

TEST(DeferStatements, Placement) {
  // The compound case shows that nesting alone is no fault, since only the statement kinds listed
  // by IsConditionalStatement give 5192. The doubled defer gives a single 5194, as the outer one
  // has no defer above it.
  ExpectCodes({
      {Program(kPointers + "var p : P; k : bool;", "p := new int32; defer dispose p"), {}},
      {Program(kPointers + "var p : P; k : bool;", "if k then defer dispose p"), {5192}},
      {Program(kPointers + "var p : P; k : bool;", "while k do defer dispose p"), {5192}},
      {Program(kPointers + "var p : P; n : int32;", "case n of 1: defer dispose p else n := 2 end"), {5192}},
      // The pointer is assigned first: disposing a pointer never assigned is 5167.
      {Program(kPointers + "var p : P;", "p := new int32; begin defer dispose p end"), {}},
      {Program(kPointers + "var p : P;", "defer defer dispose p"), {5194}},
  });
}

TEST(DeferStatements, DeferredContent) {
  // Spliced in for the one case that fails from a deferred statement, whose procedure must declare
  // the error type.
  const std::string e = "type E = error (Bad);\n";
  // The bare leave and the labelled one stand apart on purpose of the rule: the first gives 5193,
  // while the second stays inside the deferred loop and is accepted. The schedule case expects two
  // codes, so 5329 comes in addition to 5327 and does not replace it.
  ExpectCodes({
      {"program p;\nprocedure q();\nbegin\n  defer leave\nend;\nbegin\nend.", {5193}},
      {"program p;\n" + e + "procedure q() fails E;\nbegin\n  defer fail Bad\nend;\nbegin\nend.", {5313}},
      {"program p;\nvar k : bool;\nprocedure q();\nbegin\n  defer loop: while k do leave loop\nend;\nbegin\nend.", {}},
      {"program p;\nfunction f(): int32;\nbegin\n  defer f := 1\nend;\nbegin\nend.", {5198}},
      {"program p;\nprocedure q();\n  task t(n : int64);\n  begin\n  end;\nbegin\n  defer schedule t(1)\nend;\nbegin\nend.",
       {5327, 5329}},
      {"program p;\nprocedure q();\nbegin\n  defer concurrent\n  end\nend;\nbegin\nend.", {5330}},
  });
}

TEST(DeferStatements, OwnerBoundDefers) {
  // A dispose may be tied to an enclosing routine, as inner does with outer. The other owners each
  // have their own code: the routine itself 5196, one that does not enclose the defer 5195, an
  // unknown name 5018, and an enclosing routine named from within a generator 5537. The
  // assignments differ only in where they stand: refused in a procedure, accepted at a program's
  // or library's root.
  ExpectCodes({
      {"program p;\n" + kPointers + "var n : int32;\nprocedure q();\nbegin\n  defer until program n := 1\nend;\n"
       "begin\nend.",
       {5197}},
      // At a program's root the same defer is a program finalizer.
      {Program("var n : int32;", "defer until program n := 1"), {}},
      {"library l;\nvar n : int32;\nbegin\n  defer until program n := 1\nend.", {}},
      {"program p;\n" + kPointers + "procedure q();\nvar x : P;\nbegin\n  defer until q dispose x\nend;\nbegin\nend.",
       {5196}},
      {"program p;\n" + kPointers +
           "procedure outer();\n  procedure inner();\n  var x : P;\n  begin\n    x := new int32;\n    defer until outer dispose x\n  end;\n"
           "begin\nend;\nbegin\nend.",
       {}},
      {"program p;\n" + kPointers +
           "procedure other();\nbegin\nend;\nprocedure q();\nvar x : P;\nbegin\n  defer until other dispose x\nend;\n"
           "begin\nend.",
       {5195}},
      {"program p;\n" + kPointers + "procedure q();\nvar x : P;\nbegin\n  defer until nowhere dispose x\nend;\nbegin\nend.",
       {5018}},
      {"program p;\n" + kPointers +
           "procedure outer();\n  generator g(): stream of int64;\n  var x : P;\n  begin\n    defer until outer dispose x\n"
           "  end;\nbegin\nend;\nbegin\nend.",
       {5537}},
  });
}

TEST(DeferStatements, DeferredStringsAreViewed) {
  testing::Unit unit =
      testing::Parse("program p;\nprocedure q();\nvar s : string;\nbegin\n  defer s := \"\"\nend;\nbegin\nend.");
  // The flags checked below are set during analysis, so the run has to come before them.
  unit.RunAll();
  EXPECT_TRUE(unit.Codes().empty());
  auto* procedure = static_cast<ast::FunctionDeclaration*>(unit.Find("q"));
  // The lookup is given the procedure's block because s is local to q. The assertion after it
  // stops the test before a null declaration is read.
  ast::Declaration* s = unit.Find("s", procedure->Block());
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->IsStringViewed());
  // A defer without an 'until' owner still makes the block it stands in a region owner.
  EXPECT_TRUE(procedure->Block()->IsRegionOwner());
}

}  // namespace
}  // namespace vorn::analyzer
