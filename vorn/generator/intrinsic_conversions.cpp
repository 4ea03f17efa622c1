// Conversion and view intrinsics: to_string, part, span, hash, count and enum_name turn a value
// into another representation, mostly through runtime functions of the compiled program.
#include <algorithm>

#include "ostel/platform/runtime.h"
#include "ostel/typesystem/array.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/registry.h"
#include "vorn/generator/intrinsics.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ostel::platform::RuntimeFunction;
using ts::DataTypeKind;
using ts::TypeDescriptor;

namespace {

// Makes a temporary and registers it with the intermediate code under the block's id. It serves
// the calls whose result address is passed in by the emitter; where runtimeCallResult is used
// instead, the address comes back from that call and this step is not needed.
const qi::Address* registeredResult(generator& g, ast::Block* block, const TypeDescriptor* type) {
  const qi::Address* result = g.newTemporary(block, type);
  g.intermediateCode->AppendTemporaryAddress(block->Id(), result);
  return result;
}

// The byte size of one string code unit, as an int64 temporary for a runtime call. The generator
// is asked for the size because strings may be stored in units of one byte or more, so the runtime
// function has to be told the step.
const qi::Address* codeUnitLiteral(generator& g, ast::Block* block, std::int64_t token) {
  return g.copyIntegerLiteralToTemporary(block, g.builtIn("int64"), g.stringCodeUnitByteSize(), token);
}

// Finds the declared type of a field of the view's record. A type that is no structure and a
// structure without that field end in the same internal error, so the caller gets the type of a
// field that exists; the code after the check relies on the error not returning.
const TypeDescriptor* viewField(ast::IdentifierUse* use, const TypeDescriptor* view, const char* name) {
  const auto* record = ts::AsInterface<ts::StructureTypeDescriptor>(view);
  const ts::StructureField* field = record != nullptr ? record->Field(name) : nullptr;
  if (field == nullptr) RaiseInternalError(kUnrecognizedIdentifierKind, use->IdentifierName() + " into " + view->String());
  return field->DataType();
}

}  // namespace

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicToString) {
  (void)type;
  const std::int64_t token = use->Index();
  const TypeDescriptor* int64 = g.builtIn("int64");
  const qi::Address* result = registeredResult(g, block, use->DataType());
  ast::Expression* operand = intrinsicArgumentExpression(use, 0);
  // A string part is described by its data and length words, so these are passed by value. The
  // other operand accepted here, a string buffer, is handed over by address further down and needs
  // its place instead of its value.
  if (operand->DataType()->Kind() == DataTypeKind::StringPart) {
    const qi::Address* part = intrinsicArgument(use, arguments, 0);
    const qi::Address* data = g.heldDynamicArrayField(block, part, nullptr, kDataWord, int64, token);
    const qi::Address* length = g.heldDynamicArrayField(block, part, nullptr, kLengthWord, int64, token);
    const qi::Address* unit = codeUnitLiteral(g, block, token);
    // The new string needs storage that outlasts this expression, so the runtime is given the head
    // of the result region to build it in. Both paths of this emitter pass it as the last
    // argument.
    const qi::Address* head = g.emitResultRegionHead(block, token);
    g.emitRuntimeCall(block, runtimeId(RuntimeFunction::StringpartToString), {data, length, unit, head}, result, token);
    g.restoreExpressionResult(result);
    return;
  }
  // From here on the operand is treated as a string buffer record, so every type other than a part
  // or a buffer has to be turned away first.
  if (!isStringBufferType(block, operand->DataType())) {
    RaiseInternalError(kUnrecognizedIdentifierKind, use->IdentifierName() + " of " + operand->DataType()->String());
  }
  // The runtime reads the buffer through its address.
  const selectionChainState place = g.resolveSelectionChainBase(operand, use->Depth());
  const auto* record = block->TypeRegistry()->StringBufferStructureType().first;
  // The temporary is typed as a pointer to the registry's buffer record, since it receives an
  // address and not the buffer's contents.
  const qi::Address* pointer = registeredResult(g, block, pointerTypeTo(block->TypeRegistry(), record));
  // A buffer reached through a pointer is already at the pointer's value.
  const qi::MemoryModifier modifier =
      place.modifier == qi::MemoryModifier::Indirect ? qi::MemoryModifier::Value : qi::MemoryModifier::Address;
  // One instruction covers both cases through the modifier. For a buffer held directly in a
  // variable it stores the variable's address; for one reached through a pointer it copies the
  // pointer's value, because taking an address there would yield the place of the pointer and not
  // of the buffer.
  g.intermediateCode->AppendInstruction(qi::Operation::LoadVariable,
                                        g.cloneSelectionBaseAddress(place.base, modifier, nullptr), nullptr, pointer,
                                        token);
  const qi::Address* unit = codeUnitLiteral(g, block, token);
  const qi::Address* head = g.emitResultRegionHead(block, token);
  g.emitRuntimeCall(block, runtimeId(RuntimeFunction::StringbufferToString), {pointer, unit, head}, result, token);
  g.restoreExpressionResult(result);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicPart) {
  (void)type;
  const std::int64_t token = use->Index();
  const TypeDescriptor* int64 = g.builtIn("int64");
  const qi::Address* string = intrinsicArgument(use, arguments, 0);
  const qi::Address* data = g.heldDynamicArrayField(block, string, nullptr, kDataWord, int64, token);
  const qi::Address* length = g.heldDynamicArrayField(block, string, nullptr, kLengthWord, int64, token);
  // Both bounds are brought to int64, the width of the other words of the call. No range check is
  // emitted here, so the runtime function receives the bounds as the program computed them, along
  // with the length to judge them by.
  const qi::Address* first = g.castUnlessOfType(block, intrinsicArgument(use, arguments, 1), int64, token);
  const qi::Address* second = g.castUnlessOfType(block, intrinsicArgument(use, arguments, 2), int64, token);
  const qi::Address* unit = codeUnitLiteral(g, block, token);
  // No region head: the part borrows the string's code units.
  g.restoreExpressionResult(g.runtimeCallResult(block, runtimeId(RuntimeFunction::StringPart),
                                                {data, length, first, second, unit}, use->DataType(), token));
}

// Builds a view descriptor over the whole place or one matrix row, then has the runtime narrow it
// to the requested bounds. The place is first stripped of an index and a dereference, then its
// data address and its low and high bounds are found according to its type, and last the
// descriptor is put together and passed to SpanClamp.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicSpan) {
  (void)type;
  const std::int64_t token = use->Index();
  const TypeDescriptor* int64 = g.builtIn("int64");
  const TypeDescriptor* view = use->DataType();
  // The data address is loaded with the type of the view's own data field, so that it fits the
  // descriptor assembled at the end.
  const TypeDescriptor* pointer = viewField(use, view, "data");
  const TypeDescriptor* element = ts::ConformantArrayElementType(view);
  // The argument's expression is examined, not its emitted value, because a span refers to storage
  // and so needs to know where the operand lives.
  ast::Expression* place = intrinsicArgumentExpression(use, 0);
  ast::Expression* row = nullptr;
  // An outermost index selects a matrix row. For an operand that indexes m with 2, row becomes the
  // expression 2 and place becomes m, and the index itself is not evaluated until the row branch
  // below.
  if (auto* selection = dynamic_cast<ast::SelectionOperation*>(place);
      selection != nullptr && selection->Operator() == ast::SelectionOperator::Index) {
    if (auto* payload = dynamic_cast<ast::IndexPayload*>(selection->Payload()); payload != nullptr &&
                                                                               !payload->Indices().empty()) {
      row = payload->Indices().front();
      place = selection->Operand();
    }
  }
  const TypeDescriptor* placeType = place->DataType();
  bool throughPointer = false;
  // A dereference is peeled after the index, so a row of a matrix behind a pointer passes through
  // both steps. Place is then the pointer while placeType is the type it points to: the type tests
  // below judge the array, and the address comes from the pointer's value.
  if (auto* memory = dynamic_cast<ast::MemoryOperation*>(place);
      memory != nullptr && memory->Operator() == ast::MemoryOperator::Dereference) {
    place = memory->Operand();
    throughPointer = true;
    const auto* to = ts::AsInterface<ts::PointerTypeDescriptor>(place->DataType());
    if (to == nullptr) RaiseInternalError(kUnmaterializableConformantArgument, describeConformantPlace(place));
    placeType = to->ValueType();
  }
  const std::string name = describeConformantPlace(place);
  // These stay null until a branch fills them. A null data address after the next block means that
  // the place is neither a view nor a dynamic array, which sends it to the fixed array branch.
  const qi::Address* data = nullptr;
  const qi::Address* low = nullptr;
  const qi::Address* high = nullptr;
  // The place's home and its field path; behind a pointer field, the place's address taken through
  // the selection chain, which loads at every pointer hop.
  auto homeOf = [&]() -> std::pair<const qi::Address*, std::optional<qi::AddressProjection>> {
    generator::conformantHome home = g.conformantPlaceHome(place, qi::MemoryModifier::Value);
    if (home.address == nullptr) RaiseInternalError(kUnmaterializableConformantArgument, name);
    const bool hops = std::any_of(home.fields.begin(), home.fields.end(), [](const ts::StructureField* field) {
      return field->DataType() != nullptr && field->DataType()->IsPointer();
    });
    // A field path describes one fixed offset inside the home, which no longer holds once a
    // pointer field lies on the way. The address computed by the selection visit replaces home and
    // path together, so it is returned without a projection.
    if (hops) {
      auto* selection = dynamic_cast<ast::SelectionOperation*>(place);
      if (selection == nullptr || throughPointer) g.stop(use, "spans over places behind pointer fields");
      g.visitSelectionOperationWithFinalModifier(selection, g.pointerToSelectionType(block, placeType),
                                                 qi::MemoryModifier::Address);
      return {g.loadExpressionResult(), std::nullopt};
    }
    std::optional<qi::AddressProjection> projection;
    if (!home.fields.empty()) projection = qi::NewFieldPathProjection(home.fields);
    return {home.address, std::move(projection)};
  };
  // Views and dynamic arrays carry a data pointer in their descriptor, so data and bounds are read
  // at run time. A view has its own low and high words, at offsets 8 and 16, and these are kept as
  // the span's bounds.
  if (placeType->Kind() == DataTypeKind::ConformantArray || placeType->Kind() == DataTypeKind::DynamicArray) {
    if (row != nullptr) g.stop(use, "spans over rows of views and dynamic arrays");
    auto [home, projection] = homeOf();
    const qi::AddressProjection* fields = projection ? &*projection : nullptr;
    data = g.heldDynamicArrayField(block, home, fields, kDataWord, pointer, token);
    if (placeType->Kind() == DataTypeKind::ConformantArray) {
      low = g.heldDynamicArrayField(block, home, fields, 8, int64, token);
      high = g.heldDynamicArrayField(block, home, fields, 16, int64, token);
    } else {
      // A dynamic array has a length word but no bounds, so they are derived as 0 and length - 1.
      // A length of 5 gives 0 .. 4; an empty array gives 0 .. -1, a range without elements.
      low = g.heldLiteralTemporary(block, int64, qi::Value(std::int64_t{0}), token);
      const qi::Address* length = g.heldDynamicArrayField(block, home, fields, kLengthWord, int64, token);
      const qi::Address* one = g.heldLiteralTemporary(block, int64, qi::Value(std::int64_t{1}), token);
      high = g.heldArithmeticTemporary(block, qi::Operation::Subtract, length, one, int64, token);
    }
  }
  const auto* array = placeType->IsArray() ? ts::AsInterface<ts::ArrayTypeDescriptor>(placeType) : nullptr;
  const qi::Address* offset = nullptr;
  if (data == nullptr) {
    if (array == nullptr) RaiseInternalError(kUnmaterializableConformantArgument, name);
    // Behind a pointer, the pointer's value already is the address of the array's first element,
    // so it is loaded as it stands. An array held in place needs its address taken instead.
    if (throughPointer) {
      auto [home, projection] = homeOf();
      if (projection) g.stop(use, "spans over arrays behind pointer fields");
      data = registeredResult(g, block, pointer);
      g.intermediateCode->AppendInstruction(qi::Operation::LoadVariable, home, nullptr, data, token);
    } else {
      data = g.conformantArrayAddressTemporary(block, place, pointer, token);
      if (data == nullptr) RaiseInternalError(kUnmaterializableConformantArgument, name);
    }
    // One dimension keeps its declared bounds, so an array declared 3 .. 7 is viewed as 3 .. 7. A
    // matrix without a row index is viewed flat from 0: 3 rows of 4 columns give 0 .. 11. A row
    // sets its own bounds below.
    if (row == nullptr) {
      std::int64_t first = 0;
      std::int64_t last = 0;
      if (array->DimensionCount() == 1) {
        first = array->DimensionLowerBound(0);
        last = array->DimensionUpperBound(0);
      } else {
        last = array->DimensionSize(0) * array->DimensionSize(1) - 1;
      }
      low = g.copyIntegerLiteralToTemporary(block, int64, first, token);
      high = g.copyIntegerLiteralToTemporary(block, int64, last, token);
    }
  }
  if (row != nullptr) {
    // A row of a matrix: checked against the row count, viewed 0 .. columns - 1 at its offset.
    if (array == nullptr || array->DimensionCount() < 2) RaiseInternalError(kUnmaterializableConformantArgument, name);
    const std::int64_t rows = array->DimensionSize(0);
    const std::int64_t columns = array->DimensionSize(1);
    row->Accept(g);
    const qi::Address* index = g.castUnlessOfType(block, g.loadExpressionResult(), int64, token);
    // The lower bound is taken off before the check, which compares against a count. With rows 1
    // .. 3 and 4 columns, index 3 becomes 2, passes the check against 3 and gives an offset of 8
    // elements.
    index = g.zeroBasedArrayIndex(block, index, array->DimensionLowerBound(0), token);
    g.emitArrayBoundsCheck(block, index, rows, token);
    offset = g.heldArithmeticTemporary(block, qi::Operation::Multiply, index,
                                       g.heldLiteralTemporary(block, int64, qi::Value(columns), token), int64, token);
    low = g.copyIntegerLiteralToTemporary(block, int64, 0, token);
    high = g.copyIntegerLiteralToTemporary(block, int64, columns - 1, token);
  } else {
    offset = g.heldLiteralTemporary(block, int64, qi::Value(std::int64_t{0}), token);
  }
  const qi::Address* from = g.castUnlessOfType(block, intrinsicArgument(use, arguments, 1), int64, token);
  const qi::Address* to = g.castUnlessOfType(block, intrinsicArgument(use, arguments, 2), int64, token);
  // Offset, from and to count elements, so the element's byte size goes along for the runtime to
  // reach the right address.
  const qi::Address* size = g.copyIntegerLiteralToTemporary(block, int64, element->Size(), token);
  const qi::Address* descriptor = g.conformantViewDescriptorFromParts(block, view, data, low, high, token);
  // The call has no result operand: the descriptor is its first argument and is changed in place,
  // then becomes the value of the expression. It must therefore be complete before the call.
  g.emitRuntimeCall(block, runtimeId(RuntimeFunction::SpanClamp), {descriptor, offset, from, to, size}, nullptr, token);
  g.restoreExpressionResult(descriptor);
}

// Strings and parts are hashed over their code units, given as data, length and unit size. Any
// other value is hashed as a single 64-bit word, which is also the path of a value that carries no
// type.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicHash) {
  (void)type;
  const std::int64_t token = use->Index();
  const TypeDescriptor* int64 = g.builtIn("int64");
  const qi::Address* result = registeredResult(g, block, use->DataType());
  const qi::Address* value = intrinsicArgument(use, arguments, 0);
  if (value->DataType != nullptr && value->DataType->IsBuiltInString()) {
    // Both take the length: a string may hold U+0000, so no terminator marks its end.
    const qi::Address* data = g.heldDynamicArrayField(block, value, nullptr, kDataWord, int64, token);
    const qi::Address* unit = g.heldLiteralTemporary(block, int64, qi::Value(g.stringCodeUnitByteSize()), token);
    const qi::Address* length = g.heldDynamicArrayField(block, value, nullptr, kLengthWord, int64, token);
    // A part and a whole string take the same three arguments but go to different runtime
    // functions, so the choice has to follow the kind of the value.
    const bool window = value->DataType->Kind() == DataTypeKind::StringPart;
    g.emitRuntimeCall(block,
                      runtimeId(window ? RuntimeFunction::StringHashWindow : RuntimeFunction::MapHashString),
                      {data, length, unit}, result, token);
  } else {
    g.emitRuntimeCall(block, runtimeId(RuntimeFunction::MapHashWord), {g.castUnlessOfType(block, value, int64, token)},
                      result, token);
  }
  g.restoreExpressionResult(result);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicCount) {
  (void)type;
  const std::int64_t token = use->Index();
  const qi::Address* bitset = intrinsicArgument(use, arguments, 0);
  // Whole 64-bit words: a bitset's storage is rounded up to them.
  const std::int64_t words = (bitset->DataType->Size() + 7) / 8;
  // The division rounds up: 8 bytes give 15 / 8 = 1 word and 9 bytes give 16 / 8 = 2. The bitset's
  // width is not passed, so the count is right as long as the bits above the width in the last
  // word stay zero.
  const qi::Address* count = g.heldLiteralTemporary(block, g.builtIn("int64"), qi::Value(words), token);
  g.restoreExpressionResult(
      g.runtimeCallResult(block, runtimeId(RuntimeFunction::BitsCount), {bitset, count}, use->DataType(), token));
}

// Registers the enumeration's literals as a table of names in the compiled program, then has the
// runtime pick one by ordinal. The ordinal serves directly as the table index, so the values have
// to run from 0 in the order in which Literals() lists them.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicEnumName) {
  (void)type;
  const std::int64_t token = use->Index();
  const TypeDescriptor* of = intrinsicArgumentExpression(use, 0)->DataType();
  const auto* enumeration = of->IsEnum() ? ts::AsInterface<ts::EnumTypeDescriptor>(of) : nullptr;
  if (enumeration == nullptr) RaiseInternalError(kUnrecognizedIdentifierKind, use->IdentifierName() + " of " + of->String());
  const std::vector<std::string> literals = enumeration->Literals();
  // The call below refers to the table by the key that registration returns, not by the name
  // proposed here, so the returned key is the one to keep.
  const std::string key =
      g.intermediateCode->RegisterEnumNameTable("enum.names." + enumeration->EnumName(), literals);
  const qi::Address* ordinal = g.heldCastTemporary(block, intrinsicArgument(use, arguments, 0), g.builtIn("int64"), token);
  // This check must come before the call, since a value outside the enumeration would otherwise
  // index past the table. Three literals admit the ordinals 0 to 2.
  g.emitArrayBoundsCheck(block, ordinal, static_cast<std::int64_t>(literals.size()), token);
  g.restoreExpressionResult(g.runtimeCallResult(block, runtimeId(RuntimeFunction::EnumName),
                                                {g.labelLiteral(key), ordinal}, g.builtIn("string"), token));
}

}  // namespace vorn::generator
