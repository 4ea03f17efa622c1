// Compile-time evaluation: one operation on compile-time constants at a time, checked or wrapping
// under one process-wide configuration.
//
// A compile-time value travels as a std::any whose stored type is its shape:
//   std::int8_t .. std::int64_t, std::uint8_t .. std::uint64_t   fixed-width integers
//   float, double                                                 float32, float64
//   bool, std::string                                             truth values, byte strings
//   ostel::typesystem::ComptimeIntegerValue                      arbitrary-precision integers
//   ostel::typesystem::BitsetValue                               bit patterns of any width
//   long long, unsigned long long                                 plain integers (a tag of their
//                                                                 own beside int64 and uint64)
// An operation looks only at these tags, never at the source type the constant had. Every
// operation is a pure function of its operands, its operator and the configuration, and may run
// on any thread; it never records a diagnostic, it returns it.
#pragma once

#include <gmpxx.h>

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "ostel/errors/errors.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/registry.h"
#include "vorn/ast/enums.h"

namespace vorn::evaluation {

using ostel::support::Error;
using ostel::typesystem::TypeDescriptor;
using ostel::typesystem::TypeRegistry;

// The tags of the plain integers.
using PlainInteger = long long;
using PlainUnsigned = unsigned long long;
static_assert(!std::is_same_v<PlainInteger, std::int64_t> && !std::is_same_v<PlainUnsigned, std::uint64_t>,
              "plain integers need tags of their own");

// How signed fixed-width integer quotients are rounded. Any value other than Floored truncates.
enum class DivisionMode : std::int32_t {
  // Toward zero.
  Truncating = 0,
  // Toward negative infinity.
  Floored = 1,
};
std::string String(DivisionMode mode);

// The switches of compile-time evaluation. A value-initialized record has every switch off and
// truncating division; the process starts with the four switches on (see
// CurrentEvaluationConfiguration).
struct EvaluationConfiguration {
  // Integer overflow and infinite float results are diagnosed instead of returned.
  bool CheckedArithmetic = false;
  // Conversions that lose range, NaN or sign are diagnosed.
  bool CheckedCasts = false;
  // A NaN is reported as a warning, the result kept, instead of as an error.
  bool TreatNaNAsWarning = false;
  // An infinite float result is reported as a warning, the result kept, instead of as an error.
  bool TreatInfAsWarning = false;
  DivisionMode IntegerDivisionMode = DivisionMode::Truncating;

  // Refuses a division mode that is neither truncating nor floored (such a mode would silently
  // truncate).
  Error Validate() const;
};

// Replaces the process-wide configuration as a whole. Nothing may evaluate while it runs.
void SetEvaluationConfiguration(const EvaluationConfiguration& configuration);
// The process-wide configuration in force.
EvaluationConfiguration CurrentEvaluationConfiguration();

// The outcome of one operation. Test Err first: the value is usable when there is no error or
// the error is a warning. A failed typed operation of a fixed-width shape keeps that shape's zero
// and type; every other failure has no value and the unknown type.
struct EvaluationResult {
  std::any Value;
  const TypeDescriptor* Type = nullptr;
  Error Err;
};

// Binary arithmetic: addition, subtraction, multiplication, division, modulo (and dot product,
// which is always declined).
EvaluationResult PerformArithmeticOperation(ast::ArithmeticOperator op, const std::any& left, const std::any& right,
                                            const TypeRegistry* registry);
// Odd and negate.
EvaluationResult PerformUnaryArithmeticOperation(ast::ArithmeticOperator op, const std::any& operand,
                                                 const TypeRegistry* registry);
// The six comparisons (and in, which is always declined); the result is a bool.
EvaluationResult PerformComparisonOperation(ast::ComparisonOperator op, const std::any& left, const std::any& right,
                                            const TypeRegistry* registry);
// And, or, xor, shl and shr over bools, bitsets, fixed-width and compile-time integers.
EvaluationResult PerformLogicalOperation(ast::LogicalOperator op, const std::any& left, const std::any& right,
                                         const TypeRegistry* registry);
// Not over bools, bitsets and fixed-width integers.
EvaluationResult PerformUnaryLogicalOperation(ast::LogicalOperator op, const std::any& operand,
                                              const TypeRegistry* registry);
// Cast of the value to the target type.
EvaluationResult PerformConversionOperation(ast::ConversionOperator op, const std::any& value,
                                            const TypeDescriptor* target);

// True when the error itself (not one it wraps) is an evaluation diagnostic saying that the
// operands have a shape or precision compile-time evaluation does not handle: the expression is
// then left to run time without a diagnostic.
bool UnsupportedShape(const Error& err);

// The refusal of a compile-time integer that a wide-integer type cannot hold exactly.
Error DeclineInexact(const mpz_class& value, const TypeDescriptor* target);

}  // namespace vorn::evaluation
