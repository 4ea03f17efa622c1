// Bits of bitsets and fields of bitrecords: the whole word is loaded, or its address taken, and
// the bit operations read or write inside it.
#include "ostel/typesystem/bitset.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ts::TypeDescriptor;

namespace {

// Makes an anonymous bitset type as wide as a field, for the temporary that holds the field's bits
// on either side of a cast. The descriptor is allocated from the arena of the block's registry, so
// callers keep a plain pointer and do not free it.
const TypeDescriptor* unnamedBitset(ast::Block* block, std::int64_t width) {
  const auto* registry = block->TypeRegistry();
  return ts::NewBitsetTypeDescriptor(registry->Arena(), "", width, ts::DataTypeOrigin::Vorn, registry->Abi());
}

}  // namespace

// The projection decides the operation: with one, the word is a field of a structure, without one
// it is the variable itself. The result is a temporary of the full word type, so what is done to
// it afterwards does not reach the storage; writes go through bitsetStoreDestination instead.
const qi::Address* generator::loadBitsetValueTemporary(ast::Block* block, const selectionChainState& state,
                                                       const qi::AddressProjection* projection,
                                                       const TypeDescriptor* wordType, std::int64_t tokenIndex) {
  return heldInstruction(block, projection != nullptr ? qi::Operation::LoadStructureField : qi::Operation::LoadVariable,
                         cloneSelectionBaseAddress(state.base, state.modifier, projection), nullptr,
                         newTemporary(block, wordType), {}, tokenIndex);
}

// Returns an operand that stands for the storage itself: a temporary holding the word's address,
// used with the Indirect modifier. A store through it changes only the addressed bits in place, so
// no load and write-back of the whole word is planted.
const qi::Address* generator::bitsetStoreDestination(ast::Block* block, const selectionChainState& state,
                                                     const qi::AddressProjection* projection,
                                                     const TypeDescriptor* wordType, std::int64_t tokenIndex) {
  // An indirect base without a projection already holds the word's address. With a projection the
  // word lies at some field inside the pointed-to structure, so its address still has to be
  // computed by the code below.
  if (state.modifier == qi::MemoryModifier::Indirect && projection == nullptr) {
    // Bit stores write into a temporary operand; a pointer held in a name is loaded into one.
    if (state.base->Variant == qi::Variant::Temporary) {
      return cloneSelectionBaseAddress(state.base, qi::MemoryModifier::Indirect, nullptr);
    }
    // The Value modifier reads the pointer itself and not the word behind it, so the temporary
    // keeps the pointer type of the base.
    const qi::Address* pointer = heldInstruction(
        block, qi::Operation::LoadVariable, cloneSelectionBaseAddress(state.base, qi::MemoryModifier::Value, nullptr),
        nullptr, newTemporary(block, state.base->DataType), {}, tokenIndex);
    return cloneSelectionBaseAddress(pointer, qi::MemoryModifier::Indirect, nullptr);
  }
  const auto* registry = block->TypeRegistry();
  const TypeDescriptor* pointer = ts::NewPointerTypeDescriptor(
      registry->Arena(), wordType, wordType->Origin() | ts::DataTypeOrigin::Vorn, registry->Abi());
  // The same choice of operation as in loadBitsetValueTemporary, but with the Address modifier:
  // the temporary receives the location of the word, not its content.
  const qi::Address* address =
      heldInstruction(block, projection != nullptr ? qi::Operation::LoadStructureField : qi::Operation::LoadVariable,
                      cloneSelectionBaseAddress(state.base, qi::MemoryModifier::Address, projection), nullptr,
                      newTemporary(block, pointer), {}, tokenIndex);
  return cloneSelectionBaseAddress(address, qi::MemoryModifier::Indirect, nullptr);
}

// Loading the word does not depend on the index, so it may come before the bounds check; the bit
// test must come after it. The check uses the width with a lower bound of 0: a bitset of width 8
// admits the indexes 0 to 7.
void generator::lowerBitsetIndexRead(ast::Block* block, const selectionChainState& state,
                                     const qi::AddressProjection* projection, const TypeDescriptor* bitset,
                                     const qi::Address* index, std::int64_t tokenIndex) {
  const qi::Address* word = loadBitsetValueTemporary(block, state, projection, bitset, tokenIndex);
  const auto* bits = ts::AsInterface<ts::BitsetTypeDescriptor>(bitset);
  emitArrayBoundsCheck(block, zeroBasedArrayIndex(block, index, 0, tokenIndex), bits->Width(), tokenIndex);
  // The single-bit test takes the index first and the word second, while BitLoadRange takes the
  // word first and the offset second.
  appendPushed(block, qi::Operation::BitTestOne, index, word, newTemporary(block, builtIn("bool")), {}, tokenIndex);
}

// Only the address is formed before the check; the store itself is appended after it, so that a
// bad index is tested before memory is changed. No expression result is produced.
void generator::lowerBitsetIndexWrite(ast::Block* block, const selectionChainState& state,
                                      const qi::AddressProjection* projection, const TypeDescriptor* bitset,
                                      const qi::Address* index, const qi::Address* value, std::int64_t tokenIndex) {
  const qi::Address* destination = bitsetStoreDestination(block, state, projection, bitset, tokenIndex);
  const auto* bits = ts::AsInterface<ts::BitsetTypeDescriptor>(bitset);
  emitArrayBoundsCheck(block, zeroBasedArrayIndex(block, index, 0, tokenIndex), bits->Width(), tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::BitStoreOne, value, index, destination, tokenIndex);
}

// Takes its lower bound from the step as a literal, so no index check is planted. The instruction
// carries no width: that comes from the type of the result temporary. A lower bound of 4 with a
// result type of width 3 reads bits 4 to 6.
const qi::Address* generator::lowerBitsetSliceRead(ast::Block* block, const selectionChainState& state,
                                                   const qi::AddressProjection* projection,
                                                   const ast::ExpressionAccessPathStep& step) {
  const qi::Address* word = loadBitsetValueTemporary(block, state, projection, step.IndexedType, step.TokenIndex);
  const qi::Address* slice = newTemporary(block, step.ResultType);
  appendPushed(block, qi::Operation::BitLoadRange, word, int64Literal(step.SliceLowerBound), slice, {},
               step.TokenIndex);
  return slice;
}

// The store names the value, the lowest bit and the destination but no width, so the value's type
// has to be as wide as the slice.
void generator::lowerBitsetSliceWrite(ast::Block* block, const selectionChainState& state,
                                      const qi::AddressProjection* projection, const qi::Address* value,
                                      const ast::ExpressionAccessPathStep& step) {
  const qi::Address* destination = bitsetStoreDestination(block, state, projection, step.IndexedType, step.TokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::BitStoreRange, value, int64Literal(step.SliceLowerBound),
                                      destination, step.TokenIndex);
}

// The field's type selects one of three forms: a primitive is one tested bit, a bitset is a range
// loaded as it is, and another type is loaded as an unnamed bitset of the field's width and then
// cast. Such a field with offset 5 and width 3 is read from bits 5 to 7.
const qi::Address* generator::lowerBitrecordFieldRead(ast::Block* block, const selectionChainState& state,
                                                      const qi::AddressProjection* projection,
                                                      const ast::ExpressionAccessPathStep& step) {
  const std::int64_t token = step.TokenIndex;
  const qi::Address* word = loadBitsetValueTemporary(block, state, projection, step.IndexedType, token);
  const ast::BitrecordField* field = step.BitrecordField;
  const TypeDescriptor* type = field->DataType();
  // BitWidth is not consulted on this path, so a primitive field has to occupy exactly one bit.
  if (type->IsPrimitive()) {
    const qi::Address* offset =
        heldLiteralTemporary(block, builtIn("int64"), qi::Value(field->BitOffset()), token);
    const qi::Address* bit = newTemporary(block, type);
    appendPushed(block, qi::Operation::BitTestOne, offset, word, bit, {}, token);
    return bit;
  }
  const TypeDescriptor* window = type->IsBitset() ? type : unnamedBitset(block, field->BitWidth());
  const qi::Address* bits = newTemporary(block, window);
  appendPushed(block, qi::Operation::BitLoadRange, word, int64Literal(field->BitOffset()), bits, {}, token);
  if (type->IsBitset()) return bits;
  // The range load pushed the window as an expression result. It is taken off here before the cast
  // pushes the final value, so that the read leaves one result and not two.
  loadExpressionResult();
  std::vector<std::string> labels = freshLabels(block, 4);
  const qi::Address* value = newTemporary(block, type);
  appendPushed(block, qi::Operation::Cast, bits, nullptr, value, std::move(labels), token);
  return value;
}

// Mirrors lowerBitrecordFieldRead with the conversion on the other side: the value is brought to
// the field's width first, then stored into the word through its address.
void generator::lowerBitrecordFieldWrite(ast::Block* block, const selectionChainState& state,
                                         const qi::AddressProjection* projection, const qi::Address* value,
                                         const ast::ExpressionAccessPathStep& step) {
  const std::int64_t token = step.TokenIndex;
  const qi::Address* destination = bitsetStoreDestination(block, state, projection, step.IndexedType, token);
  const ast::BitrecordField* field = step.BitrecordField;
  const TypeDescriptor* type = field->DataType();
  if (type->IsPrimitive()) {
    const qi::Address* offset =
        heldLiteralTemporary(block, builtIn("int64"), qi::Value(field->BitOffset()), token);
    intermediateCode->AppendInstruction(qi::Operation::BitStoreOne, value, offset, destination, token);
    return;
  }
  // The range store has no width operand, so a value that is not a bitset is first cast to one of
  // the field's width; for a width of 3 the store receives a 3-bit value.
  if (!type->IsBitset()) {
    std::vector<std::string> labels = freshLabels(block, 4);
    value = heldInstruction(block, qi::Operation::Cast, value, nullptr,
                            newTemporary(block, unnamedBitset(block, field->BitWidth())), std::move(labels), token);
  }
  intermediateCode->AppendInstruction(qi::Operation::BitStoreRange, value, int64Literal(field->BitOffset()),
                                      destination, token);
}

}  // namespace vorn::generator
