/*
 * Evaluates and, or, xor, the shifts and the complement on fixed-width integers.
 * performBitwiseOperation checks the shapes, unpacks both operands as one C++ type and passes them
 * to the signed or unsigned template, which differ in how they judge a shift count and what a
 * right shift fills in. Left shifts and complements work on the raw bits and are then cut back to
 * the operand's width, so they wrap and report no overflow.
 */
#include "vorn/evaluation/evaluation_impl.h"

namespace vorn::evaluation {

using ast::LogicalOperator;

// A shift count outside 0..width-1 saturates instead of failing: shl gives 0, shr the fill.
template <class T>
Typed<T> bitwiseUnsigned(LogicalOperator op, T a, T b, int width) {
  auto count = static_cast<std::uint64_t>(b);
  // C++ leaves a shift by the full width or more undefined, so the count is judged before any
  // shift is done.
  bool inRange = count < static_cast<std::uint64_t>(width);
  switch (op) {
    case LogicalOperator::And:
      return {static_cast<T>(a & b), nullptr};
    case LogicalOperator::Or:
      return {static_cast<T>(a | b), nullptr};
    case LogicalOperator::Xor:
      return {static_cast<T>(a ^ b), nullptr};
    case LogicalOperator::Shl:
      // For uint8, 200 shl 1 is 400 and wraps to 144, while 1 shl 8 is out of range and gives 0.
      return {inRange ? wrapping<T>(bitsOf(a) << count) : T{}, nullptr};
    case LogicalOperator::Shr:
      return {inRange ? wrapping<T>(bitsOf(a) >> count) : T{}, nullptr};
    default:
      return {T{}, NewEvaluationError(Severity::Fatal, kUnknownLogicalOperation, operatorArg(op))};
  }
}

template <class T>
Typed<T> bitwiseSigned(LogicalOperator op, T a, T b, int width) {
  // A negative count is out of range too and saturates just like one that is too large.
  bool inRange = b >= 0 && b < width;
  switch (op) {
    case LogicalOperator::And:
      return {static_cast<T>(a & b), nullptr};
    case LogicalOperator::Or:
      return {static_cast<T>(a | b), nullptr};
    case LogicalOperator::Xor:
      return {static_cast<T>(a ^ b), nullptr};
    case LogicalOperator::Shl:
      // Shifting the raw bits lets a one move into the sign: for int8, 64 shl 1 gives -128.
      return {inRange ? wrapping<T>(bitsOf(a) << static_cast<unsigned>(b)) : T{}, nullptr};
    case LogicalOperator::Shr:
      // Arithmetic: the sign fills from the left.
      if (!inRange) return {static_cast<T>(a < 0 ? -1 : 0), nullptr};
      // -8 shr 1 is -4; with a count of 100 the line above gives -1.
      return {static_cast<T>(a >> static_cast<unsigned>(b)), nullptr};
    default:
      return {T{}, NewEvaluationError(Severity::Fatal, kUnknownLogicalOperation, operatorArg(op))};
  }
}

// The templates are defined in this source file, so callers elsewhere can link just the types
// instantiated here.
template Typed<std::uint8_t> bitwiseUnsigned(LogicalOperator, std::uint8_t, std::uint8_t, int);
template Typed<std::uint16_t> bitwiseUnsigned(LogicalOperator, std::uint16_t, std::uint16_t, int);
template Typed<std::uint32_t> bitwiseUnsigned(LogicalOperator, std::uint32_t, std::uint32_t, int);
template Typed<std::uint64_t> bitwiseUnsigned(LogicalOperator, std::uint64_t, std::uint64_t, int);
template Typed<std::int8_t> bitwiseSigned(LogicalOperator, std::int8_t, std::int8_t, int);
template Typed<std::int16_t> bitwiseSigned(LogicalOperator, std::int16_t, std::int16_t, int);
template Typed<std::int32_t> bitwiseSigned(LogicalOperator, std::int32_t, std::int32_t, int);
template Typed<std::int64_t> bitwiseSigned(LogicalOperator, std::int64_t, std::int64_t, int);

EvaluationResult performBitwiseOperation(LogicalOperator op, const std::any& left, const std::any& right,
                                         const TypeRegistry* registry) {
  Shape shape = shapeOf(left);
  // The shift count is held to this rule as well: an int32 cannot be shifted by a uint8.
  if (!isFixedInteger(shape) || shapeOf(right) != shape) return failure(logicalShapeError(op, valueArg(left)));
  return visitNumeric(shape, [&]<class T>(std::type_identity<T>) -> EvaluationResult {
    if constexpr (std::is_integral_v<T>) {
      T a = std::any_cast<T>(left);
      T b = std::any_cast<T>(right);
      constexpr int width = static_cast<int>(sizeof(T) * 8);
      Typed<T> out;
      if constexpr (std::is_signed_v<T>) {
        out = bitwiseSigned(op, a, b, width);
      } else {
        out = bitwiseUnsigned(op, a, b, width);
      }
      return {std::any(out.Value), shapeType(shape, registry), out.Err};
    }
    return failure(nullptr);  // floats never get here
  });
}

EvaluationResult performBitwiseComplement(const std::any& value, const TypeRegistry* registry) {
  Shape shape = shapeOf(value);
  if (!isFixedInteger(shape)) {
    constexpr auto op = LogicalOperator::Not;
    return failure(
        NewEvaluationError(Severity::Error, kLogicalOperandType, op, unaryLogicalRequirement(op), valueArg(value)));
  }
  return visitNumeric(shape, [&]<class T>(std::type_identity<T>) -> EvaluationResult {
    if constexpr (std::is_integral_v<T>) {
      // For the value 5 this gives 250 as uint8 and -6 as int8.
      return success(wrapping<T>(~bitsOf(std::any_cast<T>(value))), shapeType(shape, registry));
    }
    return failure(nullptr);
  });
}

}  // namespace vorn::evaluation
