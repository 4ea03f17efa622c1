#include "vorn/ast/scope.h"

#include <array>
#include <cstdint>

#include "ostel/symbols/symbols.h"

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

namespace {

// Literals and typed operations ask for their unit's registry one by one, and each search walks
// every level up to the root. The root above a block is remembered per block while no parent link
// and no scope changes: every such change moves the lookup generation, so an entry of the current
// generation still names the root a walk would find.
struct rootOfBlock {
  const Node* Block = nullptr;
  ast::Block* Root = nullptr;
  std::uint64_t Generation = 0;
};
constexpr std::size_t kRootMemoSize = 64;
thread_local std::array<rootOfBlock, kRootMemoSize> rootMemo;

ast::Block* rootBlockOf(const Node* node) {
  const Node* at = node;
  while (at && at->Kind() != NodeKind::Block) at = at->Parent();
  if (!at) return nullptr;
  const std::uint64_t now = ostel::symbols::LookupGeneration();
  rootOfBlock& entry = rootMemo[(reinterpret_cast<std::uintptr_t>(at) >> 4) % kRootMemoSize];
  if (entry.Block == at && entry.Generation == now) return entry.Root;
  ast::Block* root = searchBlock(at, BlockSearchMode::RootBlock);
  entry = {at, root, now};
  return root;
}

}  // namespace

const ostel::typesystem::TypeRegistry* RegistryOf(const Node* node) {
  ast::Block* root = rootBlockOf(node);
  return root ? root->TypeRegistry() : nullptr;
}

}  // namespace vorn::ast
