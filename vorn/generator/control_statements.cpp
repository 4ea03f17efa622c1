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
  if (statement->HasElseClause()) {
    const std::string elseLabel = block->UniqueName(U'l');
    const std::string done = block->UniqueName(U'l');
    branchOnStatementCondition(statement, statement->Condition(), false, elseLabel);
    statement->ThenStatement()->Accept(*this);
    jumpTo(done, index);
    branchTargetAt(elseLabel, index);
    statement->ElseStatement()->Accept(*this);
    branchTargetAt(done, index);
    return;
  }
  const std::string done = block->UniqueName(U'l');
  branchOnStatementCondition(statement, statement->Condition(), false, done);
  if (statement->ThenStatement() != nullptr) statement->ThenStatement()->Accept(*this);
  branchTargetAt(done, index);
}

generator::loopBranchTargets generator::currentLoopTargets(std::string continueLabel, std::string exitLabel) const {
  return {std::move(continueLabel), std::move(exitLabel), openScopes.size()};
}

void generator::VisitWhileStatement(ast::WhileStatement* statement) {
  ast::Block* block = blockOf(statement);
  const std::int64_t index = statement->Index();
  const std::string head = block->UniqueName(U'l');
  const std::string exit = block->UniqueName(U'l');
  branchTargetAt(head, index);
  branchOnStatementCondition(statement, statement->Condition(), false, exit);
  loopLabels[statement] = currentLoopTargets(head, exit);
  if (statement->Statement() != nullptr) statement->Statement()->Accept(*this);
  emitTaskLoopSafepoint(block, index);
  jumpTo(head, index);
  branchTargetAt(exit, index);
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
  if (statement->Statement() != nullptr) statement->Statement()->Accept(*this);
  emitTaskLoopSafepoint(block, index);
  branchTargetAt(next, index);
  // The loop repeats until the condition holds.
  branchOnStatementCondition(statement, statement->Condition(), false, body);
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
