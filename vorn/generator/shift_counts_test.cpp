#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

using testing::Analyzed;

constexpr const char* kDeclarations =
    "program p;\n"
    "var i, j : int32; e : int64; u : uint32; b : uint8; k : int8;\n";

// The shift instruction of the lowered value, and the instructions before it.
const qi::Instruction* ShiftOf(const Analyzed& a) {
  for (auto* i : a.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::ShiftLeft || i->Quadruple.Operation == qi::Operation::ShiftRight) {
      return i;
    }
  }
  return nullptr;
}

// The back end shifts operands of one type: a count of another type reaches it converted, and a
// count outside 0 .. width - 1 (a negative one of a signed type too) becomes the width.
TEST(ShiftCounts, ACountOfAnotherTypeIsBroughtToTheShiftedValuesType) {
  struct Case {
    const char* body;
    const char* valueType;
    bool signedCount;
    bool converted;
  };
  const std::vector<Case> cases{
      {"u := u shr i", "uint32", true, true},
      {"b := b shl e", "uint8", true, true},
      {"k := k shr u", "int8", false, true},
      {"i := i shl j", "int32", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Analyzed a(testing::ProgramOf(kDeclarations, c.body));
    a.Lower(0);
    const qi::Instruction* shift = ShiftOf(a);
    ASSERT_NE(shift, nullptr);
    EXPECT_EQ(shift->Quadruple.Arg1->DataType->String(), c.valueType);
    EXPECT_EQ(shift->Quadruple.Arg2->DataType->String(), c.valueType);
    const auto operations = a.Operations();
    const auto count = [&](const char* name) { return std::count(operations.begin(), operations.end(), name); };
    if (!c.converted) {
      EXPECT_EQ(count("cast"), 0);
      continue;
    }
    EXPECT_EQ(count("cast"), 1);
    EXPECT_EQ(count("less"), c.signedCount ? 1 : 0);
    EXPECT_EQ(count("greaterEqual"), 1);
    // The width of the value's type is what an outside count becomes.
    bool widthCopied = false;
    for (auto* i : a.Stream()) {
      const auto& q = i->Quadruple;
      if (q.Operation == qi::Operation::CopyLiteral && q.Result == shift->Quadruple.Arg2) {
        widthCopied = testing::IntegerOf(q.Arg1) == shift->Quadruple.Arg1->DataType->Size() * 8;
      }
    }
    EXPECT_TRUE(widthCopied);
    a.ExpectContract();
  }
}

}  // namespace
}  // namespace vorn::generator
