// The context walks of set constructors: which operators carry a bitset context down to the
// constructors and bit slices below them, and which stop it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/bitset.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/testing_test.h"
#include "vorn/ast/walk.h"

namespace vorn::analyzer {
namespace {

namespace ts = ostel::typesystem;
using testing::AssignedValues;
using testing::Parse;
using testing::Unit;

// How many set constructors below the expression carry the type, and how many do not.
std::pair<int, int> ConstructorsTyped(ast::Expression* expression, const TypeDescriptor* type) {
  // Every constructor is counted once, in one number or the other, so the two add up to the
  // constructors in the expression. Types are compared by pointer, which demands the very
  // descriptor the test imposed.
  int typed = 0;
  int untyped = 0;
  (void)ast::Walk(expression, ast::TraversalOrder::PreOrder, nullptr, [&](ast::Node* node, const ast::WalkArgument&) {
    if (node->Kind() != ast::NodeKind::SetConstructorExpression) return;
    (static_cast<ast::SetConstructorExpression*>(node)->ResolvedDataType() == type ? typed : untyped) += 1;
  });
  return {typed, untyped};
}

// Calls the walk directly on parsed source, without visiting the constructors, so a match can come
// only from the stamp imposeBitsetContext makes.
TEST(SetConstructorContext, ABitsetReachesConstructorsThroughLogicalAndAdditiveOperatorsOnly) {
  struct Case {
    const char* value;
    int reached;
    int stopped;
  };
  // The last row mixes both outcomes: the or passes the bitset to its two operands, [3] takes it,
  // and the comparison stops it before [1] and [2].
  const Case cases[] = {
      {"not [1]", 1, 0},
      {"[1] and [2]", 2, 0},
      {"[1] + ([2] * [3])", 3, 0},
      {"[1] xor not ([2] - [3])", 3, 0},
      {"[1] shl 2", 0, 1},
      {"[1] / [2]", 0, 2},
      {"([1] = [2]) or [3]", 1, 2},
  };
  for (const auto& c : cases) {
    Unit unit = Parse(std::string("program p; var b : bool; begin b := ") + c.value + " end.");
    // A row that did not parse would have no expression worth testing, so its text is shown and
    // the test ends.
    ASSERT_TRUE(unit.Codes().empty()) << c.value;
    auto* registry = unit.Root()->TypeRegistry();
    const auto* bitset = ts::NewBitsetTypeDescriptor(registry->Arena(), "B8", 8, ts::DataTypeOrigin::Vorn, registry->Abi());
    staticAnalysis analysis = unit.Analysis(kDeepPass);
    ast::Expression* value = AssignedValues(unit.Root()).front();
    analysis.imposeBitsetContext(value, bitset);
    EXPECT_EQ(ConstructorsTyped(value, bitset), (std::pair{c.reached, c.stopped})) << c.value;
  }
}

// The slices' resolved types are set by hand, which lets each row vary one property: nameless with
// equal width, nameless with another width, and named with equal width.
TEST(SetConstructorContext, ANamedBitsetRenamesOnlyAnonymousSlicesOfItsWidth) {
  Unit unit = Parse("program p; type W = bitset[16]; var w : W; begin w := w[0..7]; w := w[0..3]; w := w[8..15] end.");
  ASSERT_TRUE(unit.Codes().empty());
  auto* registry = unit.Root()->TypeRegistry();
  auto bitset = [&](const char* name, std::int64_t width) {
    return ts::NewBitsetTypeDescriptor(registry->Arena(), name, width, ts::DataTypeOrigin::Vorn, registry->Abi());
  };
  const auto* named = bitset("B8", 8);
  // Has the same width as B8, so only its name can keep the third slice from changing.
  const auto* other = bitset("Other", 8);
  std::vector<ast::Expression*> values = AssignedValues(unit.Root());
  ASSERT_EQ(values.size(), 3u);
  const TypeDescriptor* given[] = {bitset("", 8), bitset("", 4), other};
  // Only the first entry differs from what was given; the other two must come back as the same
  // pointers.
  const TypeDescriptor* expected[] = {named, given[1], other};
  staticAnalysis analysis = unit.Analysis(kDeepPass);
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto* range = static_cast<ast::RangePayload*>(static_cast<ast::SelectionOperation*>(values[i])->Payload());
    range->SetResolvedDataType(given[i]);
    analysis.adoptBitsetSliceContext(values[i], named);
    EXPECT_EQ(range->ResolvedDataType(), expected[i]) << i;
  }
}

}  // namespace
}  // namespace vorn::analyzer
