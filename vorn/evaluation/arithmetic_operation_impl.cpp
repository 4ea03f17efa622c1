/*
 * Routes a binary arithmetic operation to the typed function for its operands' shape. The left
 * operand's shape picks the route, and the right one must match it unless the left is a
 * compile-time integer. Pairs and operators without a typed operation end in an operand-type error
 * that shows the left value.
 */
#include "vorn/evaluation/evaluation_impl.h"

namespace vorn::evaluation {

namespace {

using ast::ArithmeticOperator;

Error arithmeticShapeError(ArithmeticOperator op, const std::any& left) {
  return NewEvaluationError(Severity::Error, kArithmeticOperandType, op, arithmeticRequirement(op), valueArg(left));
}

// The typed operation of one numeric shape; the result keeps the shape's type, also beside an
// error.
template <class T>
EvaluationResult typedArithmetic(ArithmeticOperator op, Shape shape, const std::any& left, const std::any& right,
                                 const TypeRegistry* registry) {
  // These casts throw on a type mismatch, so the caller must have matched both shapes to T.
  T a = std::any_cast<T>(left);
  T b = std::any_cast<T>(right);
  Typed<T> out;
  switch (op) {
    case ArithmeticOperator::Addition:
      out = add(a, b);
      break;
    case ArithmeticOperator::Subtraction:
      out = subtract(a, b);
      break;
    case ArithmeticOperator::Multiplication:
      out = multiply(a, b);
      break;
    case ArithmeticOperator::Division:
      out = divide(a, b);
      break;
    case ArithmeticOperator::Modulo:
      // A run-time test would still compile modulo for a floating-point T; this one leaves the
      // call out.
      if constexpr (std::is_integral_v<T>) {
        out = modulo(a, b);
        break;
      } else {
        return failure(arithmeticShapeError(op, left));
      }
    default:
      return failure(arithmeticShapeError(op, left));
  }
  return {std::any(out.Value), shapeType(shape, registry), out.Err};
}

}  // namespace

EvaluationResult performArithmeticOperation(ArithmeticOperator op, const std::any& left, const std::any& right,
                                            const TypeRegistry* registry) {
  Shape shape = shapeOf(left);
  // Tested before the shapes are compared, so a mismatched right operand is left to the exact
  // arithmetic to decline.
  if (shape == Shape::Comptime) {
    return performComptimeArithmeticOperation(op, std::any_cast<const ComptimeIntegerValue&>(left).Value, right);
  }
  if ((isFixedInteger(shape) || isFloat(shape)) && shapeOf(right) == shape) {
    return visitNumeric(
        shape, [&]<class T>(std::type_identity<T>) { return typedArithmetic<T>(op, shape, left, right, registry); });
  }
  return failure(arithmeticShapeError(op, left));
}

}  // namespace vorn::evaluation
