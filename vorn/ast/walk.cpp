/*
 * Walks a syntax tree in one of four orders and draws it as indented text. A walk first refuses
 * bad arguments, then asks the prune predicate about the start node, and only then looks at the
 * order. Pre-, post- and level order keep their pending nodes in containers, while in-order and
 * the printer recurse, so depth there costs C++ stack. Success is a null Error, and the first
 * failure ends the run.
 */
#include "vorn/ast/walk.h"

#include <deque>

#include "ostel/support/format.h"

namespace vorn::ast {

using ostel::errors::Severity;

namespace {

// The checks made at every node a walk is called for.
Error checkWalk(Node* node, const WalkArgument& visitor, const VisitFunction& visit) {
  if (!node) return AstError(Severity::Error, kCannotTraverseNilNode);
  if (!visitor.Present() && !visit) return AstError(Severity::Error, kTraversalRequiresVisitor);
  if (visitor.Present() && !visitor.AsVisitor() && !visit) {
    return AstError(Severity::Error, kTraversalRequiresVisitorInterface);
  }
  return nullptr;
}

// Relies on checkWalk: without a visit function, AsVisitor() is non-null here. With one, even a
// real Visitor is merely passed along as the argument.
void act(Node* node, const WalkArgument& visitor, const VisitFunction& visit) {
  if (visit) {
    visit(node, visitor);
    return;
  }
  node->Accept(*visitor.AsVisitor());
}

}  // namespace

Error Walk(Node* node, TraversalOrder order, const WalkArgument& visitor, const VisitFunction& visit,
           const PrunePredicate& prune) {
  return walk(node, order, visitor, visit, prune);
}

Error walk(Node* node, TraversalOrder order, const WalkArgument& visitor, const VisitFunction& visit,
           const PrunePredicate& prune) {
  if (auto err = checkWalk(node, visitor, visit)) return err;
  // A pruned start node counts as success, so no unknown order or non-binary node is reported for
  // it. In-order children are asked here too, through the recursion.
  if (prune && prune(node)) return nullptr;
  switch (order) {
    case TraversalOrder::PreOrder:
      ForEachPreOrder(
          node, [&](Node* next) { return prune && prune(next); }, [&](Node* next) { act(next, visitor, visit); });
      return nullptr;
    case TraversalOrder::InOrder: {
      std::vector<Node*> children = node->Children();
      // Null entries count towards the two. Nodes acted on before a later subtree fails this test
      // stay acted on.
      if (children.size() != 2) return AstError(Severity::Error, kInOrderRequiresBinaryTree);
      if (children[0]) {
        if (auto err = walk(children[0], order, visitor, visit, prune)) return err;
      }
      act(node, visitor, visit);
      if (children[1]) {
        if (auto err = walk(children[1], order, visitor, visit, prune)) return err;
      }
      return nullptr;
    }
    case TraversalOrder::PostOrder: {
      // Each open node keeps the range of its children in one shared list; a node is acted on
      // once its last child is done.
      struct open {
        Node* node;
        std::size_t begin;
        std::size_t next;
        std::size_t end;
      };
      std::vector<Node*> children;
      std::vector<open> stack;
      // For (1*2)+3 the list is [*, 3] with range 0 to 2 for the sum, then [*, 3, 1, 2] with range
      // 2 to 4 for the product.
      auto enter = [&](Node* at) {
        const std::size_t begin = children.size();
        at->AppendChildren(children);
        stack.push_back({at, begin, begin, children.size()});
      };
      enter(node);
      while (!stack.empty()) {
        // The reference dies when enter(child) grows the stack, so nothing may read top after that
        // call.
        open& top = stack.back();
        if (top.next == top.end) {
          Node* done = top.node;
          // The finished node's children are the tail of the list, so this drops them alone. It
          // must precede pop_back, which ends top.
          children.resize(top.begin);
          stack.pop_back();
          act(done, visitor, visit);
          continue;
        }
        Node* child = children[top.next++];
        if (!child || (prune && prune(child))) continue;
        enter(child);
      }
      return nullptr;
    }
    case TraversalOrder::LevelOrder: {
      std::deque<Node*> queue{node};
      while (!queue.empty()) {
        Node* next = queue.front();
        queue.pop_front();
        if (!next) continue;
        act(next, visitor, visit);
        for (Node* child : next->Children()) {
          if (child) queue.push_back(child);
        }
      }
      return nullptr;
    }
  }
  return AstError(Severity::Error, kUnrecognizedTraversalOrder, static_cast<std::int64_t>(order));
}

Error printAbstractSyntaxTree(const Node* node, const std::string& indent, bool last, std::ostream& writer) {
  if (!node) return nullptr;
  std::string line = ostel::support::Format("%v%s %v\n", indent, "+-", node->String());
  writer.write(line.data(), static_cast<std::streamsize>(line.size()));
  if (!writer) return ostel::support::NewError("write of the tree picture failed");
  // Only the children's indent depends on last: a bar runs down beside them when a sibling
  // follows.
  std::string childIndent = indent + (last ? "   " : "|  ");
  std::vector<Node*> children = node->Children();
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (auto err = printAbstractSyntaxTree(children[i], childIndent, i + 1 == children.size(), writer)) return err;
  }
  return nullptr;
}

}  // namespace vorn::ast
