/*
 * Computes the wrapped integer or plain float difference first and hands it back unjudged while
 * arithmetic checks are off; with checks on, integer operands are tested against the range and a
 * float result for infinity before the difference is returned.
 */
#include <limits>

#include "vorn/evaluation/evaluation_impl.h"

namespace vorn::evaluation {

// Leaving the range upwards is an overflow, downwards an underflow; an infinite float difference
// is an overflow whatever its sign.
template <class T>
Typed<T> subtract(T left, T right) {
  T raw{};
  if constexpr (std::is_integral_v<T>) {
    raw = wrappingSubtract(left, right);
  } else {
    raw = static_cast<T>(left - right);
  }
  if (!isArithmeticCheckEnabled()) return {raw, nullptr};
  constexpr auto op = ast::ArithmeticOperator::Subtraction;
  if constexpr (std::is_floating_point_v<T>) {
    if (isInfiniteResult(raw)) {
      return floatRefusal(currentConfiguration().TreatInfAsWarning, raw, kArithmeticOverflow, op, left, right);
    }
  } else {
    constexpr T kMin = std::numeric_limits<T>::min();
    constexpr T kMax = std::numeric_limits<T>::max();
    if constexpr (std::is_signed_v<T>) {
      // The bound is moved to the side that cannot leave the range, as right is negative here. For
      // int8, 100 - (-100) compares 100 with 127 - 100 = 27 and overflows.
      if (right < 0 && left > kMax + right) {
        return {T{}, NewEvaluationError(Severity::Error, kArithmeticOverflow, op, left, right)};
      }
      if (right > 0 && left < kMin + right) {
        return {T{}, NewEvaluationError(Severity::Error, kArithmeticUnderflow, op, left, right)};
      }
    } else if (left < right) {
      // An unsigned difference can leave its range downwards only, as in 3 - 5.
      return {T{}, NewEvaluationError(Severity::Error, kArithmeticUnderflow, op, left, right)};
    }
  }
  return {raw, nullptr};
}

VORN_EVALUATION_INSTANTIATE_SIGNED(subtract)
VORN_EVALUATION_INSTANTIATE_UNSIGNED(subtract)
VORN_EVALUATION_INSTANTIATE_FLOAT(subtract)

}  // namespace vorn::evaluation
