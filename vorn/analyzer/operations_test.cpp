// Operations and conversions: the helpers behind the constant overflow report, and the redundant
// cast that a generic instance is allowed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Parse;
using testing::Unit;

// The cases sit on both sides of the limits: 2^63 - 1 is still int64 and 2^63 is uint64. Past 2^64
// - 1 or below -2^63 the expected name is the fallback, int64.
TEST(OperationChecks, TheSmallestHoldingTypeOfAnExactResult) {
  struct Case {
    __int128 value;
    const char* name;
  };
  // Widened before the shift, since 2^63 does not fit a signed 64-bit integer.
  const __int128 two63 = static_cast<__int128>(1) << 63;
  const Case cases[] = {
      {200, "int32"},           {-(static_cast<__int128>(1) << 31), "int32"}, {static_cast<__int128>(1) << 31, "int64"},
      {two63 - 1, "int64"},     {two63, "uint64"},                            {2 * two63 - 1, "uint64"},
      {2 * two63, "int64"},     {-two63 - 1, "int64"},
  };
  for (const auto& c : cases) EXPECT_EQ(smallestHoldingIntegerTypeName(c.value), c.name);
  EXPECT_EQ(exactArithmeticResult(ast::ArithmeticOperator::Multiplication, INT64_MAX, INT64_MAX),
            static_cast<__int128>(INT64_MAX) * INT64_MAX);
  // The 0 is the default for operators that are not computed, not the quotient, which would be 2.
  EXPECT_EQ(exactArithmeticResult(ast::ArithmeticOperator::Division, 6, 3), 0);
}

// Analyzes one source twice. As `x` is already int32, the cast changes nothing and is reported as
// 5142, unless `f` is marked as a generic instance.
TEST(ConversionChecks, ARedundantCastIsAllowedInAGenericInstanceOnly) {
  const char* source = "program p; var x : int32; function f() : int32; begin f := x as int32 end; begin end.";
  for (bool instance : {false, true}) {
    Unit unit = Parse(source);
    for (ast::Declaration* declaration : unit.Root()->DeclarationScope()->Declarations()) {
      if (instance && declaration->Kind() == ast::NodeKind::FunctionDeclaration) {
        // Set between parsing and RunAll, so the analysis already sees the changed kind.
        static_cast<ast::FunctionDeclaration*>(declaration)->FunctionKind_ = ast::FunctionKind::GenericInstantiation;
      }
    }
    unit.RunAll();
    if (instance) {
      EXPECT_THAT(unit.Codes(), IsEmpty());
    } else {
      EXPECT_THAT(unit.Codes(), ElementsAre(5142));
    }
  }
}

}  // namespace
}  // namespace vorn::analyzer
