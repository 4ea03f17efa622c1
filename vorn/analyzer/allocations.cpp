// Allocation expressions: 'new' of a dynamic array needs its 'reserve' element count, any other
// type takes none, a span (a borrowed view) is never allocated, and the allocated type must be
// one that has an address. A generic instance spelled in the allocation is declared in place.
#include <string>

#include "ostel/support/error.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/vocabulary.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/generics.h"
#include "vorn/ast/statements.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ts::DataTypeKind;

namespace {

constexpr Failure kIdentifierNotFound = 5018;
constexpr Failure kMemoryRequirementMissing = 5119;
constexpr Failure kDynamicArrayWithoutReserve = 5201;
constexpr Failure kReserveOnNonDynamicArray = 5202;
constexpr Failure kReserveCountNotInteger = 5203;

}  // namespace

bool staticAnalysis::instantiateAllocationOperand(ast::AllocationExpression* allocation) {
  ast::Expression* operand = allocation->Operand();
  if (operand == nullptr || operand->Kind() != ast::NodeKind::IdentifierUse) return false;
  auto* use = static_cast<ast::IdentifierUse*>(operand);
  const std::string name = use->IdentifierName();
  if (ast::SplitTypeNameQualifiers(name).second.find(" of ") == std::string::npos) return false;
  ast::Block* block = ast::searchBlock(allocation, ast::BlockSearchMode::CurrentBlock);
  if (block == nullptr) return false;
  if (block->ResolveName(name).Symbol) return false;
  typeNameResolution resolution = resolveDeclarationTypeName(block, name, nullptr);
  if (!resolution.resolved || !resolution.symbol) {
    reportUnresolvedTypeName(block, name, use->Index(), kIdentifierNotFound, {name});
    return true;
  }
  // The instance is declared once in the block, so a later allocation of it finds it resolved.
  const TypeDescriptor* type = ts::OrUnknown(resolution.symbol->DataType());
  auto* declaration = arena->Make<ast::DataTypeDeclarationNode>(name);
  declaration->DataTypeName_ = type->String();
  declaration->TokenStreamIndexIdentifier = use->Index();
  declaration->TokenStreamIndexDataType = use->Index();
  declaration->DataTypeKind_ = ast::DataTypeKind::System;
  declaration->SetDataTypeDefinition(type);
  declaration->SetSymbol(resolution.symbol);
  if (Error err = block->AppendDeclarations({declaration})) ostel::support::RaisePanic(err);
  block->AddSymbol(name, resolution.symbol);
  setDeclarationResolved(declaration);
  return false;
}

void staticAnalysis::VisitAllocationExpression(ast::AllocationExpression* node) {
  if (instantiateAllocationOperand(node)) return;
  visit(node->Operand());
  visit(node->Count());
  if (node->Until() != nullptr) resolveUntilOwner(node, node->Until());
  const TypeDescriptor* type = node->Operand() != nullptr ? node->Operand()->DataType() : nullptr;
  if (IsUnknown(type)) return;
  if (type->Kind() == DataTypeKind::ConformantArray) {
    rejectSpanDurablePosition(type, node->Index(), "an allocation");
    return;
  }
  const bool dynamicArray = type->Kind() == DataTypeKind::DynamicArray;
  if (dynamicArray && node->Count() == nullptr) appendError(kDynamicArrayWithoutReserve, node->Index(), {type});
  if (!dynamicArray && node->Count() != nullptr) appendError(kReserveOnNonDynamicArray, node->Index(), {type});
  // A dynamic array bound to no owner lives in the region of its destination's scope.
  if (dynamicArray && node->Until() == nullptr && !node->UntilProgram()) {
    ast::Node* parent = node->Parent();
    if (parent != nullptr && parent->Kind() == ast::NodeKind::AssignmentStatement) {
      markDestinationScopeAsRegionOwner(node, static_cast<ast::AssignmentStatement*>(parent)->Identifier());
    } else {
      markEnclosingScopeAsRegionOwner(node);
    }
  }
  if (node->Count() != nullptr) {
    const TypeDescriptor* count = node->Count()->DataType();
    if (!IsUnknown(count) && !count->IsIntegral()) appendError(kReserveCountNotInteger, node->Index(), {count});
  }
  const auto addressable = ts::DataTypeCapability::Addressable;
  if (!operandMeetsMemoryRequirements(type, addressable)) {
    appendError(kMemoryRequirementMissing, node->Index(), {type, ast::String(node->Operator()), ts::String(addressable)});
  }
}

}  // namespace vorn::analyzer
