#include <cmath>

#include "vorn/evaluation/evaluation_impl.h"

namespace vorn::evaluation {

namespace {

using ast::ComparisonOperator;

// The six orderings of two values of one ordered type; false for in.
template <class T>
std::pair<bool, bool> ordering(ComparisonOperator op, const T& a, const T& b) {
  switch (op) {
    case ComparisonOperator::Equal:
      return {a == b, true};
    case ComparisonOperator::NotEqual:
      return {a != b, true};
    case ComparisonOperator::Less:
      return {a < b, true};
    case ComparisonOperator::LessEqual:
      return {a <= b, true};
    case ComparisonOperator::Greater:
      return {a > b, true};
    case ComparisonOperator::GreaterEqual:
      return {a >= b, true};
    default:
      return {false, false};
  }
}

}  // namespace

EvaluationResult performComparisonOperation(ComparisonOperator op, const std::any& left, const std::any& right,
                                            const TypeRegistry* registry) {
  const TypeDescriptor* boolType = builtInType(registry, "bool");
  Shape shape = shapeOf(left);
  if (shape == Shape::Comptime) {
    return performComptimeComparisonOperation(op, std::any_cast<const ComptimeIntegerValue&>(left).Value, right,
                                              registry);
  }
  if (shape == shapeOf(right)) {
    if (shape == Shape::Bool) {
      bool a = std::any_cast<bool>(left);
      bool b = std::any_cast<bool>(right);
      if (op == ComparisonOperator::Equal) return success(a == b, boolType);
      if (op == ComparisonOperator::NotEqual) return success(a != b, boolType);
    } else if (isFixedInteger(shape) || isFloat(shape)) {
      // Same C++ type on both sides: signed shapes compare signed, unsigned ones unsigned, floats by
      // IEEE 754 (a NaN is unordered, -0 equals +0).
      auto outcome = visitNumeric(shape, [&]<class T>(std::type_identity<T>) -> std::pair<std::any, Error> {
        T a = std::any_cast<T>(left);
        T b = std::any_cast<T>(right);
        if constexpr (std::is_floating_point_v<T>) {
          if (currentConfiguration().TreatNaNAsWarning && (std::isnan(a) || std::isnan(b))) {
            // The result stays the IEEE one: a NaN is unequal to everything.
            bool value = op == ComparisonOperator::NotEqual;
            return {value, NewEvaluationError(Severity::Warning, kNaNResult, op, a, b, "NaN")};
          }
        }
        auto [value, ok] = ordering(op, a, b);
        if (!ok) return {std::any(), nullptr};
        return {value, nullptr};
      });
      if (outcome.first.has_value()) return {std::move(outcome.first), boolType, std::move(outcome.second)};
    } else if (shape == Shape::String) {
      // std::string orders by unsigned byte value, a proper prefix first.
      auto [value, ok] =
          ordering(op, std::any_cast<const std::string&>(left), std::any_cast<const std::string&>(right));
      if (ok) return success(value, boolType);
    }
  }
  return failure(
      NewEvaluationError(Severity::Error, kComparisonOperandType, op, comparisonRequirement(op), valueArg(left)));
}

}  // namespace vorn::evaluation
