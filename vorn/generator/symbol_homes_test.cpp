#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

using testing::Analyzed;

// The unit symbol of a declaration, by the flat name the configuration gave it.
qi::SymbolPtr SymbolOf(Analyzed& a, ast::Declaration* declaration) {
  return declaration == nullptr ? nullptr : a.Code().Lookup(declaration->Symbol()->Content().FlatName);
}

// Where a variable lives: a root-block variable of 64 KiB or more in static storage under "sv."
// and its name, a smaller one or one of a function in the frame, an absolute one at its address.
TEST(SymbolHomes, RootVariablesFrom64KiBOnAreStaticAndAbsoluteOnesNever) {
  Analyzed a(
      "program p;\n"
      "type Big = array[0..8191] of int64; Short = array[0..8190] of int64;\n"
      "var big : Big; short : Short; port : int64 absolute 4096;\n"
      "procedure f(); var local : Big; begin local[0] := 1 end;\n"
      "begin big[0] := 1; short[0] := 1; port := 1; f() end.");
  struct Case {
    const char* name;
    bool inFunction;
    bool isStatic;
    bool absolute;
  };
  for (const Case& c : std::vector<Case>{{"big", false, true, false},
                                         {"short", false, false, false},
                                         {"port", false, false, true},
                                         {"local", true, false, false}}) {
    SCOPED_TRACE(c.name);
    qi::SymbolPtr symbol = SymbolOf(a, a.Find(c.name, c.inFunction ? a.Body("f") : nullptr));
    ASSERT_TRUE(symbol);
    const auto& variable = *symbol->Content()->Variable;
    EXPECT_EQ(variable.Static, c.isStatic);
    EXPECT_EQ(variable.Absolute, c.absolute);
    if (c.isStatic) EXPECT_EQ(variable.StaticLabel, "sv." + symbol->Key());
    if (c.absolute) EXPECT_EQ(variable.AbsoluteAddress, 4096u);
  }
}

// A task's parameters become variables of its body and the task receives one frame parameter,
// used once for each of them and once more.
TEST(SymbolHomes, ATaskReceivesOneFrameParameterForItsParameters) {
  Analyzed a(
      "program p;\n"
      "task t(m : int64, k : int32); begin end;\n"
      "begin end.");
  auto* task = dynamic_cast<ast::FunctionDeclaration*>(a.Find("t"));
  ASSERT_NE(task, nullptr);
  for (ast::ParameterDeclaration* parameter : task->Parameters()) {
    const std::string name = parameter->Symbol()->Content().FlatName;
    EXPECT_EQ(name.front(), 'v') << name;
    qi::SymbolPtr symbol = a.Code().Lookup(name);
    ASSERT_TRUE(symbol);
    EXPECT_EQ(symbol->EntryKind(), qi::EntryKind::Variable);
  }
  qi::SymbolPtr function = a.Code().Lookup(task->Symbol()->Content().FlatName);
  ASSERT_TRUE(function);
  const auto& names = function->Content()->Function->ParameterNames;
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].front(), 'p');
  qi::SymbolPtr frame = a.Code().Lookup(names[0]);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->EntryKind(), qi::EntryKind::Parameter);
  EXPECT_EQ(frame->Content()->AbstractSyntax->TotalUsageCount, 3);
}

}  // namespace
}  // namespace vorn::generator
