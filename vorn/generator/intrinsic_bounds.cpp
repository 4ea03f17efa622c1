// Length, bound and ordinal intrinsics: what the type system knows (dimensions, domain bounds,
// sizes) becomes a literal; what lives in a value's descriptor is loaded from its words.
#include "ostel/support/format.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/generator/intrinsics.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ts::DataTypeKind;
using ts::TypeDescriptor;

namespace {

// Removes one tracking layer, so that the extent code sees the tensor or array inside. Null passes
// through unchanged.
const TypeDescriptor* withoutTracking(const TypeDescriptor* type) {
  if (type != nullptr && type->Kind() == DataTypeKind::Tracked) {
    return static_cast<const ts::TrackedTypeDescriptor*>(type)->InnerType();
  }
  return type;
}

// Doubles as a test: null comes back for a null type or one that is not an array, so callers can
// branch on the result.
const ts::ArrayTypeDescriptor* fixedArrayOf(const TypeDescriptor* type) {
  return type != nullptr && type->IsArray() ? ts::AsInterface<ts::ArrayTypeDescriptor>(type) : nullptr;
}

// Answers low and high in order of where the bound lives: the length word of a dynamic array, the
// bound fields of a view, the first dimension of a fixed array, and finally the domain of an
// ordinal type. The first two emit loads, while the others yield constants from the type alone.
void emitIntrinsicOrdinalBound(generator& g, ast::Block* block, ast::IdentifierUse* use,
                               const std::vector<const qi::Address*>& arguments, bool high) {
  const std::int64_t token = use->Index();
  const TypeDescriptor* result = use->DataType();
  // The type comes from the expression, not from an evaluated address, because the constant cases
  // below must work without an argument value.
  const TypeDescriptor* type = intrinsicArgumentExpression(use, 0)->DataType();
  if (type->Kind() == DataTypeKind::DynamicArray) {
    // An empty array's high bound is -1.
    const qi::Address* zero = g.heldLiteralTemporary(block, result, integerValueOf(result, 0), token);
    if (!high) {
      g.restoreExpressionResult(zero);
      return;
    }
    const qi::Address* length =
        g.heldDynamicArrayField(block, intrinsicArgument(use, arguments, 0), nullptr, kLengthWord, result, token);
    const qi::Address* one = g.heldLiteralTemporary(block, result, integerValueOf(result, 1), token);
    // The length is loaded directly in the result type, so the subtraction needs no cast. Length 5
    // gives 4, and length 0 gives the -1 noted above.
    g.restoreExpressionResult(g.heldArithmeticTemporary(block, qi::Operation::Subtract, length, one, result, token));
    return;
  }
  if (type->Kind() == DataTypeKind::ConformantArray) {
    const auto* view = ts::AsInterface<ts::StructureTypeDescriptor>(type);
    const ts::StructureField* field = view != nullptr ? view->Field(high ? "high" : "low") : nullptr;
    if (field == nullptr) RaiseInternalError(kUnrecognizedIdentifierKind, use->IdentifierName());
    g.restoreExpressionResult(g.heldProjectedFieldLoad(block, intrinsicArgument(use, arguments, 0),
                                                       qi::MemoryModifier::Value, field, result, token));
    return;
  }
  // A constant: the argument is never read, and may be a type name.
  if (const auto* array = fixedArrayOf(type)) {
    // Only the first dimension counts. An array with lower bound 5 and size 4 has high bound 5 + 4
    // - 1 = 8.
    std::int64_t bound = array->DimensionLowerBound(0);
    if (high) bound += array->DimensionSize(0) - 1;
    g.restoreExpressionResult(g.heldLiteralTemporary(block, result, integerValueOf(result, bound), token));
    return;
  }
  const auto [low, top, bounded] = ts::OrdinalDomainBounds(type);
  if (!bounded) RaiseInternalError(kUnrecognizedIdentifierKind, use->IdentifierName() + " of " + type->String());
  const std::int64_t bound = high ? top : low;
  // The enum bound is first written as a literal of the integer type that stores the enum, and
  // only then cast to the result type.
  if (type->IsEnum()) {
    const auto [storage, found] = ts::OrdinalStorageType(type);
    if (!found) RaiseInternalError(kOrdinalLoopType, type->String());
    const qi::Address* literal = g.heldLiteralTemporary(block, storage, integerValueOf(storage, bound), token);
    g.restoreExpressionResult(g.heldCastTemporary(block, literal, result, token));
    return;
  }
  g.restoreExpressionResult(g.heldLiteralTemporary(block, result, integerValueOf(result, bound), token));
}

// Steps a variable in place: load through the pointer, step, store back through the same pointer.
// Direction 0 moves to the successor and 1 to the predecessor. No expression result is left
// behind.
void emitIntrinsicOrdinalPlaceStep(generator& g, ast::Block* block, ast::IdentifierUse* use,
                                   const std::vector<const qi::Address*>& arguments, int direction) {
  const std::int64_t token = use->Index();
  const qi::Address* pointer = intrinsicArgument(use, arguments, 0);
  // The step uses the type the pointer refers to, so its limits are those of the variable and not
  // of the intrinsic call.
  const TypeDescriptor* value = intrinsicPointedType(use, pointer);
  const qi::Address* current =
      g.heldInstruction(block, qi::Operation::LoadVariable,
                        g.cloneSelectionBaseAddress(pointer, qi::MemoryModifier::Indirect, nullptr), nullptr,
                        g.newTemporary(block, value), {}, token);
  const qi::Address* stepped = g.ordinalLoopStep(block, current, value, direction, token);
  // The Indirect modifier matches the one on the load. Storing by value would overwrite the
  // pointer instead of the variable behind it.
  g.appendProjectedStoreInstruction(pointer, qi::MemoryModifier::Indirect, nullptr, stepped, nullptr, token,
                                    qi::Operation::StoreVariable);
}

// Rows (false) or columns (true) of a tensor, always as an int64.
void emitIntrinsicTensorExtent(generator& g, ast::Block* block, ast::IdentifierUse* use,
                               const std::vector<const qi::Address*>& arguments, bool columns) {
  const std::int64_t token = use->Index();
  const TypeDescriptor* int64 = g.builtIn("int64");
  const TypeDescriptor* type = withoutTracking(intrinsicArgumentExpression(use, 0)->DataType());
  // Anything but a dynamic array with a tensor class is answered from fixed dimensions, as a
  // literal. A type that is no array gets an empty list and so fails the check below.
  if (type->Kind() != DataTypeKind::DynamicArray || ts::TensorClassOf(type) == ts::TensorClass{}) {
    const auto* array = fixedArrayOf(type);
    const auto dimensions = array != nullptr ? array->Dimensions() : std::vector<ts::ArrayDimensionSpecification>{};
    const std::size_t at = columns ? 1 : 0;
    // Dimension 0 gives the rows and 1 the columns, so a one-dimensional fixed array has rows, but
    // asking for its columns is an internal error.
    if (dimensions.size() <= at) RaiseInternalError(kUnrecognizedIdentifierKind, use->IdentifierName() + " of " + type->String());
    g.restoreExpressionResult(g.copyIntegerLiteralToTemporary(block, int64, dimensions[at].Size, token));
    return;
  }
  const qi::Address* matrix = intrinsicArgument(use, arguments, 0);
  // Loaded before the branch because both answers need it: as the result for columns, as the
  // divisor for rows.
  const qi::Address* count = g.heldDynamicArrayField(block, matrix, nullptr, kColumnWord, int64, token);
  if (columns) {
    g.restoreExpressionResult(count);
    return;
  }
  // A matrix without columns has no rows, and no division is executed for it.
  const qi::Address* length = g.heldDynamicArrayField(block, matrix, nullptr, kLengthWord, int64, token);
  const qi::Address* zero = g.heldLiteralTemporary(block, int64, qi::Value(std::int64_t{0}), token);
  const qi::Address* empty =
      g.heldInstruction(block, qi::Operation::Equal, count, zero, g.newTemporary(block, g.builtIn("bool")), {},
                        token);
  // A temporary of its own, apart from the zero used in the comparison, because the quotient is
  // stored into it later.
  const qi::Address* rows = g.heldLiteralTemporary(block, int64, qi::Value(std::int64_t{0}), token);
  // The label name has to be unique within the block's names, since the intrinsic may be used more
  // than once.
  const std::string done = block->UniqueName(U'l');
  // With zero columns control skips the division and the store, and the temporary keeps its
  // initial 0. Otherwise 12 elements and 4 columns store 3.
  g.intermediateCode->AppendInstruction(qi::Operation::JumpEqual, empty, nullptr, g.labelLiteral(done), token);
  const qi::Address* quotient = g.heldArithmeticTemporary(block, qi::Operation::Divide, length, count, int64, token);
  g.appendProjectedStoreInstruction(rows, qi::MemoryModifier::Value, nullptr, quotient, nullptr, token,
                                    qi::Operation::StoreVariable);
  g.intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, g.labelLiteral(done), token);
  // The result is this temporary and not the quotient, which has a value only on the path that
  // divides. Both paths meet at the label with the temporary set.
  g.restoreExpressionResult(rows);
}

}  // namespace

// Returns an evaluated argument that is known to be present. Call it only on paths that read the
// value, since a missing address is an internal error. Positions count from zero here but from one
// in the message.
const qi::Address* intrinsicArgument(ast::IdentifierUse* use, const std::vector<const qi::Address*>& arguments,
                                     std::size_t position) {
  if (position >= arguments.size() || arguments[position] == nullptr) {
    RaiseInternalError(kUnrecognizedIdentifierKind,
                       ostel::support::Format("%s without argument %d", use->IdentifierName(), position + 1));
  }
  return arguments[position];
}

// Also insists on a data type, which is why callers can use the returned expression's type without
// a null test.
ast::Expression* intrinsicArgumentExpression(ast::IdentifierUse* use, std::size_t position) {
  const auto& expressions = use->Arguments();
  if (position >= expressions.size() || expressions[position] == nullptr ||
      expressions[position]->DataType() == nullptr) {
    RaiseInternalError(kUnrecognizedIdentifierKind,
                       ostel::support::Format("%s without argument %d", use->IdentifierName(), position + 1));
  }
  return expressions[position];
}

// Never returns null: a value that is no pointer, or a pointer without a target type, raises an
// internal error instead.
const TypeDescriptor* intrinsicPointedType(ast::IdentifierUse* use, const qi::Address* pointer) {
  const auto* type = pointer->DataType != nullptr && pointer->DataType->IsPointer()
                         ? ts::AsInterface<ts::PointerTypeDescriptor>(pointer->DataType)
                         : nullptr;
  if (type == nullptr || type->ValueType() == nullptr) {
    RaiseInternalError(kUnrecognizedIdentifierKind, use->IdentifierName() + " of a value that is no pointer");
  }
  return type->ValueType();
}

// Picks the signedness of the constant to match its type. Unsigned primitive integers get an
// unsigned value; a null type, an enum or any other type keeps the signed one.
qi::Value integerValueOf(const TypeDescriptor* type, std::int64_t value) {
  if (type != nullptr && type->IsPrimitive() && type->IsUnsigned() && type->IsIntegral()) {
    return qi::Value(static_cast<std::uint64_t>(value));
  }
  return qi::Value(value);
}

// Accepts the dedicated kind as well as the record type that the registry uses for string buffers.
// If the registry has no such record, only the kind decides.
bool isStringBufferType(ast::Block* block, const TypeDescriptor* type) {
  if (type == nullptr) return false;
  if (type->Kind() == DataTypeKind::StringBuffer) return true;
  const auto* record = block->TypeRegistry()->StringBufferStructureType().first;
  return record != nullptr && type->Equal(record);
}

// Loads a single structure field into a new temporary. The modifier decides whether the base is
// taken as the structure itself or followed as a pointer, so it must match how the caller obtained
// the base.
const qi::Address* generator::heldProjectedFieldLoad(ast::Block* block, const qi::Address* base,
                                                     qi::MemoryModifier modifier, const ts::StructureField* field,
                                                     const TypeDescriptor* resultType, std::int64_t tokenIndex) {
  const qi::AddressProjection projection = qi::NewFieldPathProjection({field});
  const qi::Address* result = newTemporary(block, resultType);
  intermediateCode->AppendTemporaryAddress(block->Id(), result);
  intermediateCode->AppendInstruction(qi::Operation::LoadStructureField,
                                      cloneSelectionBaseAddress(base, modifier, &projection), nullptr, result,
                                      tokenIndex);
  return result;
}

// Chooses the source of the length by type: a literal for fixed arrays, the bounds for views, a
// counter field for string buffers, and the length word for the rest.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicLength) {
  (void)type;
  const std::int64_t token = use->Index();
  const TypeDescriptor* result = use->DataType();
  const TypeDescriptor* int64 = g.builtIn("int64");
  ast::Expression* operand = intrinsicArgumentExpression(use, 0);
  const TypeDescriptor* of = operand->DataType();
  if (const auto* array = fixedArrayOf(of); array != nullptr && !of->IsBuiltInString()) {
    std::int64_t count = 1;
    // Counts the elements over all dimensions, so a 2 by 3 array has length 6, whereas high and
    // low look at the first dimension only. One empty dimension makes the result 0.
    for (std::int64_t d = 0; d < array->DimensionCount(); ++d) count *= array->DimensionSize(d);
    g.restoreExpressionResult(
        g.heldLiteralTemporary(block, result, qi::Value(static_cast<std::uint64_t>(count)), token));
    return;
  }
  if (of->Kind() == DataTypeKind::ConformantArray) {
    const qi::Address* view = intrinsicArgument(use, arguments, 0);
    // Offsets 8 and 16 are the view's low and high bounds, the same words that indexing reads.
    const qi::Address* low = g.heldDynamicArrayField(block, view, nullptr, 8, int64, token);
    const qi::Address* high = g.heldDynamicArrayField(block, view, nullptr, 16, int64, token);
    const qi::Address* span = g.heldArithmeticTemporary(block, qi::Operation::Subtract, high, low, int64, token);
    // Bounds are inclusive, so 3 to 7 gives a span of 4 and a length of 5. The arithmetic stays in
    // int64 and only the final value is converted to the result type.
    g.restoreExpressionResult(g.castUnlessOfType(block, g.incremented(block, span, token), result, token));
    return;
  }
  if (isStringBufferType(block, of)) {
    // The buffer is resolved from the operand expression as a place, and its modifier is handed on
    // to the field load; the evaluated argument list is not used.
    const selectionChainState place = g.resolveSelectionChainBase(operand, use->Depth());
    const ts::StructureField* runes = block->TypeRegistry()->StringBufferStructureType().second;
    // The counter is loaded in the field's own type and converted afterwards, because the width
    // read from memory must be that of the field.
    const qi::Address* count =
        g.heldProjectedFieldLoad(block, place.base, place.modifier, runes, runes->DataType(), token);
    g.restoreExpressionResult(g.castUnlessOfType(block, count, result, token));
    return;
  }
  // For a dynamic matrix this is the total element count, the same number that is divided by the
  // columns to find the rows.
  g.restoreExpressionResult(g.heldIntrinsicLengthWord(block, result, intrinsicArgument(use, arguments, 0), token));
}

const qi::Address* generator::heldIntrinsicLengthWord(ast::Block* block, const TypeDescriptor* resultType,
                                                      const qi::Address* value, std::int64_t tokenIndex) {
  return heldDynamicArrayField(block, value, nullptr, kLengthWord, resultType, tokenIndex);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicCapacity) {
  (void)type;
  const std::int64_t token = use->Index();
  // The word is read as an int64 and then cast, so the result type of the call does not affect how
  // much of the descriptor is loaded.
  const qi::Address* capacity = g.heldDynamicArrayField(block, intrinsicArgument(use, arguments, 0), nullptr,
                                                        kCapacityWord, g.builtIn("int64"), token);
  g.restoreExpressionResult(g.heldCastTemporary(block, capacity, use->DataType(), token));
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicRows) {
  (void)type;
  emitIntrinsicTensorExtent(g, block, use, arguments, false);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicColumns) {
  (void)type;
  emitIntrinsicTensorExtent(g, block, use, arguments, true);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicHigh) {
  (void)type;
  emitIntrinsicOrdinalBound(g, block, use, arguments, true);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicLow) {
  (void)type;
  emitIntrinsicOrdinalBound(g, block, use, arguments, false);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicSizeOf) {
  (void)type;
  (void)arguments;
  // The operand is never evaluated: its size is a property of its type.
  const TypeDescriptor* result = use->DataType();
  // Since just the type is consulted, a type name works as well as a value.
  const std::int64_t size = intrinsicArgumentExpression(use, 0)->DataType()->Size();
  g.restoreExpressionResult(g.heldLiteralTemporary(block, result, integerValueOf(result, size), use->Index()));
}

// Returns the stepped value and leaves the argument as it was, in contrast to inc, which writes it
// back. The step is made in the type of the call.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicSucc) {
  (void)type;
  g.restoreExpressionResult(
      g.ordinalLoopStep(block, intrinsicArgument(use, arguments, 0), use->DataType(), 0, use->Index()));
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicPred) {
  (void)type;
  g.restoreExpressionResult(
      g.ordinalLoopStep(block, intrinsicArgument(use, arguments, 0), use->DataType(), 1, use->Index()));
}

// The argument must be a pointer to the variable; its target type is checked before anything is
// loaded.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicInc) {
  (void)type;
  emitIntrinsicOrdinalPlaceStep(g, block, use, arguments, 0);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicDec) {
  (void)type;
  emitIntrinsicOrdinalPlaceStep(g, block, use, arguments, 1);
}

// The casts of ord and chr are planted even between equal types: the back end checks the value
// against the target's domain there.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicOrd) {
  (void)type;
  g.restoreExpressionResult(
      g.heldCastTemporary(block, intrinsicArgument(use, arguments, 0), use->DataType(), use->Index()));
}

// Emits the same cast as ord. The direction of the conversion comes entirely from the type of the
// call.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicChr) {
  (void)type;
  g.restoreExpressionResult(
      g.heldCastTemporary(block, intrinsicArgument(use, arguments, 0), use->DataType(), use->Index()));
}

}  // namespace vorn::generator
