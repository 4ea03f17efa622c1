// Whether a constant value can stand as a literal of a type, and its canonical representation.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "ostel/typesystem/bitsetvalue.h"
#include "ostel/typesystem/comptime.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/placeholder.h"
#include "vorn/analyzer/constants.h"

namespace vorn::analyzer {

using ostel::typesystem::DataTypeKind;
using ostel::typesystem::PrimitiveDataType;

namespace {

template <class T>
const T* As(const std::any& value) {
  return std::any_cast<T>(&value);
}

// Whether the value holds a number or a truth value of one of the built-in types, so none of the
// aggregate, pattern, text or compile-time values. The identity of the type record decides; a value
// whose record is not one of these goes through the casts as before. A cast that fails asks the
// value for its type and compares the names, so the checks below skip the ones that cannot match.
bool HoldsScalar(const std::type_info& held) {
  return &held == &typeid(std::int64_t) || &held == &typeid(std::int16_t) || &held == &typeid(double) ||
         &held == &typeid(std::int32_t) || &held == &typeid(std::int8_t) || &held == &typeid(std::uint64_t) ||
         &held == &typeid(bool) || &held == &typeid(std::uint32_t) || &held == &typeid(std::uint16_t) ||
         &held == &typeid(std::uint8_t) || &held == &typeid(float);
}

// The signed 64-bit reading of an integer alternative. A value holds one alternative, so the
// order of the tries decides nothing but their cost: literals are mostly 64-bit.
std::optional<std::int64_t> SignedReading(const std::any& value) {
  // A built-in signed integer is named by its type record at once; a failed cast costs a name
  // compare each.
  const std::type_info& held = value.type();
  if (&held == &typeid(std::int16_t)) return *std::any_cast<std::int16_t>(&value);
  if (&held == &typeid(std::int32_t)) return *std::any_cast<std::int32_t>(&value);
  if (&held == &typeid(std::int8_t)) return *std::any_cast<std::int8_t>(&value);
  if (auto* v = As<std::int64_t>(value)) return *v;
  if (auto* v = As<std::int8_t>(value)) return *v;
  if (auto* v = As<std::int16_t>(value)) return *v;
  if (auto* v = As<std::int32_t>(value)) return *v;
  if (auto* v = As<SignedWordInteger>(value)) return static_cast<std::int64_t>(*v);
  if (auto* v = As<std::uint8_t>(value)) return *v;
  if (auto* v = As<std::uint16_t>(value)) return *v;
  if (auto* v = As<std::uint32_t>(value)) return *v;
  if (auto* v = As<std::uint64_t>(value); v && *v < (std::uint64_t{1} << 63)) return static_cast<std::int64_t>(*v);
  if (auto* v = As<UnsignedWordInteger>(value); v && *v < (std::uint64_t{1} << 63)) {
    return static_cast<std::int64_t>(*v);
  }
  return std::nullopt;
}

bool InRange(const std::any& value, std::int64_t low, std::int64_t high) {
  auto reading = SignedReading(value);
  return reading && *reading >= low && *reading <= high;
}

bool UnsignedAtMost(const std::any& value, std::uint64_t high) {
  auto [number, found] = literalValueAsUnsignedInteger64(value);
  return found && number <= high;
}

// A built-in integer read as a signed and as an unsigned 64-bit value; either is absent where
// the value does not fit it.
struct integerReadings {
  std::optional<std::int64_t> Signed;
  std::optional<std::uint64_t> Unsigned;
};

template <class T>
integerReadings ReadingsOf(const std::any& value) {
  const T number = *std::any_cast<T>(&value);
  if constexpr (std::is_signed_v<T>) {
    return {number, number >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(number)) : std::nullopt};
  } else {
    const auto wide = static_cast<std::uint64_t>(number);
    return {wide < (std::uint64_t{1} << 63) ? std::optional<std::int64_t>(static_cast<std::int64_t>(wide)) : std::nullopt,
            wide};
  }
}

std::optional<integerReadings> IntegerReadings(const std::type_info& held, const std::any& value) {
  if (&held == &typeid(std::int64_t)) return ReadingsOf<std::int64_t>(value);
  if (&held == &typeid(std::int32_t)) return ReadingsOf<std::int32_t>(value);
  if (&held == &typeid(std::int16_t)) return ReadingsOf<std::int16_t>(value);
  if (&held == &typeid(std::int8_t)) return ReadingsOf<std::int8_t>(value);
  if (&held == &typeid(std::uint64_t)) return ReadingsOf<std::uint64_t>(value);
  if (&held == &typeid(std::uint32_t)) return ReadingsOf<std::uint32_t>(value);
  if (&held == &typeid(std::uint16_t)) return ReadingsOf<std::uint16_t>(value);
  if (&held == &typeid(std::uint8_t)) return ReadingsOf<std::uint8_t>(value);
  return std::nullopt;
}

bool SignedWithin(const integerReadings& readings, std::int64_t low, std::int64_t high) {
  return readings.Signed && *readings.Signed >= low && *readings.Signed <= high;
}

bool UnsignedWithin(const integerReadings& readings, std::uint64_t high) {
  return readings.Unsigned && *readings.Unsigned <= high;
}

// Whether an integer fits a primitive integer or character type, asked as `within(low, high)` of
// a signed type's range and `atMost(top)` of an unsigned type's; none for the other primitives.
template <class Within, class AtMost>
std::optional<bool> FitsPrimitiveInteger(PrimitiveDataType primitive, Within within, AtMost atMost) {
  switch (primitive) {
    case PrimitiveDataType::Int64:
      return within(INT64_MIN, INT64_MAX);
    case PrimitiveDataType::Int32:
      return within(INT32_MIN, INT32_MAX);
    case PrimitiveDataType::Int16:
      return within(-32768, 32767);
    case PrimitiveDataType::Int8:
      return within(-128, 127);
    case PrimitiveDataType::Uint64:
      return atMost(UINT64_MAX);
    case PrimitiveDataType::Uint32:
      return atMost(0xFFFFFFFFu);
    case PrimitiveDataType::Uint16:
      return atMost(0xFFFFu);
    case PrimitiveDataType::Uint8:
      return atMost(0xFFu);
    case PrimitiveDataType::Unicode:
      return within(0, 0x10FFFF) && !within(0xD800, 0xDFFF);
    default:
      return std::nullopt;
  }
}

// A number or truth value against a primitive type, told by the value's type record read once:
// the same answers as the general path below, which asks the record again for every
// alternative it tries. None for a value of any other kind.
std::optional<bool> ScalarRepresentable(const std::type_info& held, const std::any& value,
                                        PrimitiveDataType primitive) {
  const auto readings = IntegerReadings(held, value);
  if (!readings) {
    if (&held == &typeid(double)) return primitive == PrimitiveDataType::Float64;
    if (&held == &typeid(float)) return primitive == PrimitiveDataType::Float32;
    if (&held == &typeid(bool)) return primitive == PrimitiveDataType::Bool;
    return std::nullopt;
  }
  const auto fits = FitsPrimitiveInteger(
      primitive, [&](std::int64_t low, std::int64_t high) { return SignedWithin(*readings, low, high); },
      [&](std::uint64_t top) { return UnsignedWithin(*readings, top); });
  return fits.value_or(false);
}

}  // namespace

std::pair<std::uint64_t, bool> literalValueAsUnsignedInteger64(const std::any& value) {
  if (auto* v = As<std::uint8_t>(value)) return {*v, true};
  if (auto* v = As<std::uint16_t>(value)) return {*v, true};
  if (auto* v = As<std::uint32_t>(value)) return {*v, true};
  if (auto* v = As<std::uint64_t>(value)) return {*v, true};
  if (auto* v = As<UnsignedWordInteger>(value)) return {*v, true};
  std::optional<std::int64_t> signedValue;
  if (auto* v = As<std::int8_t>(value)) signedValue = *v;
  if (auto* v = As<std::int16_t>(value)) signedValue = *v;
  if (auto* v = As<std::int32_t>(value)) signedValue = *v;
  if (auto* v = As<std::int64_t>(value)) signedValue = *v;
  if (auto* v = As<SignedWordInteger>(value)) signedValue = static_cast<std::int64_t>(*v);
  if (signedValue && *signedValue >= 0) return {static_cast<std::uint64_t>(*signedValue), true};
  return {0, false};
}

std::pair<const TypeDescriptor*, bool> literalStorageDataType(const TypeDescriptor* type) {
  if (type == nullptr) return {ostel::typesystem::OrUnknown(nullptr), false};
  if (type->Kind() == DataTypeKind::Primitive || type->IsBuiltInString()) return {type, true};
  auto [primitive, found] = ostel::typesystem::ordinalPrimitiveType(type);
  if (found && primitive != nullptr) return {primitive, true};
  return {ostel::typesystem::OrUnknown(nullptr), false};
}

bool literalValueRepresentableForDataType(const std::any& value, const TypeDescriptor* type) {
  if (!value.has_value() || type == nullptr || type->IsUnknown()) return false;
  const std::type_info& held = value.type();
  if (type->Kind() == DataTypeKind::Primitive && !type->IsBuiltInString()) {
    const auto primitive = static_cast<const ostel::typesystem::PrimitiveTypeDescriptor*>(type)->PrimitiveType();
    if (auto answer = ScalarRepresentable(held, value, primitive)) return *answer;
  }
  const bool scalar = HoldsScalar(held);
  if (auto* array = scalar ? nullptr : As<ArrayConstantValue>(value)) {
    const auto* arrayType = dynamic_cast<const ostel::typesystem::ArrayTypeDescriptor*>(type);
    if (arrayType == nullptr || arrayType->ElementCount() != static_cast<std::int64_t>(array->Elements.size())) {
      return false;
    }
    for (const auto& element : array->Elements) {
      if (!literalValueRepresentableForDataType(element, arrayType->ElementType())) return false;
    }
    return true;
  }
  if (type->IsBuiltInString() || type->Kind() == DataTypeKind::Regex) return !scalar && As<std::string>(value) != nullptr;
  if (type->Kind() == DataTypeKind::Nil || type->IsPointer()) return As<std::uint64_t>(value) != nullptr;
  if (auto* pattern = scalar ? nullptr : As<ostel::typesystem::MaskedPatternValue>(value)) {
    return pattern->Pattern.Width == pattern->Mask.Width && !pattern->Mask.Words.empty();
  }
  if (type->IsBitset()) {
    auto* bits = scalar ? nullptr : As<ostel::typesystem::BitsetValue>(value);
    return bits != nullptr &&
           bits->Width == static_cast<const ostel::typesystem::BitsetTypeDescriptor*>(type)->Width();
  }
  if (type->IsWideInteger()) {
    auto [number, found] = ostel::typesystem::LiteralIntegerValue(value);
    return found && number &&
           ostel::typesystem::ComptimeIntegerFitsWideInteger(
               number.get(), static_cast<const ostel::typesystem::WideIntegerTypeDescriptor*>(type));
  }
  if (!scalar && As<ostel::typesystem::ComptimeIntegerValue>(value)) return false;
  auto [storage, found] = literalStorageDataType(type);
  if (!found || storage->Kind() != DataTypeKind::Primitive) return false;
  const auto primitive = static_cast<const ostel::typesystem::PrimitiveTypeDescriptor*>(storage)->PrimitiveType();
  const auto fits = FitsPrimitiveInteger(
      primitive, [&](std::int64_t low, std::int64_t high) { return InRange(value, low, high); },
      [&](std::uint64_t top) { return UnsignedAtMost(value, top); });
  if (fits) return *fits;
  switch (primitive) {
    case PrimitiveDataType::Float64:
      return As<double>(value) != nullptr;
    case PrimitiveDataType::Float32:
      return As<float>(value) != nullptr;
    case PrimitiveDataType::Bool:
      return As<bool>(value) != nullptr;
    default:
      return false;
  }
}

std::pair<std::any, bool> canonicalizeConstantValueForType(const std::any& value, const TypeDescriptor* type) {
  const std::string name = type != nullptr ? type->String() : std::string();
  if (auto* b = As<bool>(value)) {
    if (name == "bool") return {*b, true};
    return {std::any(), false};
  }
  std::optional<std::int64_t> integer;
  std::optional<double> real;
  std::optional<std::uint64_t> unsignedWide;
  if (auto* v = As<std::int8_t>(value)) integer = *v;
  if (auto* v = As<std::int16_t>(value)) integer = *v;
  if (auto* v = As<std::int32_t>(value)) integer = *v;
  if (auto* v = As<std::int64_t>(value)) integer = *v;
  if (auto* v = As<std::uint8_t>(value)) integer = *v;
  if (auto* v = As<std::uint16_t>(value)) integer = *v;
  if (auto* v = As<std::uint32_t>(value)) integer = *v;
  if (auto* v = As<std::uint64_t>(value)) {
    integer = static_cast<std::int64_t>(*v);
    unsignedWide = *v;
  }
  if (auto* v = As<float>(value)) real = *v;
  if (auto* v = As<double>(value)) real = *v;
  if (!integer && !real) return {std::any(), false};

  if (integer) {
    const std::int64_t i = *integer;
    if (name == "int8") return {static_cast<std::int8_t>(i), true};
    if (name == "int16") return {static_cast<std::int16_t>(i), true};
    if (name == "int32") return {static_cast<std::int32_t>(i), true};
    if (name == "int64") return {i, true};
    if (name == "uint8") return {static_cast<std::uint8_t>(i), true};
    if (name == "uint16") return {static_cast<std::uint16_t>(i), true};
    if (name == "uint32") return {static_cast<std::uint32_t>(i), true};
    if (name == "uint64") return {static_cast<std::uint64_t>(i), true};
    if (name == "unicode") return {static_cast<std::int32_t>(i), true};
  } else if (name == "int8" || name == "int16" || name == "int32" || name == "int64" || name == "uint8" ||
             name == "uint16" || name == "uint32" || name == "uint64" || name == "unicode") {
    return {std::any(), false};
  }
  const double number = real ? *real : unsignedWide ? static_cast<double>(*unsignedWide) : static_cast<double>(*integer);
  if (name == "float32") {
    if (auto* f = As<float>(value)) return {*f, true};
    if (real) return {static_cast<float>(*real), true};
    // An integer goes to the nearest float32 directly, not through a float64.
    return {unsignedWide ? static_cast<float>(*unsignedWide) : static_cast<float>(*integer), true};
  }
  if (name == "float64") return {number, true};
  return {std::any(), false};
}

}  // namespace vorn::analyzer
