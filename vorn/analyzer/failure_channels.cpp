// Failure channels: a 'fail' statement raises only on the enclosing routine's declared channel,
// every call of a fallible routine consumes the channel with its clause (or stands where its
// failure is carried on), and a concurrent block consumes the failures of the tasks it schedules.
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/enum.h"
#include "ostel/typesystem/primitive.h"
#include "vorn/analyzer/call_messages.h"
#include "vorn/analyzer/declaration_messages.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/statements.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ast::ConsumptionKind;
using ast::NodeKind;

namespace {


// A null on either side makes the answer false, even when both are null. Callers can therefore
// pass the null of a routine without a channel and have it count as a mismatch.
bool SameDomain(const TypeDescriptor* a, const TypeDescriptor* b) { return a != nullptr && b != nullptr && a->Equal(b); }

// The handler binding and statement of the nodes that carry a consumption clause.
std::pair<ast::IdentifierUse*, ast::Statement*> HandlerOf(ast::Node* node) {
  // Each carrier kind is cast to its own class to reach its accessors. Any other kind gives two
  // nulls, which standsInNoneConsumptionHandler reads as "no handler here" and climbs past.
  switch (node->Kind()) {
    case NodeKind::AssignmentStatement: {
      auto* carrier = static_cast<ast::AssignmentStatement*>(node);
      return {carrier->HandlerBinding(), carrier->HandlerStatement()};
    }
    case NodeKind::CallStatement: {
      auto* carrier = static_cast<ast::CallStatement*>(node);
      return {carrier->HandlerBinding(), carrier->HandlerStatement()};
    }
    case NodeKind::ForInStatement: {
      auto* carrier = static_cast<ast::ForInStatement*>(node);
      return {carrier->HandlerBinding(), carrier->HandlerStatement()};
    }
    case NodeKind::SelectStatement: {
      auto* carrier = static_cast<ast::SelectStatement*>(node);
      return {carrier->HandlerBinding(), carrier->HandlerStatement()};
    }
    default:
      return {nullptr, nullptr};
  }
}

}  // namespace

// The domain comes back null in three cases: the node is in no function, the function's type is no
// function descriptor, or that descriptor has no fails domain. The string is filled in each case,
// so callers can put it in a message without a test.
std::pair<const TypeDescriptor*, std::string> enclosingFailsDomain(ast::Node* node) {
  ast::Block* block = node != nullptr ? node->CurrentBlock() : nullptr;
  ast::FunctionDeclaration* function = block != nullptr ? block->Function() : nullptr;
  if (function == nullptr) return {nullptr, "the program body"};
  const auto* type = ts::AsInterface<ts::FunctionTypeDescriptor>(function->DataType());
  if (type == nullptr) return {nullptr, function->IdentifierName()};
  return {type->FailsDomain(), function->IdentifierName()};
}

// Climbs from a non-null node to the root. A handler whose binding is missing or of another domain
// does not end the climb, so an outer handler bound to the none domain still counts.
bool standsInNoneConsumptionHandler(ast::Node* node) {
  ast::Node* child = node;
  // `child` trails `ancestor` by one step and so names the branch the climb came up through. For a
  // fail inside a compound that is the handler, `child` is that compound when `ancestor` reaches
  // the carrier, and the test below matches. Coming up through the carrier's call or binding,
  // `child` differs from the handler and the carrier is passed over.
  for (ast::Node* ancestor = node->Parent(); ancestor != nullptr; child = ancestor, ancestor = ancestor->Parent()) {
    auto [binding, handler] = HandlerOf(ancestor);
    if (handler != nullptr && handler == child && binding != nullptr && ts::IsNoneDomain(binding->DataType())) {
      return true;
    }
  }
  return false;
}

void staticAnalysis::VisitFailStatement(ast::FailStatement* statement) {
  ast::Expression* code = statement->Code();
  // The visit comes before the type is read below, so errors within the code expression are
  // reported ahead of any about its domain.
  visit(code);
  auto [domain, name] = enclosingFailsDomain(statement);
  const TypeDescriptor* raised = code != nullptr ? code->DataType() : nullptr;
  if (domain != nullptr) {
    if (SameDomain(raised, domain)) return;
    // A code whose own analysis failed has been reported there.
    if (IsUnknown(raised)) return;
    appendError(kFailOfAnotherDomain, code != nullptr ? code->Index() : statement->Index(), {domain, raised});
    return;
  }
  // Reached only without a declared channel. Where a channel exists, the code must be of its
  // domain, and standing in a none handler excuses nothing.
  if (ts::IsNoneDomain(raised) && standsInNoneConsumptionHandler(statement)) return;
  appendError(kFailWithoutChannel, statement->Index(), {name});
}

// The declaration decides when it is a function. Otherwise, with no declaration or one of another
// kind, the name is looked up among the registered templates, and a name absent there is no
// generator.
bool resolvesToGeneratorCallee(staticAnalysis& analysis, ast::IdentifierUse* use) {
  ast::Declaration* declaration = use->Declaration();
  if (declaration != nullptr && declaration->Kind() == NodeKind::FunctionDeclaration) {
    return static_cast<ast::FunctionDeclaration*>(declaration)->IsGeneratorDeclaration();
  }
  const auto& templates = analysis.instantiationRegistryOf().templates;
  auto found = templates.find(use->IdentifierName());
  return found != templates.end() && found->second->IsGeneratorDeclaration();
}

// The place of the call in its parent decides what is asked of it. Each parent test also compares
// the slot with `use`: a call elsewhere under an assignment, not as its right side, matches no
// case and reaches the last check, where a fallible callee is an error.
void staticAnalysis::enforceFailureConsumption(ast::IdentifierUse* use, const ts::FunctionTypeDescriptor* callee,
                                               const std::string& name) {
  const TypeDescriptor* domain = callee->FailsDomain();
  ast::Node* parent = use->Parent();
  auto byKind = [&](ConsumptionKind kind, ast::IdentifierUse* binding, ast::AssignmentStatement* assignment) {
    // For a callee without a channel the clause itself is the error, whichever kind it is. Past
    // this block the domain is non-null, which the checks called below rely on.
    if (domain == nullptr) {
      if (kind != ConsumptionKind::ConsumptionNone) appendError(kClauseOnInfallibleCall, use->Index(), {name});
      return;
    }
    switch (kind) {
      case ConsumptionKind::ConsumptionNone:
        appendError(kFailureNotConsumed, use->Index(), {name});
        return;
      case ConsumptionKind::ConsumptionLeave:
        checkPropagationCaller(use, domain);
        return;
      case ConsumptionKind::ConsumptionUse:
        // Only the assignment case passes its node. A call statement or a for-in passes null, so
        // no default is checked for them.
        if (assignment != nullptr) checkElseDefault(assignment, callee);
        return;
      case ConsumptionKind::ConsumptionHandler:
        checkOnFailBinding(binding, domain);
        return;
      case ConsumptionKind::ConsumptionContinue:
        return;
    }
  };
  // The failure of a scheduled task is not judged at the call. scopeFailsDomains gathers it, and
  // analyzeConcurrentFailConsumption judges it for the whole block.
  if (parent != nullptr && parent->Kind() == NodeKind::ScheduleStatement &&
      static_cast<ast::ScheduleStatement*>(parent)->Task() == use) {
    return;
  }
  if (parent != nullptr && parent->Kind() == NodeKind::AssignmentStatement &&
      static_cast<ast::AssignmentStatement*>(parent)->Expression() == use) {
    auto* assignment = static_cast<ast::AssignmentStatement*>(parent);
    // The stream binding carries the failure.
    ast::Expression* target = assignment->Identifier();
    // Returning before byKind means that neither a missing clause nor a superfluous one is
    // reported here for such an assignment.
    if (target != nullptr && IsKind(target->DataType(), ts::DataTypeKind::Stream)) return;
    byKind(assignment->Consumption(), assignment->HandlerBinding(), assignment);
    return;
  }
  if (parent != nullptr && parent->Kind() == NodeKind::CallStatement &&
      static_cast<ast::CallStatement*>(parent)->Function() == use) {
    auto* statement = static_cast<ast::CallStatement*>(parent);
    byKind(statement->Consumption(), statement->HandlerBinding(), nullptr);
    return;
  }
  if (parent != nullptr && parent->Kind() == NodeKind::ForInStatement &&
      static_cast<ast::ForInStatement*>(parent)->Container() == use) {
    auto* statement = static_cast<ast::ForInStatement*>(parent);
    byKind(statement->Consumption(), statement->HandlerBinding(), nullptr);
    return;
  }
  // A generator call may stand as a direct argument of another generator call. With generators f
  // and g, g(f()) passes, while in g(f() + 1) the parent of f() is the addition and a fallible f
  // is reported below.
  if (callee->IsGenerator() && parent != nullptr && parent->Kind() == NodeKind::IdentifierUse) {
    auto* call = static_cast<ast::IdentifierUse*>(parent);
    for (ast::Expression* argument : call->Arguments()) {
      if (argument == use && resolvesToGeneratorCallee(*this, call)) return;
    }
  }
  if (domain != nullptr) appendError(kFallibleCallInExpression, use->Index(), {name});
}

// Leaving needs a channel on the enclosing routine and the callee's domain on that channel; each
// lack has its own message. The domain given is the callee's and is non-null.
void staticAnalysis::checkPropagationCaller(ast::IdentifierUse* use, const TypeDescriptor* domain) {
  auto [enclosing, name] = enclosingFailsDomain(use);
  if (enclosing == nullptr) {
    appendError(kLeaveWithoutChannel, use->Index(), {name});
  } else if (!SameDomain(enclosing, domain)) {
    appendError(kLeaveAcrossDomains, use->Index(), {domain, enclosing});
  }
}

void staticAnalysis::checkElseDefault(ast::AssignmentStatement* assignment, const ts::FunctionTypeDescriptor* callee) {
  ast::Expression* fallback = assignment->DefaultExpression();
  if (fallback == nullptr) return;
  const TypeDescriptor* result = callee->ReturnType();
  const TypeDescriptor* type = fallback->DataType();
  // An unknown type on either side ends the check without a message, so one fault does not draw a
  // second error about compatibility.
  if (IsUnknown(type) || IsUnknown(result)) return;
  // Nil for a pointer result is settled before the general tests: the literal is handed over to be
  // retyped to the result's pointer type, and no compatibility is asked.
  if (result->IsPointer() && IsKind(type, ts::DataTypeKind::Nil)) {
    retypeNilLiteral(fallback, type, result);
    return;
  }
  if (result->Equal(type) || ts::CanAssignWithImplicitPromotion(type, result) ||
      isOrdinalExpressionCompatibleWithTarget(fallback, type, result)) {
    return;
  }
  appendError(kIncompatibleAssignment, fallback->Index(), {"the else default", type, result});
}

void staticAnalysis::checkOnFailBinding(ast::IdentifierUse* binding, const TypeDescriptor* domain) {
  if (binding == nullptr) return;
  ast::ScopeOwner* owner = ast::searchScopeOwner(binding);
  const std::string& name = binding->IdentifierName();
  if (owner == nullptr || name.empty()) return;
  // The two lookups must agree. A name the second cannot find is reported as unknown; one that the
  // first misses, or for which they give different declarations, is reported as not local.
  ast::Declaration* current = owner->SearchDeclarationByNameCurrent(name);
  ast::Declaration* any = owner->SearchDeclarationByName(name);
  if (any == nullptr) {
    appendError(kIdentifierNotFound, binding->Index(), {name});
    return;
  }
  if (current == nullptr || current != any || current->Kind() != NodeKind::VariableDeclaration) {
    appendError(kFailBindingNotLocal, binding->Index(), {name});
    return;
  }
  auto* variable = static_cast<ast::VariableDeclaration*>(current);
  const ast::VariableKind kind = variable->VariableKind();
  // The kind is a set of flags: Local must be present, System and Return absent. Local together
  // with Return is refused by the first half, a kind without Local by the second.
  if ((kind & (ast::VariableKind::System | ast::VariableKind::Return)) != ast::VariableKind::None ||
      (kind & ast::VariableKind::Local) == ast::VariableKind::None) {
    appendError(kFailBindingNotLocal, binding->Index(), {name});
    return;
  }
  // The binding is marked as a variable and recorded as a usage only once its domain matches; a
  // refused binding leaves both untouched.
  if (SameDomain(variable->DataType(), domain)) {
    binding->SetIdentifierKind(ast::IdentifierKind::Variable);
    variable->AddExpressionUsage(binding);
    return;
  }
  appendError(kFailBindingOfAnotherDomain, binding->Index(), {name, variable->DataType(), domain});
}

// Gives the distinct domains in the order their tasks are first met. Tasks failing with E, F and E
// again give {E, F}, and the caller's message names the first two.
std::vector<const TypeDescriptor*> scopeFailsDomains(ast::CompoundStatement* compound) {
  std::vector<const TypeDescriptor*> domains;
  // Pre-order with an explicit stack: children are pushed in reverse so the first is met first.
  std::vector<ast::Node*> pending;
  // Kept in a local so that both reverse iterators come from the same list.
  auto children = compound->Children();
  for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    // A Block is skipped with everything below it, so tasks scheduled inside one do not count for
    // this compound. Nested statements of other kinds are walked through.
    if (node == nullptr || node->Kind() == NodeKind::Block) continue;
    if (node->Kind() == NodeKind::ScheduleStatement) {
      ast::IdentifierUse* task = static_cast<ast::ScheduleStatement*>(node)->Task();
      ast::Declaration* declaration = task != nullptr ? task->Declaration() : nullptr;
      const auto* type =
          declaration != nullptr ? ts::AsInterface<ts::FunctionTypeDescriptor>(declaration->DataType()) : nullptr;
      if (type != nullptr && type->IsFallible()) {
        bool seen = false;
        // Domains are compared by Equal and not by address, so two descriptors of the same domain
        // count once.
        for (const TypeDescriptor* known : domains) seen = seen || SameDomain(known, type->FailsDomain());
        if (!seen) domains.push_back(type->FailsDomain());
      }
    }
    auto below = node->Children();
    for (auto it = below.rbegin(); it != below.rend(); ++it) pending.push_back(*it);
  }
  return domains;
}

void staticAnalysis::analyzeConcurrentFailConsumption(ast::CompoundStatement* compound) {
  const ConsumptionKind kind = compound->FailConsumption();
  const auto domains = scopeFailsDomains(compound);
  // After this report the analysis goes on with the first domain alone: for {E, F} the clause or
  // the enclosing channel is judged against E.
  if (domains.size() > 1) appendError(kChildFailuresOfTwoDomains, compound->Index(), {domains[0], domains[1]});
  const TypeDescriptor* domain = domains.empty() ? nullptr : domains[0];
  if (kind != ConsumptionKind::ConsumptionNone && domain == nullptr) {
    appendError(kSectionWithoutFailingChildren, compound->Index());
    return;
  }
  // Without a clause the failures must fit the enclosing routine's channel. A routine with none
  // gives a null domain, which SameDomain refuses, so that case is reported too.
  if (kind == ConsumptionKind::ConsumptionNone) {
    if (domain == nullptr) return;
    auto [enclosing, name] = enclosingFailsDomain(compound);
    if (!SameDomain(enclosing, domain)) appendError(kChildFailureNotConsumed, compound->Index(), {domain, domain});
    return;
  }
  if (kind == ConsumptionKind::ConsumptionHandler) {
    // The binding is checked before the handler is visited, so its errors precede those of the
    // handler's body.
    checkOnFailBinding(compound->FailBinding(), domain);
    visit(compound->FailHandler());
  }
}

// Tests only that the right side could be a call: it must be an identifier use, and its
// declaration, if it has one, must be of function type. A name without a declaration passes.
// Whether the callee can fail is judged in enforceFailureConsumption.
void staticAnalysis::checkConsumptionHasFallibleCall(ast::Expression* expression, ast::Node* node) {
  if (expression == nullptr || expression->Kind() != NodeKind::IdentifierUse) {
    appendError(kClauseOnInfallibleCall, node->Index(), {"the right side"});
    return;
  }
  auto* use = static_cast<ast::IdentifierUse*>(expression);
  ast::Declaration* declaration = use->Declaration();
  if (declaration != nullptr && ts::AsInterface<ts::FunctionTypeDescriptor>(declaration->DataType()) == nullptr) {
    appendError(kClauseOnInfallibleCall, node->Index(), {use->IdentifierName()});
  }
}

}  // namespace vorn::analyzer
