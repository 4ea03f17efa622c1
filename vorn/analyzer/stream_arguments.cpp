// Stream arguments. A stream names one live activation, so every argument at a 'stream of'
// parameter must open its upstream right there or name a stream variable. What such an argument
// does to the variable (a hand-off to a scheduled call, a pull, a borrow by an adapter bound to a
// variable) is recorded for the stream classifiers that run once the unit is analysed.
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/statements.h"

namespace vorn::analyzer {

using ast::NodeKind;

namespace {

constexpr Failure kStreamArgumentSource = 5390;

bool NamesStreamHolder(const ast::Declaration* declaration) {
  return declaration != nullptr && (declaration->Kind() == NodeKind::VariableDeclaration ||
                                    declaration->Kind() == NodeKind::ParameterDeclaration);
}

// The call's name and true when the call is the task of a 'schedule' statement or the value of a
// schedule-bound assignment: its arguments are pulled from another task.
std::pair<std::string, bool> scheduledProducerCall(ast::IdentifierUse* call) {
  ast::Node* parent = call->Parent();
  if (parent == nullptr) return {"", false};
  if (parent->Kind() == NodeKind::ScheduleStatement && static_cast<ast::ScheduleStatement*>(parent)->Task() == call) {
    return {call->IdentifierName(), true};
  }
  if (parent->Kind() == NodeKind::AssignmentStatement) {
    auto* assignment = static_cast<ast::AssignmentStatement*>(parent);
    if (assignment->ScheduleBound() && assignment->Expression() == call) return {call->IdentifierName(), true};
  }
  return {"", false};
}

// The call is the task of a 'schedule' statement that feeds no ring.
bool scheduledTaskCall(ast::IdentifierUse* call) {
  ast::Node* parent = call->Parent();
  if (parent == nullptr || parent->Kind() != NodeKind::ScheduleStatement) return false;
  auto* schedule = static_cast<ast::ScheduleStatement*>(parent);
  return schedule->Task() == call && schedule->Into() == nullptr;
}

// The variable the call's value is assigned to, when the target is a plain variable.
std::pair<const ast::Declaration*, bool> adapterBindTarget(ast::IdentifierUse* call) {
  ast::Node* parent = call->Parent();
  if (parent == nullptr || parent->Kind() != NodeKind::AssignmentStatement) return {nullptr, false};
  auto* assignment = static_cast<ast::AssignmentStatement*>(parent);
  if (assignment->Expression() != call) return {nullptr, false};
  ast::Expression* target = assignment->Identifier();
  if (target == nullptr || target->Kind() != NodeKind::IdentifierUse) return {nullptr, false};
  ast::Declaration* variable = static_cast<ast::IdentifierUse*>(target)->Declaration();
  if (variable == nullptr || variable->Kind() != NodeKind::VariableDeclaration) return {nullptr, false};
  return {variable, true};
}

}  // namespace

void staticAnalysis::checkStreamArgumentSource(ast::IdentifierUse* call, ast::Expression* argument) {
  if (call == nullptr || argument == nullptr) return;
  const std::int64_t at = argument->Index();
  auto* use = argument->Kind() == NodeKind::IdentifierUse ? static_cast<ast::IdentifierUse*>(argument) : nullptr;
  if (use == nullptr) return appendError(kStreamArgumentSource, at, {expressionValueForDiagnostic(argument)});
  const std::string& name = use->IdentifierName();
  if (isReturnVariableUse(use)) return appendError(kStreamArgumentSource, at, {name});

  ast::Declaration* declaration = use->Declaration();
  if (NamesStreamHolder(declaration)) {
    if (auto [producer, scheduled] = scheduledProducerCall(call); scheduled) {
      streamScheduleHandOffs[declaration].push_back({at, producer, scheduledTaskCall(call)});
      return;
    }
    streamConsumingUses[declaration].push_back(at);
    if (auto [borrower, bound] = adapterBindTarget(call); bound) {
      streamAdapterBorrows[declaration].push_back({at, borrower, call->IdentifierName()});
    }
    return;
  }

  // A generator call opening its upstream in the argument itself.
  ast::FunctionDeclaration* generator = ast::AsFunctionDeclaration(declaration);
  if (generator == nullptr) {
    const auto& templates = instantiationRegistryOf().templates;
    if (auto found = templates.find(name); found != templates.end()) generator = found->second;
  }
  if (generator == nullptr || !generator->IsGeneratorDeclaration()) {
    return appendError(kStreamArgumentSource, at, {name});
  }
  valueBoundGenerators->insert(generator);
  if (name != generator->IdentifierName()) valueBoundSpecializations->insert(name);
}

}  // namespace vorn::analyzer
