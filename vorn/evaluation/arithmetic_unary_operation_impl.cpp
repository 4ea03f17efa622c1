/*
 * Evaluates odd and negation of one operand. Compile-time integers leave at once for the
 * arbitrary-precision version; for other values visitNumeric turns the shape into the C++ type
 * that unpacks the std::any. Odd yields a bool and negation keeps the operand's type. An operand
 * that the operator does not take breaks out of the switch to the shared error at the end.
 */
#include "vorn/evaluation/evaluation_impl.h"

namespace vorn::evaluation {

using ast::ArithmeticOperator;

EvaluationResult performUnaryArithmeticOperation(ArithmeticOperator op, const std::any& operand,
                                                 const TypeRegistry* registry) {
  Shape shape = shapeOf(operand);
  if (shape == Shape::Comptime) {
    return performComptimeUnaryArithmeticOperation(op, std::any_cast<const ComptimeIntegerValue&>(operand).Value,
                                                   registry);
  }
  switch (op) {
    case ArithmeticOperator::Odd:
      if (isFixedInteger(shape)) {
        // The lowest bit of the two's-complement pattern: a negative odd value is odd.
        bool odd = visitNumeric(shape, [&]<class T>(std::type_identity<T>) {
          if constexpr (std::is_integral_v<T>) return (bitsOf(std::any_cast<T>(operand)) & 1) != 0;
          return false;
        });
        return success(odd, builtInType(registry, "bool"));
      }
      break;
    case ArithmeticOperator::Negate:
      if (isSignedFixedInteger(shape) || isFloat(shape)) {
        return visitNumeric(shape, [&]<class T>(std::type_identity<T>) -> EvaluationResult {
          if constexpr (std::is_signed_v<T>) {
            // Value and error travel on together, so an error from negate does not drop the value.
            Typed<T> out = negate(std::any_cast<T>(operand));
            return {std::any(out.Value), shapeType(shape, registry), out.Err};
          }
          return failure(nullptr);  // unsigned shapes never get here
        });
      }
      break;
    default:
      return failure(NewEvaluationError(Severity::Fatal, kUnknownUnaryArithmeticOperation, operatorArg(op)));
  }
  return failure(
      NewEvaluationError(Severity::Error, kUnaryOperandType, op, unaryArithmeticRequirement(op), valueArg(operand)));
}

}  // namespace vorn::evaluation
