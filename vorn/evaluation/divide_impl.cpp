#include <cmath>
#include <limits>

#include "vorn/evaluation/evaluation_impl.h"

namespace vorn::evaluation {

// A zero divisor and MIN / -1 are refused whatever the configuration holds, so no trapping
// division is ever performed; only the float checks follow CheckedArithmetic.
template <class T>
Typed<T> divide(T left, T right) {
  constexpr auto op = ast::ArithmeticOperator::Division;
  // For floats both zeros compare equal to 0; a NaN divisor does not.
  if (right == 0) return {T{}, NewEvaluationError(Severity::Error, kDivisionByZero, op, left, right)};
  if constexpr (std::is_floating_point_v<T>) {
    T quotient = static_cast<T>(left / right);
    if (!isArithmeticCheckEnabled()) return {quotient, nullptr};
    const auto& config = currentConfiguration();
    if (std::isnan(quotient)) {
      if (config.TreatNaNAsWarning) {
        return {quotient, NewEvaluationError(Severity::Warning, kNaNResult, op, left, right, "NaN")};
      }
      return {T(0), NewEvaluationError(Severity::Error, kNaNResult, op, left, right, "NaN")};
    }
    if (isInfiniteResult(quotient)) {
      if (config.TreatInfAsWarning) {
        return {quotient, NewEvaluationError(Severity::Warning, kInfResult, op, left, right, "Inf")};
      }
      return {T(0), NewEvaluationError(Severity::Error, kInfResult, op, left, right, "Inf")};
    }
    return {quotient, nullptr};
  } else if constexpr (std::is_signed_v<T>) {
    if (left == std::numeric_limits<T>::min() && right == -1) {
      return {T{}, NewEvaluationError(Severity::Error, kArithmeticOverflow, op, left, right)};
    }
    T quotient = static_cast<T>(left / right);
    if (currentConfiguration().IntegerDivisionMode == DivisionMode::Floored) {
      T remainder = static_cast<T>(left % right);
      if (remainder != 0 && ((left < 0) != (right < 0))) quotient = static_cast<T>(quotient - 1);
    }
    return {quotient, nullptr};
  } else {
    return {static_cast<T>(left / right), nullptr};
  }
}

VORN_EVALUATION_INSTANTIATE_SIGNED(divide)
VORN_EVALUATION_INSTANTIATE_UNSIGNED(divide)
VORN_EVALUATION_INSTANTIATE_FLOAT(divide)

}  // namespace vorn::evaluation
