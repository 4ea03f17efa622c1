// Counted and container loops: control variables, bounds, containers, element types, protection
// and the consuming uses of streams.
#include "vorn/analyzer/statement_cases_test.h"

namespace vorn::analyzer {
namespace {

using testing::ExpectCodes;
using testing::Program;

// Each row pairs a source with the codes it must draw, an empty list meaning none. The string
// control draws three codes because both integer bounds are still compared with string, while
// float bounds fit the float64 control and leave only 5157. Constants out of range, such as 300
// for int8, draw 5233 rather than a bound code.
TEST(ForStatements, ControlVariablesAndBounds) {
  ExpectCodes({
      {Program("var i : int32; n : int32;", "for i := 1 to 10 do n := i"), {}},
      {Program("var n : int32;", "for i := 1 to 10 do n := 1"), {5018}},
      {"program p;\nprocedure q(i : int32);\nvar n : int32;\nbegin\n  for i := 1 to 3 do n := 1\nend;\nbegin\nend.",
       {5154}},
      {"program p;\nvar i : int32;\nprocedure q();\nvar n : int32;\nbegin\n  for i := 1 to 3 do n := 1\nend;\nbegin\nend.",
       {5154}},
      {"program p;\nfunction f(): int32;\nvar n : int32;\nbegin\n  for f := 1 to 3 do n := 1\nend;\nbegin\nend.",
       {5155}},
      // A non-ordinal control variable: its bounds are still judged against its type.
      {Program("var f : float64; n : int32;", "for f := 1.5 to 2.5 do n := 1"), {5157}},
      {Program("var s : string; n : int32;", "for s := 1 to 2 do n := 1"), {5157, 5158, 5159}},
      {Program("var i : int8; n : int32;", "for i := 1 to 300 do n := 1"), {5233}},
      {Program("var i : uint8; n : int32;", "for i := -1 to 3 do n := 1"), {5233}},
      {Program("var i : int32; f : float64; n : int32;", "for i := f to 3 do n := 1"), {5158}},
      {Program("var i : int32; f : float64; n : int32;", "for i := 1 to f do n := 1"), {5159}},
  });
}

// 5147 marks an assignment under protection. The second row assigns i after the loop, which holds
// only if the frame was popped. In the last row 5160 comes from the inner loop and 5147 from the
// outer frame, still in force.
TEST(ForStatements, TheControlVariableIsProtectedInTheBody) {
  ExpectCodes({
      {Program("var i : int32;", "for i := 1 to 3 do i := 2"), {5147}},
      {Program("var i : int32; n : int32;", "for i := 1 to 3 do n := 2; i := 5"), {}},
      // A nested loop over the same variable: refused, and its body is not protected anew.
      {Program("var i : int32; n : int32;", "for i := 1 to 3 do for i := 1 to 2 do n := 1"), {5160}},
      {Program("var i : int32;", "for i := 1 to 3 do for i := 1 to 2 do i := 1"), {5160, 5147}},
  });
}

// The first row's e := e draws 5147, which shows that a matching element type leads to a protected
// body.
TEST(ForInStatements, ContainersAndControlVariables) {
  const std::string types =
      "type A = array[1..3] of int32; D = array of int32; B8 = bitset[8]; S = span of int32;\n"
      "     Holder = record items : array of int32; end; Hs = array of Holder;\n";
  // The control type has to match exactly, so int32 over a bitset and int64 over int32 elements
  // both fail. Holder matches its own element type, leaving only the heap code 5295. In the last
  // row only the fixed array result fa() is refused; the dynamic one from fd() passes.
  ExpectCodes({
      {Program(types + "var a : A; e : int32;", "for e in a do e := e"), {5147}},
      {Program(types + "var a : A; e : int32; n : int32;", "for e in a do n := e"), {}},
      {Program(types + "var d : D; e : int32; n : int32;", "for e in d do n := e"), {}},
      {Program(types + "var b : B8; u : uint64; n : uint64;", "for u in b do n := u"), {}},
      {Program(types + "var b : B8; i : int32; n : int32;", "for i in b do n := i"), {5258}},
      {Program(types + "var s : string; c : unicode; n : int32;", "for c in s do n := 1"), {}},
      {Program(types + "var s : string; i : int32; n : int32;", "for i in s do n := 1"), {5293}},
      {Program(types + "var d : D; e : int64; n : int32;", "for e in d do n := 1"), {5294}},
      {Program(types + "var x : int32; e : int32; n : int32;", "for e in x do n := 1"), {5257}},
      // A container whose type failed draws nothing more.
      {Program(types + "var e : int32; n : int32;", "for e in missing do n := 1"), {5018}},
      {Program(types + "var hs : Hs; h : Holder; n : int32;", "for h in hs do n := 1"), {5295}},
      {"program p;\n" + types + "function fa(): A;\nbegin\nend;\nfunction fd(): D;\nbegin\nend;\n"
           "procedure q();\nvar e : int32; n : int32;\nbegin\n  for e in fa() do n := 1;\n  for e in fd() do n := e\nend;\n"
           "begin\nend.",
       {5490}},
  });
}

// Covers each pairing of a stream that can or cannot fail with a loop that does or does not
// consume the failure, then the checks behind leave and a handler binding.
TEST(ForInStatements, StreamsRecordTheirConsumingUse) {
  const std::string declarations =
      "type E = error (Bad);\n"
      "var s : stream of int64; f : stream of int64 fails E; e : int64; n : int64;\n";
  // The leave rows differ only in the routine's fails clause, so 5306 hangs on that clause alone.
  // In the last row the binding is an int32 where the domain is E, hence 5312.
  ExpectCodes({
      {Program(declarations, "for e in s do n := e"), {}},
      {Program(declarations, "for e in f do n := e"), {5453}},
      {Program(declarations, "for e in f do begin n := e end on fail continue"), {}},
      {Program(declarations, "for e in s do begin n := e end on fail continue"), {5454}},
      // 'on fail leave' forwards to the enclosing routine, which must fail with the domain.
      {"program p;\n" + declarations + "procedure q();\nvar x, m : int64;\nbegin\n"
       "  for x in f do begin m := x end on fail leave\nend;\nbegin\nend.",
       {5306}},
      {"program p;\n" + declarations + "procedure q() fails E;\nvar x, m : int64;\nbegin\n"
       "  for x in f do begin m := x end on fail leave\nend;\nbegin\nend.",
       {}},
      {"program p;\n" + declarations + "procedure q();\nvar x, m : int64;\n    bad : int32;\nbegin\n"
       "  for x in f do begin m := x end on fail bad do m := 0\nend;\nbegin\nend.",
       {5312}},
  });

  // Run by hand because the recorded uses live on the analysis object, which has to be inspected
  // after the pass.
  testing::Unit unit = testing::Parse(Program(declarations, "for e in s do n := e;\nfor e in s do n := e"));
  // The deep pass is run on a tree these three passes have already been over, in this order.
  for (AnalyzerPass pass : {kShallowPass, kImportAttachPass, kResolveDeferredPass}) unit.Run(pass);
  staticAnalysis analysis = unit.Analysis(kDeepPass);
  analysis.Accept();
  // Consuming the same stream twice draws no code here; the positions are merely recorded.
  EXPECT_TRUE(unit.Codes().empty());
  ast::Declaration* stream = unit.Find("s");
  ASSERT_TRUE(analysis.streamConsumingUses.contains(stream));
  // One entry for each of the two loops, both under the single declaration of s.
  EXPECT_EQ(analysis.streamConsumingUses.at(stream).size(), 2u);
}

}  // namespace
}  // namespace vorn::analyzer
