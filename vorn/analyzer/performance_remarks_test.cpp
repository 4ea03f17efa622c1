// Performance remarks: the loop and place questions they rest on, and when each remark is given
// (only with remarks on; the text walks only under utf-8, the indexed walk only at the debug level).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/analyzer/performance_remarks.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using ::testing::IsEmpty;
using testing::Unit;
using ostel::platform::StringEncoding;

Unit ParseUnder(const std::string& text, StringEncoding encoding) {
  Unit unit;
  ostel::platform::TargetPlatform platform = testing::Platform();
  platform.StringEncoding = encoding;
  unit.registry = ast::NewGlobalRegistry(nullptr, platform);
  unit.parsed = parser::ParseSource(text, unit.handler, unit.registry->TypeRegistry(), *unit.arena, 0);
  return unit;
}

const char* const kDeclarations =
    "type Big = array[1..1024] of int32; Small = array[1..1023] of int32;\n"
    "     Held = record p : pointer int32; cells : array[1..1024] of int32; end;\n"
    "     HoldsBig = record big : Big; end;\n"
    "     Named = record name : string; end; PN = pointer Named; Names = array[1..2] of string;\n"
    "     MatchAt = record Found : bool; Start : int64; Length : int64; end;\n"
    "     Wider = record Found : bool; Start : int64; Length : int64; Group : int64; end;\n"
    "     PM = pointer MatchAt; Outer = record at : MatchAt; end;\n"
    "var s, t, u : string; i, j : int64; c : unicode; b, d : Big; e, f : Small; h, g : Held; hb : HoldsBig;\n"
    "    r : Named; pn : PN; names : Names; m : MatchAt; x : Wider; pm : PM; o : Outer; k : bool;\n"
    "function MakeBig(n : int64) : Big; begin MakeBig := d end;\n";

// The codes of the program body under the platform's encoding, the optimization bits and the switch.
// The imports may end in routines of the program's own.
std::vector<int> RemarksOf(const std::string& imports, const std::string& body, StringEncoding encoding,
                           bool remarks = true,
                           ostel::platform::Optimization optimization = ostel::platform::Optimization::Debug) {
  const std::size_t routines = imports.find("procedure");
  const std::string own = routines == std::string::npos ? "" : imports.substr(routines);
  Unit unit = ParseUnder("program p; " + imports.substr(0, routines) + kDeclarations + own + "begin pn := address r; pm := address m; " + body + " end.",
                         encoding);
  EXPECT_THAT(unit.Codes(), IsEmpty()) << body;
  testing::PublishIntrinsics(unit, {{"Part", "part"}});
  testing::PublishImportedProcedures(unit, "regex", {}, {{"Find"}});
  unit.remarks = remarks;
  unit.optimization = optimization;
  unit.RunAll();
  return unit.Codes();
}

struct Case {
  const char* body;
  std::vector<int> codes;
};

TEST(PerformanceRemarks, IndexingTextTheLoopLeavesAloneByAnIndexItChanges) {
  const Case cases[] = {
      {"for i := 0 to 2 do c := s[i]", {5514}},
      {"while k do begin c := s[j]; j := j + 1 end", {5514}},
      // A field path rooted in a variable has that variable as its root.
      {"for i := 0 to 2 do c := r.name[i]", {5514}},
      // The loop writes the text, or a field path rooted in it.
      {"for i := 0 to 2 do begin c := s[i]; s := t end", {}},
      {"for i := 0 to 2 do begin c := r.name[i]; r.name := t end", {}},
      // An index the loop does not change walks nothing again.
      {"for i := 0 to 2 do c := s[j]", {}},
      // Text reached through a pointer or as an element of an array has no root to judge.
      {"for i := 0 to 2 do c := pn.name[i]", {}},
      {"for i := 0 to 2 do c := names[1][i]", {}},
      {"c := s[i]", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemarksOf("", c.body, StringEncoding::Utf8), c.codes) << c.body;
    // utf-32 text is indexed in constant time; the optimizing tiers rewrite the walk themselves.
    EXPECT_THAT(RemarksOf("", c.body, StringEncoding::Utf32), IsEmpty()) << c.body;
    EXPECT_THAT(RemarksOf("", c.body, StringEncoding::Utf8, true, ostel::platform::kOptimizationO1), IsEmpty())
        << c.body;
    EXPECT_THAT(RemarksOf("", c.body, StringEncoding::Utf8, false), IsEmpty()) << c.body;
  }
}

TEST(PerformanceRemarks, StringGrowthAndWideCopiesInsideLoops) {
  const Case cases[] = {
      {"while k do s := s + t", {5518}},
      {"while k do s := (t + s) + u", {5518}},
      {"while k do s := t + u", {}},
      {"s := s + t", {}},
      {"while k do b := d", {5519}},
      {"while k do e := f", {}},
      {"b := d", {}},
      // Not plain, a call with arguments, a field selection.
      {"while k do h := g", {}},
      {"while k do b := MakeBig(1)", {}},
      {"while k do b := hb.big", {}},
  };
  for (const auto& c : cases) {
    for (StringEncoding encoding : {StringEncoding::Utf8, StringEncoding::Utf32}) {
      EXPECT_EQ(RemarksOf("", c.body, encoding), c.codes) << c.body;
    }
    EXPECT_THAT(RemarksOf("", c.body, StringEncoding::Utf8, false), IsEmpty()) << c.body;
  }
}

TEST(PerformanceRemarks, RegexCallsThatReenterTheirTextInALoop) {
  struct RegexCase {
    const char* imports;
    const char* body;
    std::vector<int> codes;
  };
  const RegexCase cases[] = {
      {"imp F = Find : regex;", "while k do F()", {5544}},
      {"imp * : regex;", "while k do Find()", {5544}},
      {"imp F = Find : regex;", "F()", {}},
      // A 'Find' of the program's own is no library call.
      {"procedure Find(); begin end;", "while k do Find()", {}},
      {"imp Part : std;", "while k do Part(s, m.Start, 1)", {5545}},
      {"imp Part : std;", "while k do Part(s, pm.Start, 1)", {5545}},
      {"imp Part : std;", "while k do Part(s, o.at.Start, 1)", {5545}},
      {"imp Part : std;", "while k do Part(s, x.Start, 1)", {}},
      {"imp Part : std;", "while k do Part(s, i, 1)", {}},
      {"imp Part : std;", "Part(s, m.Start, 1)", {}},
  };
  for (const auto& c : cases) {
    const std::string imports = c.imports;
    const std::string body = c.body;
    EXPECT_EQ(RemarksOf(imports, body, StringEncoding::Utf8), c.codes) << c.imports << c.body;
    EXPECT_THAT(RemarksOf(imports, body, StringEncoding::Utf32), IsEmpty()) << c.imports << c.body;
    EXPECT_THAT(RemarksOf(imports, body, StringEncoding::Utf8, false), IsEmpty()) << c.imports << c.body;
  }
}

}  // namespace
}  // namespace vorn::analyzer
