// Heap value copies: after a bitwise store, every owned string and dynamic array of the
// destination is made to point at a copy of its own in the destination's region. Up to 32 heap
// positions are copied one by one, with the destination's old descriptors reused; beyond that,
// static arrays become counted loops.
#include "vorn/generator/copies.h"

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/storage.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/generator/generator_impl.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ts::DataTypeKind;
using ts::TypeDescriptor;

namespace {

// The runtime routines of the copies.
constexpr std::int64_t kDynamicArrayCopy = runtimeId(ostel::platform::RuntimeFunction::DynamicArrayCopy);
constexpr std::int64_t kDynamicMatrixCopy = runtimeId(ostel::platform::RuntimeFunction::DynamicMatrixCopy);
constexpr std::int64_t kStringCopy = runtimeId(ostel::platform::RuntimeFunction::StringCopy);

// A descriptor's words.
constexpr std::int64_t kDataWord = 0;
// An offset, not an index: the data word before it is read as an int64, so the length starts at 8.
constexpr std::int64_t kLengthWord = 8;

// A built-in string is turned away even when its kind is Array, because it is copied whole as one
// heap position and not element by element.
const ts::ArrayTypeDescriptor* staticArrayOf(const TypeDescriptor* type) {
  if (type == nullptr || type->Kind() != DataTypeKind::Array || type->IsBuiltInString()) return nullptr;
  return ts::AsInterface<ts::ArrayTypeDescriptor>(type);
}

// The walks over a type stop at these positions. What a dynamic array holds is handled at run time
// by emitDynamicArrayElementHeapCopies, since its length is not part of the type.
bool isHeapPosition(const TypeDescriptor* type) {
  return type->Kind() == DataTypeKind::DynamicArray || type->IsBuiltInString();
}

const TypeDescriptor* elementTypeOf(const TypeDescriptor* type) {
  const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(type);
  return dynamic != nullptr ? dynamic->ElementType() : nullptr;
}

bool isMatrix(const TypeDescriptor* type) {
  return ts::TensorClassOf(type) == ts::TensorClass::Matrix;
}

}  // namespace

// Prunes the walks below, and gives false for a null type. The count, the paths and the copies
// agree only when they are asked with the same includeStrings.
bool carriesOwnedRegionBytes(const TypeDescriptor* type, bool includeStrings) {
  return type != nullptr && (ts::CarriesHeapStorage(type) || (includeStrings && ts::CarriesStringStorage(type)));
}

// Lists the way to each heap position below the type. A record with a string a and a static array
// b of two strings gives a, b[0], b[1]. Every path has at least one step, which the users of
// path.back() depend on. The order matters too, because snapshots are matched to paths by index.
std::vector<heapPositionPath> reachableHeapPositionPaths(const TypeDescriptor* type, bool includeStrings) {
  std::vector<heapPositionPath> paths;
  if (!carriesOwnedRegionBytes(type, includeStrings)) return paths;
  // Depth-first in field and element order, through an explicit list of what is still to walk; an
  // entry without a type is a finished path.
  struct pending {
    heapPositionPath prefix;
    const TypeDescriptor* type;
  };
  std::vector<pending> work{{{}, type}};
  while (!work.empty()) {
    pending next = std::move(work.back());
    work.pop_back();
    if (next.type == nullptr) {
      paths.push_back(std::move(next.prefix));
      continue;
    }
    std::vector<pending> children;
    // Extends the current prefix by one step. A child that is itself a heap position gets no type,
    // so it is reported when popped instead of being walked further.
    auto step = [&](heapPositionStep s) {
      heapPositionPath path = next.prefix;
      path.push_back(s);
      children.push_back({std::move(path), isHeapPosition(s.resultType) ? nullptr : s.resultType});
    };
    if (const auto* record = ts::AsInterface<ts::StructureTypeDescriptor>(next.type)) {
      for (const auto* field : record->Fields()) {
        if (carriesOwnedRegionBytes(field->DataType(), includeStrings)) step({field, nullptr, 0, field->DataType()});
      }
    } else if (const auto* array = staticArrayOf(next.type)) {
      if (carriesOwnedRegionBytes(array->ElementType(), includeStrings)) {
        for (std::int64_t i = 0; i < array->ElementCount(); ++i) step({nullptr, next.type, i, array->ElementType()});
      }
    }
    // The list is used as a stack, so the children go on in reverse: the first field is popped
    // next, and everything below it is finished before the second one.
    for (auto it = children.rbegin(); it != children.rend(); ++it) work.push_back(std::move(*it));
  }
  return paths;
}

// Returns the number of heap positions, cut off at limit. Callers pass kHeapPositionLimit + 1, so
// 33 means "more than 32" and a huge array costs no more to count than a small one.
std::int64_t countHeapPositions(const TypeDescriptor* type, std::int64_t limit, bool includeStrings) {
  if (!carriesOwnedRegionBytes(type, includeStrings)) return 0;
  if (isHeapPosition(type)) return 1;
  if (const auto* record = ts::AsInterface<ts::StructureTypeDescriptor>(type)) {
    std::int64_t sum = 0;
    for (const auto* field : record->Fields()) {
      // Stopping here keeps limit - sum above zero for the next field, and the sum never passes
      // the limit.
      if (sum >= limit) break;
      sum += countHeapPositions(field->DataType(), limit - sum, includeStrings);
    }
    return sum;
  }
  if (const auto* array = staticArrayOf(type)) {
    // One element is counted for all of them. Ten elements with 4 positions each make 40, which a
    // limit of 33 cuts to 33.
    const std::int64_t c = countHeapPositions(array->ElementType(), limit, includeStrings);
    if (c == 0) return 0;
    const std::int64_t n = array->ElementCount();
    // Both factors are compared with the limit before they are multiplied, so the product stays
    // small and cannot overflow. The zero count has already returned, so a long array alone does
    // not reach the limit by mistake.
    if (n >= limit || c >= limit) return limit;
    return c * n < limit ? c * n : limit;
  }
  return 0;
}

// Turns plain fields into steps, so that a field prefix can be joined with the paths found below
// it. No fields give an empty path.
heapPositionPath fieldStepPath(const std::vector<const ts::StructureField*>& fields) {
  heapPositionPath path;
  for (const auto* field : fields) path.push_back({field, nullptr, 0, field->DataType()});
  return path;
}

// The runtime calls take a head argument in every case, and a missing head is passed as a literal
// 0. Callers keep the returned address and hand it on, so nested copies do not emit the literal
// again.
const qi::Address* generator::headOrZero(ast::Block* block, const qi::Address* head, std::int64_t tokenIndex) {
  return head != nullptr ? head : emitMaterializedIntegerLiteral(block, 0, tokenIndex);
}

// Destination and source may be the same address. The data and length words are therefore loaded
// into temporaries before the call, which then receives them as values.
void generator::emitStringCopyCall(ast::Block* block, const qi::Address* destination, const qi::Address* source,
                                   const qi::Address* head, std::int64_t reuse, std::int64_t tokenIndex) {
  const qi::Address* data = heldDynamicArrayField(block, source, nullptr, kDataWord, builtIn("int64"), tokenIndex);
  const qi::Address* length = heldDynamicArrayField(block, source, nullptr, kLengthWord, builtIn("int64"), tokenIndex);
  const qi::Address* unit = copyIntegerLiteralToTemporary(block, builtIn("int64"), stringCodeUnitByteSize(), tokenIndex);
  const qi::Address* flag = copyIntegerLiteralToTemporary(block, builtIn("int64"), reuse, tokenIndex);
  head = headOrZero(block, head, tokenIndex);
  emitRuntimeCall(block, kStringCopy, {destination, data, length, unit, head, flag}, nullptr, tokenIndex);
}

// Here the runtime gets the address of the source descriptor, not its words. The element pass has
// to follow the call, because it works on the destination's elements, which by then are the ones
// to be given copies of their own.
void generator::emitDynamicArrayCopyCall(ast::Block* block, const qi::Address* destination, const TypeDescriptor* type,
                                         const qi::Address* source, const qi::Address* head, std::int64_t tokenIndex) {
  const TypeDescriptor* element = elementTypeOf(type);
  const qi::Address* size = emitMaterializedIntegerLiteral(block, element != nullptr ? element->Size() : 0, tokenIndex);
  head = headOrZero(block, head, tokenIndex);
  emitRuntimeCall(block, isMatrix(type) ? kDynamicMatrixCopy : kDynamicArrayCopy, {destination, source, size, head},
                  nullptr, tokenIndex);
  emitDynamicArrayElementHeapCopies(block, destination, type, head, tokenIndex);
}

// Emits a run-time loop over the elements, or nothing when the element type owns no heap storage.
// Strings are always included here, whatever the caller chose for the enclosing aggregate.
void generator::emitDynamicArrayElementHeapCopies(ast::Block* block, const qi::Address* array,
                                                  const TypeDescriptor* type, const qi::Address* head,
                                                  std::int64_t tokenIndex) {
  const TypeDescriptor* element = elementTypeOf(type);
  if (element == nullptr || !carriesOwnedRegionBytes(element, true)) return;
  const qi::Address* length = heldDynamicArrayField(block, array, nullptr, kLengthWord, builtIn("int64"), tokenIndex);
  // Materialized before the loop, so the literal is not emitted again inside its body.
  head = headOrZero(block, head, tokenIndex);
  emitDefaultFillCountingLoop(block, length, tokenIndex, [&](const qi::Address* index) {
    const qi::Address* place = cloneSelectionBaseAddress(array, qi::MemoryModifier::Address, nullptr);
    const qi::Address* address = heldInstruction(block, qi::Operation::LoadArrayElement, place, index,
                                                 newTemporary(block, pointerToSelectionType(block, element)), {},
                                                 tokenIndex);
    // In each case the element's address is source and destination at once, so its descriptor is
    // replaced in place. An array of arrays of strings recurses here and gives a loop within a
    // loop, ending at the string.
    if (element->Kind() == DataTypeKind::DynamicArray) {
      emitDynamicArrayCopyCall(block, address, element, address, head, tokenIndex);
    } else if (element->IsBuiltInString()) {
      emitStringCopyCall(block, address, address, head, 1, tokenIndex);
    } else {
      emitAggregateHeapValueCopies(block, address, {}, element, head, {}, true, tokenIndex);
    }
  });
}

// Reduces a path to one last access that the caller emits as a load or a store. Fields are
// gathered into a projection, while each inner element step emits an address load. For a[3].b the
// address of a[3] is loaded, and the result is that address, Indirect, with the projection b and
// no index.
generator::heapPositionAccess generator::resolveHeapPositionAccess(ast::Block* block, const qi::Address* base,
                                                                   qi::MemoryModifier modifier,
                                                                   const heapPositionPath& path,
                                                                   std::int64_t tokenIndex) {
  fieldPath pending;
  for (std::size_t k = 0; k < path.size(); ++k) {
    const heapPositionStep& step = path[k];
    if (!step.indexesElement()) {
      pending.push_back(step.field);
      continue;
    }
    auto projection = buildSelectionIndexProjection(pending, step.indexedType, step.resultType, 0);
    const qi::Address* index = emitMaterializedIntegerLiteral(block, step.elementOffset, tokenIndex);
    // A final element step is not loaded here: the caller needs base, projection and index apart,
    // to read or to write the element.
    if (k + 1 == path.size()) return {base, modifier, projection, index};
    const qi::Address* place =
        cloneSelectionBaseAddress(base, qi::MemoryModifier::Address, projection ? &*projection : nullptr);
    base = heldInstruction(block, qi::Operation::LoadArrayElement, place, index,
                           newTemporary(block, pointerToSelectionType(block, step.resultType)), {}, tokenIndex);
    // The base is now a temporary holding the element's address, so what follows must go through
    // it. The fields gathered so far are already part of that address and are dropped.
    modifier = qi::MemoryModifier::Indirect;
    pending.clear();
  }
  return {base, modifier, qi::NewFieldPathProjection(pending), nullptr};
}

// Loads the destination's descriptors into temporaries, one per path and in path order. It must
// run before the bitwise store, which overwrites them. The result is empty when there are no
// positions or more than 32, and the copies then work without old descriptors.
std::vector<const qi::Address*> generator::snapshotAggregateHeapDescriptors(ast::Block* block,
                                                                            const qi::Address* destination,
                                                                            const TypeDescriptor* type,
                                                                            bool includeStrings, std::int64_t tokenIndex) {
  std::vector<const qi::Address*> snapshot;
  const std::int64_t count = countHeapPositions(type, kHeapPositionLimit + 1, includeStrings);
  if (count == 0 || count > kHeapPositionLimit) return snapshot;
  // A destination of pointer type holds the address of the aggregate, so its fields are read
  // through it.
  const qi::MemoryModifier modifier = destination->DataType != nullptr && destination->DataType->IsPointer()
                                          ? qi::MemoryModifier::Indirect
                                          : qi::MemoryModifier::Value;
  for (const heapPositionPath& path : reachableHeapPositionPaths(type, includeStrings)) {
    const qi::Address* old = newTemporary(block, path.back().resultType);
    heapPositionAccess access = resolveHeapPositionAccess(block, destination, modifier, path, tokenIndex);
    const qi::Address* place =
        cloneSelectionBaseAddress(access.base, access.modifier, access.projection ? &*access.projection : nullptr);
    snapshot.push_back(heldInstruction(block,
                                       path.back().indexesElement() ? qi::Operation::LoadArrayElement
                                                                    : qi::Operation::LoadStructureField,
                                       place, access.index, old, {}, tokenIndex));
  }
  return snapshot;
}

// The destination is itself the aggregate here, so the field prefix is empty.
void generator::emitAggregateHeapValueCopies(ast::Block* block, const qi::Address* destination,
                                             const TypeDescriptor* type, const qi::Address* head,
                                             const std::vector<const qi::Address*>& snapshot, bool includeStrings,
                                             std::int64_t tokenIndex) {
  emitAggregateHeapValueCopies(block, destination, {}, type, head, snapshot, includeStrings, tokenIndex);
}

// Runs after the bitwise store, when the destination's descriptors still refer to the source's
// storage. The path holds the fields that lead from the destination to the part described by type.
void generator::emitAggregateHeapValueCopies(ast::Block* block, const qi::Address* destination, const fieldPath& path,
                                             const TypeDescriptor* type, const qi::Address* head,
                                             const std::vector<const qi::Address*>& snapshot, bool includeStrings,
                                             std::int64_t tokenIndex) {
  if (!carriesOwnedRegionBytes(type, includeStrings)) return;
  // An array of 40 strings takes this way and becomes one loop. Any snapshot is left unused, which
  // matches the empty one taken for such a type.
  if (countHeapPositions(type, kHeapPositionLimit + 1, includeStrings) > kHeapPositionLimit) {
    emitLoopedHeapValueCopies(block, destination, path, type, head, includeStrings, tokenIndex);
    return;
  }
  const auto positions = reachableHeapPositionPaths(type, includeStrings);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    heapPositionPath full = fieldStepPath(path);
    full.insert(full.end(), positions[i].begin(), positions[i].end());
    // A position without a snapshot entry passes null and is copied in place.
    emitHeapPositionCopy(block, destination, full, head, i < snapshot.size() ? snapshot[i] : nullptr, tokenIndex);
  }
}

// Copies one string or dynamic array, and needs a path of at least one step. The address loaded
// here is that of the position in the destination, which holds the descriptor the store brought
// over.
void generator::emitHeapPositionCopy(ast::Block* block, const qi::Address* destination, const heapPositionPath& path,
                                     const qi::Address* head, const qi::Address* old, std::int64_t tokenIndex) {
  const TypeDescriptor* type = path.back().resultType;
  const bool element = path.back().indexesElement();
  heapPositionAccess access =
      resolveHeapPositionAccess(block, destination, qi::MemoryModifier::Address, path, tokenIndex);
  const qi::AddressProjection* projection = access.projection ? &*access.projection : nullptr;
  const qi::Address* place = cloneSelectionBaseAddress(access.base, access.modifier, projection);
  const qi::Address* address =
      heldInstruction(block, element ? qi::Operation::LoadArrayElement : qi::Operation::LoadStructureField, place,
                      access.index, newTemporary(block, pointerToSelectionType(block, type)), {}, tokenIndex);
  head = headOrZero(block, head, tokenIndex);
  // Without an old descriptor the position serves as both source and destination, and the call
  // replaces its descriptor directly.
  if (old == nullptr) {
    if (type->IsBuiltInString()) {
      emitStringCopyCall(block, address, address, head, 1, tokenIndex);
    } else {
      emitDynamicArrayCopyCall(block, address, type, address, head, tokenIndex);
    }
    return;
  }
  // The copy goes into the old descriptor, whose storage the region can reuse, which then
  // replaces the source's descriptor the store left in the position.
  if (type->IsBuiltInString()) {
    emitStringCopyCall(block, old, address, head, 1, tokenIndex);
  } else {
    emitDynamicArrayCopyCall(block, old, type, address, head, tokenIndex);
  }
  // The base holds an address either because an inner element was resolved or because the
  // destination is a pointer. The store must then go through it, as a direct one would overwrite
  // the pointer itself.
  const bool indirect = access.modifier == qi::MemoryModifier::Indirect ||
                        (access.base->DataType != nullptr && access.base->DataType->IsPointer());
  // Uses the same base, projection and index as the address load above, so the new descriptor
  // lands in the position it was copied from.
  appendProjectedStoreInstruction(access.base, indirect ? qi::MemoryModifier::Indirect : qi::MemoryModifier::Value,
                                  projection, old, access.index, tokenIndex,
                                  element ? qi::Operation::StoreArrayElement : qi::Operation::StoreStructureField);
}

// Records are walked field by field while generating, and only static arrays become loops. An
// array of 100 records with two strings each gives one loop with two copies in its body. Old
// descriptors play no part here.
void generator::emitLoopedHeapValueCopies(ast::Block* block, const qi::Address* destination, const fieldPath& path,
                                          const TypeDescriptor* type, const qi::Address* head, bool includeStrings,
                                          std::int64_t tokenIndex) {
  if (const auto* record = ts::AsInterface<ts::StructureTypeDescriptor>(type)) {
    for (const auto* field : record->Fields()) {
      if (!carriesOwnedRegionBytes(field->DataType(), includeStrings)) continue;
      // Each field extends its own copy of the path, so the next field starts again from the
      // common prefix.
      fieldPath extended = path;
      extended.push_back(field);
      if (isHeapPosition(field->DataType())) {
        emitHeapPositionCopy(block, destination, fieldStepPath(extended), head, nullptr, tokenIndex);
      } else {
        emitLoopedHeapValueCopies(block, destination, extended, field->DataType(), head, includeStrings, tokenIndex);
      }
    }
    return;
  }
  const auto* array = staticArrayOf(type);
  // An array without elements needs no loop.
  if (array == nullptr || array->ElementCount() == 0) return;
  const qi::Address* count = heldLiteralTemporary(block, builtIn("int64"), qi::Value(array->ElementCount()), tokenIndex);
  emitDefaultFillCountingLoop(block, count, tokenIndex, [&](const qi::Address* index) {
    emitLoopedElementHeapCopy(block, destination, path, type, array->ElementType(), index, head, includeStrings,
                              tokenIndex);
  });
}

// Generates the body of one pass: the address of the current element is computed from the loop's
// index, and the element is copied according to its type.
void generator::emitLoopedElementHeapCopy(ast::Block* block, const qi::Address* destination, const fieldPath& path,
                                          const TypeDescriptor* arrayType, const TypeDescriptor* elementType,
                                          const qi::Address* index, const qi::Address* head, bool includeStrings,
                                          std::int64_t tokenIndex) {
  auto projection = buildSelectionIndexProjection(path, arrayType, elementType, 0);
  const qi::Address* place =
      cloneSelectionBaseAddress(destination, qi::MemoryModifier::Address, projection ? &*projection : nullptr);
  const qi::Address* address = heldInstruction(block, qi::Operation::LoadArrayElement, place, index,
                                               newTemporary(block, pointerToSelectionType(block, elementType)), {},
                                               tokenIndex);
  if (isHeapPosition(elementType)) {
    head = headOrZero(block, head, tokenIndex);
    if (elementType->IsBuiltInString()) {
      emitStringCopyCall(block, address, address, head, 1, tokenIndex);
    } else {
      emitDynamicArrayCopyCall(block, address, elementType, address, head, tokenIndex);
    }
    return;
  }
  // The element's address becomes the new destination with an empty path, so fields and arrays
  // inside the element are addressed from there. An array nested in it adds an inner loop.
  emitLoopedHeapValueCopies(block, address, {}, elementType, head, includeStrings, tokenIndex);
}

}  // namespace vorn::generator
