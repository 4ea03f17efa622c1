// The generic tree walk in pre-, in-, post- and level order with an optional prune predicate,
// and the printer of the indented tree picture.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "vorn/ast/enums.h"
#include "vorn/ast/node.h"
#include "vorn/ast/visitor.h"

namespace vorn::ast {

// What a walk hands to every node: a Visitor when no visit function is given, otherwise any
// context of the caller's (its state record, a token handler, the pass object), or nothing.
class WalkArgument {
 public:
  WalkArgument() = default;
  WalkArgument(std::nullptr_t) {}  // NOLINT: none, as a plain argument
  template <class T>
  WalkArgument(T* context) : value_(context), present_(context != nullptr) {  // NOLINT: any pointer
    if constexpr (std::is_base_of_v<Visitor, T>) visitor_ = context;
  }

  bool Present() const { return present_; }
  // The argument as a Visitor; none when it is none or no Visitor.
  Visitor* AsVisitor() const { return visitor_; }
  // The context as the pointer type it was given as; none for any other type.
  template <class T>
  T* As() const {
    const auto* held = std::any_cast<T*>(&value_);
    return held ? *held : nullptr;
  }

 private:
  std::any value_;
  Visitor* visitor_ = nullptr;
  bool present_ = false;
};

// Called with each node and the walk's argument unchanged.
using VisitFunction = std::function<void(Node* node, const WalkArgument& argument)>;
// True when the node and everything below it are to be skipped.
using PrunePredicate = std::function<bool(Node* node)>;

// Acts on the node and then on every node below it in pre-order, passing over the subtrees whose
// root `prune` answers true for (the node itself is not asked). An explicit stack instead of
// recursion: depth costs no C++ stack, and the children of every node are read into one list. A
// node's children are read after it is acted on, and a node's siblings before, as a recursive
// walk reads them.
template <class Prune, class Act>
void ForEachPreOrder(Node* node, Prune prune, Act act) {
  std::vector<Node*> pending{node};
  std::vector<Node*> children;
  bool first = true;
  while (!pending.empty()) {
    Node* next = pending.back();
    pending.pop_back();
    if (!first && prune(next)) continue;
    first = false;
    act(next);
    children.clear();
    next->AppendChildren(children);
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      if (*child) pending.push_back(*child);
    }
  }
}

// Walks the subtree in the order, acting on each node with the visit function when one is given
// and by letting it accept the Visitor otherwise. Refuses an absent node (3012), no visitor and
// no function (3013), a visitor that is no Visitor without a function (3014), a node that is not
// binary in in-order (3015), and an unknown order (3016). The prune predicate is asked for every
// node reached in the recursive orders, but only for the start node in level order.
Error Walk(Node* node, TraversalOrder order, const WalkArgument& visitor, const VisitFunction& visit,
           const PrunePredicate& prune = nullptr);
Error walk(Node* node, TraversalOrder order, const WalkArgument& visitor, const VisitFunction& visit,
           const PrunePredicate& prune);

// Writes the subtree's picture, one node a line after the indent and the branch mark "+-";
// the first write error is returned.
Error printAbstractSyntaxTree(const Node* node, const std::string& indent, bool last, std::ostream& writer);

}  // namespace vorn::ast
