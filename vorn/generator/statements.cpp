// The statement backbone: compound statements, with the region a region owner opens and the
// resets of the variables scoped to them, and the concurrent compound whose end joins the tasks it
// started; the statements themselves are lowered where their constructs are built.
#include "ostel/typesystem/storage.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tape.h"

namespace vorn::generator {

void generator::VisitCompoundStatement(ast::CompoundStatement* node) {
  ast::Block* block = blockOf(node);
  const std::int64_t token = node->Index();
  const bool opened = openScopeRegion(node);
  // Variables scoped to the statement start cleared on every entry, also inside loops.
  resetScopedVariables(node);
  emitScopeDescriptorHomes(node);
  if (node->IsConcurrent()) {
    concurrentBlocks.push_back({node, block->UniqueName(U'l'), openMarks.size(), openScopes.size(), openStreams.size()});
  }
  // A tape window records what its statements compute; the tape stays readable after it.
  const bool window = node->IsTapeWindow();
  const bool outerWindow = insideTapeWindow;
  if (window) {
    tape::emitTapeWindowEdge(*this, block, runtimeId(ostel::platform::RuntimeFunction::TapeBegin), token);
    insideTapeWindow = true;
  }
  // A statement list delivers the scope events its own statements ask for, never a sibling list's.
  const bool pending = taskBodyMayParkPending;
  taskBodyMayParkPending = false;
  for (ast::Statement* statement : node->Statements()) {
    if (statement == nullptr) continue;
    visitStatement(statement);
    // Every value a statement's expressions pushed was taken by the visit that asked for it.
    if (!expressionStack.empty()) RaiseInternalError(kUnexpectedResult);
    if (taskBodyMayParkPending) {
      taskBodyMayParkPending = false;
      emitTaskCancellationDelivery(block, statement->Index());
    }
  }
  taskBodyMayParkPending = pending;
  if (window) {
    tape::emitTapeWindowEdge(*this, block, runtimeId(ostel::platform::RuntimeFunction::TapeEnd), token);
    insideTapeWindow = outerWindow;
  }
  if (node->IsConcurrent()) {
    // The end of the compound, where a child's failure delivered inside it also arrives.
    branchTargetAt(concurrentBlocks.back().endLabel, token);
    concurrentBlocks.pop_back();
    emitTaskScopeDrain(block, token, false);
    emitTaskScopeConsumption(block, node, token, true);
  }
  if (opened) closeScopeRegion(node);
}

}  // namespace vorn::generator
