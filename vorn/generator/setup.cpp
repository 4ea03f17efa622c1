// The set-up steps a routine takes at its entry, in their fixed order. A body that needs none of
// them gets nothing planted; the steps whose lowering is not built yet stop where they apply. The
// task scope slot and the task body's prologue are the tasks' (tasks.cpp).
#include <limits>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/storage.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

using ostel::typesystem::DataTypeKind;
using ostel::typesystem::TypeDescriptor;

namespace {

bool isVariableOf(ast::Declaration* declaration) {
  return declaration->Kind() == ast::NodeKind::VariableDeclaration;
}

}  // namespace

void generator::checkTrackedVariables(ast::Block* block) {
  for (ast::Declaration* declaration : block->DeclarationScope()->DeclarationList()) {
    if (isVariableOf(declaration) && declaration->DataType()->Kind() == DataTypeKind::Tracked) {
      stop(declaration, "tracked variables");
    }
  }
}

}  // namespace vorn::generator
