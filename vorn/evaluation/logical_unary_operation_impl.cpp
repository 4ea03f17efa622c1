/*
 * Evaluates a unary logical operator, of which Not is the only one accepted: a bool is negated
 * here, and other operands go to the bitset or bit pattern complement.
 */
#include "vorn/evaluation/evaluation_impl.h"

namespace vorn::evaluation {

using ast::LogicalOperator;

EvaluationResult performUnaryLogicalOperation(LogicalOperator op, const std::any& operand,
                                              const TypeRegistry* registry) {
  const TypeDescriptor* boolType = builtInType(registry, "bool");
  // Tested before the operand's shape, so a wrong operator is fatal whatever the operand holds.
  if (op != LogicalOperator::Not) {
    return failure(NewEvaluationError(Severity::Fatal, kUnknownUnaryLogicalOperation, operatorArg(op)));
  }
  switch (shapeOf(operand)) {
    case Shape::Bool:
      return success(!std::any_cast<bool>(operand), boolType);
    case Shape::Bitset:
      return performBitsetComplement(std::any_cast<const BitsetValue&>(operand), registry);
    // A compile-time integer has no complement; the bit patterns refuse it.
    default:
      return performBitwiseComplement(operand, registry);
  }
}

}  // namespace vorn::evaluation
