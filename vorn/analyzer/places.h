// The place vocabulary the whole-unit steps share: address-of operations and the declaration a
// place expression is rooted in.
#pragma once

#include <optional>

#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

inline bool IsAddressOfOperation(const ast::Expression* expression) {
  return expression != nullptr && expression->Kind() == ast::NodeKind::MemoryOperation &&
         static_cast<const ast::MemoryOperation*>(expression)->Operator() == ast::MemoryOperator::AddressOf;
}

inline ast::Expression* OperandOf(ast::Expression* addressOf) {
  return static_cast<ast::MemoryOperation*>(addressOf)->Operand();
}

// The resolved path of a place with a declared root; none for anything else.
inline std::optional<declarationAccessPath> PlaceOf(ast::Expression* expression) {
  auto path = staticAnalysis::resolveDeclarationAccessPath(expression);
  if (!path || path->Root == nullptr) return std::nullopt;
  return path;
}

// The identifier use below a chain of selections, dereferences and address-of operations, or
// none. A place that has a root is rooted in this use's declaration, whichever of these steps the
// place's path takes: the use tells which root a path would reach before the path is made.
inline ast::IdentifierUse* UseBelowSteps(ast::Expression* expression) {
  for (ast::Expression* at = expression; at != nullptr;) {
    switch (at->Kind()) {
      case ast::NodeKind::IdentifierUse:
        return static_cast<ast::IdentifierUse*>(at);
      case ast::NodeKind::SelectionOperation:
        at = static_cast<ast::SelectionOperation*>(at)->Operand();
        break;
      case ast::NodeKind::MemoryOperation: {
        auto* memory = static_cast<ast::MemoryOperation*>(at);
        if (memory->Operator() != ast::MemoryOperator::AddressOf &&
            memory->Operator() != ast::MemoryOperator::Dereference) {
          return nullptr;
        }
        at = memory->Operand();
        break;
      }
      default:
        return nullptr;
    }
  }
  return nullptr;
}

// The nearest block above the node; none for the root block itself.
inline ast::Block* EnclosingBlock(const ast::Node* node) {
  for (ast::Node* up = node != nullptr ? node->Parent() : nullptr; up != nullptr; up = up->Parent()) {
    if (up->Kind() == ast::NodeKind::Block) return static_cast<ast::Block*>(up);
  }
  return nullptr;
}

// The depth of the block that declares the declaration (parameters belong to the body); 0 for
// one that no block of the unit holds, as an imported variable.
inline std::int64_t DepthOf(const ast::Declaration* declaration) {
  ast::Block* block = EnclosingBlock(declaration);
  return block != nullptr ? block->Depth() : 0;
}

// A path through field steps only (or none): the place is the root's own storage or a field of it.
inline bool OnlyFieldSteps(const declarationAccessPath& path) {
  for (const auto& step : path.Path.Steps) {
    if (step.Kind != ast::AccessPathStepKind::Field) return false;
  }
  return true;
}

// The statements whose body runs again: while, repeat, for and for-in.
inline bool IsLoopStatement(ast::NodeKind kind) {
  return kind == ast::NodeKind::WhileStatement || kind == ast::NodeKind::RepeatStatement ||
         kind == ast::NodeKind::ForStatement || kind == ast::NodeKind::ForInStatement;
}

inline const TypeDescriptor* DeclarationType(const ast::Declaration* declaration) {
  if (declaration == nullptr) return nullptr;
  const ast::SymbolRef& symbol = declaration->Symbol();
  return symbol ? symbol->DataType() : nullptr;
}

}  // namespace vorn::analyzer
