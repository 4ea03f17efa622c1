// Growth intrinsics: append, reserve, resize and clear change a dynamic array or a string buffer in
// place through runtime calls. Heap-carrying elements are copied into the array's own region
// before they enter it, and a string buffer's rune count is kept up to date here.
#include "ostel/platform/platform.h"
#include "ostel/platform/runtime.h"
#include "ostel/typesystem/array.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/storage.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/ast/queries.h"
#include "vorn/generator/intrinsics.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ostel::platform::RuntimeFunction;
using ts::DataTypeKind;
using ts::TypeDescriptor;

namespace {

// Narrows a type to a dynamic array or raises an internal error. A string buffer counts as no
// dynamic array here, so emitters that accept both have to sort out the buffer before they call
// this.
const ts::DynamicArrayTypeDescriptor* dynamicArrayOf(ast::IdentifierUse* use, const TypeDescriptor* type) {
  const auto* array =
      type->Kind() == DataTypeKind::DynamicArray ? ts::AsInterface<ts::DynamicArrayTypeDescriptor>(type) : nullptr;
  if (array == nullptr) RaiseInternalError(kUnrecognizedIdentifierKind, use->IdentifierName() + " of " + type->String());
  return array;
}

// Looks a field up in the registry's string buffer record. The callers use the result without a
// test, so the name has to be one that the record really has.
const ts::StructureField* stringBufferField(ast::Block* block, const char* name) {
  return block->TypeRegistry()->StringBufferStructureType().first->Field(name);
}

const qi::Address* int64Copy(generator& g, ast::Block* block, std::int64_t value, std::int64_t token) {
  return g.copyIntegerLiteralToTemporary(block, g.builtIn("int64"), value, token);
}

// A one-element array holding the value, for the runtime to copy the element from.
const qi::Address* oneElementArray(generator& g, ast::Block* block, const TypeDescriptor* element,
                                   const qi::Address* value, std::int64_t token) {
  const auto* registry = block->TypeRegistry();
  // The array has the single index 0, so its storage is exactly one element and its address can
  // stand for the element's address in the runtime call.
  ts::ArrayDimensionSpecification dimension;
  dimension.IndexType = g.builtIn("int64");
  dimension.LowerBound = 0;
  dimension.Size = 1;
  // An array of strings is no string: without the marker the back end addresses it as an array.
  const ts::DataTypeOrigin origin = element->Origin() & ~ts::DataTypeOrigin::BuiltInString;
  // The array type is made for this one use, without a name, in the registry's arena. The element
  // type is kept unchanged; just the origin passed for the array loses the string marker.
  const TypeDescriptor* arrayType = ts::NewArrayTypeDescriptorWithDimensions(registry->Arena(), "", element, false,
                                                                             origin, registry->Abi(), {dimension});
  const qi::Address* array = g.newTemporary(block, arrayType);
  g.intermediateCode->AppendTemporaryAddress(block->Id(), array);
  const qi::AddressProjection projection = qi::NewArrayElementProjection(element, 0);
  const qi::Address* zero = g.copyIntegerLiteralToTemporary(block, g.builtIn("int64"), 0, token);
  // The value goes to element 0, given both by the projection and by the index operand. This store
  // has to come before the runtime call that copies the element out.
  g.appendProjectedStoreInstruction(array, qi::MemoryModifier::Value, &projection, value, zero, token,
                                    qi::Operation::StoreArrayElement);
  return array;
}

// Adds the count to the string buffer's rune count, through the buffer pointer.
void growRuneCount(generator& g, ast::Block* block, const qi::Address* buffer, const qi::Address* count,
                   std::int64_t token) {
  // A load, an addition and a store on the runeLength field. Buffer holds a pointer to the record,
  // hence the indirect modifier on both accesses. The count is cast to the field's type first,
  // because callers pass an int64 length as well as a literal of the field's own type.
  const ts::StructureField* runes = stringBufferField(block, "runeLength");
  const qi::Address* current =
      g.heldProjectedFieldLoad(block, buffer, qi::MemoryModifier::Indirect, runes, runes->DataType(), token);
  const qi::Address* sum = g.heldArithmeticTemporary(block, qi::Operation::Add, current,
                                                     g.castUnlessOfType(block, count, runes->DataType(), token),
                                                     runes->DataType(), token);
  const qi::AddressProjection projection = qi::NewFieldPathProjection({runes});
  g.appendProjectedStoreInstruction(buffer, qi::MemoryModifier::Indirect, &projection, sum, nullptr, token,
                                    qi::Operation::StoreStructureField);
}

// Appends a string or a part to a buffer. With one-byte units it calls the UTF-8 functions, one
// for whole strings and one for parts; with wider units the buffer is treated as a dynamic array
// of code units and the run is copied in as elements.
void emitIntrinsicAppendStringRun(generator& g, ast::Block* block, ast::IdentifierUse* use, const qi::Address* buffer,
                                  const qi::Address* run) {
  const std::int64_t token = use->Index();
  const TypeDescriptor* int64 = g.builtIn("int64");
  const qi::Address* data = g.heldDynamicArrayField(block, run, nullptr, kDataWord, int64, token);
  const qi::Address* length = g.heldDynamicArrayField(block, run, nullptr, kLengthWord, int64, token);
  const qi::Address* head = g.appendFallbackHead(block, intrinsicArgumentExpression(use, 0), token);
  if (g.stringCodeUnitByteSize() == 1) {
    // The run's length goes along: a string may hold U+0000, so no terminator marks its end.
    const bool window = run->DataType->Kind() == DataTypeKind::StringPart;
    g.emitRuntimeCall(block,
                      runtimeId(window ? RuntimeFunction::StringbufferAppendWindowUtf8
                                       : RuntimeFunction::StringbufferAppendUtf8),
                      {buffer, data, length, head}, nullptr, token);
  } else {
    // The unit size stands where an array append has its element size, so the runtime can copy the
    // run without knowing that it is text.
    const qi::Address* unit = int64Copy(g, block, g.stringCodeUnitByteSize(), token);
    g.emitRuntimeCall(block, runtimeId(RuntimeFunction::DynamicArrayAppendRun), {buffer, unit, data, length, head},
                      nullptr, token);
  }
  // The run's length word is added unchanged, so it has to count runes even where the storage is
  // UTF-8. Appending a run of length 3 raises runeLength by 3.
  growRuneCount(g, block, buffer, length, token);
}

// Appends one character. With one-byte units the runtime turns the code point into UTF-8, so it
// receives the number itself; otherwise the code point already is the stored form and is copied as
// a single element.
void emitIntrinsicAppendCodePoint(generator& g, ast::Block* block, ast::IdentifierUse* use, const qi::Address* buffer,
                                  const qi::Address* point) {
  const std::int64_t token = use->Index();
  const qi::Address* head = g.appendFallbackHead(block, intrinsicArgumentExpression(use, 0), token);
  if (g.stringCodeUnitByteSize() == 1) {
    const qi::Address* value = g.heldCastTemporary(block, point, g.builtIn("int64"), token);
    g.emitRuntimeCall(block, runtimeId(RuntimeFunction::StringbufferAppendCodePointUtf8), {buffer, value, head},
                      nullptr, token);
  } else {
    // The array is typed after the code point while the call copies by the code unit size, so the
    // two sizes have to agree.
    const qi::Address* element = oneElementArray(g, block, point->DataType, point, token);
    const qi::Address* unit = int64Copy(g, block, g.stringCodeUnitByteSize(), token);
    g.emitRuntimeCall(block, runtimeId(RuntimeFunction::DynamicArrayAppend), {buffer, unit, element, head}, nullptr,
                      token);
  }
  const ts::StructureField* runes = stringBufferField(block, "runeLength");
  // One code point counts as one rune however many units it fills: U+20AC takes three bytes in
  // UTF-8 but raises runeLength by 1.
  growRuneCount(g, block, buffer,
                g.heldLiteralTemporary(block, runes->DataType(), qi::Value(std::uint64_t{1}), token), token);
}

// The common path of resize with one length and of clear, which passes a length of zero. Both
// therefore treat the elements and the region in the same way.
void emitIntrinsicResizeCall(generator& g, ast::Block* block, ast::IdentifierUse* use, const qi::Address* pointer,
                             const qi::Address* length, const TypeDescriptor* array) {
  const std::int64_t token = use->Index();
  const auto* dynamic = dynamicArrayOf(use, array);
  const qi::Address* size = int64Copy(g, block, dynamic->ElementType()->Size(), token);
  const qi::Address* head = g.appendFallbackHead(block, intrinsicArgumentExpression(use, 0), token);
  g.emitRuntimeCall(block, runtimeId(RuntimeFunction::DynamicArrayResize), {pointer, size, length, head}, nullptr,
                    token);
  // This follows the resize and works through the pointer, so it finds the array's descriptor as
  // the runtime left it. Emitted earlier, it would see the old data and length.
  g.emitDescriptorsHomeElements(block, pointer, array, token);
}

}  // namespace

// Picks the region head that is handed to the runtime for growing the destination. A result
// variable gets the result region, storage behind a pointer gets 0, and a local of the current
// activation gets the head of the scope that declares it. The result variable is tested first, so
// it does not reach the test for locals.
const qi::Address* generator::appendFallbackHead(ast::Block* block, ast::Expression* destination,
                                                 std::int64_t tokenIndex) {
  if (ast::IsAddressOfResultVariable(destination)) return emitResultRegionHead(block, tokenIndex);
  // Storage reached through a pointer belongs to whoever made it: the runtime keeps its region.
  if (!ast::IsAddressOfCurrentActivationLocal(destination)) return emitMaterializedIntegerLiteral(block, 0, tokenIndex);
  ast::Expression* place = destination;
  // The destination arrives as an address, and the scope is looked up for the variable behind it,
  // so an address-of operator is taken off first.
  if (auto* memory = dynamic_cast<ast::MemoryOperation*>(place);
      memory != nullptr && memory->Operator() == ast::MemoryOperator::AddressOf) {
    place = memory->Operand();
  }
  // The declaring scope matters, not the one in which the call stands. An array declared in an
  // outer block and appended to in an inner one must not have its storage tied to the inner block,
  // which ends first.
  return declaringScopeCopyHead(block, place, tokenIndex);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicAppend) {
  (void)type;
  const std::int64_t token = use->Index();
  const qi::Address* pointer = intrinsicArgument(use, arguments, 0);
  const TypeDescriptor* target = intrinsicPointedType(use, pointer);
  const qi::Address* value = intrinsicArgument(use, arguments, 1);
  // Buffers are handled first because dynamicArrayOf would reject them. Within them the value's
  // type decides: a string or part is appended as a run, anything else as one code point.
  if (isStringBufferType(block, target)) {
    if (value->DataType != nullptr && value->DataType->IsBuiltInString()) {
      emitIntrinsicAppendStringRun(g, block, use, pointer, value);
    } else {
      emitIntrinsicAppendCodePoint(g, block, use, pointer, value);
    }
    return;
  }
  const TypeDescriptor* element = dynamicArrayOf(use, target)->ElementType();
  // The cast comes before the copies and the one-element array, as both rely on the value having
  // exactly the element type.
  value = g.castUnlessOfType(block, value, element, token);
  if (ts::CarriesHeapStorage(element) || ts::CarriesStringStorage(element)) {
    // The array owns its elements: each enters as a copy in the array's own region.
    const qi::Address* head = g.heldDynamicArrayField(block, pointer, nullptr, kRegionHeadWord, g.builtIn("int64"), token);
    // The copy replaces the value itself, so the array receives storage of its own and later
    // changes to the caller's value do not reach it. Nested dynamic arrays and strings have their
    // own copy calls; the remaining case is an aggregate with heap storage somewhere inside.
    if (element->Kind() == DataTypeKind::DynamicArray) {
      g.emitDynamicArrayCopyCall(block, value, element, value, head, token);
    } else if (element->IsBuiltInString()) {
      g.emitStringCopyCall(block, value, value, head, 1, token);
    } else {
      g.emitAggregateHeapValueCopies(block, value, element, head, {}, true, token);
    }
  }
  // This has to follow the copies above, since it stores the value as it stands at this point.
  const qi::Address* one = oneElementArray(g, block, element, value, token);
  const qi::Address* size = int64Copy(g, block, element->Size(), token);
  // This head is for the growth of the array's own storage. The one above was read from the
  // array's region word and served the storage inside the element.
  const qi::Address* head = g.appendFallbackHead(block, intrinsicArgumentExpression(use, 0), token);
  g.emitRuntimeCall(block, runtimeId(RuntimeFunction::DynamicArrayAppend), {pointer, size, one, head}, nullptr, token);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicReserve) {
  (void)type;
  const std::int64_t token = use->Index();
  const qi::Address* pointer = intrinsicArgument(use, arguments, 0);
  const TypeDescriptor* target = intrinsicPointedType(use, pointer);
  // The runtime gets a count and the size of one item. For a dynamic array that item is an
  // element; any other target is taken to be a string buffer, whose capacity is thus reserved in
  // code units and not in runes.
  const std::int64_t unit = target->Kind() == DataTypeKind::DynamicArray
                                ? dynamicArrayOf(use, target)->ElementType()->Size()
                                : g.stringCodeUnitByteSize();
  const qi::Address* count = g.castUnlessOfType(block, intrinsicArgument(use, arguments, 1), g.builtIn("int64"), token);
  const qi::Address* size = int64Copy(g, block, unit, token);
  const qi::Address* head = g.appendFallbackHead(block, intrinsicArgumentExpression(use, 0), token);
  g.emitRuntimeCall(block, runtimeId(RuntimeFunction::DynamicArrayReserve), {pointer, size, count, head}, nullptr,
                    token);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicResize) {
  (void)type;
  const std::int64_t token = use->Index();
  const TypeDescriptor* int64 = g.builtIn("int64");
  const qi::Address* pointer = intrinsicArgument(use, arguments, 0);
  const TypeDescriptor* target = intrinsicPointedType(use, pointer);
  const auto* array = dynamicArrayOf(use, target);
  const qi::Address* length = g.castUnlessOfType(block, intrinsicArgument(use, arguments, 1), int64, token);
  // A matrix is the one class that takes a second length. Every other dynamic array goes through
  // the path shared with clear and leaves the third argument unread.
  if (ts::TensorClassOf(target) != ts::TensorClass::Matrix) {
    emitIntrinsicResizeCall(g, block, use, pointer, length, target);
    return;
  }
  // The first length counts the rows and this one the columns. They go to the runtime separately
  // because the element count alone would not tell a 2 by 6 matrix from a 3 by 4 one.
  const qi::Address* columns = g.castUnlessOfType(block, intrinsicArgument(use, arguments, 2), int64, token);
  const qi::Address* size = int64Copy(g, block, array->ElementType()->Size(), token);
  const qi::Address* head = g.appendFallbackHead(block, intrinsicArgumentExpression(use, 0), token);
  g.emitRuntimeCall(block, runtimeId(RuntimeFunction::DynamicMatrixResize), {pointer, size, length, columns, head},
                    nullptr, token);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicClear) {
  (void)type;
  const std::int64_t token = use->Index();
  const qi::Address* pointer = intrinsicArgument(use, arguments, 0);
  const TypeDescriptor* target = intrinsicPointedType(use, pointer);
  if (!isStringBufferType(block, target)) {
    // Clearing a dynamic array is a resize to length 0, so it needs no emitter of its own. A type
    // that is neither buffer nor dynamic array is rejected inside that call.
    const qi::Address* zero = g.copyIntegerLiteralToTemporary(block, g.builtIn("int64"), 0, token);
    emitIntrinsicResizeCall(g, block, use, pointer, zero, target);
    return;
  }
  // The buffer keeps its storage: only its two counts are emptied.
  for (const char* name : {"codeUnitLength", "runeLength"}) {
    // Both counts have to be emptied together. If runeLength kept its 3 after a clear, appending
    // two more characters would make it 5, because growRuneCount adds to whatever it finds.
    const ts::StructureField* field = stringBufferField(block, name);
    const qi::Address* zero = g.heldLiteralTemporary(block, field->DataType(), qi::Value(std::uint64_t{0}), token);
    const qi::AddressProjection projection = qi::NewFieldPathProjection({field});
    g.appendProjectedStoreInstruction(pointer, qi::MemoryModifier::Indirect, &projection, zero, nullptr, token,
                                      qi::Operation::StoreStructureField);
  }
}

}  // namespace vorn::generator
