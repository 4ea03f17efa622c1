// The usage reports: pointers used before anything was assigned to them, and declarations that
// are never used.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::Parse;
using testing::Unit;

// The codes of passes 1 to 4 and 8, with remarks when asked.
std::vector<int> UsageCodesOf(const std::string& source, bool remarks = false) {
  Unit unit = Parse(source);
  EXPECT_THAT(unit.Codes(), IsEmpty()) << "the fixture does not parse: " << source;
  unit.remarks = remarks;
  unit.RunAll(true);
  return unit.Codes();
}

struct Case {
  const char* source;
  std::vector<int> codes;
};

TEST(UninitializedPointers, UsesBeforeAnyAssignmentAreErrors) {
  const Case cases[] = {
      // Read through, read as a whole, written through: each use is reported.
      {"program p; var p, q : pointer int64; n : int64; begin n := value p; q := p; value p := 1 end.",
       {5167, 5167, 5167}},
      // One plain assignment anywhere in the body settles every use, before it or after it.
      {"program p; var p : pointer int64; n : int64; begin n := value p; p := address n end.", {}},
      // A routine's local too; its result never assigned is 5168.
      {"program p; type PI = pointer int32; function f() : PI; var p : PI; begin value p := 1 end; begin f() end.",
       {5167, 5168}},
      {"program p; type PI = pointer int32; var i : int32; function f() : PI; begin f := address i end; "
       "begin f() end.",
       {}},
      // A library's variables are its globals and are never reported.
      {"library l; var p : pointer int64; n : int64; procedure g(); begin n := value p end; begin end.", {}},
  };
  for (const auto& c : cases) EXPECT_THAT(UsageCodesOf(c.source), ElementsAreArray(c.codes)) << c.source;
}

TEST(UnusedDeclarations, WarnAboutWhatIsNeverUsed) {
  const Case cases[] = {
      {"program p; var v : int64; begin end.", {5107}},
      {"program p; var v : int64; begin v := 1 end.", {}},
      {"program p; const c = 3; begin end.", {5106}},
      // A constant used only inside another declaration is used; a type used by nothing is not.
      {"program p; const c = 3; type A = array[1..c] of int32; var a : A; begin a[1] := 1 end.", {}},
      {"program p; type A = array[1..3] of int32; begin end.", {5111}},
      // Nested routines are reported in programs and libraries alike; root routines in programs only.
      {"program p; procedure outer(); procedure inner(); begin end; begin end; begin outer() end.", {5110}},
      {"library l; procedure outer(); function inner() : int32; begin inner := 1 end; begin end; begin end.",
       {5109}},
      {"program p; function f() : int32; begin f := 1 end; begin end.", {5109}},
      {"library l; function f() : int32; begin f := 1 end; begin end.", {}},
      {"program p; gen T is ordered; function same(a : T) : T; begin same := a end; begin end.", {}},
  };
  for (const auto& c : cases) EXPECT_THAT(UsageCodesOf(c.source), ElementsAreArray(c.codes)) << c.source;
}

TEST(UnusedDeclarations, ParametersNeverReadAreRemarksOnly) {
  struct RemarkCase {
    const char* source;
    std::vector<int> withRemarks;
    std::vector<int> withoutRemarks;
  };
  const RemarkCase cases[] = {
      {"program p; procedure f(x : int32); begin end; begin f(1) end.", {5108}, {}},
      {"program p; var n : int32; procedure f(x : int32); begin n := x end; begin f(1) end.", {}, {}},
      // The bound names of a conformant parameter count for it.
      {"program p; var n : int64; a : array[1..3] of int32; procedure f(w : array[lo..hi : int64] of int32); "
       "begin n := hi - lo end; begin f(a) end.",
       {}, {}},
      // A callback's parameters keep the shape its callers expect; the unused callback itself is warned.
      {"program p; callback cb(x : int32) : int32; begin end; begin end.", {5109}, {5109}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(UsageCodesOf(c.source, true), ElementsAreArray(c.withRemarks)) << c.source;
    EXPECT_THAT(UsageCodesOf(c.source, false), ElementsAreArray(c.withoutRemarks)) << c.source;
  }
}

TEST(UnusedDeclarations, ASynthesizedDeclarationWithoutAPositionIsNotReported) {
  Unit unit = Parse("program p; const c = 3; type A = array[1..2] of int32; begin end.");
  static_cast<ast::ConstantDeclarationNode*>(unit.Find("c"))->TokenStreamIndexIdentifier = -1;
  static_cast<ast::DataTypeDeclarationNode*>(unit.Find("A"))->TokenStreamIndexIdentifier = -1;
  unit.RunAll(true);
  EXPECT_THAT(unit.Codes(), IsEmpty());
}

// The instance of a template reports what its body leaves unused (at the template's own places);
// the instance of a library's template, whose places name the library's source, reports nothing.
TEST(UnusedDeclarations, OnlyTheUnitsOwnTemplateInstancesAreReported) {
  const std::string source =
      "program p; var a : array[1..3] of int64; gen T is numeric; "
      "procedure step(w : pointer array[lo..hi : int64] of T, c : T); const k = 2; var spare : T; "
      "begin w[lo] := w[lo] + (k as T) end; "
      "begin step(address a, 1) end.";
  for (bool library : {false, true}) {
    Unit unit = Parse(source);
    ASSERT_THAT(unit.Codes(), IsEmpty());
    if (library) static_cast<ast::FunctionDeclaration*>(unit.Find("step"))->SetGraftNamespace("lib");
    unit.remarks = true;
    unit.RunAll(true);
    if (library) {
      EXPECT_THAT(unit.Codes(), IsEmpty());
    } else {
      EXPECT_THAT(unit.Codes(), ElementsAreArray({5108, 5107, 5107})) << "c, hi and spare of the instance";
    }
  }
}

}  // namespace
}  // namespace vorn::analyzer
