// The traversal the tree passes share: which children of a node each pass visits, in which
// order, and the post-order walk over them with a stack of its own.
#include "vorn/analyzer/tree_passes.h"

namespace vorn::analyzer {

using ast::NodeKind;

namespace {

// Entry by entry: the lists are short, and a range insert from another pointer type costs more.
template <class T>
void appendAll(std::vector<ast::Node*>& out, const std::vector<T*>& nodes) {
  for (T* node : nodes) out.push_back(node);
}

}  // namespace

void appendTraversalChildren(ast::Node* node, treePass pass, std::vector<ast::Node*>& out) {
  switch (node->Kind()) {
    // The operations, the most frequent nodes, list their operands without a fresh child list.
    case NodeKind::ArithmeticOperation:
      appendAll(out, static_cast<ast::ArithmeticOperation*>(node)->Operands());
      return;
    case NodeKind::UnaryArithmeticOperation:
      appendAll(out, static_cast<ast::UnaryArithmeticOperation*>(node)->Operands());
      return;
    case NodeKind::ComparisonOperation:
      appendAll(out, static_cast<ast::ComparisonOperation*>(node)->Operands());
      return;
    case NodeKind::LogicalOperation:
      appendAll(out, static_cast<ast::LogicalOperation*>(node)->Operands());
      return;
    case NodeKind::UnaryLogicalOperation:
      appendAll(out, static_cast<ast::UnaryLogicalOperation*>(node)->Operands());
      return;
    case NodeKind::MemoryOperation:
      appendAll(out, static_cast<ast::MemoryOperation*>(node)->Operands());
      return;
    case NodeKind::ConversionOperation:
      appendAll(out, static_cast<ast::ConversionOperation*>(node)->Operands());
      return;
    case NodeKind::IdentifierUse:
      appendAll(out, static_cast<ast::IdentifierUse*>(node)->Arguments());
      return;
    case NodeKind::LiteralUse:
    case NodeKind::FieldPayload:
      return;
    // The statements met most often, in the order of their child lists, without a fresh list.
    case NodeKind::AssignmentStatement: {
      auto* statement = static_cast<ast::AssignmentStatement*>(node);
      out.push_back(statement->Identifier());
      out.push_back(statement->Expression());
      if (statement->DefaultExpression() != nullptr) {
        out.push_back(statement->DefaultExpression());
      } else if (statement->HandlerBinding() != nullptr) {
        out.push_back(statement->HandlerBinding());
        out.push_back(statement->HandlerStatement());
      }
      return;
    }
    case NodeKind::CompoundStatement: {
      auto* statement = static_cast<ast::CompoundStatement*>(node);
      appendAll(out, statement->Statements());
      if (statement->FailConsumption() == ast::ConsumptionKind::ConsumptionHandler) {
        out.push_back(statement->FailBinding());
        out.push_back(statement->FailHandler());
      }
      return;
    }
    case NodeKind::Block: {
      auto* block = static_cast<ast::Block*>(node);
      if (auto* scope = block->DeclarationScope()) appendAll(out, scope->Declarations());
      out.push_back(block->Statement());
      return;
    }
    case NodeKind::ConstantDeclaration: {
      // Only folding enters constants: their expressions become literals where they can.
      if (pass != treePass::ConstantFolding) return;
      auto* constant = static_cast<ast::ConstantDeclaration*>(node);
      if (constant->Expression() != nullptr) {
        out.push_back(constant->Expression());
      } else {
        appendAll(out, constant->Initializers());
      }
      return;
    }
    case NodeKind::FunctionDeclaration: {
      // Templates are checked and rewritten through their instances; a parameter takes no visit.
      auto* function = static_cast<ast::FunctionDeclaration*>(node);
      if (ast::EffectiveTypeParametersOf(function).empty()) out.push_back(function->Block());
      return;
    }
    case NodeKind::AllocationExpression:
      out.push_back(static_cast<ast::AllocationExpression*>(node)->Count());
      return;
    case NodeKind::IfStatement: {
      auto* statement = static_cast<ast::IfStatement*>(node);
      out.push_back(statement->Condition());
      out.push_back(statement->ThenStatement());
      if (statement->HasElseClause()) out.push_back(statement->ElseStatement());
      return;
    }
    case NodeKind::CaseStatement: {
      auto* statement = static_cast<ast::CaseStatement*>(node);
      out.push_back(statement->Selector());
      appendAll(out, statement->Elements());
      if (statement->HasElseClause()) out.push_back(statement->ElseStatement());
      return;
    }
    case NodeKind::SelectStatement: {
      // An arm's binding and stream are names, not expressions to rewrite.
      auto* statement = static_cast<ast::SelectStatement*>(node);
      for (const auto& arm : statement->Arms()) out.push_back(arm.Body);
      if (statement->TimeoutExpression() != nullptr) {
        out.push_back(statement->TimeoutExpression());
        out.push_back(statement->TimeoutBody());
      }
      out.push_back(statement->HandlerStatement());
      return;
    }
    default:
      break;
  }
  switch (node->Family()) {
    case ast::NodeCategory::Declaration:
    case ast::NodeCategory::TypeExpression:
      // The other declarations and the type expressions are not entered. (A set range element
      // is listed among the type expressions but holds expressions.)
      if (node->Kind() != NodeKind::SetRangeElement) return;
      break;
    default:
      break;
  }
  appendAll(out, node->Children());
}

void treeWalker::walk(ast::Node* root, treePass pass, treeWalker* then) {
  if (root == nullptr) return;
  // One buffer holds the pending children of every open node; a frame owns the range from its
  // start to where the next frame's range begins.
  struct frame {
    ast::Node* node;
    std::size_t start;
    std::size_t next;
    std::size_t end;
  };
  std::vector<ast::Node*> children;
  std::vector<frame> frames;
  auto open = [&](ast::Node* node) {
    const std::size_t start = children.size();
    appendTraversalChildren(node, pass, children);
    // The walk is bound by loading each node for the first time; asking for the children early
    // lets those loads overlap.
    for (std::size_t i = start; i < children.size(); ++i) {
      if (children[i] != nullptr) __builtin_prefetch(children[i]);
    }
    frames.push_back({node, start, start, children.size()});
  };
  open(root);
  while (!frames.empty()) {
    frame& top = frames.back();
    if (top.next < top.end) {
      ast::Node* child = children[top.next++];
      if (child != nullptr) open(child);
      continue;
    }
    ast::Node* done = top.node;
    children.resize(top.start);
    frames.pop_back();
    done->Accept(*this);
    if (then != nullptr) placeOf(done)->Accept(*then);
  }
}

}  // namespace vorn::analyzer
