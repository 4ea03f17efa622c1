/*
 * Converts values to a target type. cast chooses the route: bitsets first, then wide integer
 * targets, then compile-time integers, and last the fixed-width numbers. Conversions to primitives
 * meet in castFromPrimitive, which picks the C++ target type and lets convert do the work. The
 * cast check setting decides whether an integer target refuses a value out of range or takes a
 * truncated or saturated one. Wide integer targets and compile-time integers too large for a
 * machine word are refused whatever that setting is.
 */
#include <cmath>
#include <limits>
#include <utility>

#include "ostel/typesystem/comptime.h"
#include "vorn/evaluation/evaluation_impl.h"

namespace vorn::evaluation {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "float conversions round and overflow as IEEE 754 says");

namespace {

using ostel::typesystem::PrimitiveTypeDescriptor;

// Kinds without a numeric shape become Other, which castFromPrimitive reports as an unsuitable
// target.
Shape primitiveShape(PrimitiveDataType k) {
  switch (k) {
    case PrimitiveDataType::Int64:
      return Shape::Int64;
    case PrimitiveDataType::Int32:
      return Shape::Int32;
    case PrimitiveDataType::Int16:
      return Shape::Int16;
    case PrimitiveDataType::Int8:
      return Shape::Int8;
    case PrimitiveDataType::Float64:
      return Shape::Float64;
    case PrimitiveDataType::Float32:
      return Shape::Float32;
    case PrimitiveDataType::Uint64:
      return Shape::Uint64;
    case PrimitiveDataType::Uint32:
      return Shape::Uint32;
    case PrimitiveDataType::Uint16:
      return Shape::Uint16;
    case PrimitiveDataType::Uint8:
      return Shape::Uint8;
    default:
      return Shape::Other;
  }
}

// 2^digits of the integer type: one above its maximum, exact in binary32 and binary64.
template <class I>
double limitAbove() {
  // For int8 this is 128 and for uint8 256. The int64 maximum itself has no exact double, so
  // callers compare with this bound instead.
  return std::ldexp(1.0, std::numeric_limits<I>::digits);
}

// Truncation toward zero that saturates at the type's limits and takes 0 for NaN.
template <class I>
I saturate(double x) {
  // NaN has to go first: it fails both comparisons below and would reach the static_cast, which is
  // undefined for it.
  if (std::isnan(x)) return 0;
  // The minimum is zero or a negative power of two, so its double is exact.
  if (x <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (x >= limitAbove<I>()) return std::numeric_limits<I>::max();
  return static_cast<I>(x);
}

// A float truncated for an integer target without checks: through the intermediate integer that
// the target's width uses, then its low bits.
template <class To>
To uncheckedFromFloat(double x) {
  if constexpr (std::is_same_v<To, std::int64_t>) {
    return saturate<std::int64_t>(x);
  } else if constexpr (std::is_same_v<To, std::uint64_t>) {
    return saturate<std::uint64_t>(x);
  } else if constexpr (std::is_same_v<To, std::uint32_t>) {
    // Going through int64 keeps the low 32 bits: -1.0 gives 4294967295 and 5e9 gives 705032704.
    return static_cast<To>(saturate<std::int64_t>(x));
  } else {
    // Saturation happens at 32 bits, not at the target's width: 300.7 to uint8 is 300 and then 44,
    // and 3e9 to int16 is 2147483647 and then -1.
    return static_cast<To>(saturate<std::int32_t>(x));
  }
}

template <class From, class To>
EvaluationResult convert(From value, const TypeDescriptor* target, bool checked) {
  if constexpr (std::is_floating_point_v<To>) {
    // Never checked: integers and binary64 round to nearest, ties to even, and overflow to an
    // infinity; binary32 widens exactly.
    return success(static_cast<To>(value), target);
  } else if constexpr (std::is_integral_v<From>) {
    // std::in_range compares the mathematical values, so -1 does not pass as a large unsigned
    // number. Unchecked, the low bits stay: 300 to uint8 gives 44.
    if (!checked || std::in_range<To>(value)) return success(static_cast<To>(value), target);
    // This picks the message only. An int32 -1 is reported as negative for uint32, but as out of
    // range for the narrower uint8.
    bool negativeForWiderUnsigned =
        std::is_signed_v<From> && value < 0 && std::is_unsigned_v<To> && sizeof(To) >= sizeof(From);
    return failure(NewEvaluationError(Severity::Error,
                                      negativeForWiderUnsigned ? kConversionOfNegative : kConversionOutOfRange, value,
                                      typeArg(target)));
  } else {
    // Widening a float to double is exact, so one set of bounds serves both source types.
    double x = static_cast<double>(value);
    if (!checked) return success(uncheckedFromFloat<To>(x), target);
    // min <= x <= max compared exactly: the bounds are integers, so x <= max holds exactly when
    // ceil(x) < max + 1, a power of two. Negative zero is not below 0.
    if (x < static_cast<double>(std::numeric_limits<To>::min()) || !(std::ceil(x) < limitAbove<To>())) {
      // The value is judged before truncation, so 127.5 fails for int8 and -0.5 for uint8. The
      // negated comparison above also refuses infinity.
      return failure(NewEvaluationError(Severity::Error, kConversionOutOfRange, value, typeArg(target)));
    }
    return success(static_cast<To>(x), target);
  }
}

}  // namespace

template <class T>
EvaluationResult castFromPrimitive(T value, PrimitiveDataType k, const TypeDescriptor* target) {
  bool checked = isCastCheckEnabled();
  if constexpr (std::is_floating_point_v<T>) {
    // NaN gets its own error for integer targets; a float target takes it unchanged in kind.
    if (checked && target->IsIntegral() && std::isnan(value)) {
      return failure(NewEvaluationError(Severity::Error, kConversionOfNaN, value, typeArg(target)));
    }
  }
  Shape to = primitiveShape(k);
  if (to == Shape::Other) return failure(conversionShapeError(kConversionTargetType, typeArg(target)));
  // The second of two dispatches: cast has already fixed the source type T, and this one fixes To.
  return visitNumeric(to, [&]<class To>(std::type_identity<To>) { return convert<T, To>(value, target, checked); });
}

// Each numeric source type is instantiated here because the template body is visible in this
// source file alone.
template EvaluationResult castFromPrimitive(std::int8_t, PrimitiveDataType, const TypeDescriptor*);
template EvaluationResult castFromPrimitive(std::int16_t, PrimitiveDataType, const TypeDescriptor*);
template EvaluationResult castFromPrimitive(std::int32_t, PrimitiveDataType, const TypeDescriptor*);
template EvaluationResult castFromPrimitive(std::int64_t, PrimitiveDataType, const TypeDescriptor*);
template EvaluationResult castFromPrimitive(std::uint8_t, PrimitiveDataType, const TypeDescriptor*);
template EvaluationResult castFromPrimitive(std::uint16_t, PrimitiveDataType, const TypeDescriptor*);
template EvaluationResult castFromPrimitive(std::uint32_t, PrimitiveDataType, const TypeDescriptor*);
template EvaluationResult castFromPrimitive(std::uint64_t, PrimitiveDataType, const TypeDescriptor*);
template EvaluationResult castFromPrimitive(float, PrimitiveDataType, const TypeDescriptor*);
template EvaluationResult castFromPrimitive(double, PrimitiveDataType, const TypeDescriptor*);

namespace {

// The primitive kind of a primitive target, or none.
std::pair<PrimitiveDataType, bool> primitiveKind(const TypeDescriptor* target) {
  // Int64 in the failing pairs is a filler, so callers must test the flag before using the kind.
  if (target->IsUnknown() || !target->IsPrimitive()) return {PrimitiveDataType::Int64, false};
  const auto* primitive = ostel::typesystem::AsInterface<PrimitiveTypeDescriptor>(target);
  if (!primitive) return {PrimitiveDataType::Int64, false};
  return {primitive->PrimitiveType(), true};
}

}  // namespace

// The integer must be present, since it is dereferenced without a test; cast makes sure of that.
EvaluationResult castFromArbitraryPrecision(const Integer& value, const TypeDescriptor* target) {
  auto [k, primitive] = primitiveKind(target);
  if (!primitive) return failure(conversionShapeError(kConversionTargetType, typeArg(target)));
  if (value->fits_slong_p()) return castFromInt64(value->get_si(), k, target);
  // Takes positive values above the signed range. What fits neither form is refused even for a
  // float target, so 2^70 to Float64 fails.
  if (*value > 0 && value->fits_ulong_p()) return castFromUint64(value->get_ui(), k, target);
  return failure(NewEvaluationError(Severity::Error, kInexactConversion, integerArg(value), typeArg(target)));
}

EvaluationResult castToWideInteger(const std::any& value, const TypeDescriptor* target) {
  Shape shape = shapeOf(value);
  Integer integer;
  // The integer stays null for other shapes, which the next test turns into a source error.
  if (shape == Shape::Comptime || isIntegerRepresentation(shape))
    integer = ostel::typesystem::LiteralIntegerValue(value).first;
  if (!integer) return failure(conversionShapeError(kConversionSourceType, valueArg(value)));
  const auto* wide = ostel::typesystem::AsInterface<ostel::typesystem::WideIntegerTypeDescriptor>(target);
  if (!ostel::typesystem::ComptimeIntegerFitsWideInteger(integer.get(), wide)) {
    return failure(NewEvaluationError(Severity::Error, kInexactConversion, integerArg(integer), typeArg(target)));
  }
  // A wide integer value is held as a ComptimeIntegerValue; just the type beside it tells the two
  // apart.
  return success(ComptimeIntegerValue{integer}, target);
}

EvaluationResult cast(const std::any& value, const TypeDescriptor* target) {
  // The target is dereferenced from here on, so it passes through OrUnknown first.
  target = ostel::typesystem::OrUnknown(target);
  Shape shape = shapeOf(value);
  // Tested first, so a bitset with a wide integer target becomes a word and then comes back for
  // the next branch.
  if (target->IsBitset() || shape == Shape::Bitset) return castBitsetConversion(value, target);
  // This must precede the compile-time branch, which squeezes the value into a machine word.
  if (target->IsWideInteger()) return castToWideInteger(value, target);
  if (shape == Shape::Comptime) {
    const Integer& integer = std::any_cast<const ComptimeIntegerValue&>(value).Value;
    // A compile-time integer without an integer is no integer at all.
    if (!integer) return failure(conversionShapeError(kConversionSourceType, valueArg(value)));
    return castFromArbitraryPrecision(integer, target);
  }
  auto [k, primitive] = primitiveKind(target);
  if (!primitive) return failure(conversionShapeError(kConversionTargetType, typeArg(target)));
  if (isFixedInteger(shape) || isFloat(shape)) {
    // The kind by copy: clang before 16 cannot capture a structured binding.
    return visitNumeric(shape, [&, k = k]<class T>(std::type_identity<T>) {
      return castFromPrimitive(std::any_cast<T>(value), k, target);
    });
  }
  return failure(conversionShapeError(kConversionSourceType, valueArg(value)));
}

}  // namespace vorn::evaluation
