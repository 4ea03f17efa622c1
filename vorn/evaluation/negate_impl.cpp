#include <limits>

#include "vorn/evaluation/evaluation_impl.h"

namespace vorn::evaluation {

namespace {

// The magnitude of MIN, which the shape itself cannot hold.
template <class T>
std::string minimumMagnitude() {
  return std::to_string(static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(std::numeric_limits<T>::min()));
}

}  // namespace

template <class T>
Typed<T> negate(T value) {
  if constexpr (std::is_floating_point_v<T>) {
    // Flips the sign bit: 0 gives -0, an infinity the other one, a NaN stays a NaN.
    return {static_cast<T>(-value), nullptr};
  } else {
    if (isArithmeticCheckEnabled() && value == std::numeric_limits<T>::min()) {
      return {T{}, NewEvaluationError(Severity::Error, kArithmeticOverflow, ast::ArithmeticOperator::Negate, value,
                                      minimumMagnitude<T>())};
    }
    return {wrappingNegate(value), nullptr};
  }
}

template Typed<std::int8_t> negate(std::int8_t);
template Typed<std::int16_t> negate(std::int16_t);
template Typed<std::int32_t> negate(std::int32_t);
template Typed<std::int64_t> negate(std::int64_t);
template Typed<float> negate(float);
template Typed<double> negate(double);

}  // namespace vorn::evaluation
