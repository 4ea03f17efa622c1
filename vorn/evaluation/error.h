// The message table of compile-time evaluation (codes 4004-4024) and the diagnostics built from
// it: general diagnostics of component evaluation, without a position and without an inner
// error, returned to the caller and never recorded here.
#pragma once

#include <utility>

#include "ostel/errors/errors.h"

namespace vorn::evaluation {

using ostel::errors::Failure;
using ostel::errors::Severity;

// The package's table: code → message text.
const ostel::errors::FailureMap& Failures();

inline constexpr Failure kArithmeticOverflow = 4004;
inline constexpr Failure kArithmeticUnderflow = 4005;
inline constexpr Failure kDivisionByZero = 4006;
inline constexpr Failure kNaNResult = 4007;
inline constexpr Failure kInfResult = 4008;
inline constexpr Failure kArithmeticOperandType = 4009;
inline constexpr Failure kComparisonOperandType = 4010;
inline constexpr Failure kUnaryOperandType = 4011;
inline constexpr Failure kLogicalOperandType = 4012;
inline constexpr Failure kUnaryLogicalOperandType = 4013;
inline constexpr Failure kConversionSourceType = 4014;
inline constexpr Failure kConversionTargetType = 4015;
inline constexpr Failure kConversionOutOfRange = 4016;
inline constexpr Failure kConversionOfNaN = 4017;
inline constexpr Failure kConversionOfNegative = 4018;
inline constexpr Failure kUnknownUnaryArithmeticOperation = 4019;
inline constexpr Failure kUnknownLogicalOperation = 4020;
inline constexpr Failure kUnknownUnaryLogicalOperation = 4021;
inline constexpr Failure kUnknownConversionOperation = 4022;
inline constexpr Failure kShiftCountOutOfRange = 4023;
inline constexpr Failure kInexactConversion = 4024;

// The largest shift of a compile-time integer.
inline constexpr long kComptimeShiftLimit = 16777216;

template <class... A>
ostel::support::Error NewEvaluationError(Severity severity, Failure code, A&&... args) {
  return ostel::errors::NewGeneralError(ostel::errors::Component::Evaluation, Failures(), severity, code, nullptr,
                                        std::forward<A>(args)...);
}

}  // namespace vorn::evaluation
