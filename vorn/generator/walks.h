// A walk of a syntax subtree that stays off the machine stack however deep the tree nests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "vorn/ast/node.h"
#include "vorn/ast/scope.h"

namespace vorn::generator {

// Visits every node below the root (the root included) in pre-order with an explicit stack; the
// declarations of the statements' own scopes are entered too. A visit that answers a bool ends the
// walk by answering true. Without EnterExpressions the nodes below an expression are left out: an
// expression holds nothing but expressions, payloads and set elements, so a search for declarations
// or statements need not read them.
template <bool EnterExpressions = true, class Visit>
void walkSubtree(ast::Node* root, Visit&& visit) {
  std::vector<ast::Node*> pending{root};
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if constexpr (std::is_same_v<decltype(visit(node)), bool>) {
      if (visit(node)) return;
    } else {
      visit(node);
    }
    if constexpr (!EnterExpressions) {
      if (node->Family() == ast::NodeCategory::Expression) continue;
    }
    // The children (and the scope's declarations after them) go straight onto the stack, turned
    // round in place.
    const std::size_t first = pending.size();
    node->AppendChildren(pending);
    if (node->Kind() != ast::NodeKind::Block) {
      if (auto* owner = ast::AsScopeOwner(node)) {
        if (auto* scope = owner->DeclarationScope()) {
          for (auto* declaration : scope->DeclarationList()) pending.push_back(declaration);
        }
      }
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  }
}

}  // namespace vorn::generator
