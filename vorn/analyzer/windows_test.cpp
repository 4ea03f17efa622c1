// Window freezes and walked containers: small bodies and the codes their growth draws.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/support/error.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using testing::Parse;
using testing::Unit;

// Program text shared by the cases: it stops short of the program body, which Analyzed adds after
// a case's own routine. grow appends to the global gd without a parameter, and growFirst appends
// to the array it is handed. take and peek have empty bodies and differ in 'const' on the
// parameter, so a code at a call of take rests on the parameter's form, not on growth in the body.
constexpr const char* kHead =
    "program p;\nimp Append, Reserve, Span : std;\ntype Nums = array of int64;\n     Grid = array of Nums;\n"
    "     Fixed = array[1..4] of int64;\n"
    "var gd, other : Nums;\n    grid : Grid;\n    n : int64;\n"
    "procedure grow();\nbegin\n  Append(address gd, 1)\nend;\n"
    "procedure take(a : pointer Nums);\nbegin\nend;\n"
    "procedure peek(const a : pointer Nums);\nbegin\nend;\n"
    "procedure growFirst(a : pointer Nums);\nbegin\n  Append(a, 1)\nend;\n";

// The analyzed unit of the head, the routines and an empty program body.
Unit Analyzed(const std::string& routines) {
  Unit unit = Parse(std::string(kHead) + routines + "begin\nend.\n");
  // Codes left by parsing would mix with those of the analysis, so there must be none yet. ASSERT
  // is no option here, since it returns without a value and this function returns a Unit.
  EXPECT_THAT(unit.Codes(), ::testing::IsEmpty());
  // RunAll comes after this, so that the imported names are already tied to their intrinsic keys
  // when the routines are analyzed.
  testing::PublishIntrinsics(unit, {{"Append", "append"}, {"Reserve", "reserve"}, {"Span", "span"}});
  unit.RunAll();
  return unit;
}

// The name labels a failure, and the body goes between "begin" and "end" of a routine f. The codes
// are compared as a whole vector, so an extra code or another order fails the case too.
struct codesCase {
  const char* name;
  std::string body;
  std::vector<int> codes;
};

// 5488 is expected where the borrowed array grows and 5489 where it is merely handed to a pointer
// parameter that could grow it.
TEST(WindowFreezes, GrowthWhileAWindowBorrowsTheArray) {
  const std::string locals = "var w, v : span of int64;\n    d : Nums;\n    f : Fixed;\n    i : int64;\n";
  const codesCase cases[] = {
      {"an append after the window", "w := Span(d, 0, 1);\n  Append(address d, 1)", {5488}},
      {"an append before the window", "Append(address d, 1);\n  w := Span(d, 0, 1)", {}},
      {"a whole-array assignment before a window formed in a loop",
       "d := other;\n  while i < 3 do begin\n    w := Span(d, 0, 1);\n    i := i + 1\n  end",
       {5488}},
      {"a reserve through a pointer local after the window",
       "w := Span(d, 0, 1);\n  begin\n    var q : pointer Nums;\n    q := address d;\n    Reserve(q, 8)\n  end",
       {5488}},
      {"a call whose summary grows the frozen global", "w := Span(gd, 0, 1);\n  grow()", {5488}},
      {"a call whose summary grows another array", "w := Span(d, 0, 1);\n  grow()", {}},
      {"the frozen array handed to a writable pointer parameter after the window",
       "w := Span(d, 0, 1);\n  take(address d)",
       {5489}},
      {"the same hand-over before the window", "take(address d);\n  w := Span(d, 0, 1)", {}},
      {"the frozen array handed to a 'const' pointer parameter", "w := Span(d, 0, 1);\n  peek(address d)", {}},
      {"a span over a fixed array", "w := Span(f, 0, 1);\n  Append(address d, 1)", {}},
      {"a window over another window's array", "w := Span(d, 0, 1);\n  v := w;\n  Append(address d, 1)", {5488}},
  };
  for (const auto& c : cases) {
    // Each case is parsed into a unit of its own, so no code carries over from the case before.
    Unit unit = Analyzed("procedure f();\n" + locals + "begin\n  " + c.body + "\nend;\n");
    EXPECT_EQ(unit.Codes(), c.codes) << c.name;
  }
}

// The variables are declared in the opposite order to the one in which their windows are formed,
// so picking the first declared one would name 'late' and fail.
TEST(WindowFreezes, TheFreezeNamesTheEarliestWindow) {
  Unit unit = Analyzed(
      "procedure f();\nvar late, early : span of int64;\n    d : Nums;\n"
      "begin\n  early := Span(d, 0, 1);\n  late := Span(d, 1, 2);\n  Append(address d, 1)\nend;\n");
  const auto entries = unit.handler->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents);
  // ASSERT stops the test here, because the next line reads entry 0. All severities were asked
  // for, so a stray warning also breaks the count.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_THAT(ostel::support::TextOf(entries[0]), ::testing::HasSubstr("while the window 'early' borrows"));
}

// Unlike with windows, handing the walked array to a writable pointer parameter draws the same
// code, 5535, as growing it. The grid case expects none when the walk is over an element.
TEST(WalkedContainers, GrowthInsideTheLoopThatWalksTheArray) {
  const std::string locals = "var d : Nums;\n    x : int64;\n    row : Nums;\n";
  const codesCase cases[] = {
      {"an append to the walked array", "for x in d do Append(address d, x)", {5535}},
      {"an append to another array", "for x in d do Append(address other, x)", {}},
      {"a whole-array assignment of the walked array", "for x in d do d := other", {5535}},
      {"a call that grows the walked global through its summary", "for x in gd do grow()", {5535}},
      {"a call that grows the array it is handed", "for x in d do growFirst(address d)", {5535}},
      {"the walked array handed to a writable pointer parameter", "for x in d do take(address d)", {5535}},
      {"the walked array handed to a 'const' pointer parameter", "for x in d do peek(address d)", {}},
      {"a walk over an element of an array of arrays", "for x in grid[1] do Append(address grid[1], x)", {}},
  };
  for (const auto& c : cases) {
    Unit unit = Analyzed("procedure f();\n" + locals + "begin\n  " + c.body + "\nend;\n");
    EXPECT_EQ(unit.Codes(), c.codes) << c.name;
  }
}

}  // namespace
}  // namespace vorn::analyzer
