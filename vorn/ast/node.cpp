/*
 * Carries out the child replacement and the upward block search that node kinds share.
 * ReplaceChild finds the old node in a fresh child list, puts the new one in its place and passes
 * the list to the kind's SetChildren. replaceChildren, the step behind SetChildren, checks the
 * whole list before it moves a parent link. Errors come back as values, and a null Error means
 * success.
 */
#include "vorn/ast/node.h"

#include "ostel/support/format.h"
#include "vorn/ast/scope.h"

namespace vorn::ast {

using ostel::errors::Severity;
using ostel::support::Arg;

std::string Node::String() const { return ast::String(Kind()); }

// A kind that builds Children() from AppendedChildren() must override this, or the two would call
// each other without end.
void Node::AppendChildren(std::vector<Node*>& out) const {
  const std::vector<Node*> children = Children();
  out.insert(out.end(), children.begin(), children.end());
}

Error Node::ReplaceChild(Node* old, Node* replacement) { return replaceChild(this, old, replacement); }

ast::Block* Node::CurrentBlock() const { return searchBlock(this, BlockSearchMode::CurrentBlock); }

std::string RecordName(const Node* node) {
  if (!node) return "nil";
  return ostel::support::DemangleTypeName(typeid(*node).name());
}

namespace {

Arg NodeArg(const Node* node) {
  if (!node) return Arg();
  return Arg(node->String()).Named(RecordName(node));
}

}  // namespace

Error IncompatibleChildren(const Node* current, const Node* replacement) {
  return AstError(Severity::Error, kIncompatibleChildTypes, NodeArg(current), NodeArg(replacement));
}

Error checkChildren(const std::vector<Node*>& current, const std::vector<Node*>& replacement) {
  if (current.size() != replacement.size()) {
    return AstError(Severity::Error, kChildCountMismatch, static_cast<std::int64_t>(current.size()),
                    static_cast<std::int64_t>(replacement.size()));
  }
  for (std::size_t i = 0; i < current.size(); ++i) {
    Node* was = current[i];
    Node* now = replacement[i];
    if (!was && !now) continue;
    // One absent entry against a present one fails, as does another family. Another class of the
    // same family passes here; ChildAs is what raises on that.
    if (!was || !now || was->Family() != now->Family()) return IncompatibleChildren(was, now);
  }
  return nullptr;
}

Error replaceChildren(Node* node, const std::vector<Node*>& current, const std::vector<Node*>& replacement) {
  if (auto err = checkChildren(current, replacement)) return err;
  // Clear every old link first, so that a child that only moves to another position keeps its
  // link to this node.
  for (Node* was : current) {
    if (was) was->SetParent(nullptr);
  }
  // Links alone move here; storing the new children in the node's fields is left to the caller.
  for (Node* now : replacement) {
    if (now) now->SetParent(node);
  }
  return nullptr;
}

Error replaceChild(Node* node, Node* old, Node* replacement) {
  auto children = node->Children();
  for (auto& child : children) {
    // The null test keeps an absent `old` from matching an empty position; that case ends in the
    // error below, with "<nil>" as its text.
    if (child && child == old) {
      child = replacement;
      return node->SetChildren(children);
    }
  }
  return AstError(Severity::Fatal, kUnrecognizedChildNode, old ? old->String() : std::string("<nil>"));
}

ast::Block* searchBlock(const Node* node, BlockSearchMode mode) {
  if (!node) return nullptr;
  const Node* at = node;
  // In RootBlock mode the walk starts at the node itself, so a root block finds itself.
  if (node->Kind() == NodeKind::Block && mode == BlockSearchMode::CurrentBlock) at = node->Parent();
  for (; at; at = at->Parent()) {
    if (at->Kind() != NodeKind::Block) continue;
    // Only blocks carry the block kind, and Block derives from Node directly.
    auto* block = static_cast<ast::Block*>(const_cast<Node*>(at));
    if (mode == BlockSearchMode::CurrentBlock) return block;
    // A mode that is neither of the two matches no block, and the walk ends in null.
    if (mode == BlockSearchMode::RootBlock && !block->Parent()) return block;
  }
  return nullptr;
}

}  // namespace vorn::ast
