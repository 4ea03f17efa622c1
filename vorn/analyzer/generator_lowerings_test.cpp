// Generator lowering: the kind each generator of a small program is stamped with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/analyzer/static_analysis.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using ::testing::IsEmpty;
using testing::Parse;
using testing::Unit;

// The declarations shared by the programs below: T for the template, E for the fails domain, R as
// the type that is not ordinal, and g as the target of the deferred assignments. The routines
// under test follow it directly.
constexpr const char* kHead =
    "program p;\n"
    "gen T is equality;\n"
    "type E = error (Bad);\n"
    "     R = record a, b : int64; end;\n"
    "var g : int64;\n";

// The routines must declare a generator named make. The body goes into the main program, and kind
// is the expected stamp.
struct loweringCase {
  const char* name;
  std::string routines;
  ast::GeneratorLowering kind;
  std::string body = "";
};

// Diagnostics are checked after parsing and again after the analysis, so a sample program with a
// mistake shows up as such and not as a puzzling stamp.
ast::GeneratorLowering LoweringOf(const std::string& routines, const std::string& body, const std::string& name) {
  Unit unit = Parse(std::string(kHead) + routines + "begin\n" + body + "\nend.\n");
  EXPECT_THAT(unit.Codes(), IsEmpty()) << routines;
  unit.RunAll();
  EXPECT_THAT(unit.Codes(), IsEmpty()) << routines;
  auto* generator = dynamic_cast<ast::FunctionDeclaration*>(unit.Find(name));
  // A non-fatal check, since a fatal one cannot be used in a function that returns a value; -1
  // then stands for no lowering at all.
  EXPECT_NE(generator, nullptr);
  return generator != nullptr ? generator->GeneratorLowering() : -1;
}

// Several cases hold more than one reason and so pin down the order: the fails domain wins over
// the defer and gives 9, not 1, and the record element wins over the record local and gives 10,
// not 3.
TEST(GeneratorLowerings, TheFirstReasonFound) {
  const std::string schedules =
      "procedure spawns();\n  task w();\n  begin\n  end;\nbegin\n  concurrent\n    schedule w()\n  end\nend;\n";
  // A function and the one nested in it call each other.
  const std::string cycle =
      "procedure ping(n : int64);\n  procedure pong(m : int64);\n  begin\n    if m > 0 then ping(m - 1)\n  end;\n"
      "begin\n  if n > 0 then pong(n - 1)\nend;\n";
  // The first case emits within a while loop and still gives 0, because for-in bodies alone count
  // as loops. In the recursive case ping is noted as not suspending before its body is walked, so
  // the call back from pong finds that answer, the walk ends and the result is 0.
  const loweringCase cases[] = {
      {"ordinal parameters and locals only",
       "generator make(n : int64): stream of int64;\nvar i : int64;\nbegin\n  i := n;\n  while i > 0 do begin\n    emit i;\n"
       "    i := i - 1\n  end\nend;\n",
       0},
      {"a defer", "generator make(): stream of int64;\nbegin\n  defer g := 1;\n  emit 1\nend;\n", 1},
      {"an address-of as the only reason",
       "procedure look(q : pointer int64);\nbegin\nend;\n"
       "generator make(): stream of int64;\nvar i : int64;\nbegin\n  look(address i);\n  emit 1\nend;\n",
       2},
      {"a record parameter", "generator make(r : R): stream of int64;\nbegin\n  emit r.a\nend;\n", 3},
      {"a record local", "generator make(): stream of int64;\nvar r : R;\nbegin\n  emit r.a\nend;\n", 3},
      {"an emit inside a for-in body",
       "var ga : array[1..3] of int64;\n"
       "generator make(): stream of int64;\nvar e : int64;\nbegin\n  for e in ga do emit e\nend;\n",
       4},
      {"a call of a function that schedules", schedules + "generator make(): stream of int64;\nbegin\n  spawns();\n  emit 1\nend;\n",
       5},
      {"mutual recursion that never suspends",
       cycle + "generator make(): stream of int64;\nbegin\n  ping(3);\n  emit 1\nend;\n",
       0},
      {"a nested function",
       "generator make(): stream of int64;\n  procedure helper();\n  begin\n  end;\nbegin\n  helper();\n  emit 1\nend;\n", 6},
      {"bound to a stream variable", "generator make(): stream of int64;\nbegin\n  emit 1\nend;\n", 8,
       "  s := make()"},
      {"a fails domain before a defer", "generator make(): stream of int64 fails E;\nbegin\n  defer g := 1;\n  emit 1\nend;\n",
       9},
      {"a record element", "generator make(): stream of R;\nvar r : R;\nbegin\n  emit r\nend;\n", 10},
      // The return variable holds nothing, whatever the element's type.
      {"a float element", "generator make(): stream of float64;\nbegin\n  emit 2.5\nend;\n", 0},
  };
  for (const auto& c : cases) {
    std::string routines = c.routines;
    // A case with a main body assigns the generator to s, so the variable is declared just for it;
    // that binding is what gives 8.
    if (!c.body.empty()) routines = "var s : stream of int64;\n" + routines;
    EXPECT_EQ(LoweringOf(routines, c.body, "make"), c.kind) << c.name;
  }
}

// The inner generator has no parameters and a plain emit, so its place inside host is the one
// reason for its stamp.
TEST(GeneratorLowerings, OuterGeneratorsAndTemplates) {
  Unit unit = Parse(std::string(kHead) +
                    "procedure host();\n  generator inner(): stream of int64;\n  begin\n    emit 1\n  end;\nbegin\nend;\n"
                    "generator generic(x : T): stream of T;\nbegin\n  defer g := 1;\n  emit x\nend;\n"
                    "begin\nend.\n");
  // Fatal here, unlike in the helper, because the lookups below are dereferenced without a check.
  ASSERT_THAT(unit.Codes(), IsEmpty());
  unit.RunAll();
  ASSERT_THAT(unit.Codes(), IsEmpty());
  auto* host = static_cast<ast::FunctionDeclaration*>(unit.Find("host"));
  // Looked up in host's own block, where the nested generator is declared.
  EXPECT_EQ(static_cast<ast::FunctionDeclaration*>(unit.Find("inner", host->Block()))->GeneratorLowering(), 7);
  // A template is not stamped; its defer would have given 1.
  EXPECT_EQ(static_cast<ast::FunctionDeclaration*>(unit.Find("generic"))->GeneratorLowering(), 0);
}

}  // namespace
}  // namespace vorn::analyzer
