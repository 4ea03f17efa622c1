// Allocation expressions: heap cells and dynamic arrays, owned by the plain heap, by the region
// of an enclosing function ('until F') or by the program, with the fills, descriptor homes and
// typed registrations a new value needs.
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/storage.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/regions.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ts::DataTypeKind;
using ts::TypeDescriptor;

namespace {

// The region head operand of an ownerless cell's descriptor home: the plain heap.
constexpr std::int64_t kPlainHeapHead = 1;

}  // namespace

// Picks the region that owns a new dynamic array: the 'until' function first, then the target of
// an assignment, then the current defer head. Null means that no region owns it.
const qi::Address* generator::dynamicArrayAllocationHead(ast::AllocationExpression* node, std::int64_t tokenIndex) {
  ast::Block* block = blockOf(node);
  if (node->Until() != nullptr) return resolveDeferHeadAddress(node, node->Until(), tokenIndex);
  // Holds only when the allocation is the whole right side; one buried in a larger expression is
  // placed by deferHeadName below.
  if (auto* assignment = asAssignmentStatement(node->Parent());
      assignment != nullptr && assignment->Expression() == node) {
    // Tested before the declaring scope, so an array assigned into a result variable takes the
    // result region's head.
    if (resultVariableRootOf(assignment->Identifier()) != nullptr) return emitResultRegionHead(block, tokenIndex);
    if (auto head = declaringScopeHead(assignment->Identifier())) {
      return emitRegionHeadAddress(block, head->name, head->block, tokenIndex);
    }
    // An assignment whose target has no region head ends here and does not fall back to
    // deferHeadName.
    return nullptr;
  }
  if (!deferHeadName.empty()) return emitLoadDeferHeadAddress(block, deferHeadName, 0, tokenIndex);
  return nullptr;
}

// Lowers an allocation in a fixed order: the allocating instruction, then default fills,
// descriptor homes and typed registration. The later steps work on the new storage, so they must
// stay behind the instruction that creates it.
void generator::VisitAllocationExpression(ast::AllocationExpression* node) {
  ast::Block* block = blockOf(node);
  const std::int64_t token = node->Index();
  const TypeDescriptor* type = node->Operand() != nullptr ? node->Operand()->DataType() : nullptr;
  // The operand's type is dereferenced right below, so the visit relies on stopVisit not coming
  // back.
  if (type == nullptr || node->DataType() == nullptr) stopVisit(node);
  const std::vector<std::string> labels{block->UniqueName(U'l')};
  const qi::Address* size = integerLiteral("int64", type->Size());
  const qi::Address* result = newTemporary(block, node->DataType());

  if (type->Kind() == DataTypeKind::DynamicArray) {
    if (node->Count() == nullptr) stopVisit(node);
    node->Count()->Accept(*this);
    // The count is evaluated before the region head is looked up, so its code comes first in the
    // stream; it is cast unless it already has type int64.
    const qi::Address* count = castUnlessOfType(block, loadExpressionResult(), builtIn("int64"), token);
    const qi::Address* head = dynamicArrayAllocationHead(node, token);
    // Built here but appended further down, which leaves room to attach the labels. A missing head
    // is passed as the empty address, not as null.
    qi::Instruction* instruction = qi::NewInstruction(arena, qi::Operation::AllocateDynamicArray,
                                                      count, head != nullptr ? head : qi::EmptyAddress(), result, token);
    instruction->InternalLabels = labels;
    storeExpressionResult(block, result);
    intermediateCode->AppendExistingInstruction(instruction);
    emitReservedElementDefaultFills(block, result, type, count, token);
    const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(type);
    // The elements need descriptor homes only if their type carries heap storage. The call takes
    // the address of the result temporary, whereas the single cell below passes the result itself.
    if (dynamic != nullptr && ts::CarriesHeapStorage(dynamic->ElementType())) {
      emitDescriptorsHomeElements(block, emitTemporaryAddress(block, result, token), type, token);
    }
    return;
  }

  qi::Instruction* instruction = nullptr;
  // The three forms order their operands differently: the activation form takes the head first and
  // the size second, while the other two take the size first and no second operand. Swapping them
  // would hand the size over as a region head.
  if (node->UntilProgram()) {
    instruction = qi::NewInstruction(arena, qi::Operation::AllocateProgramRegion, size, nullptr,
                                     result, token);
  } else if (node->Until() != nullptr) {
    const qi::Address* head = resolveDeferHeadAddress(node, node->Until(), token);
    instruction = qi::NewInstruction(arena, qi::Operation::AllocateActivationRegion, head, size,
                                     result, token);
  } else {
    instruction = qi::NewInstruction(arena, qi::Operation::Allocate, size, nullptr, result, token);
  }
  instruction->InternalLabels = labels;
  storeExpressionResult(block, result);
  intermediateCode->AppendExistingInstruction(instruction);
  // Skipped when no leaf of the type needs a deviating store. The result holds the cell's address,
  // hence the indirect modifier.
  if (deviatingOrdinalLeafStores(type) > 0) emitPlaceDefaultFills(block, result, qi::MemoryModifier::Indirect, {}, type, token);
  // Cells of the program region get no descriptor home. Others name their owner: the 'until'
  // function's head, or the plain heap constant when there is no 'until'.
  if (ts::CarriesHeapStorage(type) && !node->UntilProgram()) {
    const qi::Address* head = node->Until() != nullptr ? resolveDeferHeadAddress(node, node->Until(), token)
                                                       : emitMaterializedIntegerLiteral(block, kPlainHeapHead, token);
    emitDescriptorsHome(block, result, type, head, token);
  }
  // Typed registration concerns structures alone; a cell of another type is finished here.
  if (!type->IsStructure()) return;
  if (node->Until() != nullptr) {
    // Containers are filed under the id of the block that owns the region, which is the function
    // named by 'until' and not necessarily the block containing the allocation.
    ast::Block* owner = untilOwnerBlock(node, node->Until()->IdentifierName());
    auto it = owner != nullptr ? typedDrainContainers.find(owner->Id()) : typedDrainContainers.end();
    if (it == typedDrainContainers.end()) return;
    const auto* record = ts::AsInterface<ts::StructureTypeDescriptor>(type);
    // The first container with the structure's name is used and ends the visit, so a cell is
    // registered at most once. Without a match it stays unregistered.
    for (const typedDrainContainer& container : it->second) {
      if (record == nullptr || container.typeName != record->StructureName()) continue;
      const qi::Address* head = resolveDeferHeadAddress(node, node->Until(), token);
      intermediateCode->AppendInstruction(qi::Operation::RegisterActivationTyped, head, result,
                                          integerLiteral("int64", container.marker), token);
      return;
    }
  } else if (node->UntilProgram()) {
    // Here the container is identified by its callee's label, where the activation form passes a
    // numeric marker. No container means no registration.
    if (auto container = typedDrainContainerOf(node)) {
      intermediateCode->AppendInstruction(qi::Operation::RegisterProgramTyped, result,
                                          labelLiteral(container->calleeName), nullptr, token);
    }
  }
}

}  // namespace vorn::generator
