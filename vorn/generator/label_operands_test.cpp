#include <gtest/gtest.h>

#include <map>
#include <string>

#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using testing::ProgramOptions;

TEST(LabelOperands, EveryLabelOfAProgramIsOneOperandThatReadsItsOwnText) {
  // Loops, a condition and a call: jumps, their targets and the routine's own labels.
  testing::Analyzed g(
      "program p;\n"
      "var x, i : int64;\n"
      "function f(n : int64) : int64; begin if n > 1 then f := n - 1 else f := n end;\n"
      "begin\n"
      "  x := 0;\n"
      "  for i := 1 to 10 do x := x + f(i);\n"
      "  while x > 3 do x := x - 2\n"
      "end.\n",
      ProgramOptions());
  ASSERT_FALSE(g.made->Generate());
  std::map<std::string, const qi::Address*> byText;
  std::size_t uses = 0;
  for (const qi::Instruction* i : g.Stream()) {
    const auto operation = i->Quadruple.Operation;
    const qi::Address* label = nullptr;
    if (operation == qi::Operation::BranchTarget || operation == qi::Operation::Jump ||
        operation == qi::Operation::JumpEqual || operation == qi::Operation::JumpNotEqual) {
      label = i->Quadruple.Result;
    }
    if (label == nullptr || label->Variant != qi::Variant::Literal) continue;
    const std::string* text = label->Value.Text();
    ASSERT_NE(text, nullptr);
    ++uses;
    auto [at, made] = byText.emplace(*text, label);
    EXPECT_EQ(at->second, label) << *text;
  }
  // Each label is jumped to or falls through to its target: fewer records than uses.
  ASSERT_GT(byText.size(), 4u) << ::testing::PrintToString(g.Lines());
  EXPECT_GT(uses, byText.size());
}

TEST(LabelOperands, TextsThatShareASlotKeepTheirOwnText) {
  testing::Analyzed g("program p; begin end.\n", ProgramOptions());
  // Far more texts than the table has slots, and texts that end alike: each answer reads the
  // text asked for, and asking again at once gives the same record.
  for (int round = 0; round < 2; ++round) {
    for (int n = 1; n <= 3000; ++n) {
      for (const std::string& text : {"l7." + std::to_string(n), "t7." + std::to_string(n), "x" + std::to_string(n)}) {
        const qi::Address* label = g.G().labelLiteral(text);
        ASSERT_NE(label->Value.Text(), nullptr);
        ASSERT_EQ(*label->Value.Text(), text);
        ASSERT_EQ(g.G().labelLiteral(text), label) << text;
      }
    }
  }
  EXPECT_EQ(*g.G().labelLiteral("")->Value.Text(), "");
}

}  // namespace
}  // namespace vorn::generator
