// String loans: which string declarations are marked as lent across a write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/function.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using testing::Parse;
using testing::Unit;

struct loanCase {
  const char *name;
  std::string routines;
  // The string variable looked at, declared in the routine named `in` (the root
  // block when empty).
  const char *variable;
  // Picks the block searched for the variable, since a name such as s is declared inside a routine
  // and not at the root.
  const char *in;
  bool marked;
};

// Covers both ways a mark arises: a task that writes the string beside its caller, and a callee
// that writes the string it was handed. Each has a read-only twin that must stay unmarked.
TEST(StringLoans, StringsAnotherWriterMayChangeAreMarked) {
  const std::string head =
      "program p;\ntype R = record s : string; end;\nvar "
      "gs, other : string;\n    gr : R;\n";
  // Here writes assigns outer's s and not its own parameter t, so the call writes(s) lends a
  // string that the callee changes through the enclosing scope. The twin reads assigns its local u
  // and leaves s alone.
  const std::string outer =
      "procedure outer();\nvar s : string;\n"
      "  procedure writes(t : string);\n  begin\n    s := \"x\"\n  end;\n"
      "  procedure reads(t : string);\n  var u : string;\n  begin\n    u := "
      "s\n  end;\n";
  const loanCase cases[] = {
      {"a task that writes a global string", "task work();\nbegin\n  synchronized gs := \"x\"\nend;\n", "gs", "", true},
      {"a task that only reads it", "task work();\nvar l : string;\nbegin\n  synchronized l := gs\nend;\n", "gs", "", false},
      {"passed to a callee that writes it through an up-level reference", outer + "begin\n  writes(s)\nend;\n", "s",
       "outer", true},
      {"passed to a callee that only reads it", outer + "begin\n  reads(s)\nend;\n", "s", "outer", false},
      {"passed to a callee that writes another string",
       "procedure writesOther(t : string);\nbegin\n  other := \"x\"\nend;\n"
       "procedure f();\nbegin\n  writesOther(gs)\nend;\n",
       "gs", "", false},
      {"a global passed to a callee that writes it",
       "procedure writesGs(t : string);\nbegin\n  gs := \"x\"\nend;\n"
       "procedure f();\nbegin\n  writesGs(gs)\nend;\n",
       "gs", "", true},
  };
  for (const auto &c : cases) {
    // The program body stays empty, so a mark can come only from the routines of the case.
    Unit unit = Parse(head + c.routines + "begin\nend.\n");
    ASSERT_THAT(unit.Codes(), ::testing::IsEmpty()) << c.name;
    // The marks are read after the full run; the code checks on either side keep a rejected
    // program from passing as an unmarked one.
    unit.RunAll();
    ASSERT_THAT(unit.Codes(), ::testing::IsEmpty()) << c.name;
    ast::Block *in = unit.Root();
    // An empty name keeps the root block; otherwise the routine must be found and be a function
    // declaration before its block is searched.
    if (*c.in != '\0') {
      auto *function = dynamic_cast<ast::FunctionDeclaration *>(unit.Find(c.in));
      ASSERT_NE(function, nullptr) << c.name;
      in = function->Block();
    }
    ast::Declaration *variable = unit.Find(c.variable, in);
    ASSERT_NE(variable, nullptr) << c.name;
    EXPECT_EQ(variable->IsStringLentAcrossWrite(), c.marked) << c.name;
  }
}

// Separates being written from being lent: writes changes all three variables, yet none of them is
// a string passed by its own name.
TEST(StringLoans, OnlyStringVariablesAndParametersPassedByNameAreMarked) {
  // The callee writes every candidate; a field, a literal, an expression and a
  // number are never marked.
  Unit unit = Parse(
      "program p;\ntype R = record s : string; end;\nvar gs : "
      "string;\n    gr : R;\n    n : int64;\n"
      "procedure writes(t : string, k : int64);\nbegin\n  gs := "
      "\"x\";\n  gr.s := \"y\";\n  n := 1\nend;\n"
      "procedure f();\nbegin\n  writes(gr.s, n);\n  "
      "writes(\"lit\", n)\nend;\nbegin\nend.\n");
  unit.RunAll();
  ASSERT_THAT(unit.Codes(), ::testing::IsEmpty());
  // The callee writes gs, but no call passes it, so the write alone leaves no mark.
  EXPECT_FALSE(unit.Find("gs")->IsStringLentAcrossWrite());
  // Passing gr.s lends a field, and the mark belongs to whole string variables, so the record
  // stays unmarked too.
  EXPECT_FALSE(unit.Find("gr")->IsStringLentAcrossWrite());
  EXPECT_FALSE(unit.Find("n")->IsStringLentAcrossWrite());
}

// Both strings go to the same imported routine; what separates them is that the callback cb
// assigns written and nothing assigns calm.
TEST(StringLoans, AcrossTheCBoundaryOnlyWhatACallbackWrites) {
  namespace ts = ostel::typesystem;
  Unit unit = Parse(
      "program p;\nimp crossC : ext;\nvar written, calm : string;\n"
      "callback cb(x : int32) : int32;\nbegin\n  written := \"x\";\n  cb := x\nend;\n"
      "procedure f();\nbegin\n  crossC(written);\n  crossC(calm)\nend;\nbegin\nend.\n");
  ASSERT_THAT(unit.Codes(), ::testing::IsEmpty());
  auto *types = unit.registry->TypeRegistry();
  const ts::FunctionParameter text{types->BuiltInDataType("string"), ts::ParameterPassingMode::ByValue};
  // Must come before the full run, which needs the signature of crossC to see its argument as a
  // string loan.
  testing::PublishImportedProcedures(unit, "ext", {&text}, {{"crossC", true, false}});
  unit.RunAll();
  ASSERT_THAT(unit.Codes(), ::testing::IsEmpty());
  EXPECT_TRUE(unit.Find("written")->IsStringLentAcrossWrite());
  EXPECT_FALSE(unit.Find("calm")->IsStringLentAcrossWrite());
}

}  // namespace
}  // namespace vorn::analyzer
