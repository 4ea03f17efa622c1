#include <limits>

#include "vorn/evaluation/evaluation_impl.h"

namespace vorn::evaluation {

// Under either division mode the quotient and the remainder satisfy left = q × right + r.
template <class T>
Typed<T> modulo(T left, T right) {
  constexpr auto op = ast::ArithmeticOperator::Modulo;
  if (right == 0) return {T{}, NewEvaluationError(Severity::Error, kDivisionByZero, op, left, right)};
  if constexpr (std::is_signed_v<T>) {
    // Refused like the quotient of the pair, although the remainder 0 would fit.
    if (left == std::numeric_limits<T>::min() && right == -1) {
      return {T{}, NewEvaluationError(Severity::Error, kArithmeticOverflow, op, left, right)};
    }
    T remainder = static_cast<T>(left % right);
    if (currentConfiguration().IntegerDivisionMode == DivisionMode::Floored && remainder != 0 &&
        ((left < 0) != (right < 0))) {
      remainder = static_cast<T>(remainder + right);
    }
    return {remainder, nullptr};
  } else {
    return {static_cast<T>(left % right), nullptr};
  }
}

VORN_EVALUATION_INSTANTIATE_SIGNED(modulo)
VORN_EVALUATION_INSTANTIATE_UNSIGNED(modulo)

}  // namespace vorn::evaluation
