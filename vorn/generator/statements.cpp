// The statement backbone: compound statements with their own variables and the routing of each
// statement; the statements themselves are lowered where their constructs are built.
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

namespace {

// The runtime routine that clears a block-scoped variable's storage on every entry to its scope.
constexpr std::int64_t kResetScopedVariable = 180;

}  // namespace

const qi::Address* generator::emitTemporaryAddress(ast::Block* block, const qi::Address* place, std::int64_t tokenIndex) {
  const auto* pointer = pointerTo(place->DataType);
  auto* address = qi::NewVariableAddress(intermediateCode->Memory(), place->Name, place->DataType,
                                         place->DepthDifference, qi::MemoryModifier::Address);
  return heldInstruction(block, qi::Operation::LoadVariable, address, nullptr, newTemporary(block, pointer), {},
                         tokenIndex);
}

const qi::Address* generator::emitMaterializedIntegerLiteral(ast::Block* block, std::int64_t value,
                                                             std::int64_t tokenIndex) {
  return heldLiteralTemporary(block, builtIn("int64"), qi::Value(value), tokenIndex);
}

void generator::VisitCompoundStatement(ast::CompoundStatement* node) {
  if (node->IsConcurrent()) stop(node, "concurrent blocks");
  if (node->IsTapeWindow()) stop(node, "tape windows");
  if (node->FailHandler() != nullptr || node->FailBinding() != nullptr) stop(node, "failure handlers");
  if (node->IsRegionOwner()) stop(node, "region-owning compound statements");
  ast::Block* block = node->CurrentBlock();
  // Variables scoped to the statement start cleared on every entry, also inside loops.
  if (auto* scope = node->DeclarationScope()) {
    for (ast::Declaration* declaration : scope->Declarations()) {
      auto* variable = dynamic_cast<ast::VariableDeclaration*>(declaration);
      if (variable == nullptr) continue;
      qi::SymbolPtr symbol = symbolOf(variable);
      const auto* place = qi::NewVariableAddress(intermediateCode->Memory(), symbol->Key(), symbol->DataType(),
                                                 node->Depth() - variable->Depth(), qi::MemoryModifier::Value);
      const qi::Address* pointer = emitTemporaryAddress(block, place, node->Index());
      const qi::Address* size = emitMaterializedIntegerLiteral(block, symbol->DataType()->Size(), node->Index());
      emitRuntimeCall(block, kResetScopedVariable, {pointer, size}, nullptr, node->Index());
    }
  }
  for (ast::Statement* statement : node->Statements()) {
    if (statement == nullptr) continue;
    statement->Accept(*this);
    // Every value a statement's expressions pushed was taken by the visit that asked for it.
    if (!expressionStack.empty()) RaiseInternalError(kUnexpectedResult);
  }
}

}  // namespace vorn::generator
