/*
 * Evaluates a binary logical operator by the shape of the left operand: bitsets and compile-time
 * integers go to their own routines, two bools are combined here, and the rest falls through to
 * the bit patterns.
 */
#include "vorn/evaluation/evaluation_impl.h"

namespace vorn::evaluation {

using ast::LogicalOperator;

EvaluationResult performLogicalOperation(LogicalOperator op, const std::any& left, const std::any& right,
                                         const TypeRegistry* registry) {
  const TypeDescriptor* boolType = builtInType(registry, "bool");
  Shape shape = shapeOf(left);
  if (shape == Shape::Bitset)
    return performBitsetOperation(op, std::any_cast<const BitsetValue&>(left), right, registry);
  if (shape == Shape::Comptime) {
    return performComptimeLogicalOperation(op, std::any_cast<const ComptimeIntegerValue&>(left).Value, right);
  }
  // A bool beside a non-bool goes to the bit patterns too, and is refused there.
  if (shape != Shape::Bool || shapeOf(right) != Shape::Bool) return performBitwiseOperation(op, left, right, registry);
  bool a = std::any_cast<bool>(left);
  bool b = std::any_cast<bool>(right);
  // Both operands are already values, so && and || skip no work here. A shift or a binary not on
  // two bools ends in the fatal default.
  switch (op) {
    case LogicalOperator::And:
      return success(a && b, boolType);
    case LogicalOperator::Or:
      return success(a || b, boolType);
    case LogicalOperator::Xor:
      return success(a != b, boolType);
    default:
      return failure(NewEvaluationError(Severity::Fatal, kUnknownLogicalOperation, operatorArg(op)));
  }
}

}  // namespace vorn::evaluation
