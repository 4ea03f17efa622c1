// Index addressing: zero-based, row-major element indices of fixed arrays, the length words of
// strings, dynamic arrays, dynamic matrices and views, and the checks of every index against them.
#include <limits>

#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

using ostel::platform::RuntimeFunction;

namespace ts = ostel::typesystem;
using ts::DataTypeKind;
using ts::TypeDescriptor;

namespace {

// The descriptor words read by byte offset.
constexpr std::int64_t kDataWord = 0;
// Byte 8 holds the element count of strings and dynamic arrays. For a dynamic matrix it is the
// total over rows and columns, so the row count has to be derived from it.
constexpr std::int64_t kLengthWord = 8;
// A view keeps its low bound at the same offset where the other descriptors keep their length. The
// kind of the type must therefore be settled before this word is read.
constexpr std::int64_t kViewLowWord = 8;
constexpr std::int64_t kViewHighWord = 16;
constexpr std::int64_t kMatrixColumnsWord = 32;

}  // namespace

// The bound is exclusive: callers pass a size or length, not a last index. The index must already
// be zero-based, because the check subtracts nothing itself. This overload serves bounds known
// from the type, the next one bounds loaded at run time.
void generator::emitArrayBoundsCheck(ast::Block*, const qi::Address* index, std::int64_t bound,
                                     std::int64_t tokenIndex) {
  intermediateCode->AppendInstruction(qi::Operation::BoundsCheck, index, int64Literal(bound), nullptr, tokenIndex);
}

void generator::emitArrayBoundsCheck(ast::Block*, const qi::Address* index, const qi::Address* bound,
                                     std::int64_t tokenIndex) {
  intermediateCode->AppendInstruction(qi::Operation::BoundsCheck, index, bound, nullptr, tokenIndex);
}

// Brings an index to int64 so that it can be mixed with lengths and lower bounds. An int64 index
// comes back as the same address, not a copy, so callers must treat the result as read-only. A
// type with no linear integer form is an internal error.
const qi::Address* generator::normalizeArrayIndexForArithmetic(ast::Block* block, const qi::Address* index,
                                                               std::int64_t tokenIndex) {
  const TypeDescriptor* int64 = builtIn("int64");
  if (index->DataType->Equal(int64)) return index;
  if (!ts::OrdinalLinearizationType(index->DataType).second) {
    RaiseInternalError(kNonLinearizableIndexType, index->DataType->String());
  }
  return heldCastTemporary(block, index, int64, tokenIndex);
}

// Emits nothing when the whole range of the index type fits in int64. Otherwise a value above the
// int64 maximum turns negative in the cast, and the check against that maximum is there to stop it
// before any lower bound is subtracted.
void generator::emitUnsignedIndexDomainGuard(ast::Block* block, const qi::Address* index, std::int64_t tokenIndex) {
  if (ts::OrdinalLinearizationFitsInteger64(index->DataType)) return;
  emitArrayBoundsCheck(block, normalizeArrayIndexForArithmetic(block, index, tokenIndex),
                       std::numeric_limits<std::int64_t>::max(), tokenIndex);
}

const qi::Address* generator::zeroBasedArrayIndex(ast::Block* block, const qi::Address* index, std::int64_t lowerBound,
                                                  std::int64_t tokenIndex) {
  // A negative lower bound could bring a wrapped index back into range. With lower bound -5, the
  // uint64 value 2^64 - 3 casts to -3, and -3 - (-5) gives 2, which looks valid. The guard must
  // come before the subtraction.
  if (lowerBound < 0) emitUnsignedIndexDomainGuard(block, index, tokenIndex);
  const qi::Address* normalized = normalizeArrayIndexForArithmetic(block, index, tokenIndex);
  if (lowerBound == 0) return normalized;
  const TypeDescriptor* int64 = builtIn("int64");
  return heldArithmeticTemporary(block, qi::Operation::Subtract, normalized,
                                 heldLiteralTemporary(block, int64, qi::Value(lowerBound), tokenIndex), int64,
                                 tokenIndex);
}

// Folds several indices into one row-major number by adding index times stride for each dimension.
// For sizes 2, 3, 4 the strides are 12, 4, 1, so (1, 2, 3) gives 12 + 8 + 3 = 23. With fewer
// indices than dimensions, the result counts the remaining sub-arrays rather than single elements.
const qi::Address* generator::linearizeArrayIndex(ast::Block* block, const ts::ArrayTypeDescriptor* array,
                                                  const std::vector<const qi::Address*>& indices,
                                                  std::int64_t tokenIndex) {
  const auto n = static_cast<std::int64_t>(indices.size());
  if (n == 0 || n > array->DimensionCount()) RaiseInternalError(kLinearizationDimensions, n, array->DimensionCount());
  std::vector<const qi::Address*> normalized;
  for (const qi::Address* index : indices) {
    // Stricter than the single-index path: an index type that can exceed int64 is refused here
    // instead of getting a run-time guard.
    if (!ts::OrdinalLinearizationFitsInteger64(index->DataType)) {
      RaiseInternalError(kNonLinearizableIndexType, index->DataType->String());
    }
    normalized.push_back(normalizeArrayIndexForArithmetic(block, index, tokenIndex));
  }
  const TypeDescriptor* int64 = builtIn("int64");
  auto literal = [&](std::int64_t value) { return heldLiteralTemporary(block, int64, qi::Value(value), tokenIndex); };
  const qi::Address* accumulator = literal(0);
  for (std::int64_t k = 0; k < n; ++k) {
    const qi::Address* index = normalized[static_cast<std::size_t>(k)];
    const std::int64_t lower = array->DimensionLowerBound(k);
    if (lower != 0)
      index = heldArithmeticTemporary(block, qi::Operation::Subtract, index, literal(lower), int64, tokenIndex);
    // Each dimension is checked on its own, before scaling. A check of the final sum alone would
    // let (0, 5) in a 2 by 3 array pass as element 5.
    emitArrayBoundsCheck(block, index, array->DimensionSize(k), tokenIndex);
    // The stride over the indexed dimensions after k, computed here so that an overflow is this
    // lowering's own failure.
    std::int64_t stride = 1;
    // The product stops at n, not at the array's full dimension count, and ends early once it is
    // zero, so an empty dimension cannot be reported as an overflow caused by the sizes after it.
    for (std::int64_t d = k + 1; d < n && stride != 0; ++d) {
      const std::int64_t size = array->DimensionSize(d);
      if (size == 0) {
        stride = 0;
      } else if (__builtin_mul_overflow(stride, size, &stride)) {
        RaiseInternalError(kLinearizationStrideOverflow, k, array->String());
      }
    }
    if (stride != 1)
      index = heldArithmeticTemporary(block, qi::Operation::Multiply, index, literal(stride), int64, tokenIndex);
    accumulator = heldArithmeticTemporary(block, qi::Operation::Add, accumulator, index, int64, tokenIndex);
  }
  return accumulator;
}

// Emits the checks for one index step and returns the index address with the lower bound still to
// be subtracted from it. A nonzero second value occurs only for a single index into a fixed array;
// the other branches return an index that already counts from zero.
std::pair<const qi::Address*, std::int64_t> generator::resolveArrayIndexAddress(
    ast::Block* block, const qi::Address* base, const qi::AddressProjection* projection,
    const TypeDescriptor* indexedType, const std::vector<const qi::Address*>& indices, std::int64_t tokenIndex) {
  const TypeDescriptor* int64 = builtIn("int64");
  const auto n = static_cast<std::int64_t>(indices.size());
  auto word = [&](std::int64_t offset) {
    return heldDynamicArrayField(block, base, projection, offset, int64, tokenIndex);
  };
  auto single = [&] {
    if (n != 1) RaiseInternalError(kStringIndexCount, n);
  };
  // Tested before the array kinds, so built-in strings are measured by their length word. A
  // StringPart is left to the branches below.
  if (indexedType->IsBuiltInString() && indexedType->Kind() != DataTypeKind::StringPart) {
    single();
    const qi::Address* length = word(kLengthWord);
    // The zero-based form is used for the check alone; the caller gets the index as it was
    // written, in its own type.
    emitArrayBoundsCheck(block, zeroBasedArrayIndex(block, indices[0], 0, tokenIndex), length, tokenIndex);
    return {indices[0], 0};
  }
  if (indexedType->Kind() == DataTypeKind::DynamicArray && ts::TensorClassOf(indexedType) == ts::TensorClass::Matrix) {
    if (n != 2) RaiseInternalError(kStringIndexCount, n);
    const qi::Address* columns = word(kMatrixColumnsWord);
    const qi::Address* elements = word(kLengthWord);
    const qi::Address* column = normalizeArrayIndexForArithmetic(block, indices[1], tokenIndex);
    // This check has to precede the division below. With zero columns no column index is in range,
    // so the division by the column count is not reached.
    emitArrayBoundsCheck(block, column, columns, tokenIndex);
    // The row gets its own check against the row count, so that a huge row index cannot wrap the
    // flat index back into range.
    const qi::Address* rows =
        heldArithmeticTemporary(block, qi::Operation::Divide, elements, columns, int64, tokenIndex);
    // With 12 elements and 4 columns there are 3 rows, and (2, 1) becomes 2 * 4 + 1 = 9. Without
    // the row check, row 2^62 times 4 would wrap to 0 and leave just the column.
    const qi::Address* row = zeroBasedArrayIndex(block, indices[0], 0, tokenIndex);
    emitArrayBoundsCheck(block, row, rows, tokenIndex);
    const qi::Address* flat = heldArithmeticTemporary(
        block, qi::Operation::Add,
        heldArithmeticTemporary(block, qi::Operation::Multiply, row, columns, int64, tokenIndex), column, int64,
        tokenIndex);
    emitArrayBoundsCheck(block, flat, elements, tokenIndex);
    return {flat, 0};
  }
  if (indexedType->Kind() == DataTypeKind::DynamicArray) {
    single();
    const qi::Address* count = word(kLengthWord);
    emitArrayBoundsCheck(block, zeroBasedArrayIndex(block, indices[0], 0, tokenIndex), count, tokenIndex);
    return {indices[0], 0};
  }
  if (indexedType->Kind() == DataTypeKind::ConformantArray) {
    single();
    // The low bound is known only at run time and may be negative, so the guard is emitted
    // whatever its value, unlike for a fixed array.
    emitUnsignedIndexDomainGuard(block, indices[0], tokenIndex);
    const qi::Address* low = word(kViewLowWord);
    const qi::Address* high = word(kViewHighWord);
    const qi::Address* index = heldArithmeticTemporary(block, qi::Operation::Subtract,
                                                       normalizeArrayIndexForArithmetic(block, indices[0], tokenIndex),
                                                       low, int64, tokenIndex);
    // Both bounds are inclusive, hence the added one. A view from 3 to 7 has extent 5, and index 7
    // becomes 4. When high is low - 1 the extent is 0 and no index passes.
    const qi::Address* extent = heldArithmeticTemporary(
        block, qi::Operation::Add,
        heldArithmeticTemporary(block, qi::Operation::Subtract, high, low, int64, tokenIndex),
        heldLiteralTemporary(block, int64, qi::Value(std::int64_t{1}), tokenIndex), int64, tokenIndex);
    emitArrayBoundsCheck(block, index, extent, tokenIndex);
    return {index, 0};
  }
  if (const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(indexedType);
      array != nullptr && indexedType->IsArray()) {
    if (n == 0 || n > array->DimensionCount()) RaiseInternalError(kIndexArity, n, array->DimensionCount());
    // Linearization has already checked the indices and removed their lower bounds, so zero is
    // returned as the remaining bound.
    if (n > 1) return {linearizeArrayIndex(block, array, indices, tokenIndex), 0};
    const std::int64_t lower = array->DimensionLowerBound(0);
    emitArrayBoundsCheck(block, zeroBasedArrayIndex(block, indices[0], lower, tokenIndex), array->DimensionSize(0),
                         tokenIndex);
    // The raw index goes back with its lower bound, so the subtraction is left to the caller.
    // Dropping the second value would address the wrong element whenever the array does not start
    // at zero.
    return {indices[0], lower};
  }
  RaiseInternalError(kIndexBaseType, indexedType->String());
}

void generator::emitUtf8StringIndexRead(ast::Block* block, const qi::Address* base,
                                        const qi::AddressProjection* projection,
                                        const std::vector<const qi::Address*>& indices, bool lastStep,
                                        std::int64_t tokenIndex) {
  emitUtf8StringIndexReadAtCursor(block, base, projection, indices, nullptr, lastStep, tokenIndex);
}

// Without a cursor the runtime decodes the code point at the character index; with one, the code
// point that starts at the cursor's byte offset. The index is checked against the length either way.
void generator::emitUtf8StringIndexReadAtCursor(ast::Block* block, const qi::Address* base,
                                                const qi::AddressProjection* projection,
                                                const std::vector<const qi::Address*>& indices,
                                                const qi::Address* cursor, bool lastStep, std::int64_t tokenIndex) {
  // The outcome is a decoded value pushed as a result, not a place in memory, so no further
  // selection step can follow and exactly one index is accepted.
  if (!lastStep || indices.size() != 1) {
    RaiseInternalError(kStringIndexCount, static_cast<std::int64_t>(indices.size()));
  }
  const TypeDescriptor* int64 = builtIn("int64");
  const qi::Address* length = heldDynamicArrayField(block, base, projection, kLengthWord, int64, tokenIndex);
  const qi::Address* index = zeroBasedArrayIndex(block, indices[0], 0, tokenIndex);
  emitArrayBoundsCheck(block, index, length, tokenIndex);
  const qi::Address* data = heldDynamicArrayField(block, base, projection, kDataWord, int64, tokenIndex);
  const qi::Address* at = index;
  // The cursor is a variable holding a byte offset, so its current value is loaded here. It
  // replaces the character index only as the runtime argument; the check above has already used
  // the index.
  if (cursor != nullptr) {
    at = heldInstruction(block, qi::Operation::LoadVariable, cursor, nullptr, newTemporary(block, int64), {}, tokenIndex);
  }
  // The arguments go out in the order data, then position, for both runtime functions, so only the
  // function id differs between the two ways of decoding.
  intermediateCode->AppendInstruction(qi::Operation::Argument, data, nullptr, nullptr, tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::Argument, at, nullptr, nullptr, tokenIndex);
  const RuntimeFunction decode =
      cursor != nullptr ? RuntimeFunction::StringDecodeAtUtf8 : RuntimeFunction::StringCodePointAtUtf8;
  appendPushed(block, qi::Operation::CallRuntime, int64Literal(runtimeId(decode)), nullptr,
               newTemporary(block, builtIn("unicode")), {}, tokenIndex);
}

}  // namespace vorn::generator
