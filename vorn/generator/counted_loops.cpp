// Counted for loops: both bounds evaluated once, an empty-range test before the first iteration
// and a last-value test before each step, so the control variable never steps past the last
// value and never overflows at the end of its type.
#include <array>

#include "quarvel/intermediate/symbol.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

using ostel::typesystem::TypeDescriptor;

// A symbol that is not a variable entry raises an internal error, so the caller gets a storable
// place or nothing. The depth is counted from the statement to the declaration, for a control
// variable declared further out.
const qi::Address* generator::forControlPlace(ast::Statement* statement, ast::IdentifierUse* control) {
  const qi::SymbolPtr& symbol = lookupAssignmentIdentifierSymbol(control);
  if (symbol->EntryKind() != qi::EntryKind::Variable) {
    RaiseInternalError(kUnexpectedSymbolEntryKind, ostel::symbols::String(symbol->EntryKind()));
  }
  const std::int64_t depth = levelsUpTo(statement, control->Declaration());
  return symbolPlace(symbol, false, depth, qi::MemoryModifier::Value);
}

// Braced initializers are evaluated left to right, so the names are drawn in the order head, next,
// exit.
std::array<std::string, 3> generator::takeLoopLabels(ast::Block* block) {
  return {block->UniqueName(U'l'), block->UniqueName(U'l'), block->UniqueName(U'l')};
}

// For 1 to 3 the stream tests 1 <= 3, stores 1, and after each body compares with 3: passes 1 and
// 2 store 2 and 3, and pass 3 leaves without computing 4.
void generator::VisitForStatement(ast::ForStatement* node) {
  ast::Block* block = blockOf(node);
  const std::int64_t token = node->Index();
  ast::IdentifierUse* control = node->ControlVariable();
  const TypeDescriptor* type = control->DataType();
  const int direction = node->Direction() == ast::ForDirection::ForDirectionDownto ? 1 : 0;
  const qi::Address* place = forControlPlace(node, control);
  auto store = [&](const qi::Address* value) {
    appendProjectedStoreInstruction(place, qi::MemoryModifier::Value, nullptr, value, nullptr, token,
                                    qi::Operation::StoreVariable);
  };

  const auto [head, next, exit] = takeLoopLabels(block);

  // One window serves both bounds: the final expression is asked only when the initial one opened
  // none. It is released after both captures, since the second evaluation may still use the
  // region.
  const qi::Address* window = openExpressionResultWindow(block, node->InitialExpression(), token);
  if (window == nullptr) window = openExpressionResultWindow(block, node->FinalExpression(), token);
  const qi::Address* initial =
      captureEvaluatedOrdinalLoopBound(block, node->InitialExpression(), type, node->InitialExpression()->Index());
  const qi::Address* last =
      captureEvaluatedOrdinalLoopBound(block, node->FinalExpression(), type, node->FinalExpression()->Index());
  if (window != nullptr) emitResultRegionRelease(block, window, token);
  // A state-record body that suspends inside the loop is left and entered again: the last value
  // lives in its kept variable, which the record saves and restores.
  const qi::Address* keptLast = nullptr;
  if (structGenerator) {
    if (auto found = structGenerator->loopBounds.find(node); found != structGenerator->loopBounds.end()) {
      keptLast = found->second;
      appendProjectedStoreInstruction(keptLast, qi::MemoryModifier::Value, nullptr, last, nullptr, token,
                                      qi::Operation::StoreVariable);
    }
  }

  // The jump names no operand and acts on the comparison just before it, so nothing may be emitted
  // between them. For 5 to 3 it leaves before the control variable is stored.
  ordinalLoopComparison(block, direction, initial, last, type, token);
  jumpConditional(false, exit, token);
  store(initial);

  std::vector<forIndexCursorBase> cursors;
  // In other loops the list stays empty, and the advance and release below have nothing to work
  // on. The plant stands before the head label, so it runs once.
  if (direction == 0 && stringCodeUnitByteSize() == 1) {
    cursors = collectForIndexCursorBases(node, control->Declaration());
    if (!cursors.empty()) plantForIndexCursors(block, node, cursors, initial);
  }

  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(head), token);
  // The targets must be registered before the body is visited. A jump to next still passes through
  // the cursor advance, the last-value test and the step.
  loopLabels[node] = currentLoopTargets(next, exit);
  visitStatement(node->Statement());
  emitTaskLoopSafepoint(block, token);

  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(next), token);
  advanceForIndexCursors(block, node, cursors);
  const qi::Address* current = heldInstruction(block, qi::Operation::LoadVariable, place, nullptr,
                                               newTemporary(block, type), {}, control->Index());
  // Loaded again on each pass, because the temporary captured before the loop does not outlive a
  // suspension in the body.
  if (keptLast != nullptr) last = forInHiddenLoad(block, keptLast, type, token);
  ordinalLoopEquality(block, current, last, type, token);
  jumpConditional(true, exit, token);
  store(ordinalLoopStep(block, current, type, direction, token));
  intermediateCode->AppendInstruction(qi::Operation::Jump, nullptr, nullptr, labelLiteral(head), token);
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(exit), token);
  loopLabels.erase(node);
  releaseForIndexCursors(cursors);
}

}  // namespace vorn::generator
