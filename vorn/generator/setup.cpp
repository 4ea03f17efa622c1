// The set-up steps a routine takes at its entry, in their fixed order. A body that needs none of
// them gets nothing planted; the steps whose lowering is not built yet stop where they apply.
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

std::int64_t saturatingProduct(std::int64_t a, std::int64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a > std::numeric_limits<std::int64_t>::max() / b) return std::numeric_limits<std::int64_t>::max();
  return a * b;
}

std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
  return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

bool isVariableOf(ast::Declaration* declaration) {
  return declaration->Kind() == ast::NodeKind::VariableDeclaration;
}

}  // namespace

std::int64_t deviatingOrdinalLeafStores(const TypeDescriptor* type) {
  if (type == nullptr || type->Kind() == DataTypeKind::DynamicArray) return 0;
  if (const auto* record = dynamic_cast<const ostel::typesystem::StructureTypeDescriptor*>(type)) {
    std::int64_t count = 0;
    for (const auto* field : record->Fields()) count = saturatingSum(count, deviatingOrdinalLeafStores(field->DataType()));
    return count;
  }
  if (const auto* bits = dynamic_cast<const ostel::typesystem::BitrecordTypeDescriptor*>(type)) {
    std::int64_t count = 0;
    for (const auto* field : bits->Fields()) {
      if (ostel::typesystem::DefaultOrdinalValue(field->DataType()).second) ++count;
    }
    return count;
  }
  if (const auto* array = dynamic_cast<const ostel::typesystem::ArrayTypeDescriptor*>(type);
      array != nullptr && !type->IsBuiltInString()) {
    return saturatingProduct(array->ElementCount(), deviatingOrdinalLeafStores(array->ElementType()));
  }
  return type->IsOrdinal() && ostel::typesystem::DefaultOrdinalValue(type).second ? 1 : 0;
}

void generator::emitDefaultOrdinalFills(ast::Block* block) {
  for (ast::Declaration* declaration : block->DeclarationScope()->Declarations()) {
    if (!isVariableOf(declaration) || !declaration->Symbol()) continue;
    qi::SymbolPtr symbol = intermediateCode->Lookup(getIntermediateCodeNameFromAbstractSyntaxSymbol(declaration->Symbol()));
    if (symbol && deviatingOrdinalLeafStores(symbol->DataType()) > 0) stop(declaration, "default ordinal fills");
  }
}

void generator::setupTaskScopeSlot(ast::Block* block) {
  if (options.Multicore && block->OwnsSharedCells()) stop(block, "task scopes");
}

void generator::setupTaskBodyPrologue(ast::Block* block) {
  if (block->IsRootBlock()) return;
  ast::FunctionDeclaration* function = block->Function();
  if (function->IsGeneratorDeclaration()) stop(function, "generator bodies");
  if (function->IsTaskDeclaration()) stop(function, "task bodies");
}

void generator::setupDeferOwner(ast::Block* block) {
  if (!block->IsRootBlock() && block->IsRegionOwner()) stop(block, "region-owning function bodies");
}

void generator::emitBlockDescriptorHomes(ast::Block* block) {
  if (block->IsRootBlock()) return;
  for (ast::Declaration* declaration : block->DeclarationScope()->Declarations()) {
    if (!isVariableOf(declaration) || !declaration->Symbol()) continue;
    qi::SymbolPtr symbol = intermediateCode->Lookup(getIntermediateCodeNameFromAbstractSyntaxSymbol(declaration->Symbol()));
    if (!symbol || !ostel::typesystem::CarriesHeapStorage(symbol->DataType())) continue;
    // The result is homed in the caller's result region; the others only in the function's own
    // region, which a function without a defer head does not have.
    const bool result = declaration == block->ReturnVariable();
    if (result || !deferHeadName.empty()) stop(declaration, "descriptor homes");
  }
}

void generator::emitByValueDynamicArrayParameterCopies(ast::Block* block) {
  if (block->IsRootBlock()) return;
  for (ast::ParameterDeclaration* parameter : block->Function()->Parameters()) {
    if (!parameter->Symbol() || parameter->Symbol()->DataType()->Kind() != DataTypeKind::DynamicArray) continue;
    const auto mode = parameter->Symbol()->Content().PassingMode;
    if (mode != ast::ParameterPassingMode::ByConstantValue && mode != ast::ParameterPassingMode::ByConstantAddress) {
      stop(parameter, "copies of by-value dynamic array parameters");
    }
  }
}

void generator::checkTrackedVariables(ast::Block* block) {
  for (ast::Declaration* declaration : block->DeclarationScope()->Declarations()) {
    if (isVariableOf(declaration) && declaration->DataType()->Kind() == DataTypeKind::Tracked) {
      stop(declaration, "tracked variables");
    }
  }
}

}  // namespace vorn::generator
