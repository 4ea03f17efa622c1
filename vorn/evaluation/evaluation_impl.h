// The package-internal side of compile-time evaluation: value shapes, the typed operations of the
// fixed-width shapes, the bodies behind the exported entry points and the helpers they share.
#pragma once

#include <gmpxx.h>

#include <any>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "ostel/support/format.h"
#include "ostel/typesystem/bitsetvalue.h"
#include "ostel/typesystem/comptime.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/vocabulary.h"
#include "vorn/ast/arena.h"
#include "vorn/ast/expressions.h"
#include "vorn/evaluation/error.h"
#include "vorn/evaluation/evaluation.h"

namespace vorn::evaluation {

using ostel::support::Arg;
using ostel::typesystem::BitsetValue;
using ostel::typesystem::ComptimeIntegerValue;
using ostel::typesystem::DataTypeCapability;
using ostel::typesystem::PrimitiveDataType;
using Integer = std::shared_ptr<const mpz_class>;

// ---- Shapes ------------------------------------------------------------------------------------

enum class Shape {
  None,
  Int8,
  Int16,
  Int32,
  Int64,
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Float32,
  Float64,
  Bool,
  String,
  Comptime,
  Bitset,
  PlainInt,
  PlainUint,
  Other,
};

Shape shapeOf(const std::any& value);
bool isFixedInteger(Shape s);
bool isSignedFixedInteger(Shape s);
bool isFloat(Shape s);
// The eight fixed-width shapes and the two plain ones.
bool isIntegerRepresentation(Shape s);

// Calls f(std::type_identity<T>{}) with the C++ type of one of the ten numeric shapes.
template <class F>
decltype(auto) visitNumeric(Shape s, F&& f) {
  switch (s) {
    case Shape::Int8:
      return f(std::type_identity<std::int8_t>{});
    case Shape::Int16:
      return f(std::type_identity<std::int16_t>{});
    case Shape::Int32:
      return f(std::type_identity<std::int32_t>{});
    case Shape::Int64:
      return f(std::type_identity<std::int64_t>{});
    case Shape::Uint8:
      return f(std::type_identity<std::uint8_t>{});
    case Shape::Uint16:
      return f(std::type_identity<std::uint16_t>{});
    case Shape::Uint32:
      return f(std::type_identity<std::uint32_t>{});
    case Shape::Uint64:
      return f(std::type_identity<std::uint64_t>{});
    case Shape::Float32:
      return f(std::type_identity<float>{});
    default:
      return f(std::type_identity<double>{});
  }
}

// The registry's built-in type of a name; the unknown type without a registry.
const TypeDescriptor* builtInType(const TypeRegistry* registry, const char* name);
// The built-in type of a fixed-width, float or bool shape.
const TypeDescriptor* shapeType(Shape s, const TypeRegistry* registry);
// The primitive named by a C++ value type of a numeric shape.
template <class T>
constexpr const char* primitiveName() {
  if constexpr (std::is_same_v<T, std::int8_t>)
    return "int8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "int16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "int32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "int64";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "uint8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "uint16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "uint32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "uint64";
  else if constexpr (std::is_same_v<T, float>)
    return "float32";
  else
    return "float64";
}

// ---- Results and message arguments -----------------------------------------------------------

EvaluationResult success(std::any value, const TypeDescriptor* type);
// No value and the unknown type.
EvaluationResult failure(Error err);

// A value in its default print form: integers in decimal, floats in the shortest form of their
// own precision, a bitset in the record form "{[words] width}", an absent integer as "<nil>".
Arg valueArg(const std::any& value);
Arg integerArg(const Integer& value);
Arg typeArg(const TypeDescriptor* type);

// An operator by its display name; an operator code without one (a caller's fault) by its number.
template <class Op>
Arg operatorArg(Op op) {
  if (ast::String(op).empty()) return Arg(static_cast<std::int64_t>(op));
  return Arg(op);
}

// What the compile-time integer operations print in place of a capability requirement.
inline constexpr const char* kComptimeRequirement = "comptime integer";

// ---- Configuration -----------------------------------------------------------------------------

const EvaluationConfiguration& currentConfiguration();
bool isArithmeticCheckEnabled();
bool isCastCheckEnabled();

// ---- Requirements, read from a bare operation node of the operator ------------------------------

DataTypeCapability arithmeticRequirement(ast::ArithmeticOperator op);
DataTypeCapability unaryArithmeticRequirement(ast::ArithmeticOperator op);
DataTypeCapability comparisonRequirement(ast::ComparisonOperator op);
DataTypeCapability logicalRequirement(ast::LogicalOperator op);
DataTypeCapability unaryLogicalRequirement(ast::LogicalOperator op);

// The placeholder cast node that names the conversion in messages 4014 and 4015.
ast::ConversionOperation* conversionOperationForError(ast::NodeArena& arena);
// 4014 or 4015: the cast operation, its requirement and the subject.
Error conversionShapeError(Failure code, const Arg& subject);
// 4012 for an operator of the binary logical family; an operator outside it is 4020 (fatal),
// since no requirement exists to name.
Error logicalShapeError(ast::LogicalOperator op, const Arg& operand);

// ---- Typed operations of the fixed-width shapes --------------------------------------------------

template <class T>
struct Typed {
  T Value{};
  Error Err;
};

// T is one of the ten numeric shapes (negate: the four signed and the two float shapes; modulo:
// the eight integer shapes).
template <class T>
Typed<T> add(T left, T right);
template <class T>
Typed<T> subtract(T left, T right);
template <class T>
Typed<T> multiply(T left, T right);
template <class T>
Typed<T> divide(T left, T right);
template <class T>
Typed<T> modulo(T left, T right);
template <class T>
Typed<T> negate(T value);

// Two's-complement arithmetic in the shape's own width, through unsigned 64-bit arithmetic so that
// no signed type overflows.
template <class T>
T wrapping(std::uint64_t bits) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(bits));
}
template <class T>
std::uint64_t bitsOf(T v) {
  using U = std::make_unsigned_t<T>;
  return static_cast<std::uint64_t>(static_cast<U>(v));
}
template <class T>
T wrappingAdd(T a, T b) {
  return wrapping<T>(bitsOf(a) + bitsOf(b));
}
template <class T>
T wrappingSubtract(T a, T b) {
  return wrapping<T>(bitsOf(a) - bitsOf(b));
}
template <class T>
T wrappingMultiply(T a, T b) {
  return wrapping<T>(bitsOf(a) * bitsOf(b));
}
template <class T>
T wrappingNegate(T a) {
  return wrapping<T>(std::uint64_t{0} - bitsOf(a));
}

// True when a float result is infinite: its magnitude, widened to binary64, exceeds the largest
// finite binary64 value.
template <class T>
bool isInfiniteResult(T r) {
  double magnitude = static_cast<double>(r) < 0 ? -static_cast<double>(r) : static_cast<double>(r);
  return magnitude > std::numeric_limits<double>::max();
}

// Explicit instantiations of a typed operation over the listed shapes.
#define VORN_EVALUATION_INSTANTIATE_SIGNED(NAME)                 \
  template Typed<std::int8_t> NAME(std::int8_t, std::int8_t);    \
  template Typed<std::int16_t> NAME(std::int16_t, std::int16_t); \
  template Typed<std::int32_t> NAME(std::int32_t, std::int32_t); \
  template Typed<std::int64_t> NAME(std::int64_t, std::int64_t);
#define VORN_EVALUATION_INSTANTIATE_UNSIGNED(NAME)                  \
  template Typed<std::uint8_t> NAME(std::uint8_t, std::uint8_t);    \
  template Typed<std::uint16_t> NAME(std::uint16_t, std::uint16_t); \
  template Typed<std::uint32_t> NAME(std::uint32_t, std::uint32_t); \
  template Typed<std::uint64_t> NAME(std::uint64_t, std::uint64_t);
#define VORN_EVALUATION_INSTANTIATE_FLOAT(NAME) \
  template Typed<float> NAME(float, float);     \
  template Typed<double> NAME(double, double);

// The value returned beside a refused float result: the result itself as a warning when the
// switch says so, else positive zero as an error.
template <class T>
Typed<T> floatRefusal(bool asWarning, T result, Failure code, ast::ArithmeticOperator op, T left, T right) {
  if (asWarning) return {result, NewEvaluationError(Severity::Warning, code, op, left, right)};
  return {T(0), NewEvaluationError(Severity::Error, code, op, left, right)};
}

// ---- Bodies of the entry points and the operations they share ------------------------------------

EvaluationResult performArithmeticOperation(ast::ArithmeticOperator op, const std::any& left, const std::any& right,
                                            const TypeRegistry* registry);
EvaluationResult performUnaryArithmeticOperation(ast::ArithmeticOperator op, const std::any& operand,
                                                 const TypeRegistry* registry);
EvaluationResult performComparisonOperation(ast::ComparisonOperator op, const std::any& left, const std::any& right,
                                            const TypeRegistry* registry);
EvaluationResult performLogicalOperation(ast::LogicalOperator op, const std::any& left, const std::any& right,
                                         const TypeRegistry* registry);
EvaluationResult performUnaryLogicalOperation(ast::LogicalOperator op, const std::any& operand,
                                              const TypeRegistry* registry);
EvaluationResult performConversionOperation(ast::ConversionOperator op, const std::any& value,
                                            const TypeDescriptor* target);

// Compile-time integers on the left: the left integer may be absent.
EvaluationResult performComptimeArithmeticOperation(ast::ArithmeticOperator op, const Integer& left,
                                                    const std::any& right);
EvaluationResult performComptimeUnaryArithmeticOperation(ast::ArithmeticOperator op, const Integer& value,
                                                         const TypeRegistry* registry);
EvaluationResult performComptimeComparisonOperation(ast::ComparisonOperator op, const Integer& left,
                                                    const std::any& right, const TypeRegistry* registry);
EvaluationResult performComptimeLogicalOperation(ast::LogicalOperator op, const Integer& left, const std::any& right);
EvaluationResult performConversionToComptimeInteger(const std::any& value);

// Conversions.
EvaluationResult cast(const std::any& value, const TypeDescriptor* target);
EvaluationResult castFromArbitraryPrecision(const Integer& value, const TypeDescriptor* target);
EvaluationResult castToWideInteger(const std::any& value, const TypeDescriptor* target);
// The routine of one source shape over the ten primitive targets (T a numeric shape's type).
template <class T>
EvaluationResult castFromPrimitive(T value, PrimitiveDataType k, const TypeDescriptor* target);
inline EvaluationResult castFromInt64(std::int64_t v, PrimitiveDataType k, const TypeDescriptor* target) {
  return castFromPrimitive(v, k, target);
}
inline EvaluationResult castFromUint64(std::uint64_t v, PrimitiveDataType k, const TypeDescriptor* target) {
  return castFromPrimitive(v, k, target);
}

// Bitsets and bit patterns.
EvaluationResult performBitsetOperation(ast::LogicalOperator op, const BitsetValue& left, const std::any& right,
                                        const TypeRegistry* registry);
EvaluationResult performBitsetComplement(const BitsetValue& value, const TypeRegistry* registry);
EvaluationResult castBitsetConversion(const std::any& value, const TypeDescriptor* target);
const TypeDescriptor* anonymousBitsetType(std::int64_t width, const TypeRegistry* registry);
EvaluationResult performBitwiseOperation(ast::LogicalOperator op, const std::any& left, const std::any& right,
                                         const TypeRegistry* registry);
EvaluationResult performBitwiseComplement(const std::any& value, const TypeRegistry* registry);
// The bit pattern operations of one signedness over a shape of width bits.
template <class T>
Typed<T> bitwiseUnsigned(ast::LogicalOperator op, T a, T b, int width);
template <class T>
Typed<T> bitwiseSigned(ast::LogicalOperator op, T a, T b, int width);

}  // namespace vorn::evaluation
