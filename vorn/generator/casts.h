// Casts of tree nodes the lowerings ask for at every use and call. A node's kind names its final
// record for the kinds below, so a kind check replaces the walk through the class hierarchy that a
// dynamic cast makes; the other kinds still take the cast.
#pragma once

#include "vorn/ast/ast.h"

namespace vorn::generator {

inline ast::IdentifierUse* asIdentifierUse(ast::Node* node) {
  return node != nullptr && node->Kind() == ast::NodeKind::IdentifierUse ? static_cast<ast::IdentifierUse*>(node)
                                                                          : nullptr;
}

inline const ast::IdentifierUse* asIdentifierUse(const ast::Node* node) {
  return asIdentifierUse(const_cast<ast::Node*>(node));
}

// Variables and parameters, the declarations uses name most, are final records without a view and
// so never signatures.
inline ast::SignatureDeclaration* asSignatureDeclaration(ast::Declaration* declaration) {
  if (declaration == nullptr) return nullptr;
  switch (declaration->Kind()) {
    case ast::NodeKind::VariableDeclaration:
    case ast::NodeKind::ParameterDeclaration:
    case ast::NodeKind::ImportDeclaration:
    case ast::NodeKind::GenericDeclaration:
    case ast::NodeKind::RecordFieldDeclaration:
    case ast::NodeKind::BitrecordFieldDeclaration: return nullptr;
    default: break;
  }
  if (auto* function = ast::AsFunctionDeclaration(declaration)) return function;
  return dynamic_cast<ast::SignatureDeclaration*>(declaration);
}

inline const ast::SignatureDeclaration* asSignatureDeclaration(const ast::Declaration* declaration) {
  return asSignatureDeclaration(const_cast<ast::Declaration*>(declaration));
}

}  // namespace vorn::generator
