// The shape of a place that is a parameter or variable, then field steps, then at most one index
// step, then field steps: what a conformant argument over an element decomposes into.
#pragma once

#include <optional>
#include <vector>

#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/ast.h"

namespace vorn::generator {

struct fieldIndexPlace {
  ast::IdentifierUse* root = nullptr;
  // The fields before the index step; all of them when the place has no index step.
  std::vector<const ostel::typesystem::StructureField*> before;
  std::vector<ast::Expression*> indexes;
  const ostel::typesystem::TypeDescriptor* indexedType = nullptr;
  const ostel::typesystem::TypeDescriptor* elementType = nullptr;
  std::vector<const ostel::typesystem::StructureField*> after;
};

// None when the place has another shape: a root that is no parameter or variable, a second index
// step, a dereference, a slice or a bitrecord field.
std::optional<fieldIndexPlace> selectionFieldIndexPlace(ast::Expression* expression);

}  // namespace vorn::generator
