// Case statements: the selector evaluated once, one test per label in source order (ranges,
// masked bit patterns and single values), then the no-match path and the bodies.
#include "ostel/typesystem/bitsetvalue.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/placeholder.h"
#include "ostel/typesystem/vocabulary.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"

namespace vorn::generator {

using ostel::typesystem::DataTypeCapability;
using ostel::typesystem::DataTypeKind;
using ostel::typesystem::TypeDescriptor;

// Lowers a case statement into a run of tests that jump forward to labelled bodies, all of which
// meet at one end label. The selector is evaluated first and its address is shared by every later
// test. Either the dispatch tree or the linear loop emits the tests, and both rely on the body
// labels reserved beforehand. Masked pattern labels get their mask and pattern constants from the
// helpers below, and each test hands its outcome on through the expression result that the next
// load picks up.
void generator::VisitCaseStatement(ast::CaseStatement* statement) {
  ast::Block* block = blockOf(statement);
  const std::int64_t index = statement->Index();
  const std::string end = block->UniqueName(U'l');
  const auto elements = statement->Elements();
  std::vector<std::string> bodies;
  bodies.reserve(elements.size());
  // Body labels are named before any test is emitted because the tests jump forward to them;
  // bodies[e] belongs to elements[e] throughout.
  for (std::size_t i = 0; i < elements.size(); ++i) bodies.push_back(block->UniqueName(U'l'));

  const qi::Address* window = openExpressionResultWindow(block, statement->Selector(), index);
  statement->Selector()->Accept(*this);
  const qi::Address* selector = loadExpressionResult();
  // The release follows the load, so the selector's address is already in hand when the window
  // opened for its evaluation closes.
  if (window != nullptr) emitResultRegionRelease(block, window, index);
  const TypeDescriptor* type = statement->Selector()->DataType();

  // Enough constant ordinal labels go through the dispatch tree, which ends at its own no-match
  // label; the rest are tested one by one.
  const bool dispatched = lowerCaseDispatchTree(block, statement, type, selector, bodies);
  // Tests run in source order and the first match jumps away, so where labels overlap in this loop
  // the earlier one wins.
  for (std::size_t e = 0; e < elements.size() && !dispatched; ++e) {
    for (const ast::CaseLabel& label : elements[e]->Labels()) {
      if (label.High != nullptr) {
        // A selector below the low bound goes on to the next test without the high comparison.
        const std::string next = block->UniqueName(U'l');
        // For a range 3 to 7, selector 2 fails against 3 and jumps to next; 5 passes both
        // comparisons and jumps to the body; 9 passes the first, fails the second and falls
        // through to next.
        label.Low->Accept(*this);
        const qi::Address* low = loadExpressionResult();
        (void)ordinalLoopComparison(block, 0, low, selector, type, label.Low->Index());
        jumpOnTest(qi::Operation::JumpNotEqual, loadExpressionResult(), next, label.Low->Index());
        label.High->Accept(*this);
        const qi::Address* high = loadExpressionResult();
        (void)ordinalLoopComparison(block, 0, selector, high, type, label.High->Index());
        jumpOnTest(qi::Operation::JumpEqual, loadExpressionResult(), bodies[e], label.High->Index());
        branchTargetAt(next, label.Low->Index());
        continue;
      }
      auto* literal = asLiteralUse(label.Low);
      if (literal != nullptr && literal->Hint() == ast::LiteralHint::MaskedPattern) {
        compareSelectorAgainstMaskedPattern(block, selector, literal);
        jumpOnTest(qi::Operation::JumpEqual, loadExpressionResult(), bodies[e], literal->Index());
        continue;
      }
      label.Low->Accept(*this);
      const qi::Address* value = loadExpressionResult();
      const qi::Address* match = nullptr;
      // A plain Equal is enough when the type is unknown or not ordinal, or when both operands
      // already have equal types. An ordinal label of a differing or unknown type goes through
      // ordinalLoopEquality, which is given the selector's type.
      if (type == nullptr || !type->IsOrdinal() || (value->DataType != nullptr && value->DataType->Equal(selector->DataType))) {
        match = heldInstruction(block, qi::Operation::Equal, selector, value, newTemporary(block, builtIn("bool")), {},
                                label.Low->Index());
      } else {
        (void)ordinalLoopEquality(block, selector, value, type, label.Low->Index());
        match = loadExpressionResult();
      }
      jumpOnTest(qi::Operation::JumpEqual, match, bodies[e], label.Low->Index());
    }
  }

  // No label matched.
  if (statement->HasElseClause()) visitStatement(statement->ElseStatement());
  // Keeps the no-match path from running into the first body, with or without an else clause.
  jumpTo(end, index);
  for (std::size_t e = 0; e < elements.size(); ++e) {
    branchTargetAt(bodies[e], elements[e]->Index());
    visitStatement(elements[e]->Statement());
    // Every body leaves for the end, so control does not fall through into the next one.
    jumpTo(end, elements[e]->Index());
  }
  branchTargetAt(end, index);
}

// Emits (selector And mask) Equal pattern and leaves the bool as the expression result, which the
// caller must load. With mask 1100 and pattern 1000, selector 1011 masks to 1000 and matches,
// while 0111 masks to 0100 and does not.
void generator::compareSelectorAgainstMaskedPattern(ast::Block* block, const qi::Address* selector,
                                                    ast::LiteralUse* literal) {
  const TypeDescriptor* type = literal->DataType();
  // The pointer form of any_cast yields null on a type mismatch instead of throwing, so the check
  // below can report the literal.
  const auto* pattern = std::any_cast<ostel::typesystem::MaskedPatternValue>(&literal->Value());
  if (pattern == nullptr) stop(literal, "masked patterns without a pattern value");
  const qi::Address* mask =
      materializeMaskedPatternConstant(block, type, pattern->Mask.Words, pattern->Mask.Width, literal->Index());
  const qi::Address* bits =
      materializeMaskedPatternConstant(block, type, pattern->Pattern.Words, pattern->Pattern.Width, literal->Index());
  std::vector<std::string> labels;
  // Only integral types attach three reserved label names to the And instruction; for other types
  // the list stays empty.
  if (type->HasCapability(DataTypeCapability::Integral)) {
    for (int i = 0; i < 3; ++i) labels.push_back(block->UniqueName(U'l'));
  }
  const qi::Address* masked = newTemporary(block, type);
  intermediateCode->AppendTemporaryAddress(block->Id(), masked);
  qi::Instruction* instruction = intermediateCode->AppendInstruction(qi::Operation::And, selector, mask, masked,
                                                                     literal->Index());
  instruction->InternalLabels = std::move(labels);
  const qi::Address* match = newTemporary(block, builtIn("bool"));
  storeExpressionResult(block, match);
  intermediateCode->AppendInstruction(qi::Operation::Equal, masked, bits, match, literal->Index());
}

// Returns the address holding one half of a masked pattern, mask or bits, as a constant of the
// given type. Scalars use only the first word: width 8 with words {12} gives 12.
const qi::Address* generator::materializeMaskedPatternConstant(ast::Block* block, const TypeDescriptor* type,
                                                               const std::vector<std::uint64_t>& words,
                                                               std::int64_t width, std::int64_t tokenIndex) {
  if (type->Kind() == DataTypeKind::Bitset) {
    // A bitset half is a bitset constant of the type, built like any bitset literal.
    ast::LiteralUse* constant =
        ast::newPredefinedLiteralUse(madeNodes, ostel::typesystem::BitsetValue{words, width}, type, tokenIndex);
    lowerBitsetConstantLiteral(block, constant);
    return loadExpressionResult();
  }
  // A half wider than one word, or of no width, has no scalar form: it compares as 0.
  const std::uint64_t value = width >= 1 && width <= 64 && !words.empty() ? words.front() : 0;
  const qi::Address* label = labelLiteral(block->UniqueName(U'l'));
  const qi::Address* literal = qi::NewLiteralAddress(arena, type, qi::Value(value));
  intermediateCode->AppendLiteralAddress(block->Id(), literal, label);
  const qi::Address* temporary = newTemporary(block, type);
  intermediateCode->AppendTemporaryAddress(block->Id(), temporary);
  intermediateCode->AppendInstruction(qi::Operation::CopyLiteral, literal, label, temporary, tokenIndex);
  return temporary;
}

}  // namespace vorn::generator
