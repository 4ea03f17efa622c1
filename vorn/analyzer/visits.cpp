// The visits whose checks do not exist yet: each visits the node's children in order and checks
// nothing. A visit moves to its area's source file once its checks are built.
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

void staticAnalysis::visit(ast::Node* node) {
  if (node == nullptr) return;
  if (visitObserver) visitObserver(node);
  node->Accept(*this);
}

void staticAnalysis::visitChildren(ast::Node* node) {
  if (node == nullptr) return;
  // Read by position: a nested call may grow the list and move it.
  const std::size_t begin = pendingChildren.size();
  node->AppendChildren(pendingChildren);
  const std::size_t end = pendingChildren.size();
  for (std::size_t i = begin; i < end; ++i) {
    ast::Node* child = pendingChildren[i];
    if (child != nullptr && child->Kind() != ast::NodeKind::Block) visit(child);
  }
  pendingChildren.resize(begin);
}

}  // namespace vorn::analyzer
