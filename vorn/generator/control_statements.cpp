// if, while and repeat with their conditions, and the loop exits leave and next with the
// unwinding of what the loop body opened.
#include "vorn/ast/queries.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

void generator::branchOnStatementCondition(ast::Statement* statement, ast::Expression* condition, bool jumpWhenTrue,
                                           const std::string& label, bool windowed) {
  ast::Block* block = blockOf(statement);
  const qi::Address* window = windowed ? openExpressionResultWindow(block, condition, statement->Index()) : nullptr;
  branchOnConditionReleasing(condition, jumpWhenTrue, label, window);
}

void generator::jumpTo(const std::string& label, std::int64_t tokenIndex) {
  intermediateCode->AppendInstruction(qi::Operation::Jump, nullptr, nullptr, labelLiteral(label), tokenIndex);
}

void generator::VisitIfStatement(ast::IfStatement* statement) {
  ast::Block* block = blockOf(statement);
  const std::int64_t index = statement->Index();
  // A condition that may park delivers the scope events at the head of each branch.
  auto takePending = [&] {
    const bool pending = taskBodyMayParkPending;
    taskBodyMayParkPending = false;
    return pending;
  };
  if (statement->HasElseClause()) {
    const std::string elseLabel = block->UniqueName(U'l');
    const std::string done = block->UniqueName(U'l');
    branchOnStatementCondition(statement, statement->Condition(), false, elseLabel);
    const bool deliver = takePending();
    if (deliver) emitTaskCancellationDelivery(block, index);
    visitStatement(statement->ThenStatement());
    jumpTo(done, index);
    branchTargetAt(elseLabel, index);
    if (deliver) emitTaskCancellationDelivery(block, index);
    visitStatement(statement->ElseStatement());
    branchTargetAt(done, index);
    return;
  }
  const std::string done = block->UniqueName(U'l');
  branchOnStatementCondition(statement, statement->Condition(), false, done);
  const bool deliver = takePending();
  if (deliver) emitTaskCancellationDelivery(block, index);
  visitStatement(statement->ThenStatement());
  branchTargetAt(done, index);
  // The path that skipped the branch delivers after the statement, in the enclosing list.
  if (deliver) taskBodyMayParkPending = true;
}

generator::loopBranchTargets generator::currentLoopTargets(std::string continueLabel, std::string exitLabel) const {
  return {std::move(continueLabel), std::move(exitLabel), openMarks.size(), openScopes.size(), openStreams.size(),
          currentConcurrentBlock()};
}

void generator::VisitWhileStatement(ast::WhileStatement* statement) {
  ast::Block* block = blockOf(statement);
  const std::int64_t index = statement->Index();
  const std::string head = block->UniqueName(U'l');
  const std::string exit = block->UniqueName(U'l');
  branchTargetAt(head, index);
  branchOnStatementCondition(statement, statement->Condition(), false, exit);
  const bool deliver = taskBodyMayParkPending;
  taskBodyMayParkPending = false;
  if (deliver) emitTaskCancellationDelivery(block, index);
  loopLabels[statement] = currentLoopTargets(head, exit);
  visitStatement(statement->Statement());
  emitTaskLoopSafepoint(block, index);
  jumpTo(head, index);
  branchTargetAt(exit, index);
  if (deliver) taskBodyMayParkPending = true;
  loopLabels.erase(statement);
}

void generator::VisitRepeatStatement(ast::RepeatStatement* statement) {
  ast::Block* block = blockOf(statement);
  const std::int64_t index = statement->Index();
  const std::string body = block->UniqueName(U'l');
  const std::string next = block->UniqueName(U'l');
  const std::string exit = block->UniqueName(U'l');
  branchTargetAt(body, index);
  loopLabels[statement] = currentLoopTargets(next, exit);
  visitStatement(statement->Statement());
  emitTaskLoopSafepoint(block, index);
  branchTargetAt(next, index);
  // A condition that may park delivers the scope events on the way to another pass.
  const bool deliver = activationTakesScopeEvents(block) && subtreeSuspends(statement->Condition(), true);
  const std::string again = deliver ? block->UniqueName(U'l') : body;
  // The loop repeats until the condition holds.
  branchOnStatementCondition(statement, statement->Condition(), false, again);
  if (deliver) {
    taskBodyMayParkPending = false;
    jumpTo(exit, index);
    branchTargetAt(again, index);
    emitTaskCancellationDelivery(block, index);
    jumpTo(body, index);
  }
  branchTargetAt(exit, index);
  loopLabels.erase(statement);
}

const generator::loopBranchTargets& generator::resolveLoopBranchTargets(ast::LoopJumpStatement* statement,
                                                                        const std::string& name) {
  ast::NamedLoop* loop = name.empty() ? ast::EnclosingLoop(statement) : ast::ResolveLoopTarget(statement, name);
  auto found = loop != nullptr ? loopLabels.find(loop) : loopLabels.end();
  if (found == loopLabels.end()) RaiseInternalError(kLoopNotGenerating, name);
  return found->second;
}

void generator::lowerLoopJump(ast::LoopJumpStatement* statement, bool toContinue) {
  ast::Block* block = blockOf(statement);
  const std::int64_t index = statement->Index();
  std::string skip;
  if (statement->When() != nullptr) {
    skip = block->UniqueName(U'l');
    branchOnStatementCondition(statement, statement->When(), false, skip, false);
  }
  if (!toContinue && statement->Target().empty()) {
    // An unnamed leave leaves the routine.
    emitDeferredStatements(block, true, index);
    jumpTo(blockLeaveLabel(block), index);
  } else {
    const loopBranchTargets targets = resolveLoopBranchTargets(statement, statement->Target());
    // The marks opened inside the loop give their locks back; they stay open for the exits of
    // their statements on the paths that do not jump.
    emitOpenMarkReleases(block, targets.openMarkCount, index);
    // The instances of the for-in loops inside the target are closed, innermost first.
    emitOpenStreamCloses(block, targets.openStreamCount, index);
    // A jump out of the concurrent compound being generated cancels and joins its tasks.
    if (ast::CompoundStatement* concurrent = currentConcurrentBlock();
        concurrent != nullptr && concurrent != targets.concurrentBlock) {
      emitTaskScopeDrain(block, index, true);
      emitTaskScopeConsumption(block, concurrent, index, true);
    }
    // The memory scopes the loop's body opened are drained, innermost first; the enclosing ones
    // stay open.
    for (std::size_t i = openScopes.size(); i > targets.openScopeCount; --i) {
      const openScope& scope = openScopes[i - 1];
      emitScopeDrain(scope.scope, scope.headName, scope.block, index);
    }
    jumpTo(toContinue ? targets.continueLabel : targets.exitLabel, index);
  }
  if (!skip.empty()) branchTargetAt(skip, index);
}

void generator::VisitLeaveStatement(ast::LeaveStatement* statement) { lowerLoopJump(statement, false); }

void generator::VisitNextStatement(ast::NextStatement* statement) { lowerLoopJump(statement, true); }

}  // namespace vorn::generator
