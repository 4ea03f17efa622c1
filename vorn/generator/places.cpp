// Places and hidden variables: the stores, address copies and names the other lowerings share.
#include <cstdint>

#include "ostel/platform/platform.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "quarvel/intermediate/symbol.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

using ostel::typesystem::DataTypeKind;
using ostel::typesystem::TypeDescriptor;

namespace {

// A hidden variable is used by the code that declares it and by the runtime; its count keeps it
// from looking unused to later phases.
constexpr std::int64_t kHiddenVariableUsage = 4;

}  // namespace

// The segments of the first then of the second, offsets added; the second's leaf unless unknown.
std::optional<qi::AddressProjection> mergeAddressProjections(const std::optional<qi::AddressProjection>& first,
                                                             const std::optional<qi::AddressProjection>& second) {
  // An absent projection adds nothing, so the other is returned whole, and two absent ones give an
  // absent result.
  if (!first) return second;
  if (!second) return first;
  qi::AddressProjection merged = *first;
  merged.Segments.insert(merged.Segments.end(), second->Segments.begin(), second->Segments.end());
  // Offsets add because the second path starts where the first ends: a field at byte 16 followed
  // by a part at byte 8 within it gives 24.
  merged.TotalByteOffset += second->TotalByteOffset;
  if (second->LeafDataType != nullptr && second->LeafDataType->Kind() != DataTypeKind::Unknown) {
    merged.LeafDataType = second->LeafDataType;
  }
  return merged;
}

// Only the case without a projection goes through the kept clones. A given projection gets a new
// clone each time, because kept clones are matched by the projection's pointer, and nothing here
// promises that the caller's object outlives the call.
const qi::Address* generator::cloneSelectionBaseAddress(const qi::Address* address, qi::MemoryModifier modifier,
                                                        const qi::AddressProjection* projection) {
  return projection == nullptr ? cloneThroughKeptProjection(address, modifier, nullptr)
                               : newSelectionBaseClone(address, modifier, projection);
}

// Returns one shared clone for repeated requests. A non-null projection must stay alive and
// unchanged at its address while the clones are kept, as those from keptSelectionProjection are
// meant to; a different projection later placed at the same address would match the old clone.
const qi::Address* generator::cloneThroughKeptProjection(const qi::Address* address, qi::MemoryModifier modifier,
                                                         const qi::AddressProjection* projection) {
  if (address == nullptr) RaiseInternalError(kUnexpectedResult);
  // Operands take 64 bytes each, so the place's address less its low bits spreads the slots.
  const std::size_t slot = ((reinterpret_cast<std::uintptr_t>(address) >> 6) * 4 + static_cast<std::size_t>(modifier) +
                            (reinterpret_cast<std::uintptr_t>(projection) >> 4)) %
                           kKeptCloneSlots;
  keptClone& kept = keptClones[slot];
  // Different keys can share a slot, so the whole key is compared, not just the slot number.
  if (kept.place == address && kept.modifier == modifier && kept.projection == projection) return kept.clone;
  const qi::Address* clone = newSelectionBaseClone(address, modifier, projection);
  // A collision simply replaces the earlier entry. That costs a later request a new clone but
  // leaves operands already placed in instructions as they are.
  kept = {address, modifier, projection, clone};
  return clone;
}

// The clone takes its identity from the address, but its modifier and projection from the
// arguments. A projection already on the address is not carried over, so a caller who wants both
// must pass them merged.
const qi::Address* generator::newSelectionBaseClone(const qi::Address* address, qi::MemoryModifier modifier,
                                                    const qi::AddressProjection* projection) {
  if (address == nullptr) RaiseInternalError(kUnexpectedResult);
  qi::Address* clone = nullptr;
  switch (address->Variant) {
    case qi::Variant::Temporary:
      // A temporary read as it is, through a base of no projection, is the temporary itself:
      // operands are never changed once made, and a copy would read just like it.
      if (projection == nullptr && modifier == address->Modifier && !address->Projection &&
          address->DepthDifference == 0 && address->Mode == qi::ParameterPassingMode::ByValue) {
        return address;
      }
      // The factory takes no number or modifier, so both are set afterwards; the number is what
      // ties the clone to the same temporary.
      clone = qi::NewTemporaryAddress(arena, address->Name, address->DataType);
      clone->TemporaryNumber = address->TemporaryNumber;
      clone->Modifier = modifier;
      break;
    case qi::Variant::Parameter:
      clone = qi::NewParameterAddress(arena, address->Name, address->DataType,
                                      address->DepthDifference, address->Mode, modifier);
      break;
    case qi::Variant::Variable:
      // Unlike a parameter, a variable also carries a number, copied below so that the clone names
      // the same variable as its source.
      clone = qi::NewVariableAddress(arena, address->Name, address->DataType,
                                     address->DepthDifference, modifier);
      clone->TemporaryNumber = address->TemporaryNumber;
      break;
    default:
      // Operands of other kinds, such as literals, cannot be the base of a selection, so reaching
      // this is a broken invariant.
      RaiseInternalError(kUnexpectedResult);
  }
  // A new operand has no projection to clear.
  return projection != nullptr ? qi::AttachAddressProjection(clone, projection) : clone;
}

// The stored value is the first operand, the index the second and the place the result; a store
// without an index gets the empty address instead of null. Pass keptProjection as true only for a
// projection that meets the lifetime rule of cloneThroughKeptProjection.
qi::Instruction* generator::appendProjectedStoreInstruction(const qi::Address* base, qi::MemoryModifier modifier,
                                                            const qi::AddressProjection* projection,
                                                            const qi::Address* value, const qi::Address* index,
                                                            std::int64_t tokenIndex, qi::Operation operation,
                                                            bool keptProjection) {
  const qi::Address* place = keptProjection ? cloneThroughKeptProjection(base, modifier, projection)
                                            : cloneSelectionBaseAddress(base, modifier, projection);
  return intermediateCode->AppendInstruction(operation, value, index != nullptr ? index : qi::EmptyAddress(), place,
                                             tokenIndex);
}

// The pointer type is made in the arena of the block's registry and takes the origin of the type
// it points to, so the type must not be null.
const TypeDescriptor* generator::pointerToSelectionType(ast::Block* block, const TypeDescriptor* type) const {
  const auto* registry = block->TypeRegistry();
  return ostel::typesystem::NewPointerTypeDescriptor(registry->Arena(), type, type->Origin(), registry->Abi());
}

// Builds the path from the base to the selected part, fields first and then the array element.
// Field f of type array[1..4] gives the segment of f followed by an element segment with lower
// bound 1; a dynamic array in f gives the segment of f alone, and with no fields either the result
// is absent.
std::optional<qi::AddressProjection> generator::buildSelectionIndexProjection(
    const std::vector<const ostel::typesystem::StructureField*>& fieldPath, const TypeDescriptor* indexedType,
    const TypeDescriptor* leafType, std::int64_t lowerBound) const {
  std::optional<qi::AddressProjection> fields;
  if (!fieldPath.empty()) fields = qi::NewFieldPathProjection(fieldPath);
  // Strings, dynamic arrays and views index through their data word, not by an element segment.
  const bool fixedArray = indexedType != nullptr && indexedType->Kind() == DataTypeKind::Array &&
                          !indexedType->IsBuiltInString();
  if (!fixedArray) return fields;
  return mergeAddressProjections(fields, qi::NewArrayElementProjection(leafType, lowerBound));
}

// Keeps one projection for each distinct selection shape and returns a pointer into the map.
// Entries must therefore not be moved or erased while operands or kept clones still refer to them.
const qi::AddressProjection* generator::keptSelectionProjection(
    const std::vector<const ostel::typesystem::StructureField*>& fieldPath, const TypeDescriptor* indexedType,
    const TypeDescriptor* leafType, std::int64_t lowerBound) {
  // Only a fixed array's element segment reads the leaf type and the bound.
  if (indexedType == nullptr || indexedType->Kind() != DataTypeKind::Array || indexedType->IsBuiltInString()) {
    // Clearing the unread parts lets equal projections share an entry: field f indexed as an array
    // of int64 or as an array of string becomes the same key, f with null types and bound 0. The
    // builder sees a null indexed type as no fixed array, so the result is unchanged.
    indexedType = nullptr;
    leafType = nullptr;
    lowerBound = 0;
  }
  const keptProjectionProbe probe{fieldPath, indexedType, leafType, lowerBound};
  auto kept = keptProjections.find(probe);
  if (kept == keptProjections.end()) {
    // The key that is stored is made only on a miss; a hit needs just the probe.
    kept = keptProjections
               .emplace(keptProjectionKey{fieldPath, indexedType, leafType, lowerBound},
                        buildSelectionIndexProjection(fieldPath, indexedType, leafType, lowerBound))
               .first;
  }
  // An absent projection is kept as well, so it is not worked out again, and it comes back as
  // null, which the clone methods read as no projection.
  return kept->second ? &*kept->second : nullptr;
}

// A use without a declaration, or a declaration that has no symbol yet, is an internal error,
// reported with the text of the use or "none" for a null one.
const qi::SymbolPtr& generator::lookupAssignmentIdentifierSymbol(ast::IdentifierUse* use) {
  ast::Declaration* declaration = use != nullptr ? use->Declaration() : nullptr;
  if (declaration == nullptr || !declaration->Symbol()) {
    RaiseInternalError(kExpectedAbstractSyntaxSymbol, use != nullptr ? use->String() : std::string("none"));
  }
  return symbolOf(declaration);
}

// Creates a variable with no counterpart in the source, enters it in the symbol table under its
// name and lists its address with the block. The name must be unique, which callers such as
// forInHiddenVariable get from UniqueName.
const qi::Address* generator::newHiddenVariable(ast::Block* block, const std::string& name, const TypeDescriptor* type,
                                                std::int64_t usage, bool channelSlot) {
  qi::SymbolPtr symbol = qi::NewSymbol(name, qi::EntryKind::Variable, type);
  setIntermediateCodeSymbolFromAbstractSyntaxDeclaration(symbol, usage, block->Id());
  symbol->Content()->Variable->Number = intermediateCode->NewTemporaryNumber();
  symbol->Content()->Variable->ChannelSlot = channelSlot;
  // The address is made while the symbol is still held here; the insert below moves it away, so
  // nothing after that may use it. Level difference 0 means the variable belongs to the activation
  // that uses this address.
  const qi::Address* address = variableAddressOf(arena, *symbol, 0, qi::MemoryModifier::Value);
  intermediateCode->Insert(name, std::move(symbol));
  intermediateCode->AppendVariableAddress(block->Id(), address);
  return address;
}

const qi::Address* generator::forInHiddenVariable(ast::Block* block, const TypeDescriptor* type) {
  return newHiddenVariable(block, block->UniqueName(U'v'), type, kHiddenVariableUsage);
}

// The temporary gets the type the caller passes, not the one recorded on the place.
const qi::Address* generator::forInHiddenLoad(ast::Block* block, const qi::Address* place, const TypeDescriptor* type,
                                              std::int64_t tokenIndex) {
  return heldInstruction(block, qi::Operation::LoadVariable, place, nullptr, newTemporary(block, type), {}, tokenIndex);
}

const qi::Address* generator::copyIntegerLiteralToTemporary(ast::Block* block, const TypeDescriptor* type,
                                                            std::int64_t value, std::int64_t tokenIndex) {
  return heldLiteralTemporary(block, type, qi::Value(value), tokenIndex);
}

const qi::Address* generator::emitMaterializedIntegerLiteral(ast::Block* block, std::int64_t value,
                                                             std::int64_t tokenIndex) {
  return copyIntegerLiteralToTemporary(block, builtIn("int64"), value, tokenIndex);
}

// Loading an operand with the Address modifier yields where the place is rather than what it
// holds, hence the temporary of pointer type. The place must not be null, as its type is read
// before the clone is made.
const qi::Address* generator::emitTemporaryAddress(ast::Block* block, const qi::Address* place, std::int64_t tokenIndex) {
  const qi::Address* temporary = newTemporary(block, pointerTo(place->DataType));
  const qi::Address* address = cloneSelectionBaseAddress(place, qi::MemoryModifier::Address, nullptr);
  return heldInstruction(block, qi::Operation::LoadVariable, address, nullptr, temporary, {}, tokenIndex);
}

const qi::Address* generator::emitLoadDeferHeadAddress(ast::Block* block, const std::string& name,
                                                       std::int64_t depthDifference, std::int64_t tokenIndex) {
  const TypeDescriptor* int64 = builtIn("int64");
  // The level difference tells how many activations out the head lives. If the lookup below finds
  // no symbol, the operand keeps only its name.
  qi::Address* head = qi::NewVariableAddress(arena, name, int64, depthDifference, qi::MemoryModifier::Address);
  // The head is known here by its name alone; its number lets the emitter find it without one.
  if (const qi::SymbolPtr symbol = intermediateCode->Lookup(name)) head->TemporaryNumber = qi::OperandNumber(*symbol);
  return heldInstruction(block, qi::Operation::LoadVariable, head, nullptr, newTemporary(block, pointerTo(int64)), {},
                         tokenIndex);
}

const qi::Address* generator::emitRegionHeadAddress(ast::Block* block, const std::string& name, ast::Block* owner,
                                                    std::int64_t tokenIndex) {
  // With the block at depth 3 and the owner at depth 1 the difference is 2, and within the owner
  // itself it is 0. The owner must be the block or one that encloses it, or the difference would
  // be negative.
  return emitLoadDeferHeadAddress(block, name, block->Depth() - owner->Depth(), tokenIndex);
}

const qi::Address* generator::emitVariableAddress(ast::Block* block, const qi::SymbolPtr& symbol,
                                                  std::int64_t tokenIndex) {
  const qi::Address* temporary = newTemporary(block, pointerTo(symbol->DataType()));
  // Level difference 0 is fixed here, so the symbol must be a variable of the current activation;
  // one further out needs its real difference, as emitRegionHeadAddress computes.
  const qi::Address* variable = variableAddressOf(arena, *symbol, 0, qi::MemoryModifier::Address);
  return heldInstruction(block, qi::Operation::LoadVariable, variable, nullptr, temporary, {}, tokenIndex);
}

std::int64_t generator::stringCodeUnitByteSize() const {
  // Any encoding other than UTF-8 counts four bytes a unit, so ten units take 10 bytes in UTF-8
  // and 40 otherwise.
  return options.StringEncoding == ostel::platform::StringEncoding::Utf8 ? 1 : 4;
}

}  // namespace vorn::generator
