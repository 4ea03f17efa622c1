// Borrow and reference queries the statement and call checks share: whether a pointer value is
// only lent, whether a variable only ever receives lent pointers, whether a use names the result
// variable, whether an expression mentions a declaration; and the subtree walk they build on.
#include "ostel/typesystem/descriptor.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/queries.h"

namespace vorn::analyzer {

using ast::NodeKind;
using ts_origin = ostel::typesystem::DataTypeOrigin;

namespace {

// False for a null type too, so callers may ask a type for its origin right after this test
// passes.
bool IsPointer(const TypeDescriptor* type) { return type != nullptr && type->IsPointer(); }

// A nil literal keeps its spelling after the assignment gave it the pointer's type.
bool IsNilLiteral(ast::Expression* expression) {
  return expression->Kind() == NodeKind::LiteralUse &&
         static_cast<ast::LiteralUse*>(expression)->Hint() == ast::LiteralHint::Nil;
}

bool NamesParameter(const ast::IdentifierUse* use) { return Any(use->IdentifierKind() & ast::IdentifierKind::Parameter); }

// The name of the access path's root declaration, else the identifier's name, else the printed
// form of the expression.
std::string BorrowedPointerSubjectName(ast::Expression* expression) {
  // The root names the whole access path, so a pointer reached through fields or elements is
  // reported under the declaration it starts from.
  if (auto path = staticAnalysis::resolveDeclarationAccessPath(expression); path && path->Root != nullptr) {
    return path->Root->IdentifierName();
  }
  if (expression->Kind() == NodeKind::IdentifierUse) return static_cast<ast::IdentifierUse*>(expression)->IdentifierName();
  return expression->String();
}

}  // namespace

// Gives the right-hand sides of the assignments that write the declaration itself. It reads the
// recorded usages instead of walking a body, so a write missing from that list is not seen.
std::vector<ast::Expression*> plainAssignmentSources(ast::Declaration* declaration) {
  std::vector<ast::Expression*> sources;
  constexpr auto kWriteLeft = ast::UsageMode::Write | ast::UsageMode::Left;
  for (ast::Expression* usage : declaration->ExpressionUsage()) {
    if (usage == nullptr || usage->Kind() != NodeKind::IdentifierUse) continue;
    const auto mode = static_cast<ast::IdentifierUse*>(usage)->UsageMode();
    // Both bits must be set, and a write through the pointer is passed over: it changes the
    // target, not which pointer the variable holds.
    if ((mode & kWriteLeft) != kWriteLeft || Any(mode & ast::UsageMode::Dereference)) continue;
    ast::Node* parent = usage->Parent();
    if (parent == nullptr || parent->Kind() != NodeKind::AssignmentStatement) continue;
    auto* assignment = static_cast<ast::AssignmentStatement*>(parent);
    // The parent link alone does not tell which side the use is on, so it is compared with the
    // assignment's target.
    if (assignment->Identifier() == usage && assignment->Expression() != nullptr) {
      sources.push_back(assignment->Expression());
    }
  }
  return sources;
}

// Visits in pre-order on an explicit stack, so deep nesting does not use up the C++ stack. When
// `descend` returns false only that node's subtree is skipped; the walk goes on with its siblings.
// Blocks are left out as children, but a block given as the start node is entered.
void walkSubtree(ast::Node* node, const std::function<bool(ast::Node*)>& descend) {
  std::vector<ast::Node*> pending;
  std::vector<ast::Node*> children;
  if (node != nullptr) pending.push_back(node);
  while (!pending.empty()) {
    ast::Node* current = pending.back();
    pending.pop_back();
    if (!descend(current)) continue;
    children.clear();
    current->AppendChildren(children);
    // Pushed last to first, since the stack hands back the latest entry: children a, b, c go in as
    // c, b, a and are visited as a, b, c.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      if (*child != nullptr && (*child)->Kind() != NodeKind::Block) pending.push_back(*child);
    }
  }
}

bool staticAnalysis::argumentIsBorrowedPointer(ast::Expression* argument, const TypeDescriptor* type) {
  if (!IsPointer(type)) return false;
  if (type->HasOrigin(ts_origin::Alias)) return true;
  if (argument == nullptr || argument->Kind() != NodeKind::IdentifierUse) return false;
  auto* use = static_cast<ast::IdentifierUse*>(argument);
  // A parameter is judged by its type alone, without looking at its assignments; any other name is
  // judged by what is assigned to it.
  if (NamesParameter(use)) return !type->HasOrigin(ts_origin::Owning);
  visitedDeclarations visited;
  return variableOnlyHoldsBorrowsAlong(use, visited).second;
}

// Calls borrowedPointerSource for each assigned value, which comes back here when the value is
// itself a variable. One source that is not borrowed settles the answer as false.
std::pair<std::string, bool> staticAnalysis::variableOnlyHoldsBorrowsAlong(ast::IdentifierUse* use,
                                                                           visitedDeclarations& visited) {
  ast::Declaration* declaration = use != nullptr ? use->Declaration() : nullptr;
  // A declaration already on the path counts as not borrowed, which ends cycles. With a := b and b
  // := a, asking about a leads to b and back to a, so both answer false.
  if (declaration == nullptr || visited.contains(declaration) || declaration->Kind() != NodeKind::VariableDeclaration) {
    return {"", false};
  }
  visited.insert(declaration);
  // Takes the declaration off again on every return, so `visited` holds just the current path. If
  // p is assigned q and r, and both are assigned s, the second visit to s is no cycle and is
  // examined anew.
  struct leave {
    visitedDeclarations& visited;
    const ast::Declaration* declaration;
    ~leave() { visited.erase(declaration); }
  } guard{visited, declaration};
  std::string first;
  bool kept = false;
  for (ast::Expression* source : plainAssignmentSources(declaration)) {
    const TypeDescriptor* type = source->DataType();
    // Nil neither proves nor disproves a borrow. A variable assigned nothing but nil leaves `kept`
    // false and so is not reported as holding borrows.
    if (type == nullptr || type->Kind() == ostel::typesystem::DataTypeKind::Nil || IsNilLiteral(source)) continue;
    auto [name, borrowed] = borrowedPointerSource(source, visited);
    if (!borrowed) return {"", false};
    if (!kept) {
      first = name;
      kept = true;
    }
  }
  return {first, kept};
}

// The name can be filled in while the flag is false, so callers must test the flag first.
std::pair<std::string, bool> staticAnalysis::borrowedPointerSource(ast::Expression* expression,
                                                                   visitedDeclarations& visited) {
  const TypeDescriptor* type = expression != nullptr ? expression->DataType() : nullptr;
  if (!IsPointer(type)) return {"", false};
  if (type->HasOrigin(ts_origin::Alias)) return {BorrowedPointerSubjectName(expression), true};
  if (expression->Kind() != NodeKind::IdentifierUse) return {"", false};
  auto* use = static_cast<ast::IdentifierUse*>(expression);
  if (NamesParameter(use)) return {use->IdentifierName(), !type->HasOrigin(ts_origin::Owning)};
  auto [name, borrowed] = variableOnlyHoldsBorrowsAlong(use, visited);
  // The name given is that of the variable at hand, not of the source found further down the
  // chain.
  return {use->IdentifierName(), borrowed};
}

bool staticAnalysis::isReturnVariableUse(const ast::IdentifierUse* use) {
  ast::Declaration* declaration = use != nullptr ? use->Declaration() : nullptr;
  return declaration != nullptr && declaration->Kind() == NodeKind::VariableDeclaration &&
         Any(static_cast<ast::VariableDeclaration*>(declaration)->VariableKind() & ast::VariableKind::Return);
}

bool staticAnalysis::expressionReferencesDeclaration(ast::Node* expression, const ast::Declaration* declaration) {
  if (expression == nullptr || declaration == nullptr) return false;
  bool found = false;
  walkSubtree(expression, [&](ast::Node* node) {
    // walkSubtree has no early stop, so after a match the nodes still pending are each refused
    // here without being expanded.
    if (found) return false;
    if (node->Kind() == NodeKind::IdentifierUse && static_cast<ast::IdentifierUse*>(node)->Declaration() == declaration) {
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

}  // namespace vorn::analyzer
