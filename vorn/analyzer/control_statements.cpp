// The plain control statements: call, leave, next, if, while, repeat and compound statements.
// They fix the order in which their parts are visited (and so the order of the findings inside
// them), require boolean conditions, legal loop names and existing loop targets, and refuse a
// concurrent block nested in another of the same activation.
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/queries.h"

namespace vorn::analyzer {

using ast::NodeKind;

namespace {

// The control statement tests match these numbers literally, so a code changed here must change
// there as well.
constexpr Failure kConditionNotBoolean = 5171;
constexpr Failure kNextOutsideLoop = 5226;
constexpr Failure kNoLoopOfThatName = 5227;
constexpr Failure kLoopNameTaken = 5228;
constexpr Failure kLoopNameIsJumpWord = 5229;
constexpr Failure kLoopNameReserved = 5230;
constexpr Failure kNestedConcurrentBlock = 5328;

}  // namespace

// Climbs only while the parent is a statement, so the walk ends at the first parent of another
// category and does not reach a concurrent block beyond it. It starts above the node, so a
// concurrent block never finds itself. A null node gives null.
ast::CompoundStatement* enclosingConcurrentBlock(ast::Node* node) {
  for (ast::Node* parent = node != nullptr ? node->Parent() : nullptr;
       parent != nullptr && parent->Family() == ast::NodeCategory::Statement; parent = parent->Parent()) {
    if (parent->Kind() == NodeKind::CompoundStatement && static_cast<ast::CompoundStatement*>(parent)->IsConcurrent()) {
      return static_cast<ast::CompoundStatement*>(parent);
    }
  }
  return nullptr;
}

// Reads the type that visiting the condition left behind, so the condition must be visited first.
// A missing condition or an unknown type passes without a finding.
void staticAnalysis::checkStatementCondition(ast::Statement* statement, ast::Expression* condition) {
  if (condition == nullptr) return;
  ast::Block* block = statement->CurrentBlock();
  const auto* registry = block != nullptr ? block->TypeRegistry() : nullptr;
  const TypeDescriptor* boolean = registry != nullptr ? registry->BuiltInDataType("bool") : nullptr;
  // This must come before the type is read, so that `if [] then` yields only 5531 and no 5171 on
  // top of it.
  if (boolean != nullptr && refuseUnresolvedSetConstructor(condition, boolean)) return;
  const TypeDescriptor* type = condition->DataType();
  if (IsUnknown(type)) return;
  if (boolean != nullptr && type->Equal(boolean)) return;
  appendError(kConditionNotBoolean, statement->Index(), {type});
}

// Serves the `when` part of leave and next. The guard is null when the statement has none, and
// that is no fault.
void staticAnalysis::validateGuardCondition(ast::Statement* statement, ast::Expression* guard) {
  if (guard == nullptr) return;
  visit(guard);
  checkStatementCondition(statement, guard);
}

// Returns at the first fault, so a loop name gets at most one finding. Because the jump words are
// tested first, `next` and `when` get 5229 whatever the reserved-name test would say.
void staticAnalysis::validateLoopName(ast::NamedLoop* loop) {
  const std::string& name = loop->Name();
  if (name.empty()) return;
  const std::int64_t at = loop->NameIndex();
  if (name == "next" || name == "when") return appendError(kLoopNameIsJumpWord, at, {name});
  if (reservedOrBuiltInName(name)) return appendError(kLoopNameReserved, at, {name});
  // The search starts above the loop itself.
  if (ast::ResolveLoopTarget(loop, name) != nullptr) {
    appendError(kLoopNameTaken, at, {name});
  }
}

void staticAnalysis::VisitCallStatement(ast::CallStatement* statement) {
  visit(statement->Function());
  // The clause is judged after the call itself has been visited. `q() on fail continue`, where q
  // cannot fail, gives 5305.
  if (statement->Consumption() != ast::ConsumptionKind::ConsumptionNone) {
    checkConsumptionHasFallibleCall(statement->Function(), statement);
  }
  visit(statement->HandlerStatement());
}

void staticAnalysis::VisitLeaveStatement(ast::LeaveStatement* statement) {
  // Only a named target is looked up. A bare leave is not required here to stand in a loop, unlike
  // a bare next. After a missing target the guard is still judged, so both faults can be reported.
  if (!statement->Target().empty() && ast::ResolveLoopTarget(statement, statement->Target()) == nullptr) {
    appendError(kNoLoopOfThatName, statement->TargetIndex(), {statement->Target()});
  }
  validateGuardCondition(statement, statement->When());
}

void staticAnalysis::VisitNextStatement(ast::NextStatement* statement) {
  if (!statement->Target().empty()) {
    // A named target that is not found gives 5227 even when there is no loop around at all; 5226
    // is kept for the bare form.
    if (ast::ResolveLoopTarget(statement, statement->Target()) == nullptr) {
      appendError(kNoLoopOfThatName, statement->TargetIndex(), {statement->Target()});
    }
  } else if (ast::EnclosingLoop(statement) == nullptr) {
    appendError(kNextOutsideLoop, statement->Index());
  }
  validateGuardCondition(statement, statement->When());
}

void staticAnalysis::VisitIfStatement(ast::IfStatement* statement) {
  visit(statement->Condition());
  visit(statement->ThenStatement());
  if (statement->HasElseClause()) visit(statement->ElseStatement());
  // The condition is visited first but judged last, so `if n then n := 1.5 else n := 2.5` reports
  // 5143 twice and then 5171.
  checkStatementCondition(statement, statement->Condition());
}

void staticAnalysis::VisitWhileStatement(ast::WhileStatement* statement) {
  validateLoopName(statement);
  visit(statement->Condition());
  visit(statement->Statement());
  checkStatementCondition(statement, statement->Condition());
}

void staticAnalysis::VisitRepeatStatement(ast::RepeatStatement* statement) {
  validateLoopName(statement);
  // The body goes before the condition, as in the source text, where `until` closes the loop.
  visit(statement->Statement());
  visit(statement->Condition());
  checkStatementCondition(statement, statement->Condition());
}

void staticAnalysis::VisitCompoundStatement(ast::CompoundStatement* statement) {
  // The finding does not end the visit: the statements of the inner block are still analyzed.
  if (statement->IsConcurrent() && enclosingConcurrentBlock(statement) != nullptr) {
    appendError(kNestedConcurrentBlock, statement->Index());
  }
  // The window is checked before its statements are visited, so findings made by this check
  // precede those inside it.
  if (statement->IsTapeWindow()) checkTapeWindow(statement);
  for (ast::Statement* inner : statement->Statements()) visit(inner);
  // A concurrent block's failure section is judged (and its handler visited) with the failure
  // domains of the tasks it schedules.
  if (statement->IsConcurrent()) {
    analyzeConcurrentFailConsumption(statement);
  } else {
    visit(statement->FailHandler());
  }
}

}  // namespace vorn::analyzer
