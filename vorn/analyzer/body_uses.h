// What the whole-unit steps read of a body, gathered by one walk instead of one walk per list.
#pragma once

#include <cstdint>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

// One node of a body, with its kind (read without loading the node again) and whether it sits
// below a loop statement, whose body runs again. A trivial type (no member initializers), so
// that a list of them is copied as one block of memory; the kind takes a byte, so that an entry
// takes two words instead of three (the lists hold every statement and use of the unit).
struct bodyNode {
  ast::Node* node;
  ast::NodeKind kind : 8;
  bool repeated;
};
static_assert(std::is_trivial_v<bodyNode>);
static_assert(sizeof(bodyNode) == 2 * sizeof(void*));
static_assert(ast::kNodeKindCount <= 127, "a kind must fit the entry's byte");

// The nodes of a subtree the whole-unit steps look at, each list in pre-order; the bodies of
// functions declared inside are never entered.
struct bodyUses {
  // The statements, identifier uses and memory operations outside blocks and function
  // declarations, in pre-order: what a walk of the body that passes over nested blocks visits (a
  // body's statements hold neither) of the kinds the steps read beyond the lists below. The other
  // expressions and the payloads, about two nodes in five, are left out; their subtrees are not.
  std::vector<bodyNode> nodes;
  // What collectAssignmentStatements and collectCallUses give.
  std::vector<ast::AssignmentStatement*> assignments;
  std::vector<ast::IdentifierUse*> calls;
  // Every identifier use, with or without arguments, in pre-order, given to `act`. Outside blocks
  // they are the uses among `nodes`, so only a walk that entered a block lists them again. The
  // list is empty too when the walk met no use, and then `nodes` holds none either.
  template <class Act>
  void ForEachUse(Act&& act) const {
    if (!blockWalkUses.empty()) {
      for (ast::IdentifierUse* use : blockWalkUses) act(use);
      return;
    }
    for (const bodyNode& entry : nodes) {
      if (entry.kind == ast::NodeKind::IdentifierUse) act(static_cast<ast::IdentifierUse*>(entry.node));
    }
  }
  // What ForEachUse gives, when the walk entered a block; empty otherwise.
  std::vector<ast::IdentifierUse*> blockWalkUses;
  // The assignments whose value is an allocation, and the dispose statements.
  std::vector<ast::AssignmentStatement*> allocations;
  std::vector<ast::DisposeStatement*> disposals;
};

bodyUses collectBodyUses(ast::Node* node);

// The lists of the bodies one whole-unit step walked, kept for the next step that reads the same
// bodies. Neither may change the tree; the lists are also dropped once the lookup generation has
// moved (a new parent link moves it, and every change of a child list makes one), so a body
// changed meanwhile is walked afresh.
class keptBodyUses {
 public:
  // The body's lists, kept for a later step.
  const bodyUses& Of(ast::Node* body);
  // The body's lists, which are no longer kept.
  bodyUses Take(ast::Node* body);
  // Keeps lists taken before, unless the lookup generation has moved since: a tree changed
  // meanwhile is walked afresh by the next step that asks.
  void PutBack(ast::Node* body, bodyUses uses);

 private:
  void Refresh();
  std::uint64_t generation_ = 0;
  std::unordered_map<const ast::Node*, bodyUses> bodies_;
};

}  // namespace vorn::analyzer
