// The statement backbone: compound statements, with the region a region owner opens and the
// resets of the variables scoped to them; the statements themselves are lowered where their
// constructs are built.
#include "ostel/typesystem/storage.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

void generator::VisitCompoundStatement(ast::CompoundStatement* node) {
  if (node->IsConcurrent()) stop(node, "concurrent blocks");
  if (node->IsTapeWindow()) stop(node, "tape windows");
  if (node->FailHandler() != nullptr || node->FailBinding() != nullptr) stop(node, "failure handlers");
  emitMarkEntry(blockOf(node), node);
  const bool opened = openScopeRegion(node);
  // Variables scoped to the statement start cleared on every entry, also inside loops.
  resetScopedVariables(node);
  emitScopeDescriptorHomes(node);
  for (ast::Statement* statement : node->Statements()) {
    if (statement == nullptr) continue;
    statement->Accept(*this);
    // Every value a statement's expressions pushed was taken by the visit that asked for it.
    if (!expressionStack.empty()) RaiseInternalError(kUnexpectedResult);
  }
  if (opened) closeScopeRegion(node);
}

}  // namespace vorn::generator
