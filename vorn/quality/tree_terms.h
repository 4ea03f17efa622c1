// The terms the tree gate's checks are written in.
#pragma once

#include <string>

#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/ast.h"

namespace vorn::quality {

// What a finding prints for an absent part.
inline constexpr const char* kNil = "<nil>";

// An absent type counts as unknown.
inline bool Unknown(const ostel::typesystem::TypeDescriptor* type) { return type == nullptr || type->IsUnknown(); }

inline std::string TypeText(const ostel::typesystem::TypeDescriptor* type) {
  return type != nullptr ? type->String() : std::string(kNil);
}

// A declaration's type name is empty or the unknown kind's name.
inline bool InvalidTypeName(const ast::Declaration* declaration) {
  const std::string name = declaration->DataTypeName();
  return name.empty() || name == ast::UnknownTypeName();
}

// The display name of the node's parent's kind, or "<nil>".
inline std::string ParentKindText(const ast::Node* node) {
  const ast::Node* parent = node != nullptr ? node->Parent() : nullptr;
  return parent != nullptr ? ast::String(parent->Kind()) : std::string(kNil);
}

// The parent link of the child is the very node.
inline bool IsParentOf(const ast::Node* parent, const ast::Node* child) {
  return child != nullptr && child->Parent() == parent;
}

inline bool ParentIs(const ast::Node* node, ast::NodeKind kind) {
  const ast::Node* parent = node->Parent();
  return parent != nullptr && parent->Kind() == kind;
}

// An imported view of a declaration of another unit.
inline bool IsView(ast::Declaration* declaration) {
  ast::DeclarationView* view = declaration->ViewOperations();
  return view != nullptr && view->IsView();
}

}  // namespace vorn::quality
