/*
 * Combines, complements and converts bitsets. Logical results get a freshly built bitset type,
 * while conversions carry the caller's target type. castBitsetConversion and cast call each other:
 * cast hands over when either side is a bitset, and a bitset source goes back to it as a machine
 * word.
 */
#include "ostel/typesystem/bitset.h"
#include "vorn/evaluation/evaluation_impl.h"

namespace vorn::evaluation {

using ast::LogicalOperator;

// A new descriptor on every call: empty name, the width, origin vorn and the registry's ABI.
const TypeDescriptor* anonymousBitsetType(std::int64_t width, const TypeRegistry* registry) {
  // Descriptors are built in the registry's arena, so without a registry the type is unknown.
  if (!registry) return ostel::typesystem::UnknownType();
  return ostel::typesystem::NewBitsetTypeDescriptor(registry->Arena(), "", width,
                                                    ostel::typesystem::DataTypeOrigin::Vorn, registry->Abi());
}

EvaluationResult performBitsetOperation(LogicalOperator op, const BitsetValue& left, const std::any& right,
                                        const TypeRegistry* registry) {
  const BitsetValue* other = shapeOf(right) == Shape::Bitset ? &std::any_cast<const BitsetValue&>(right) : nullptr;
  if (!other || other->Width != left.Width) return failure(logicalShapeError(op, valueArg(std::any(left))));
  BitsetValue out;
  switch (op) {
    case LogicalOperator::And:
      out = left.And(*other);
      break;
    case LogicalOperator::Or:
      out = left.Or(*other);
      break;
    case LogicalOperator::Xor:
      out = left.Xor(*other);
      break;
    default:
      return failure(NewEvaluationError(Severity::Fatal, kUnknownLogicalOperation, operatorArg(op)));
  }
  // Read before out is moved from: argument evaluation order is unspecified, so reading it inside
  // the call could come too late.
  std::int64_t width = out.Width;
  return success(std::move(out), anonymousBitsetType(width, registry));
}

EvaluationResult performBitsetComplement(const BitsetValue& value, const TypeRegistry* registry) {
  return success(value.Not(), anonymousBitsetType(value.Width, registry));
}

EvaluationResult castBitsetConversion(const std::any& value, const TypeDescriptor* target) {
  Shape shape = shapeOf(value);
  if (target->IsBitset()) {
    // The range test depends on the unsigned shapes standing together in the Shape enumeration.
    if (shape < Shape::Uint8 || shape > Shape::Uint64) {
      return failure(conversionShapeError(kConversionSourceType, valueArg(value)));
    }
    // Zero-extended to one word; bits beyond the width are dropped without a diagnostic.
    std::uint64_t word = visitNumeric(shape, [&]<class T>(std::type_identity<T>) -> std::uint64_t {
      if constexpr (std::is_unsigned_v<T>) return std::any_cast<T>(value);
      return 0;
    });
    const auto* bitset = ostel::typesystem::AsInterface<ostel::typesystem::BitsetTypeDescriptor>(target);
    if (!bitset) return failure(conversionShapeError(kConversionTargetType, typeArg(target)));
    // The uint8 value 22, binary 10110, becomes binary 0110 at width 4, which is 6.
    return success(ostel::typesystem::BitsetValueFromWord(word, bitset->Width()), target);
  }
  auto [word, ok] = std::any_cast<const BitsetValue&>(value).Word();
  if (!ok) return failure(conversionShapeError(kConversionSourceType, valueArg(value)));
  // This recursion ends because the target is not a bitset here and the source no longer is one.
  return cast(std::any(word), target);
}

}  // namespace vorn::evaluation
