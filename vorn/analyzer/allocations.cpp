// Allocation expressions: 'new' of a dynamic array needs its 'reserve' element count, any other
// type takes none, a span (a borrowed view) is never allocated, and the allocated type must be
// one that has an address. A generic instance spelled in the allocation is declared in place.
#include <string>

#include "ostel/support/error.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/vocabulary.h"
#include "vorn/analyzer/performance_remarks.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/generics.h"
#include "vorn/ast/queries.h"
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
constexpr Failure kAllocationInFixedArenaLoop = 5516;

// Whether the node is below the loop (through parent links).
bool DeclaredInside(const ast::Node* loop, const ast::Node* declaration) {
  for (const ast::Node* node = declaration != nullptr ? declaration->Parent() : nullptr; node != nullptr;
       node = node->Parent()) {
    if (node == loop) return true;
  }
  return false;
}

}  // namespace

bool allocationDrainedPerIteration(ast::AllocationExpression* allocation, const ast::Node* loop) {
  if (allocation->Until() != nullptr || allocation->UntilProgram()) return false;
  const TypeDescriptor* type = allocation->Operand() != nullptr ? allocation->Operand()->DataType() : nullptr;
  if (IsUnknown(type) || type->Kind() != DataTypeKind::DynamicArray) return false;
  ast::Node* parent = allocation->Parent();
  if (parent == nullptr) return false;
  if (parent->Kind() == ast::NodeKind::AssignmentStatement) {
    ast::IdentifierUse* root = placeRoot(static_cast<ast::AssignmentStatement*>(parent)->Identifier());
    return root != nullptr && DeclaredInside(loop, root->Declaration());
  }
  if (parent->Kind() == ast::NodeKind::VariableDeclaration) return DeclaredInside(loop, parent);
  return false;
}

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
  // Under the fixed-arena memory class each iteration's cell comes out of the fixed budget.
  if (remarks && fixedArena) {
    const ast::Node* loop = ast::EnclosingLoop(node);
    if (loop != nullptr && !allocationDrainedPerIteration(node, loop)) {
      appendRemark(kAllocationInFixedArenaLoop, node->Index(), {type});
    }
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
