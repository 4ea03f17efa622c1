// Value semantics of stores into names: an owned string or a dynamic array assigned to a
// variable or parameter gets storage of its own in the destination's region, by a copy, a
// transfer of the source's storage, or a reusing copy into what the destination already holds;
// and a function's by-value dynamic-array parameters get copies of their own at entry.
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/storage.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/function.h"
#include "vorn/ast/queries.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/regions.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ts::DataTypeKind;
using ts::TypeDescriptor;

namespace {

// The runtime routines of the array roads.
constexpr std::int64_t kDynamicArrayFitForOverwrite = runtimeId(ostel::platform::RuntimeFunction::DynamicArrayFitForOverwrite);
constexpr std::int64_t kDynamicArraySupersede = runtimeId(ostel::platform::RuntimeFunction::DynamicArraySupersede);
constexpr std::int64_t kDynamicArrayTransfer = runtimeId(ostel::platform::RuntimeFunction::DynamicArrayTransfer);

// A dynamic array's length word and its own region head word.
constexpr std::int64_t kLengthWord = 8;
constexpr std::int64_t kOwnHeadWord = 24;

// Gives null for anything but a dynamic array, so a caller that dereferences the result must know
// what type it passed.
const TypeDescriptor* elementTypeOf(const TypeDescriptor* type) {
  const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(type);
  return dynamic != nullptr ? dynamic->ElementType() : nullptr;
}

// Removes one tracking layer, so that kind tests see the type inside. Null and other types come
// back unchanged.
const TypeDescriptor* untracked(const TypeDescriptor* type) {
  if (type != nullptr && type->Kind() == DataTypeKind::Tracked) {
    if (const auto* tracked = ts::AsInterface<ts::TrackedTypeDescriptor>(type)) return tracked->InnerType();
  }
  return type;
}

}  // namespace

// Gives the address a runtime routine writes through. For "s := t" that is the address of s; for
// "value p := t" it is the content of p.
const qi::Address* generator::destinationAddress(ast::Block* block, const qi::Address* destination,
                                                 qi::MemoryModifier modifier, std::int64_t tokenIndex) {
  // Through a pointer, the pointer itself is the address.
  if (modifier == qi::MemoryModifier::Indirect) {
    // The modifier is set back to Value so that the load fetches the pointer itself. Keeping
    // Indirect would fetch what it points to.
    const qi::Address* pointer = cloneSelectionBaseAddress(destination, qi::MemoryModifier::Value, nullptr);
    return heldInstruction(block, qi::Operation::LoadVariable, pointer, nullptr, newTemporary(block, destination->DataType),
                           {}, tokenIndex);
  }
  return emitTemporaryAddress(block, destination, tokenIndex);
}

// Picks the region head and the reuse flag for the copy call. A plain local gets its declaring
// scope's head and reuse 1; a viewed local gets the activation's head and reuse 0. A function
// result gets the result region's head and reuse 0. A store through a pointer that is no result
// gets head 0 and reuse 0.
void generator::emitStringValueCopy(ast::Block* block, const qi::Address* destination, qi::MemoryModifier modifier,
                                    std::int64_t depth, bool result, bool viewed, bool lent, ast::Expression* target,
                                    const qi::Address* value, std::int64_t tokenIndex) {
  const qi::Address* address = destinationAddress(block, destination, modifier, tokenIndex);
  const bool direct = modifier != qi::MemoryModifier::Indirect;
  const qi::Address* head = nullptr;
  std::int64_t reuse = 0;
  if (direct && depth == 0 && !result) {
    // A viewed string's old storage may still be read through the view: no reuse.
    if (viewed) {
      head = currentActivationCopyHead(block, tokenIndex);
    } else {
      head = declaringScopeCopyHead(block, target, tokenIndex);
      reuse = 1;
    }
  } else if (result) {
    head = emitResultRegionHead(block, tokenIndex);
  } else if (direct && depth >= 1 && !lent && !viewed) {
    if (auto found = scopeChainHead(ast::DeclaringScopeOfDestinationAtAnyDepth(target))) {
      head = emitRegionHeadAddress(block, found->name, found->block, tokenIndex);
    } else {
      head = emitMaterializedIntegerLiteral(block, 0, tokenIndex);
    }
    reuse = 1;
  } else {
    head = emitMaterializedIntegerLiteral(block, 0, tokenIndex);
  }
  emitStringCopyCall(block, address, value, head, reuse, tokenIndex);
}

// Emits only the call on the old array. Storing the new array is left to the caller.
void generator::emitDynamicArraySupersede(ast::Block* block, const qi::Address* destination, qi::MemoryModifier modifier,
                                          std::int64_t tokenIndex) {
  const qi::Address* address = destinationAddress(block, destination, modifier, tokenIndex);
  emitRuntimeCall(block, kDynamicArraySupersede, {address}, nullptr, tokenIndex);
}

// Only a direct store into a local at depth 0 gets its declaring scope's head. Unlike strings,
// arrays of an enclosing routine do not search the scope chain: they get head 0, as do stores
// through a pointer that are no results.
void generator::emitDynamicArrayValueCopy(ast::Block* block, const qi::Address* destination, const TypeDescriptor* type,
                                          qi::MemoryModifier modifier, std::int64_t depth, bool result,
                                          ast::Expression* target, const TypeDescriptor* sourceType,
                                          const qi::Address* value, const qi::Address* transferHead,
                                          std::int64_t tokenIndex) {
  const qi::Address* address = destinationAddress(block, destination, modifier, tokenIndex);
  const qi::Address* head = nullptr;
  if (depth == 0 && !result && modifier != qi::MemoryModifier::Indirect) {
    head = declaringScopeCopyHead(block, target, tokenIndex);
  } else if (result) {
    head = emitResultRegionHead(block, tokenIndex);
  } else {
    head = emitMaterializedIntegerLiteral(block, 0, tokenIndex);
  }
  // This test comes before the choice of road, so an adopted static tensor value is never
  // transferred, even when a transfer head was given.
  if (ts::TensorAdoptsStaticValue(type, sourceType)) {
    emitDynamicTensorAdoptionStore(block, address, sourceType, value, head, tokenIndex);
    return;
  }
  emitDynamicArrayValueCopyRoad(block, address, type, value, head, transferHead, tokenIndex);
}

// A transfer head decides first, whatever the elements are. Without one, an array of Ints arrays
// takes the reusing copy, while arrays of int64 or of string take the plain copy call.
void generator::emitDynamicArrayValueCopyRoad(ast::Block* block, const qi::Address* address, const TypeDescriptor* type,
                                              const qi::Address* source, const qi::Address* head,
                                              const qi::Address* transferHead, std::int64_t tokenIndex) {
  if (transferHead != nullptr) {
    emitDynamicArrayTransferCall(block, address, type, source, head, transferHead, tokenIndex);
  } else if (ts::CarriesHeapStorage(elementTypeOf(type))) {
    emitDynamicArrayReusingCopy(block, address, type, source, head, tokenIndex);
  } else {
    emitDynamicArrayCopyCall(block, address, type, source, head, tokenIndex);
  }
}

// Null means that the source keeps its storage and must be copied. A non-null result demands a
// transfer even when it holds the literal 0, so callers must test the pointer and not the head's
// value. Finding the head may itself emit instructions into the block.
const qi::Address* generator::transferSourceHead(ast::Block* block, ast::Expression* expression,
                                                 std::int64_t tokenIndex) {
  const TypeDescriptor* source = untracked(expression->DataType());
  // Arrays of a tensor class other than Plain are never transferred, not even when they come from
  // a call.
  if (source != nullptr && (source->Kind() == DataTypeKind::Array || source->Kind() == DataTypeKind::DynamicArray) &&
      ts::TensorClassOf(source) != ts::TensorClass::Plain) {
    return nullptr;
  }
  auto* use = asIdentifierUse(expression);
  if (use == nullptr || use->Declaration() == nullptr) return nullptr;
  // A call's result array was built in the result region, which hands it over.
  if (asFunctionType(use->Declaration()->DataType()) != nullptr &&
      Any(use->IdentifierKind() & (ast::IdentifierKind::Signature | ast::IdentifierKind::Function)) && source != nullptr &&
      source->Kind() == DataTypeKind::DynamicArray) {
    return emitResultRegionHead(block, tokenIndex);
  }
  if (use->TransferDemanded()) return emitMaterializedIntegerLiteral(block, 0, tokenIndex);
  return nullptr;
}

// The element copies work on the destination, so they must follow the call that moves the array
// there. They use the destination's head, not the source's.
void generator::emitDynamicArrayTransferCall(ast::Block* block, const qi::Address* address, const TypeDescriptor* type,
                                             const qi::Address* source, const qi::Address* head,
                                             const qi::Address* sourceHead, std::int64_t tokenIndex) {
  const TypeDescriptor* element = elementTypeOf(type);
  const qi::Address* size = emitMaterializedIntegerLiteral(block, element != nullptr ? element->Size() : 0, tokenIndex);
  emitRuntimeCall(block, kDynamicArrayTransfer, {address, source, size, head, sourceHead}, nullptr, tokenIndex);
  emitDynamicArrayElementHeapCopies(block, address, type, head, tokenIndex);
}

// Fits the destination to the source's length and then copies element by element, so that storage
// already held by the old elements can be reused. The type must have an element type, as its size
// is read unchecked.
void generator::emitDynamicArrayReusingCopy(ast::Block* block, const qi::Address* address, const TypeDescriptor* type,
                                            const qi::Address* source, const qi::Address* head,
                                            std::int64_t tokenIndex) {
  const TypeDescriptor* element = elementTypeOf(type);
  // The length is read once, before the fit, and serves both the fit and the loop, so the loop
  // runs over exactly the elements that were fitted.
  const qi::Address* length = heldDynamicArrayField(block, source, nullptr, kLengthWord, builtIn("int64"), tokenIndex);
  const qi::Address* size = emitMaterializedIntegerLiteral(block, element->Size(), tokenIndex);
  emitRuntimeCall(block, kDynamicArrayFitForOverwrite, {address, size, length, head}, nullptr, tokenIndex);
  // The element copies go to the destination array's own region.
  const qi::Address* ownHead = heldDynamicArrayField(block, address, nullptr, kOwnHeadWord, builtIn("int64"), tokenIndex);
  // The source may be the array itself or a pointer to it, and the loads must go through the
  // latter. A source without a data type counts as the array itself.
  const qi::MemoryModifier sourceModifier = source->DataType != nullptr && source->DataType->IsPointer()
                                                ? qi::MemoryModifier::Indirect
                                                : qi::MemoryModifier::Value;
  // The callback emits the loop's body. Its index is the place of the running counter, not a
  // number known during generation.
  emitDefaultFillCountingLoop(block, length, tokenIndex, [&](const qi::Address* index) {
    const qi::Address* from = heldInstruction(block, qi::Operation::LoadArrayElement,
                                              cloneSelectionBaseAddress(source, sourceModifier, nullptr), index,
                                              newTemporary(block, element), {}, tokenIndex);
    const qi::Address* to = heldInstruction(block, qi::Operation::LoadArrayElement,
                                            cloneSelectionBaseAddress(address, qi::MemoryModifier::Address, nullptr),
                                            index, newTemporary(block, pointerToSelectionType(block, element)), {},
                                            tokenIndex);
    // The element takes its own road, with the outer array's region as its head and no transfer,
    // since the source array keeps its elements. For an array of Ints, the outer level is fitted
    // and each inner array gets a plain copy call; deeper nesting puts a loop inside the loop.
    if (element->Kind() == DataTypeKind::DynamicArray) {
      emitDynamicArrayValueCopyRoad(block, to, element, from, ownHead, nullptr, tokenIndex);
      return;
    }
    // The old heap descriptors must be taken before the store, which overwrites them. After it
    // they could no longer be found for reuse.
    auto snapshot = snapshotAggregateHeapDescriptors(block, to, element, true, tokenIndex);
    appendProjectedStoreInstruction(address, qi::MemoryModifier::Indirect, nullptr, from, index, tokenIndex,
                                    qi::Operation::StoreArrayElement);
    // Right after the store the element still shares its heap parts with the source; these copies
    // give it its own.
    emitAggregateHeapValueCopies(block, to, {}, element, ownHead, snapshot, true, tokenIndex);
  });
}

// Copies straight into the field through its address, with head 0. A store of the value afterwards
// would put the source's descriptor back over the copy, so none follows.
void generator::emitProjectedDynamicArrayValueCopy(ast::Block* block, const qi::Address* base, const fieldPath& path,
                                                   const TypeDescriptor* type, const qi::Address* value,
                                                   const qi::Address* transferHead, std::int64_t tokenIndex) {
  const qi::AddressProjection projection = qi::NewFieldPathProjection(path);
  const qi::Address* field = heldInstruction(block, qi::Operation::LoadStructureField,
                                             cloneSelectionBaseAddress(base, qi::MemoryModifier::Address, &projection),
                                             nullptr, newTemporary(block, pointerToSelectionType(block, type)), {},
                                             tokenIndex);
  const qi::Address* head = emitMaterializedIntegerLiteral(block, 0, tokenIndex);
  emitDynamicArrayValueCopyRoad(block, field, type, value, head, transferHead, tokenIndex);
}

// The result variable is tested first, so its parts go to the result region. Other targets use
// their declaring scope's head, or 0 if none is found.
const qi::Address* generator::projectedStoreRegionHead(ast::Block* block, ast::Expression* target,
                                                       std::int64_t tokenIndex) {
  if (resultVariableRootOf(target) != nullptr) return emitResultRegionHead(block, tokenIndex);
  if (auto head = declaringScopeHead(target)) return emitRegionHeadAddress(block, head->name, head->block, tokenIndex);
  return emitMaterializedIntegerLiteral(block, 0, tokenIndex);
}

// Must take effect before the body changes a parameter, or the change would reach the caller's
// elements. For "f(a : Ints, b : Names, const c : Ints)" with a and b changed in the body, a and b
// are copied and c is not.
void generator::emitByValueDynamicArrayParameterCopies(ast::Block* block) {
  if (block->IsRootBlock() || block->Function() == nullptr) return;
  const std::int64_t token = block->Statement() != nullptr ? block->Statement()->Index() : block->Index();
  for (ast::ParameterDeclaration* parameter : block->Function()->Parameters()) {
    // symbolOf may raise an error for a parameter that was never settled, so such a parameter is
    // passed over first.
    if (!parameter->Symbol()) continue;
    const qi::SymbolPtr& symbol = symbolOf(parameter);
    const TypeDescriptor* type = symbol->DataType();
    if (type->Kind() != DataTypeKind::DynamicArray || !symbol->Content() || !symbol->Content()->Parameter) continue;
    const auto mode = symbol->Content()->Parameter->PassingMode;
    if (mode == ts::ParameterPassingMode::ByConstantValue || mode == ts::ParameterPassingMode::ByConstantAddress) {
      continue;
    }
    const qi::Address* place = qi::NewParameterAddress(arena, symbol->Key(), type, 0, mode,
                                                       qi::MemoryModifier::Address);
    const qi::Address* address =
        heldInstruction(block, qi::Operation::LoadVariable, place, nullptr, newTemporary(block, pointerTo(type)), {}, token);
    // One address is both source and destination: the call reads the array passed in and leaves
    // the copy in its place. The plain copy is used even for nested arrays, because the reusing
    // road would take the caller's storage for the destination's own and overwrite it.
    emitDynamicArrayCopyCall(block, address, type, address, currentActivationCopyHead(block, token), token);
  }
}

}  // namespace vorn::generator
