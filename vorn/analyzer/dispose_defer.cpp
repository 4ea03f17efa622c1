// Dispose and defer statements: which pointers a dispose may release (not a borrow, a lent cell
// or a foreign pointer), where a defer may stand and what its deferred statement may do. The
// 'until' owner is resolved with the region owners (region_owners.cpp).
#include "ostel/typesystem/descriptor.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/queries.h"

namespace vorn::analyzer {

using ast::NodeKind;
using ostel::typesystem::DataTypeOrigin;

namespace {

// The tests in dispose_defer_test.cpp expect many of these codes by number, so renumbering one
// means changing its cases too.
constexpr Failure kDisposeNotPointer = 5190;
constexpr Failure kDisposeForeignPointer = 5191;
constexpr Failure kDeferConditional = 5192;
constexpr Failure kDeferredLeave = 5193;
constexpr Failure kDeferredDefer = 5194;
constexpr Failure kUntilNotDispose = 5197;
constexpr Failure kDeferredResultWrite = 5198;
constexpr Failure kDisposeBorrowedType = 5200;
constexpr Failure kDeferredFail = 5313;
constexpr Failure kDeferredPropagation = 5314;
constexpr Failure kDeferInFailHandler = 5315;
constexpr Failure kDeferredSchedule = 5329;
constexpr Failure kDeferredConcurrentBlock = 5330;
constexpr Failure kDisposeBorrowedParameter = 5381;
constexpr Failure kDisposeOnlyBorrows = 5538;
constexpr Failure kDisposeLentCell = 5539;

bool IsPointer(const TypeDescriptor* type) { return type != nullptr && type->IsPointer(); }

// A parameter the compiler wrote, as in the synthesized dispose procedures.
bool IsCompilerAuthoredParameterUse(ast::Expression* expression) {
  if (expression == nullptr || expression->Kind() != NodeKind::IdentifierUse) return false;
  ast::Declaration* declaration = static_cast<ast::IdentifierUse*>(expression)->Declaration();
  return declaration != nullptr && declaration->Kind() == NodeKind::ParameterDeclaration &&
         Any(static_cast<ast::ParameterDeclaration*>(declaration)->ParameterKind() & ast::ParameterKind::System);
}

// Only assignments and calls carry a consumption; other nodes answer None, so the walk over a
// deferred statement can ask about any node.
ast::ConsumptionKind StatementConsumption(ast::Node* node) {
  if (node->Kind() == NodeKind::AssignmentStatement) return static_cast<ast::AssignmentStatement*>(node)->Consumption();
  if (node->Kind() == NodeKind::CallStatement) return static_cast<ast::CallStatement*>(node)->Consumption();
  return ast::ConsumptionKind::ConsumptionNone;
}

// VisitDeferStatement compares this handler with the child it climbed from, to tell a defer inside
// the handler from one elsewhere in the statement.
ast::Statement* StatementOnFailHandler(ast::Node* node) {
  if (node->Kind() == NodeKind::AssignmentStatement) return static_cast<ast::AssignmentStatement*>(node)->HandlerStatement();
  if (node->Kind() == NodeKind::CallStatement) return static_cast<ast::CallStatement*>(node)->HandlerStatement();
  return nullptr;
}

// Lists statements whose body may be skipped or run more than once. A compound statement is
// absent, so a defer inside a plain begin and end block is accepted.
bool IsConditionalStatement(NodeKind kind) {
  switch (kind) {
    case NodeKind::IfStatement:
    case NodeKind::WhileStatement:
    case NodeKind::RepeatStatement:
    case NodeKind::ForStatement:
    case NodeKind::CaseStatement:
    case NodeKind::ForInStatement:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Tells whether a cell is reached through a pointer that was only lent, and names that pointer for
// the message. For 'dispose x.next' with x a parameter of a plain pointer type the answer is {x,
// true}. The name may be filled in when the flag is false, so callers must go by the flag.
std::pair<std::string, bool> staticAnalysis::lentPointerRoot(ast::Expression* expression) {
  auto [path, collected] = ast::collectExpressionAccessPath(expression);
  // A bare variable has no steps and is not a cell behind a pointer; VisitDisposeStatement judges
  // that form with its other checks.
  if (!collected || path.Base == nullptr || path.Steps.empty()) return {"", false};
  auto [root, found] = ast::rootIdentifierUse(path.Base);
  // Compiler-written parameters are exempt, so a synthesized dispose procedure can release the
  // cells behind its own parameter.
  if (!found || root == nullptr || root->Declaration() == nullptr || IsCompilerAuthoredParameterUse(root)) {
    return {"", false};
  }
  ast::Declaration* declaration = root->Declaration();
  const TypeDescriptor* type = declaration->DataType();
  if (!IsPointer(type)) return {"", false};
  const std::string& name = root->IdentifierName();
  if (type->HasOrigin(DataTypeOrigin::Alias)) return {name, true};
  // A parameter is judged by its type alone: without the owning origin it is lent, whatever the
  // body stores in it. Other declarations are traced through their stores.
  if (declaration->Kind() == NodeKind::ParameterDeclaration) return {name, !type->HasOrigin(DataTypeOrigin::Owning)};
  visitedDeclarations visited;
  return {name, variableOnlyHoldsBorrowsAlong(root, visited).second};
}

// True needs at least one C source and no Vorn source. The Vorn test comes first, so a source with
// both origins, or a single Vorn store among foreign ones, gives false. Sources with neither
// origin do not count, and a variable without sources gives false.
bool staticAnalysis::variableOnlyHoldsForeignPointers(ast::IdentifierUse* use) {
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr || declaration->Kind() != NodeKind::VariableDeclaration) return false;
  bool foreign = false;
  for (ast::Expression* source : plainAssignmentSources(declaration)) {
    const TypeDescriptor* type = source->DataType();
    if (type == nullptr) continue;
    if (type->HasOrigin(DataTypeOrigin::Vorn)) return false;
    if (type->HasOrigin(DataTypeOrigin::C)) foreign = true;
  }
  return foreign;
}

void staticAnalysis::VisitDisposeStatement(ast::DisposeStatement* statement) {
  ast::Expression* expression = statement->Expression();
  // The operand is visited first because the checks below read the data type that the visit
  // settles.
  visit(expression);
  const TypeDescriptor* type = expression != nullptr ? expression->DataType() : nullptr;
  if (IsUnknown(type)) return;
  const std::int64_t at = statement->Index();
  if (!type->IsPointer()) return appendError(kDisposeNotPointer, at, {type});
  if (type->HasOrigin(DataTypeOrigin::Alias)) return appendError(kDisposeBorrowedType, at, {type});
  auto* use = expression->Kind() == NodeKind::IdentifierUse ? static_cast<ast::IdentifierUse*>(expression) : nullptr;
  // The checks run from the declared type to what the variable holds and on to how the cell is
  // reached. Each one returns, so a dispose gets at most one of these messages, and moving a check
  // changes which code is reported.
  if (use != nullptr) {
    visitedDeclarations visited;
    auto [first, onlyBorrows] = variableOnlyHoldsBorrowsAlong(use, visited);
    if (onlyBorrows) return appendError(kDisposeOnlyBorrows, at, {use->IdentifierName(), first});
  }
  if (auto [root, lent] = lentPointerRoot(expression); lent) return appendError(kDisposeLentCell, at, {root});
  if (argumentIsBorrowedPointer(expression, type) && !IsCompilerAuthoredParameterUse(expression)) {
    return appendError(kDisposeBorrowedParameter, at, {type});
  }
  // A type with both origins passes this test. The last check then looks at the variable's stores,
  // which can show a foreign pointer where the type does not.
  if (type->HasOrigin(DataTypeOrigin::C) && !type->HasOrigin(DataTypeOrigin::Vorn)) {
    return appendError(kDisposeForeignPointer, at, {type});
  }
  if (use != nullptr && variableOnlyHoldsForeignPointers(use)) appendError(kDisposeForeignPointer, at, {type});
}

void staticAnalysis::VisitBeginDisposeSubtreeStatement(ast::BeginDisposeSubtreeStatement* statement) {
  // Visits the operand without applying any of the checks for a written dispose.
  visit(statement->Expression());
}

// Recognises 'defer until program' at the root block of a program with something other than a
// dispose behind it. A dispose in that place is excluded and stays an owner-bound defer.
bool staticAnalysis::deferIsProgramRootFinalizer(ast::DeferStatement* defer) const {
  ast::Block* block = defer->CurrentBlock();
  return defer->UntilProgram() && defer->Until() == nullptr &&
         outputBinaryKind == ostel::platform::OutputKind::Program && block != nullptr && block->IsRootBlock() &&
         defer->Statement() != nullptr && defer->Statement()->Kind() != NodeKind::DisposeStatement;
}

// Does not look at the deferred statement's kind. VisitDeferStatement asks it only after finding
// that the statement is no dispose, to spare it from 5197.
bool staticAnalysis::deferIsLibraryFinalizer(ast::DeferStatement* defer) const {
  ast::Block* block = defer->CurrentBlock();
  return defer->UntilProgram() && outputBinaryKind == ostel::platform::OutputKind::Library && block != nullptr &&
         block->IsRootBlock();
}

void staticAnalysis::rejectDeferInsideDeferredAncestor(ast::DeferStatement* defer) {
  // The climb starts at the parent, so the defer does not find itself, and it ends at the nearest
  // block, so a defer around an enclosing block is not held against this one.
  for (ast::Node* node = defer->Parent(); node != nullptr && node->Kind() != NodeKind::Block; node = node->Parent()) {
    if (node->Kind() == NodeKind::DeferStatement) return appendError(kDeferredDefer, defer->Index());
  }
}

void staticAnalysis::rejectActivationExitInsideDeferredStatement(ast::Node* node) {
  walkSubtree(node, [&](ast::Node* current) {
    const std::int64_t at = current->Index();
    switch (current->Kind()) {
      case NodeKind::LeaveStatement:
        // A leave that names a target is accepted, as in a deferred loop that leaves itself by its
        // label. Without a target it would leave the routine and is refused.
        if (static_cast<ast::LeaveStatement*>(current)->Target().empty()) {
          appendError(kDeferredLeave, at);
          return false;
        }
        return true;
      case NodeKind::FailStatement:
        appendError(kDeferredFail, at);
        return false;
      case NodeKind::ScheduleStatement:
        appendError(kDeferredSchedule, at);
        return false;
      case NodeKind::CompoundStatement:
        if (static_cast<ast::CompoundStatement*>(current)->IsConcurrent()) {
          appendError(kDeferredConcurrentBlock, at);
          return false;
        }
        return true;
      default:
        // Assignments and calls have no case of their own and arrive here, where one that consumes
        // a failure by leaving is refused like a written leave.
        if (StatementConsumption(current) == ast::ConsumptionKind::ConsumptionLeave) {
          appendError(kDeferredPropagation, at);
          return false;
        }
        return true;
    }
  });
}

void staticAnalysis::rejectFunctionResultWriteInsideDeferredStatement(ast::Node* node) {
  walkSubtree(node, [&](ast::Node* current) {
    if (current->Kind() != NodeKind::AssignmentStatement) return true;
    auto* assignment = static_cast<ast::AssignmentStatement*>(current);
    ast::IdentifierUse* base =
        assignment->Identifier() != nullptr ? extractBaseIdentifierUse(assignment->Identifier()) : nullptr;
    // The target is judged by its base identifier. The walk goes on after a finding, so every such
    // assignment in the deferred statement gets its own message.
    if (base != nullptr && isReturnVariableUse(base)) {
      appendError(kDeferredResultWrite, assignment->Index(), {base->IdentifierName()});
    }
    return true;
  });
}

void staticAnalysis::VisitDeferStatement(ast::DeferStatement* defer) {
  ast::Statement* deferred = defer->Statement();
  visit(deferred);
  markDeferredStringPlacesViewed(defer);
  const bool ownerBound = defer->Until() != nullptr || defer->UntilProgram();
  // Owner-bound defers are settled in this branch and return before the conditional, handler and
  // exit checks. A program root finalizer skips it and is judged like a defer without an owner.
  if (ownerBound && !deferIsProgramRootFinalizer(defer)) {
    if (defer->Until() != nullptr) resolveUntilOwner(defer, defer->Until());
    // 'defer until program n := 1' inside a procedure gives 5197, while the same line at a
    // library's root block is accepted.
    if (deferred != nullptr && deferred->Kind() != NodeKind::DisposeStatement && !deferIsLibraryFinalizer(defer)) {
      appendError(kUntilNotDispose, defer->Index());
    }
    rejectDeferInsideDeferredAncestor(defer);
    return;
  }
  // Trails the climb by one node, so that at each statement it is known which child holds the
  // defer. When that child is the statement's fail handler, the defer is refused with 5315.
  ast::Node* from = defer;
  // Each finding breaks out, so the nearest offending ancestor decides the code: in 'defer defer
  // dispose p' the inner defer meets the outer one and gives 5194.
  for (ast::Node* node = defer->Parent(); node != nullptr && node->Kind() != NodeKind::Block;
       from = node, node = node->Parent()) {
    if (IsConditionalStatement(node->Kind())) {
      appendError(kDeferConditional, defer->Index(), {ast::String(node->Kind())});
      break;
    }
    if (StatementOnFailHandler(node) != nullptr && StatementOnFailHandler(node) == from) {
      appendError(kDeferInFailHandler, defer->Index());
      break;
    }
    if (node->Kind() == NodeKind::DeferStatement) {
      appendError(kDeferredDefer, defer->Index());
      break;
    }
  }
  // These run even when the placement was refused above, so one defer can earn both a placement
  // and a content message.
  rejectActivationExitInsideDeferredStatement(deferred);
  rejectFunctionResultWriteInsideDeferredStatement(deferred);
}

}  // namespace vorn::analyzer
