/*
 * Checks case dispatch on two levels: the grouping of bare intervals into clusters, and the
 * instructions emitted for a parsed case statement. The grouping tests need no program, as they
 * compare a short text form of each cluster. The lowering tests build a small program, overwrite
 * the bounds of its labels, evaluate the selector and then lower the statement. Because bounds are
 * set apart from the source text, a label's literal and its numeric bound can differ, which one
 * test uses to identify the chosen pivot.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/bitset.h"
#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {
namespace {

using testing::Analyzed;
using ::testing::ElementsAre;

// Each pair becomes an element of its own, and the expressions stay null because clustering reads
// only the bounds.
std::vector<caseDispatchInterval> Intervals(std::vector<std::pair<std::int64_t, std::int64_t>> bounds) {
  std::vector<caseDispatchInterval> intervals;
  for (std::size_t e = 0; e < bounds.size(); ++e)
    intervals.push_back({bounds[e].first, bounds[e].second, nullptr, nullptr, e});
  return intervals;
}

// Each cluster as its kind and its intervals' lows.
std::vector<std::string> Shapes(const std::vector<caseDispatchCluster>& clusters) {
  std::vector<std::string> shapes;
  for (const auto& cluster : clusters) {
    std::string shape = cluster.kind == caseDispatchClusterKind::Table ? "table" : "single";
    for (const auto& interval : cluster.intervals) shape += " " + std::to_string(interval.low);
    shapes.push_back(shape);
  }
  return shapes;
}

TEST(CaseDispatch, ClustersAreDenseNarrowRunsOfIntervals) {
  struct Case {
    std::vector<std::pair<std::int64_t, std::int64_t>> intervals;
    std::vector<std::string> clusters;
  };
  // Worked by the limits: 0 and 5 cover 2 of 6 values, under 40 per cent, and stay apart, while 0,
  // 2, 4, 6 cover 4 of 7 and share a table.
  const std::vector<Case> cases{
      {{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {100, 100}}, {"table 1 2 3 4", "single 100"}},
      {{{0, 0}, {5, 5}}, {"single 0", "single 5"}},
      {{{0, 0}, {2, 2}, {4, 4}, {6, 6}}, {"table 0 2 4 6"}},
      // Two values alone cover too little for a table.
      {{{0, 0}, {1, 1}}, {"single 0", "single 1"}},
      // 512 values from the start still fit; the next one ends the cluster.
      {{{0, 300}, {301, 511}, {512, 512}}, {"table 0 301", "single 512"}},
      // Three values are too few for a table; a new cluster starts where the density falls.
      {{{0, 0}, {1, 1}, {2, 2}, {1000, 1000}, {1001, 1001}, {1002, 1002}, {1003, 1003}},
       {"single 0", "single 1", "single 2", "table 1000 1001 1002 1003"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Shapes(formCaseDispatchClusters(Intervals(c.intervals))), c.clusters);
}

// Holds a parsed program whose first statement is the case under test. Bounds has to run before
// Lower, which reads them.
struct CaseUnit {
  Analyzed a;
  ast::CaseStatement* statement = nullptr;

  CaseUnit(const std::string& selectorType, const std::string& labels)
      : a("program p;\nvar i : " + selectorType + "; k : bool;\nbegin\ncase i of " + labels + " else k := k end\nend.\n",
          {}, ostel::platform::StringEncoding::Utf32, {5345}) {
    statement = dynamic_cast<ast::CaseStatement*>(a.Statement(0));
  }
  // Gives each label its bounds, element by element.
  void Bounds(const std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>>& bounds) {
    // Labels beyond the given lists are left as they were, so a test can omit some on purpose.
    auto elements = statement->Elements();
    for (std::size_t e = 0; e < bounds.size(); ++e) {
      for (std::size_t l = 0; l < bounds[e].size(); ++l)
        elements[e]->SetLabelBounds(l, bounds[e][l].first, bounds[e][l].second);
    }
  }
  // The selector is evaluated first, and its result supplies both the address and the type for the
  // dispatch. The labels E0, E1 and so on are only names to look for in the stream; nothing places
  // them.
  bool Lower() {
    statement->Selector()->Accept(a.G());
    const qi::Address* selector = a.G().loadExpressionResult();
    std::vector<std::string> labels;
    for (std::size_t e = 0; e < statement->Elements().size(); ++e) labels.push_back("E" + std::to_string(e));
    return a.G().lowerCaseDispatchTree(statement->CurrentBlock(), statement, selector->DataType, selector, labels);
  }
};

TEST(CaseDispatch, DeclinesWhatItCannotDispatch) {
  {
    // Three labels are one short of what the tree accepts.
    CaseUnit u("int64", "1: k := k; 2: k := k; 3: k := k");
    u.Bounds({{{1, 1}}, {{2, 2}}, {{3, 3}}});
    EXPECT_FALSE(u.Lower());
  }
  {
    // There are enough labels here, but 8 lies inside 5..10, so the overlap is what declines.
    CaseUnit u("int64", "5..10: k := k; 8: k := k; 20: k := k; 30: k := k");
    u.Bounds({{{5, 10}}, {{8, 8}}, {{20, 20}}, {{30, 30}}});
    EXPECT_FALSE(u.Lower());
  }
  {
    // The last label's value is not known.
    CaseUnit u("int64", "1: k := k; 2: k := k; 3: k := k; 4: k := k");
    u.Bounds({{{1, 1}}, {{2, 2}}, {{3, 3}}});
    u.statement->Elements()[3]->Labels_[0].BoundsKnown = false;
    EXPECT_FALSE(u.Lower());
  }
  {
    CaseUnit u("int64", "1: k := k; 2: k := k; 3: k := k; 4: k := k");
    u.Bounds({{{1, 1}}, {{2, 2}}, {{3, 3}}, {{4, 4}}});
    EXPECT_TRUE(u.Lower());
    // The stream has to end with the target for "no match", where the caller's else part would
    // follow.
    EXPECT_EQ(u.a.Operations().back(), "branchTarget");
    u.a.ExpectContract();
  }
}

// The labels are the four that lower successfully for int64; only the type handed in differs, so
// the refusal comes from the check on the type.
TEST(CaseDispatch, ABitsetSelectorDeclines) {
  CaseUnit u("int64", "1: k := k; 2: k := k; 3: k := k; 4: k := k");
  u.Bounds({{{1, 1}}, {{2, 2}}, {{3, 3}}, {{4, 4}}});
  u.statement->Selector()->Accept(u.a.G());
  const qi::Address* selector = u.a.G().loadExpressionResult();
  const auto* registry = u.a.Root()->TypeRegistry();
  const auto* type = ostel::typesystem::NewBitsetTypeDescriptor(
      registry->Arena(), "B", 8, ostel::typesystem::DataTypeOrigin::Vorn, registry->Abi());
  EXPECT_FALSE(u.a.G().lowerCaseDispatchTree(u.statement->CurrentBlock(), u.statement, type, selector,
                                             {"E0", "E1", "E2", "E3"}));
}

TEST(CaseDispatch, AdjacentLabelsOfOneElementMergeAndATableSendsGapsToNoMatch) {
  CaseUnit u("int64", "1, 2, 3: k := k; 5: k := k; 6: k := k; 7: k := k");
  // The first element's labels merge into 1..3. Together with 5, 6 and 7 they cover 6 of 7 values,
  // dense enough for one table.
  u.Bounds({{{1, 1}, {2, 2}, {3, 3}}, {{5, 5}}, {{6, 6}}, {{7, 7}}});
  ASSERT_TRUE(u.Lower());
  const qi::Instruction* table = nullptr;
  for (auto* i : u.a.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::JumpTable) table = i;
  }
  ASSERT_NE(table, nullptr);
  // Its own name, then one target per value 1..7; 4 is a gap.
  ASSERT_EQ(table->InternalLabels.size(), 8u);
  // The name for "no match" is generated, so it is read from the last instruction of the stream
  // instead of being written out here.
  const std::string noMatch = *u.a.Stream().back()->Quadruple.Result->Value.Text();
  EXPECT_THAT(std::vector<std::string>(table->InternalLabels.begin() + 1, table->InternalLabels.end()),
              ElementsAre("E0", "E0", "E0", noMatch, "E1", "E2", "E3"));
  // The offset must have been cast to uint64 before it indexes the table.
  EXPECT_EQ(table->Quadruple.Arg1->DataType->String(), "uint64");
  u.a.ExpectContract();
}

TEST(CaseDispatch, AnUnsignedSelectorSortsHugeLabelsLast) {
  // Five single values far apart: no table, a tree whose first pivot is the second cluster's high.
  CaseUnit u("uint64", "1: k := k; 2: k := k; 3: k := k; 4: k := k; 5: k := k");
  // As a signed number this is the smallest int64, so a signed sort would put it before 1000 and
  // move the pivot.
  const std::int64_t huge = static_cast<std::int64_t>(std::uint64_t{1} << 63);
  u.Bounds({{{huge, huge}}, {{1000, 1000}}, {{2000, 2000}}, {{3000, 3000}}, {{4000, 4000}}});
  ASSERT_TRUE(u.Lower());
  // The first comparison is against the pivot 2000 (the second of 1000, 2000, 3000, 4000, 2^63).
  const auto stream = u.a.Stream();
  const qi::Instruction* first = nullptr;
  for (auto* i : stream) {
    // The root of the tree is emitted first, so the first LessEqual in the stream is its
    // comparison with the pivot.
    if (i->Quadruple.Operation == qi::Operation::LessEqual) {
      first = i;
      break;
    }
  }
  ASSERT_NE(first, nullptr);
  // Follow the pivot's casts back to the label's literal.
  const qi::Address* pivot = first->Quadruple.Arg2;
  std::string literal;
  // Each round finds the instruction that produced the current address and steps to its first
  // argument. The walk ends at a copied literal, or when no instruction produces the address,
  // which leaves the text empty and fails the check below.
  for (bool found = true; found && literal.empty();) {
    found = false;
    for (auto* i : stream) {
      if (i->Quadruple.Result != pivot) continue;
      found = true;
      if (i->Quadruple.Operation == qi::Operation::CopyLiteral) literal = i->Quadruple.Arg1->Value.String();
      pivot = i->Quadruple.Arg1;
      break;
    }
  }
  // The bound 2000 was given to the third label, whose source text is 3, so this literal shows
  // that 2000 was the pivot.
  EXPECT_EQ(literal, "3");
  u.a.ExpectContract();
}

}  // namespace
}  // namespace vorn::generator
