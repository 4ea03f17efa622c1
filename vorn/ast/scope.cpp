#include "vorn/ast/scope.h"

#include "vorn/ast/statements.h"

namespace vorn::ast {

ScopeOwner* AsScopeOwner(Node* node) {
  if (!node) return nullptr;
  switch (node->Kind()) {
    case NodeKind::Block:
      return static_cast<ast::Block*>(node);
    case NodeKind::CompoundStatement:
      return static_cast<CompoundStatement*>(node);
    default:
      return nullptr;
  }
}

ScopeOwner* searchScopeOwner(Node* node) {
  for (Node* at = node; at; at = at->Parent()) {
    ScopeOwner* owner = AsScopeOwner(at);
    if (owner && owner->DeclarationScope()) return owner;
  }
  return nullptr;
}

const ostel::typesystem::TypeRegistry* RegistryOf(const Node* node) {
  ast::Block* root = searchBlock(node, BlockSearchMode::RootBlock);
  return root ? root->TypeRegistry() : nullptr;
}

}  // namespace vorn::ast
