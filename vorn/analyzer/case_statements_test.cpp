// Case statements: selector and label types, duplicates and overlaps, coverage, masked patterns
// and bitset labels, and the label bounds and pattern values left on the tree.
#include "vorn/analyzer/statement_cases_test.h"

namespace vorn::analyzer {
namespace {

using testing::ExpectCodes;
using testing::Program;

using Range = std::pair<std::int64_t, std::int64_t>;
// Both ends go into one pair so that a single comparison checks them together; a one-value label
// such as 5 gives (5, 5).
Range Bounds(const ast::CaseLabel& label) { return {label.LowValue, label.HighValue}; }

// Ten, Color and uint8 have domains small enough for a few labels to cover, while f stands for a
// selector type that is refused.
const std::string kTypes =
    "type Ten = 1..10; Color = (red, green, blue); E = error (Bad, Worse); B8 = bitset[8];\n"
    "var n : int32; t : Ten; c : Color; e : E; k : bool; i : int64; w : uint64; u : uint8; b : B8; f : float64;\n";

// Rows that show one label error carry an else part, which keeps a gap in the labels from adding a
// code of its own. An exact repeat (3, 3) and a partial overlap (4 inside 1..5) expect different
// codes.
TEST(CaseStatements, SelectorsAndLabels) {
  ExpectCodes({
      {Program(kTypes, "case f of 1: n := 1 else n := 2 end"), {5161}},
      {Program(kTypes, "case n of n: n := 1 else n := 2 end"), {5162}},
      {Program(kTypes, "case n of 1.5: n := 1 else n := 2 end"), {5164}},
      {Program(kTypes, "case c of 1: n := 1 else n := 2 end"), {5165}},
      {Program(kTypes, "case u of 300: n := 1 else n := 2 end"), {5233}},
      {Program(kTypes, "case n of 3, 3: n := 1 else n := 2 end"), {5166}},
      {Program(kTypes, "case n of 1..5: n := 1; 4: n := 2 else n := 3 end"), {5345}},
      {Program(kTypes, "case n of 5..1: n := 1 else n := 2 end"), {5344}},
      {Program(kTypes, "case b of 1..2: n := 1 else n := 2 end"), {5343}},
      // A label error suppresses the coverage report, not the other labels' checks.
      {Program(kTypes, "case t of n: n := 1; 2, 2: n := 2 end"), {5162, 5166}},
  });
}

// Neighbouring rows differ by a value or by the else part: 1..4 and 6..10 leave out 5, 1..4 and
// 5..10 leave nothing. The lowest int64 is written as -9223372036854775807 - 1 because its
// magnitude alone exceeds the int64 maximum; starting the second range at 1 then leaves just 0
// uncovered.
TEST(CaseStatements, Coverage) {
  ExpectCodes({
      {Program(kTypes, "case t of 1..4: n := 1; 6..10: n := 2 end"), {5285}},
      {Program(kTypes, "case t of 1..4: n := 1; 5..10: n := 2 end"), {}},
      {Program(kTypes, "case c of red: n := 1; green: n := 2 end"), {5285}},
      {Program(kTypes, "case e of Bad: n := 1 end"), {5300}},
      {Program(kTypes, "case k of False: n := 1; True: n := 2 else n := 3 end"), {5460}},
      {Program(kTypes, "case u of 0..127: n := 1; 128..255: n := 2 end"), {}},
      {Program(kTypes, "case u of 0..127: n := 1; 128..255: n := 2 else n := 3 end"), {5460}},
      {Program(kTypes, "case i of 0..9: n := 1 end"), {5458}},
      {Program(kTypes, "case i of 0..9: n := 1 else n := 2 end"), {}},
      {Program(kTypes, "case i of -9223372036854775807 - 1..-1: n := 1; 0..9223372036854775807: n := 2 end"), {}},
      {Program(kTypes, "case i of -9223372036854775807 - 1..-1: n := 1; 1..9223372036854775807: n := 2 end"), {5458}},
      {Program(kTypes, "case w of 0..9223372036854775807: n := 1 end"), {5458}},
  });
}

// In 0b1? the question mark accepts either bit, so the pattern matches 2 and 3. That leaves
// nothing for 0b11 (3) after it, while 0b11 placed first still leaves 2 for 0b1?. Eight question
// marks match every value of an eight-bit selector, so an else part after them is reported.
TEST(CaseStatements, MaskedPatternsAndBitsetLabels) {
  ExpectCodes({
      {Program(kTypes, "case n of 0b1?: n := 1 else n := 2 end"), {5279}},
      {Program(kTypes, "case c of 0b1?: n := 1 else n := 2 end"), {5279}},
      {Program(kTypes, "case u of 0b1?0?0?0?0: n := 1 else n := 2 end"), {5280}},
      {Program(kTypes, "case u of 0b1?: n := 1; 0b1?: n := 2 else n := 3 end"), {5283}},
      // A narrower pattern after a broader one can never fire; the reverse order is fine.
      {Program(kTypes, "case u of 0b1?: n := 1; 0b11: n := 2 else n := 3 end"), {5284}},
      {Program(kTypes, "case u of 0b11: n := 1; 0b1?: n := 2 else n := 3 end"), {}},
      {Program(kTypes, "case b of 0b1?: n := 1 end"), {5459}},
      {Program(kTypes, "case b of 0b1?: n := 1; 0b????????: n := 2 else n := 3 end"), {5460}},
      {Program(kTypes, "case b of 0b1?: n := 1; 0b????????: n := 2 end"), {}},
      {Program(kTypes, "case b of [1, 2]: n := 1; [1, 2]: n := 2 else n := 3 end"), {5283}},
      {Program(kTypes, "case b of 3: n := 1 else n := 3 end"), {5281}},
      // The constructor's own check refuses a position that is not constant.
      {Program(kTypes, "case b of [1, n]: n := 1 else n := 3 end"), {5241}},
  });
}

TEST(CaseStatements, LabelBoundsAndPatternsStayOnTheTree) {
  testing::Unit unit = testing::Parse(Program(
      kTypes, "case t of 1..4: n := 1; 5, 6..10: n := 2 end;\ncase u of 0b1?: n := 1 else n := 2 end;\n"
              "case b of [0, 1..2]: n := 1 else n := 2 end"));
  unit.RunAll();
  // The labels 1..4, 5 and 6..10 cover Ten completely, so the first statement passes without an
  // else part.
  EXPECT_TRUE(unit.Codes().empty());
  auto* body = static_cast<ast::CompoundStatement*>(unit.Root()->Statement());
  auto cases = body->Statements();
  // The fatal form of the check stops the test here, since the indexing below would run past a
  // shorter list.
  ASSERT_EQ(cases.size(), 3u);
  auto elements = static_cast<ast::CaseStatement*>(cases[0])->Elements();
  ASSERT_EQ(elements.size(), 2u);
  auto first = elements[0]->Labels();
  auto second = elements[1]->Labels();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_TRUE(first[0].BoundsKnown);
  EXPECT_EQ(Bounds(first[0]), Range(1, 4));
  EXPECT_EQ(Bounds(second[0]), Range(5, 5));
  EXPECT_EQ(Bounds(second[1]), Range(6, 10));

  auto* pattern = static_cast<ast::LiteralUse*>(
      static_cast<ast::CaseStatement*>(cases[1])->Elements()[0]->Labels()[0].Low);
  // The pointer form of any_cast gives null for another stored type instead of throwing, so the
  // assertion below can report it.
  const auto* value = std::any_cast<ostel::typesystem::MaskedPatternValue>(&pattern->Value());
  ASSERT_NE(value, nullptr);
  // Bit 0 is the question mark and is left out of the mask; bits 1 to 7 are compared, the
  // unwritten upper ones as zero. So 3 & 0xFE is 2 and matches, while 6 & 0xFE is 6 and does not.
  EXPECT_EQ(value->Pattern.Words, std::vector<std::uint64_t>{2});
  EXPECT_EQ(value->Mask.Words, std::vector<std::uint64_t>{0xFE});

  auto* constructor = static_cast<ast::CaseStatement*>(cases[2])->Elements()[0]->Labels()[0].Low;
  EXPECT_TRUE(constructor->DataType()->IsBitset());
}

}  // namespace
}  // namespace vorn::analyzer
