#include <limits>

#include "vorn/evaluation/evaluation_impl.h"

namespace vorn::evaluation {

// The tests look at the operands, so that no bound computation leaves the shape. A sum that
// leaves the range on either side is an overflow.
template <class T>
Typed<T> add(T left, T right) {
  T raw{};
  if constexpr (std::is_integral_v<T>) {
    raw = wrappingAdd(left, right);
  } else {
    raw = static_cast<T>(left + right);
  }
  if (!isArithmeticCheckEnabled()) return {raw, nullptr};
  constexpr auto op = ast::ArithmeticOperator::Addition;
  if constexpr (std::is_floating_point_v<T>) {
    if (isInfiniteResult(raw)) {
      return floatRefusal(currentConfiguration().TreatInfAsWarning, raw, kArithmeticOverflow, op, left, right);
    }
  } else {
    constexpr T kMin = std::numeric_limits<T>::min();
    constexpr T kMax = std::numeric_limits<T>::max();
    bool refused;
    if constexpr (std::is_signed_v<T>) {
      refused = (right > 0 && left > kMax - right) || (right < 0 && left < kMin - right);
    } else {
      refused = left > kMax - right;
    }
    if (refused) return {T{}, NewEvaluationError(Severity::Error, kArithmeticOverflow, op, left, right)};
  }
  return {raw, nullptr};
}

VORN_EVALUATION_INSTANTIATE_SIGNED(add)
VORN_EVALUATION_INSTANTIATE_UNSIGNED(add)
VORN_EVALUATION_INSTANTIATE_FLOAT(add)

}  // namespace vorn::evaluation
