// Assignment statements, views and pointer returns: the codes small programs draw, and the marks
// an accepted assignment leaves for the generator.
#include "vorn/analyzer/statement_cases_test.h"

namespace vorn::analyzer {
namespace {

using ::testing::ElementsAreArray;
using testing::codesCase;
using testing::ExpectCodes;
using testing::Program;

// The codes after the variable initializers became assignments, as synthesis makes them.
std::vector<int> SynthesizedCodesOf(const std::string& source) {
  // EXPECT is used here because gtest's ASSERT macros need a function returning void, and this one
  // returns codes. An empty list right after parsing shows that the codes returned below come from
  // the analysis and not from a syntax error in the row.
  testing::Unit unit = testing::Parse(source);
  EXPECT_TRUE(unit.Codes().empty()) << source;
  // Synthesis must come before RunAll: it rewrites the tree, so the passes see assignments where
  // the source had initializers. A null result means it succeeded.
  EXPECT_EQ(ast::SynthesizeVariableInitializerAssignments(*unit.arena, unit.Root()), nullptr);
  unit.RunAll();
  return unit.Codes();
}

// Each row pairs a source with the codes it must draw; an empty list means the program is
// accepted. Width matters in one direction: int32 goes into int64 without a code. Literals have
// two limits: 300 is past int8's 127 and draws 5233, while the 23-digit literal is past even int64
// and draws 5368. In the bitrecord rows, 0..15 takes four bits, so two such fields fill
// bitrecord[8].
TEST(Assignments, TypesAndPlaces) {
  ExpectCodes({
      {Program("var x : int32;", "x := 1.5"), {5143}},
      {Program("var x : int64; y : int32;", "x := y"), {}},
      {Program("var x : int8;", "x := 300"), {5233}},
      {Program("var x : int64;", "x := 99999999999999999999999"), {5368}},
      {Program("var x : int32;", "x := missing"), {5018}},
      {Program("var s : string; c : unicode;", "s[1] := c"), {5225}},
      {Program("var b : stringbuffer;", "b := b"), {5223}},
      // A whole bitrecord field is assigned as a value; a part of one is not.
      {Program("type N = 0..15; R = bitrecord[8] lo : N; hi : N; end; W = record r : R; end; var w : W; r : R;",
               "w.r := r; r.lo := 1"),
       {}},
      {Program("type N = 0..15; B4 = bitset[4]; R = bitrecord[8] flags : B4; hi : N; end; var r : R; k : bool;",
               "r.flags := r.flags; r.flags[1] := k"),
       {5274}},
  });
}

// Writing an element through a conformant pointer parameter is accepted, while replacing the whole
// parameter draws 5348. In the span row, the two statements draw a single code between them, so a
// change that reports both fails here.
TEST(Assignments, SpansAndConformantParameters) {
  ExpectCodes({
      {"program p;\nprocedure q(v : pointer array[lo..hi : int64] of int32);\nbegin\n  v[lo] := 1\nend;\nbegin\nend.",
       {}},
      {"program p;\nprocedure q(v : pointer array[lo..hi : int64] of int32, w : pointer array[a..b : int64] of int32);\n"
       "begin\n  v := w\nend;\nbegin\nend.",
       {5348}},
      {"program p;\ntype S = span of int32;\nprocedure q(x : S);\nvar s : S;\nbegin\n  s := x;\n  s[1] := 2\nend;\n"
       "begin\nend.",
       {5441}},
  });
}

// A refused target does not end the check of its statement. In the last row, i := 2.5 inside the
// loop over i draws 5147 for the loop variable and then 5143 for the real value. Protection also
// follows a path back to its root: r.f and r.g[2] draw the same 5146 as a plain constant
// parameter, and taking an address draws 5134 whether the place is a field or an element with a
// variable index. A bound name such as lo has a code of its own, 5351.
TEST(Assignments, ProtectionLetsTheCheckGoOn) {
  ExpectCodes({
      {"program p;\nprocedure q(const x : int32);\nbegin\n  x := 1\nend;\nbegin\nend.", {5146}},
      // A constant pointer parameter copied out would let its cell be written.
      {"program p;\ntype P = pointer int32;\nprocedure q(const x : P);\nvar y : P;\nbegin\n  y := x\nend;\n"
       "begin\nend.",
       {5148}},
      // A field or an element of a constant parameter, written or lent, is the parameter's.
      {"program p;\ntype R = record f : int32; g : array[1..3] of int32; end;\n     P = pointer int32;\n"
       "procedure q(const r : R, k : int32);\nvar y : P;\nbegin\n  r.f := 1;\n  r.g[2] := 1;\n  y := address r.f;\n"
       "  y := address r.g[k]\nend;\nbegin\nend.",
       {5146, 5146, 5134, 5134}},
      {"program p;\nprocedure q(v : array[lo..hi : int64] of int32);\nbegin\n  lo := 1\nend;\nbegin\nend.", {5351}},
      {Program("var i : int32;", "for i := 1 to 3 do i := 2"), {5147}},
      // A protected target and a type fault: both are reported.
      {Program("var i : int32;", "for i := 1 to 3 do i := 2.5"), {5147, 5143}},
  });
}

// After analysis the nil literal must carry a pointer type and an unsigned 64-bit zero, so a
// reader of the tree finds an ordinary typed constant.
TEST(Assignments, NilBecomesThePointersZero) {
  testing::Unit unit = testing::Parse(Program("type P = pointer int32; var p : P;", "p := nil"));
  unit.RunAll();
  EXPECT_TRUE(unit.Codes().empty());
  // These casts are unchecked and rely on the source above: the program body is a compound
  // statement, and its first statement is the assignment. Change the program text and the casts
  // together.
  auto* body = static_cast<ast::CompoundStatement*>(unit.Root()->Statement());
  auto* assignment = static_cast<ast::AssignmentStatement*>(body->Statements().front());
  auto* literal = static_cast<ast::LiteralUse*>(assignment->Expression());
  ASSERT_NE(literal->DataType(), nullptr);
  EXPECT_TRUE(literal->DataType()->IsPointer());
  // The pointer form of any_cast gives null when the stored type differs, where the value form on
  // the next line would throw. Asserting here turns a wrong type into a plain test failure.
  ASSERT_NE(std::any_cast<std::uint64_t>(&literal->Value()), nullptr);
  EXPECT_EQ(std::any_cast<std::uint64_t>(literal->Value()), 0u);
}

// In the first row both sides are vector[4] of float32, so the 5481 comes from the gpu placement
// and not from the shape. The last two rows differ in the parameter's type: returning a plain
// pointer parameter draws 5217, while an owning one may be returned as a plain pointer.
TEST(Assignments, StorageWorldsAndBorrowedPointers) {
  ExpectCodes({
      {Program("type H = vector[4] of float32; var d : vector[4] of float32 on gpu; h : H;", "h := d"),
       {5481}},
      {Program("type N = record next : pointer int32; end; B = borrowed pointer int32; var n : N; b : B;",
               "n.next := b"),
       {5199}},
      {"program p;\ntype P = pointer int32;\nfunction f(x : P): P;\nbegin\n  f := x\nend;\nbegin\nend.", {5217}},
      {"program p;\ntype P = pointer int32; O = owning pointer int32;\nfunction f(x : O): P;\nbegin\n  f := x\nend;\n"
       "begin\nend.",
       {}},
  });
}

// At program level, an initializer that reads another variable draws 5231, even when that variable
// has an initializer before it. Inside a procedure the order decides: reading b before its
// initializer draws 5232, and with b first the same pair is accepted. Each use counts, so a + a
// draws the code twice.
TEST(Assignments, InitializerBornAssignments) {
  for (const auto& c : std::vector<codesCase>{
      {Program("var a : int32; b : int32 := a;", ""), {5231}},
      {Program("var a : int32 := 1; b : int32 := a + 1;", ""), {5231}},
      {"program p;\nprocedure q();\nvar a : int32 := b; b : int32 := 1;\nbegin\nend;\nbegin\nend.", {5232}},
      {"program p;\nprocedure q();\nvar a : int32 := a + a;\nbegin\nend;\nbegin\nend.", {5232, 5232}},
      {"program p;\nprocedure q();\nvar b : int32 := 1; a : int32 := b;\nbegin\nend;\nbegin\nend.", {}},
  }) {
    // The match covers count and order, so reporting a + a once would fail its row. The source is
    // printed because all rows share this line.
    EXPECT_THAT(SynthesizedCodesOf(c.source), ElementsAreArray(c.codes)) << c.source;
  }
}

// The declarations come in two strings so that each row can put its own variables between them:
// the stream variables need E, F and Row before them, and the procedure row needs s declared
// before its body.
TEST(Assignments, StreamBinds) {
  const std::string types = "type E = error (Bad); F = error (Worse); Row = record a : int64; end;\n";
  const std::string generators =
      "generator g(n : int64): stream of int64;\nbegin\nend;\n"
      "generator gf(n : int64): stream of int64 fails E;\nbegin\nend;\n"
      "generator rows(): stream of Row;\nbegin\nend;\n"
      "generator twice(src : stream of int64): stream of int64;\nbegin\nend;\n"
      "function h(): int64;\nbegin\n  h := 1\nend;\n";
  // A stream variable takes a generator call: a function result or another stream variable draws
  // 5385. The element types must agree (5386), and a stream may not feed the call that replaces
  // it: twice(t) is accepted, twice(s) draws 5412. Failure clauses are compared both ways: gf into
  // a stream without one draws 5388, while a different error type, or a clause that g lacks, draws
  // 5451. The schedule rows add limits on the element type, the buffer size and the place of the
  // binding.
  ExpectCodes({
      {Program(types + "var s : stream of int64;\n" + generators, "s := g(1)"), {}},
      {Program(types + "var s : stream of int64;\n" + generators, "s := h()"), {5385}},
      {Program(types + "var s, t : stream of int64;\n" + generators, "s := t"), {5385}},
      {Program(types + "var s : stream of int32;\n" + generators, "s := g(1)"), {5386}},
      {Program(types + "var s, t : stream of int64;\n" + generators, "s := twice(t)"), {}},
      {Program(types + "var s : stream of int64;\n" + generators, "s := twice(s)"), {5412}},
      {Program(types + "var s : stream of int64;\n" + generators, "s := gf(1)"), {5388}},
      {Program(types + "var s : stream of int64 fails F;\n" + generators, "s := gf(1)"), {5451}},
      {Program(types + "var s : stream of int64 fails E;\n" + generators, "s := g(1)"), {5451}},
      {Program(types + "var s : stream of Row;\n" + generators, "s := schedule rows()"), {5455}},
      {Program(types + "var s : stream of int64;\n" + generators, "s := schedule g(1) buffer 2.5"), {5391}},
      {Program(types + "var s : stream of int64;\n" + generators, "s := schedule g(1) buffer 8"), {}},
      {Program(types + "var s : stream of int64;\nprocedure q();\nbegin\n  s := schedule g(1)\nend;\n" + generators, ""),
       {5320}},
      {"program p;\nvar s : stream of int64;\nprocedure q();\n"
       "generator inner(): stream of int64;\nbegin\nend;\nbegin\n  s := inner()\nend;\nbegin\nend.",
       {5536}},
  });
}

TEST(Assignments, ScheduleBoundGeneratorsAreMarked) {
  testing::Unit unit = testing::Parse(Program(
      "var s : stream of int64;\ngenerator g(n : int64): stream of int64;\nbegin\nend;", "s := schedule g(1)"));
  unit.RunAll();
  EXPECT_TRUE(unit.Codes().empty());
  // The cast comes before the null check, which is fine because casting a null pointer gives null;
  // the assertion then stops the test before the mark is read.
  auto* generator = static_cast<ast::FunctionDeclaration*>(unit.Find("g"));
  ASSERT_NE(generator, nullptr);
  EXPECT_TRUE(generator->IsScheduleBound());
}

// The mark is expected on the compound statement that declares t, one level inside the procedure's
// body, which is why the test steps through two compound statements. It checks nothing about the
// outer one.
TEST(Assignments, StringsMakeTheirScopeARegionOwner) {
  testing::Unit unit =
      testing::Parse(Program("procedure q();\nbegin\n  begin\n    var t : string;\n    t := \"a\"\n  end\nend;", ""));
  unit.RunAll();
  EXPECT_TRUE(unit.Codes().empty());
  auto* procedure = static_cast<ast::FunctionDeclaration*>(unit.Find("q"));
  auto* body = static_cast<ast::CompoundStatement*>(procedure->Block()->Statement());
  auto* inner = static_cast<ast::CompoundStatement*>(body->Statements().front());
  EXPECT_TRUE(inner->IsRegionOwner());
}

// A routine that answers a view of its string argument.
const std::string part = "function part(s : string): stringpart;\nbegin\nend;\n";

// The body of part is empty because its signature is what counts: a string goes in and a view
// comes out. The two nested rows swap the declarations of v and t: with t inside, the view would
// outlive its source and draws 5402; with t outside, it is accepted. For results, a view of
// parameter s may be returned until s is assigned in the routine (5532), and a view of a local may
// not (5406). Spans behave alike: a span parameter may be returned, an array parameter draws 5444,
// and n + 1 draws 5443.
TEST(Views, RootsAndLifetimes) {
  ExpectCodes({
      // A view of a literal, or of a call over literals only, borrows nothing.
      {Program("var v : stringpart;", "v := \"abc\""), {}},
      {Program("var v : stringpart;\n" + part, "v := part(\"abc\")"), {}},
      // Declared outside the compound statement that declares its source: the view would outlive it.
      {"program p;\n" + part + "procedure q();\nbegin\n  begin\n    var v : stringpart;\n    begin\n"
       "      var t : string;\n      t := \"x\";\n      v := part(t)\n    end\n  end\nend;\nbegin\nend.",
       {5402}},
      {"program p;\n" + part + "procedure q();\nbegin\n  begin\n    var t : string;\n    begin\n"
       "      var v : stringpart;\n      t := \"x\";\n      v := part(t)\n    end\n  end\nend;\nbegin\nend.",
       {}},
      {"program p;\n" + part + "function f(s : string): stringpart;\nbegin\n  f := part(s)\nend;\nbegin\nend.", {}},
      {"program p;\n" + part +
           "function f(s : string): stringpart;\nbegin\n  s := \"x\";\n  f := part(s)\nend;\nbegin\nend.",
       {5532}},
      {"program p;\n" + part +
           "function f(): stringpart;\nvar t : string;\nbegin\n  t := \"x\";\n  f := part(t)\nend;\nbegin\nend.",
       {5406}},
      // A string windowed whole: the same lifetime rule.
      {"program p;\nprocedure q();\nbegin\n  begin\n    var v : stringpart;\n    begin\n"
       "      var t : string;\n      t := \"x\";\n      v := t\n    end\n  end\nend;\nbegin\nend.",
       {5402}},
      {"program p;\nprocedure q();\nvar t : string;\nvar v : stringpart;\nbegin\n  v := t\nend;\nbegin\nend.", {}},
      // Through a dereference: refused whatever the source.
      {"program p;\ntype P = pointer stringpart;\nprocedure q(x : P);\nbegin\n  value x := \"a\"\nend;\n"
       "begin\nend.",
       {5401}},
      {"program p;\ntype S = span of int32; A = array[1..4] of int32;\nfunction f(x : S): S;\nbegin\n  f := x\nend;\n"
       "begin\nend.",
       {}},
      {"program p;\ntype S = span of int32; A = array[1..4] of int32;\nfunction f(x : A): S;\nbegin\n  f := x\nend;\n"
       "begin\nend.",
       {5444}},
      {"program p;\ntype S = span of int32; A = array[1..4] of int32;\nprocedure q(n : int32);\nvar s : S;\n"
       "begin\n  s := n + 1\nend;\nbegin\nend.",
       {5443}},
      {"program p;\ntype S = span of int32; R = record v : int32; end;\nprocedure q(x : S);\nvar r : R;\n"
       "begin\n  r.v := 1\nend;\nbegin\nend.",
       {}},
  });
}

TEST(Views, ViewedStringsAreMarked) {
  testing::Unit unit = testing::Parse(
      "program p;\n" + part + "procedure q();\nvar t : string;\nvar v : stringpart;\nbegin\n  t := \"x\";\n"
      "  v := part(t)\nend;\nbegin\nend.");
  unit.RunAll();
  EXPECT_TRUE(unit.Codes().empty());
  auto* procedure = static_cast<ast::FunctionDeclaration*>(unit.Find("q"));
  ASSERT_NE(procedure, nullptr);
  // The block is passed as the second argument because t is local to the procedure.
  ast::Declaration* t = unit.Find("t", procedure->Block());
  ASSERT_NE(t, nullptr);
  // One view assignment marks the source string itself. The region mark lands on the procedure's
  // block here, since t is declared in its var section and not in an inner compound statement.
  EXPECT_TRUE(t->IsStringViewed());
  EXPECT_TRUE(procedure->Block()->IsRegionOwner());
}

// Origins are followed through local variables and not by statement order. In the row with p :=
// address x, q was copied from p while p still held the new cell, yet returning q draws 5150.
// Without that statement the same chain is accepted, as are nil, a new cell, the address of a
// global and another function's result.
TEST(PointerReturns, LocalOriginIsRefused) {
  const std::string types = "type P = pointer int32;\n";
  ExpectCodes({
      {"program p;\n" + types + "function f(): P;\nbegin\n  f := nil\nend;\nbegin\nend.", {}},
      {"program p;\n" + types + "function f(x : P): P;\nbegin\n  f := new int32\nend;\nbegin\nend.", {}},
      {"program p;\n" + types + "var g : int32;\nfunction f(): P;\nbegin\n  f := address g\nend;\nbegin\nend.", {}},
      {"program p;\n" + types + "function f(): P;\nvar x : int32;\nbegin\n  f := address x\nend;\nbegin\nend.", {5150}},
      {"program p;\n" + types +
           "function f(): P;\nvar p, q : P;\nbegin\n  p := new int32;\n  q := p;\n  f := q\nend;\nbegin\nend.",
       {}},
      // Once p also holds a local's address, q (assigned only from p) is withdrawn too.
      {"program p;\n" + types +
           "function f(): P;\nvar x : int32;\nvar p, q : P;\nbegin\n  p := new int32;\n  q := p;\n"
           "  p := address x;\n  f := q\nend;\nbegin\nend.",
       {5150}},
      {"program p;\n" + types + "function g(): P;\nbegin\n  g := nil\nend;\nfunction f(): P;\nbegin\n  f := g()\nend;\n"
       "begin\nend.",
       {}},
  });
}

}  // namespace
}  // namespace vorn::analyzer

namespace vorn::analyzer {
namespace {

// The parent is read after the inserts made through the instance, so an instance holding its own
// copy of these records would fail. No pass runs here; the empty program just supplies a unit to
// build the analyses from.
TEST(Assignments, InstanceAnalysesShareTheBoundGeneratorRecords) {
  testing::Unit unit = testing::Parse("program p;\nbegin\nend.");
  staticAnalysis parent = unit.Analysis(kDeepPass);
  staticAnalysis instance = parent.instantiationAnalysisInstance(kDeepPass);
  instance.valueBoundSpecializations->insert("g__int64");
  instance.scheduleBoundSpecializations->insert("g__int64");
  EXPECT_TRUE(parent.valueBoundSpecializations->contains("g__int64"));
  EXPECT_TRUE(parent.scheduleBoundSpecializations->contains("g__int64"));
  EXPECT_EQ(instance.valueBoundGenerators, parent.valueBoundGenerators);
}

}  // namespace
}  // namespace vorn::analyzer
