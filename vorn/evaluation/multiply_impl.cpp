#include <limits>

#include "vorn/evaluation/evaluation_impl.h"

namespace vorn::evaluation {

// Integer products are tested before they are formed, by comparing one operand with a bound
// divided by the other, in the shape's own width: no wider product is needed, MIN is never
// divided by -1 and a zero operand has returned before any division.
//
// Float products follow IEEE 754 throughout: 0 × Inf and 0 × NaN are NaN and -0 × 5 is -0. Only
// an infinite product is refused; a NaN it makes is returned without a report, like the NaN of
// Inf + -Inf.
template <class T>
Typed<T> multiply(T left, T right) {
  constexpr auto op = ast::ArithmeticOperator::Multiplication;
  if constexpr (std::is_floating_point_v<T>) {
    T product = static_cast<T>(left * right);
    if (isArithmeticCheckEnabled() && isInfiniteResult(product)) {
      return floatRefusal(currentConfiguration().TreatInfAsWarning, product, kArithmeticOverflow, op, left, right);
    }
    return {product, nullptr};
  } else {
    if (!isArithmeticCheckEnabled()) return {wrappingMultiply(left, right), nullptr};
    if (left == 0 || right == 0) return {T{}, nullptr};
    constexpr T kMin = std::numeric_limits<T>::min();
    constexpr T kMax = std::numeric_limits<T>::max();
    bool refused;
    if constexpr (std::is_signed_v<T>) {
      if (left > 0) {
        refused = right > 0 ? left > static_cast<T>(kMax / right) : right < static_cast<T>(kMin / left);
      } else {
        refused = right > 0 ? left < static_cast<T>(kMin / right) : right < static_cast<T>(kMax / left);
      }
    } else {
      refused = right > static_cast<T>(kMax / left);
    }
    if (refused) return {T{}, NewEvaluationError(Severity::Error, kArithmeticOverflow, op, left, right)};
    return {wrappingMultiply(left, right), nullptr};
  }
}

VORN_EVALUATION_INSTANTIATE_SIGNED(multiply)
VORN_EVALUATION_INSTANTIATE_UNSIGNED(multiply)
VORN_EVALUATION_INSTANTIATE_FLOAT(multiply)

}  // namespace vorn::evaluation
