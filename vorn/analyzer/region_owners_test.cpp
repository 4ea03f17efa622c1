// Region owners: which scopes an allocation without an owner, or an 'until' owner, marks (none
// of these functions declares a local that would own a region of its own).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using ::testing::IsEmpty;
using testing::Parse;
using testing::Unit;

ast::Block* BodyOf(Unit& unit, const std::string& name, ast::Block* in = nullptr) {
  auto* function = static_cast<ast::FunctionDeclaration*>(unit.Find(name, in));
  return function != nullptr ? function->Block() : nullptr;
}

TEST(RegionOwners, AnAllocationMarksItsDestinationsScopeOrItsUntilOwner) {
  Unit unit = Parse(
      "program p; type Nums = array of int32; var g : Nums;"
      // The cell lives until 'bound' returns, so only a variable of 'bound' may keep it.
      "function bound() : int32; var kept : Nums;"
      "  function inner() : int32; begin kept := new Nums reserve 1 until bound; inner := 0 end;"
      "begin bound := 0 end;"
      "function global() : int32; begin g := new Nums reserve 2; global := 0 end;"
      "function lasting() : int32; begin g := new Nums reserve 2 until program; lasting := 0 end;"
      "begin g := new Nums reserve 3 end.");
  ASSERT_THAT(unit.Codes(), IsEmpty());
  unit.RunAll();
  ASSERT_THAT(unit.Codes(), IsEmpty());
  ast::Block* bound = BodyOf(unit, "bound");
  ASSERT_NE(bound, nullptr);
  EXPECT_TRUE(bound->IsRegionOwner());
  EXPECT_FALSE(BodyOf(unit, "inner", bound)->IsRegionOwner());
  // A destination of the root block is no variable of the activation: the enclosing scope owns.
  EXPECT_TRUE(BodyOf(unit, "global")->IsRegionOwner());
  EXPECT_FALSE(BodyOf(unit, "lasting")->IsRegionOwner());
}

TEST(RegionOwners, AnAllocationInALoopUnderTheFixedArenaIsRemarkedUnlessEachIterationDrainsIt) {
  struct Case {
    const char* body;
    bool remarked;
  };
  const Case cases[] = {
      {"while k do g := new Nums reserve 1", true},
      {"while k do begin var local : Nums := new Nums reserve 1; end", false},
      // An initializer as the compilation's synthesis leaves it: a plain assignment to the local.
      {"while k do begin var local : Nums; local := new Nums reserve 1; end", false},
      {"while k do g := new Nums reserve 1 until program", true},
      {"g := new Nums reserve 1", false},
  };
  for (const auto& c : cases) {
    for (bool fixedArena : {false, true}) {
      Unit unit = Parse(std::string("program p; type Nums = array of int32; var g : Nums; k : bool; begin ") + c.body +
                        " end.");
      ASSERT_THAT(unit.Codes(), IsEmpty()) << c.body;
      unit.remarks = true;
      unit.fixedArena = fixedArena;
      unit.RunAll();
      const bool expected = fixedArena && c.remarked;
      EXPECT_EQ(unit.Codes(), expected ? std::vector<int>{5516} : std::vector<int>{}) << c.body << " " << fixedArena;
    }
  }
}

}  // namespace
}  // namespace vorn::analyzer
