// Casts of tree nodes the lowerings ask for at every use and call. A node's kind names its final
// record for the kinds below, so a kind check replaces the walk through the class hierarchy that a
// dynamic cast makes; the other kinds still take the cast.
#pragma once

#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/ast.h"

namespace vorn::generator {

inline ast::IdentifierUse* asIdentifierUse(ast::Node* node) {
  return node != nullptr && node->Kind() == ast::NodeKind::IdentifierUse ? static_cast<ast::IdentifierUse*>(node)
                                                                          : nullptr;
}

inline const ast::IdentifierUse* asIdentifierUse(const ast::Node* node) {
  return asIdentifierUse(const_cast<ast::Node*>(node));
}

inline ast::AssignmentStatement* asAssignmentStatement(ast::Node* node) {
  return node != nullptr && node->Kind() == ast::NodeKind::AssignmentStatement
             ? static_cast<ast::AssignmentStatement*>(node)
             : nullptr;
}

inline ast::VariableDeclaration* asVariableDeclaration(ast::Node* node) {
  return node != nullptr && node->Kind() == ast::NodeKind::VariableDeclaration
             ? static_cast<ast::VariableDeclaration*>(node)
             : nullptr;
}

inline ast::LiteralUse* asLiteralUse(ast::Node* node) {
  return node != nullptr && node->Kind() == ast::NodeKind::LiteralUse ? static_cast<ast::LiteralUse*>(node) : nullptr;
}

inline const ast::LiteralUse* asLiteralUse(const ast::Node* node) { return asLiteralUse(const_cast<ast::Node*>(node)); }

// Routine types are the only descriptors of the function and procedure kinds.
inline const ostel::typesystem::FunctionTypeDescriptor* asFunctionType(const ostel::typesystem::TypeDescriptor* type) {
  return type != nullptr && (type->IsFunction() || type->IsProcedure())
             ? static_cast<const ostel::typesystem::FunctionTypeDescriptor*>(type)
             : nullptr;
}

// Signatures, functions and their views are made with the signature or the function kind only, so
// every other declaration (variables and parameters, the ones uses name most) is answered without
// a cast.
inline ast::SignatureDeclaration* asSignatureDeclaration(ast::Declaration* declaration) {
  if (declaration == nullptr) return nullptr;
  const ast::NodeKind kind = declaration->Kind();
  if (kind != ast::NodeKind::SignatureDeclaration && kind != ast::NodeKind::FunctionDeclaration) return nullptr;
  return declaration->AsSignature();
}

inline const ast::SignatureDeclaration* asSignatureDeclaration(const ast::Declaration* declaration) {
  return asSignatureDeclaration(const_cast<ast::Declaration*>(declaration));
}

}  // namespace vorn::generator
