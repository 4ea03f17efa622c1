// Transfers of dying local dynamic arrays: an assignment whose source is a local dynamic array
// that is never used again hands its storage over instead of copying the elements.
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/intrinsic.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/analyzer/body_uses.h"
#include "vorn/analyzer/places.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/queries.h"
#include "vorn/ast/scope.h"

namespace vorn::analyzer {

using ast::NodeKind;
using ostel::typesystem::DataTypeKind;
namespace ts = ostel::typesystem;

namespace {

bool StandsUnderDeferredStatement(const ast::Node* node) {
  for (const ast::Node* up = node->Parent(); up != nullptr; up = up->Parent()) {
    if (up->Kind() == NodeKind::DeferStatement) return true;
  }
  return false;
}

// The address is the first argument of `Append`, `Reserve`, `Clear` or `Resize`: those change the
// array in place and leave nothing behind that could read it after the store.
bool AddressTakeFeedsGrowingIntrinsic(const ast::MemoryOperation* addressOf) {
  ast::Node* parent = addressOf->Parent();
  if (parent == nullptr || parent->Kind() != NodeKind::IdentifierUse) return false;
  auto* call = static_cast<ast::IdentifierUse*>(parent);
  if (call->Declaration() == nullptr || call->Arguments().empty() || call->Arguments()[0] == nullptr) return false;
  if (call->Arguments()[0]->Index() != addressOf->Index()) return false;
  const auto* function = calleeFunctionType(call->Declaration());
  if (function == nullptr) return false;
  switch (function->IntrinsicKind()) {
    case ts::IntrinsicKind::Append:
    case ts::IntrinsicKind::Reserve:
    case ts::IntrinsicKind::Clear:
    case ts::IntrinsicKind::Resize:
      return true;
    default:
      return false;
  }
}

// A loop between the store and the scope that declares the variable runs the store again with
// the same variable, whose storage is then still wanted.
bool StoreRepeatsInScope(ast::AssignmentStatement* statement, ast::Declaration* declaration) {
  ast::ScopeOwner* owner = ast::searchScopeOwner(declaration);
  const ast::Node* scope = owner != nullptr ? owner->OwnerNode() : nullptr;
  for (const ast::Node* up = statement->Parent(); up != nullptr && up != scope; up = up->Parent()) {
    if (IsLoopStatement(up->Kind())) return true;
  }
  return false;
}

bool LocalDiesAtStore(ast::Declaration* declaration, ast::IdentifierUse* source, ast::AssignmentStatement* statement) {
  if (declaration->Kind() != NodeKind::VariableDeclaration) return false;
  // The result variable lives on past the body: the caller reads it.
  const auto kind = static_cast<ast::VariableDeclaration*>(declaration)->VariableKind();
  if (Any(kind & ast::VariableKind::Return)) return false;
  ast::Block* block = declaration->CurrentBlock();
  if (block == nullptr || block->IsRootBlock()) return false;
  if (StoreRepeatsInScope(statement, declaration)) return false;
  const ast::FunctionDeclaration* function = ast::NearestEnclosingFunction(statement);
  for (ast::Expression* usage : declaration->ExpressionUsage()) {
    if (usage == nullptr || usage->Kind() != NodeKind::IdentifierUse) return false;
    if (usage == source) continue;
    auto* use = static_cast<ast::IdentifierUse*>(usage);
    if (use->Index() > statement->Index()) return false;
    if (ast::NearestEnclosingFunction(use) != function) return false;
    if (StandsUnderDeferredStatement(use)) return false;
    if (Any(use->UsageMode() & ast::UsageMode::Address)) {
      auto take = enclosingAddressTake(use);
      if (!take || !AddressTakeFeedsGrowingIntrinsic(*take)) return false;
    }
  }
  return true;
}

void ClassifyTransferSource(ast::AssignmentStatement* statement) {
  ast::Expression* target = statement->Identifier();
  if (target == nullptr || !IsKind(target->DataType(), DataTypeKind::DynamicArray)) return;
  ast::Expression* expression = statement->Expression();
  if (expression == nullptr || expression->Kind() != NodeKind::IdentifierUse) return;
  auto* source = static_cast<ast::IdentifierUse*>(expression);
  ast::Declaration* declaration = source->Declaration();
  if (declaration == nullptr || !Any(source->IdentifierKind() & ast::IdentifierKind::Variable)) return;
  ast::Block* at = source->CurrentBlock();
  if (at == nullptr || at->Depth() != declaration->Depth()) return;
  // Dynamic vectors and matrices keep their own storage discipline.
  if (!IsKind(source->DataType(), DataTypeKind::DynamicArray) ||
      ts::TensorClassOf(source->DataType()) != ts::TensorClass::Plain) {
    return;
  }
  auto [targetRoot, found] = ast::rootIdentifierUse(target);
  if (found && targetRoot != nullptr && targetRoot->Declaration() != nullptr &&
      ast::rootOrigin(targetRoot->Declaration()) == ast::rootOrigin(declaration)) {
    return;
  }
  if (LocalDiesAtStore(declaration, source, statement)) source->MarkTransferDemanded();
}

// The body's assignments come from `kept` when the steps before left its lists there.
void ClassifyBodyTransferSources(ast::Node* body, keptBodyUses* kept) {
  if (kept == nullptr) {
    for (auto* statement : collectAssignmentStatements(body)) ClassifyTransferSource(statement);
    return;
  }
  for (auto* statement : kept->Of(body).assignments) ClassifyTransferSource(statement);
}

}  // namespace

void staticAnalysis::classifyTransferSources() {
  // Nothing renames or moves a use in this step: each use resolves once.
  ast::DeclarationMemo declarations;
  for (auto* function : collectFunctionDeclarations(abstractSyntax)) {
    if (function->Block() != nullptr) ClassifyBodyTransferSources(function->Block()->Statement(), keptBodies.get());
  }
  ClassifyBodyTransferSources(abstractSyntax->Statement(), keptBodies.get());
  // No step after this one reads the lists.
  keptBodies.reset();
}

}  // namespace vorn::analyzer
