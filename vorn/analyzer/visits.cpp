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
  for (ast::Node* child : node->Children()) {
    if (child != nullptr && child->Kind() != ast::NodeKind::Block) visit(child);
  }
}

}  // namespace vorn::analyzer
