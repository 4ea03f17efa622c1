// Contract constants: the value form that applies to the target, converted into a compile-time
// value of exactly the constant's type.
//
// JSON integers are read exactly as the integers they are written as; a number written with a
// fraction or an exponent is a float64 and counts as an integer only when its value is one that
// the target range holds exactly. Nothing is saturated into range.
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "ostel/support/format.h"
#include "vorn/interop/error.h"
#include "vorn/interop/resolver_impl.h"
#include "vorn/interop/text_impl.h"

namespace vorn::interop {

namespace {

using ostel::support::Arg;

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();
// The bounds for doubles are exclusive powers of two because 2^63 - 1 and 2^64 - 1 have no exact
// double. Converted, they would round up to the power itself and let a value through that is one
// too large.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr std::int64_t kLastCodePoint = 0x10FFFF;
constexpr std::int64_t kFirstSurrogate = 0xD800;
constexpr std::int64_t kLastSurrogate = 0xDFFF;

// The name under which messages show the kind of a raw value ("%T").
std::string RawTypeName(const Json& raw) {
  // All three number kinds share one name, so a message does not depend on how the JSON reader
  // chose to store a number.
  switch (raw.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "float64";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "nil";
  }
}

// The raw value as a message argument whose "%T" is its JSON kind.
Arg RawArg(const Json& raw) { return Arg().Named(RawTypeName(raw)); }

// Refuses the empty string, signs, blanks and decimal points, so what reaches from_chars is digits
// only and the sole failure left is overflow.
bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An integral float64 inside [low, high).
bool IntegralWithin(double d, double low, double high) {
  // The finite test comes first and excludes NaN and the infinities; the upper bound itself is
  // outside.
  return std::isfinite(d) && std::trunc(d) == d && d >= low && d < high;
}

// Gives the number only if it is exactly a signed 64-bit integer, and nothing otherwise. The range
// of the target type is the caller's concern.
std::optional<std::int64_t> rawNumberAsInt64(const Json& raw) {
  switch (raw.type()) {
    case Json::value_t::number_integer: return raw.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = raw.get<std::uint64_t>();
      // 9223372036854775807 passes and 9223372036854775808 does not; without this test the cast
      // would turn the latter negative.
      if (u > static_cast<std::uint64_t>(kInt64Max)) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      const double d = raw.get<double>();
      // 1e3 gives 1000 and 1.5 gives nothing. -2^63 is a valid result while 2^63 is not, which the
      // half-open range expresses exactly.
      if (!IntegralWithin(d, -kTwoTo63, kTwoTo63)) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    case Json::value_t::string: {
      // Text may hold a decimal integer with blanks around it and one sign. "- 5" fails, because
      // the blank after the sign is not a digit.
      std::string_view text = TrimText(raw.get_ref<const std::string&>());
      bool negative = false;
      if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
      }
      if (!IsDigits(text)) return std::nullopt;
      // The digits are read without their sign into an unsigned value, because the magnitude of
      // the smallest integer, 2^63, does not fit the signed type.
      std::uint64_t magnitude = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
      if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
      if (negative) {
        // A negative number may have a magnitude one larger than a positive one. For
        // "-9223372036854775808" the unsigned subtraction gives 2^63 again, and the cast turns
        // that into the minimum without a signed overflow.
        if (magnitude > static_cast<std::uint64_t>(kInt64Max) + 1) return std::nullopt;
        return static_cast<std::int64_t>(0 - magnitude);
      }
      if (magnitude > static_cast<std::uint64_t>(kInt64Max)) return std::nullopt;
      return static_cast<std::int64_t>(magnitude);
    }
    default: return std::nullopt;
  }
}

// The unsigned counterpart, needed because values from 2^63 to 2^64 - 1 cannot pass through the
// signed reader.
std::optional<std::uint64_t> rawNumberAsUint64(const Json& raw) {
  switch (raw.type()) {
    case Json::value_t::number_unsigned: return raw.get<std::uint64_t>();
    case Json::value_t::number_integer: {
      const auto i = raw.get<std::int64_t>();
      if (i < 0) return std::nullopt;
      return static_cast<std::uint64_t>(i);
    }
    case Json::value_t::number_float: {
      const double d = raw.get<double>();
      if (!IntegralWithin(d, 0.0, kTwoTo64)) return std::nullopt;  // -0.0 counts as 0
      return static_cast<std::uint64_t>(d);
    }
    case Json::value_t::string: {
      const std::string_view text = TrimText(raw.get_ref<const std::string&>());
      // No sign is taken off here, so "+5" is refused although the signed reader accepts it.
      if (!IsDigits(text)) return std::nullopt;
      std::uint64_t value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
      return value;
    }
    default: return std::nullopt;
  }
}

// Two errors are kept apart. For an 8-bit target, 300 is an integer outside -128 to 127, whereas
// 1.5 is no integer. A number beyond 64 bits falls under the first error too, as it could not be
// read.
Result<std::int64_t> resolveSignedIntegerConstant(const Json& raw, std::int64_t min, std::int64_t max) {
  auto n = rawNumberAsInt64(raw);
  if (!n) return NewInteropError(kExpectedIntegerLiteral, nullptr, min, max, RawArg(raw));
  if (*n < min || *n > max) return NewInteropError(kIntegerLiteralOutOfRange, nullptr, *n, min, max);
  return *n;
}

// A negative number is reported as not being an unsigned literal and not as out of range, because
// the reader yields nothing for it.
Result<std::uint64_t> resolveUnsignedIntegerConstant(const Json& raw, std::uint64_t max) {
  auto n = rawNumberAsUint64(raw);
  if (!n) return NewInteropError(kExpectedUnsignedLiteral, nullptr, max, RawArg(raw));
  if (*n > max) return NewInteropError(kUnsignedLiteralOutOfRange, nullptr, *n, max);
  return *n;
}

// Unlike the integer readers, this one takes no text. A JSON integer is accepted and converted, so
// one beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
Result<double> resolveFloatingConstant(const Json& raw) {
  if (!raw.is_number()) return NewInteropError(kExpectedFloatingLiteral, nullptr, RawArg(raw));
  const double d = raw.get<double>();
  if (!std::isfinite(d)) return NewInteropError(kExpectedFloatingLiteral, nullptr, RawArg(raw));
  return d;
}

// Round to nearest even; a magnitude at or beyond the midpoint between the largest float and
// 2^128 becomes an infinity of its sign.
float RoundToFloat32(double d) {
  // The largest float is 0x1.fffffep127 and the next step would be 2^128; this constant lies
  // halfway between them. A tie goes to the even side, which is 2^128, so the comparison includes
  // the midpoint. Thus 1e39 becomes infinity.
  constexpr double kOverflow = 0x1.ffffffp127;
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  if (std::fabs(d) >= kOverflow) return d > 0 ? kInfinity : -kInfinity;
  return static_cast<float>(d);
}

// The any holds exactly T and not the 64-bit value, because any_cast finds a value only under its
// exact type. The range check before it makes the narrowing lossless.
template <class T>
Result<std::any> Signed(const Json& raw) {
  auto n = resolveSignedIntegerConstant(raw, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  if (!n) return n.Err();
  return std::any(static_cast<T>(*n));
}

// As Signed, with zero as the lower bound given by the reader itself.
template <class T>
Result<std::any> Unsigned(const Json& raw) {
  auto n = resolveUnsignedIntegerConstant(raw, std::numeric_limits<T>::max());
  if (!n) return n.Err();
  return std::any(static_cast<T>(*n));
}

// Only the JSON values true and false count; 0, 1 and "true" are refused.
Result<std::any> resolveBooleanConstantValue(const Json& raw, const ts::TypeDescriptor* type) {
  if (!raw.is_boolean()) return NewInteropError(kExpectedBooleanLiteral, nullptr, type->String(), RawArg(raw));
  return std::any(raw.get<bool>());
}

// A code point: a Unicode scalar value, so neither beyond U+10FFFF nor a surrogate.
Result<std::any> resolveUnicodeConstantValue(const Json& raw) {
  auto n = resolveSignedIntegerConstant(raw, 0, kLastCodePoint);
  if (!n) return n.Err();
  // The surrogates lie inside the permitted range and need a check of their own: 0xD7FF and 0xE000
  // pass, 0xD800 to 0xDFFF do not.
  if (*n >= kFirstSurrogate && *n <= kLastSurrogate) {
    return NewInteropError(kSurrogateUnicodeLiteral, nullptr, *n, kFirstSurrogate, kLastSurrogate);
  }
  // Stored as a signed 32-bit value, one of the types constantValueAsOrdinal knows, so a subrange
  // of code points can be checked as well.
  return std::any(static_cast<std::int32_t>(*n));
}

Result<std::any> resolveStringConstantValue(const Json& raw, const ts::TypeDescriptor* type) {
  if (!raw.is_string()) return NewInteropError(kExpectedStringLiteral, nullptr, type->String(), RawArg(raw));
  return std::any(raw.get<std::string>());
}

Result<std::any> resolvePrimitiveConstantValue(const Json& raw, const ts::TypeDescriptor* type) {
  const auto* primitive = ts::AsInterface<ts::PrimitiveTypeDescriptor>(type);
  if (!primitive) return NewInteropError(kUnsupportedConstantTargetType, nullptr, type->String());
  // The primitive type decides both the permitted range and the C++ type inside the any. There is
  // no default case; a value that no case covers reaches the error after the switch.
  switch (primitive->PrimitiveType()) {
    case ts::PrimitiveDataType::Int64: return Signed<std::int64_t>(raw);
    case ts::PrimitiveDataType::Int32: return Signed<std::int32_t>(raw);
    case ts::PrimitiveDataType::Int16: return Signed<std::int16_t>(raw);
    case ts::PrimitiveDataType::Int8: return Signed<std::int8_t>(raw);
    case ts::PrimitiveDataType::Uint64: return Unsigned<std::uint64_t>(raw);
    case ts::PrimitiveDataType::Uint32: return Unsigned<std::uint32_t>(raw);
    case ts::PrimitiveDataType::Uint16: return Unsigned<std::uint16_t>(raw);
    case ts::PrimitiveDataType::Uint8: return Unsigned<std::uint8_t>(raw);
    case ts::PrimitiveDataType::Float64: {
      auto d = resolveFloatingConstant(raw);
      if (!d) return d.Err();
      return std::any(*d);
    }
    case ts::PrimitiveDataType::Float32: {
      auto d = resolveFloatingConstant(raw);
      if (!d) return d.Err();
      return std::any(RoundToFloat32(*d));
    }
    case ts::PrimitiveDataType::Bool: return resolveBooleanConstantValue(raw, type);
    case ts::PrimitiveDataType::Unicode: return resolveUnicodeConstantValue(raw);
  }
  return NewInteropError(kUnsupportedConstantTargetType, nullptr, type->String());
}

// Accepts the name of a literal or its ordinal. Text is taken as a name only, so "2" is looked up
// among the literals and not read as the number 2.
Result<std::any> resolveEnumConstantValue(const Json& raw, const ts::TypeDescriptor* type) {
  const auto* enumeration = ts::AsInterface<ts::EnumTypeDescriptor>(type);
  if (!enumeration) return NewInteropError(kUnsupportedConstantTargetType, nullptr, type->String());
  if (raw.is_string()) {
    const auto& text = raw.get_ref<const std::string&>();
    auto [ordinal, found] = enumeration->Ordinal(text);
    if (!found) return NewInteropError(kEnumLiteralNotFound, nullptr, text, type->String());
    return std::any(ordinal);
  }
  // Read with the full 64-bit range so that a wrong ordinal gets the enum's own error below. With
  // three literals, 0 to 2 pass, and -1 and 3 fail.
  auto n = resolveSignedIntegerConstant(raw, kInt64Min, kInt64Max);
  if (!n) return n.Err();
  const auto count = static_cast<std::int64_t>(enumeration->Literals().size());
  if (*n < 0 || *n >= count) return NewInteropError(kEnumOrdinalWithoutLiteral, nullptr, *n, type->String());
  return std::any(*n);
}

// The value as an ordinal: booleans, signed integers, and unsigned integers below 2^63.
std::optional<std::int64_t> constantValueAsOrdinal(const std::any& value) {
  // The pointer form of any_cast gives null on a different type instead of throwing, so the types
  // can be tried in turn. A type that a converter above starts to store has to be added here
  // before subranges of it can work.
  if (const auto* b = std::any_cast<bool>(&value)) return *b ? 1 : 0;
  if (const auto* v = std::any_cast<std::int8_t>(&value)) return *v;
  if (const auto* v = std::any_cast<std::int16_t>(&value)) return *v;
  if (const auto* v = std::any_cast<std::int32_t>(&value)) return *v;
  if (const auto* v = std::any_cast<std::int64_t>(&value)) return *v;
  if (const auto* v = std::any_cast<std::uint8_t>(&value)) return *v;
  if (const auto* v = std::any_cast<std::uint16_t>(&value)) return *v;
  if (const auto* v = std::any_cast<std::uint32_t>(&value)) return *v;
  if (const auto* v = std::any_cast<std::uint64_t>(&value)) {
    if (*v > static_cast<std::uint64_t>(kInt64Max)) return std::nullopt;
    return static_cast<std::int64_t>(*v);
  }
  // Reached by floating values and strings, which have no ordinal.
  return std::nullopt;
}

Result<std::any> resolveSubrangeConstantValue(const Json& raw, const ts::TypeDescriptor* type) {
  const auto* subrange = ts::AsInterface<ts::SubrangeTypeDescriptor>(type);
  if (!subrange) return NewInteropError(kUnsupportedConstantTargetType, nullptr, type->String());
  // The value is first converted as one of the base type, which may itself be an enum or another
  // subrange, and only then held against the bounds. For 1..10 over a 16-bit integer, 300 converts
  // and then fails the domain check, while 40000 already fails in the base. The result keeps the
  // base type's representation.
  auto value = resolveConstantContractValue(&raw, subrange->BaseType());
  if (!value) return value;
  auto ordinal = constantValueAsOrdinal(*value);
  if (!ordinal) return NewInteropError(kUnsupportedConstantTargetType, nullptr, type->String());
  if (!ts::IsValueInOrdinalDomain(*ordinal, type)) {
    return NewInteropError(kSubrangeOrdinalOutsideDomain, nullptr, *ordinal, type->String());
  }
  return value;
}

}  // namespace

// Lets resolveContractConstant refuse a type before any value is looked at. The kinds accepted
// here are those resolveConstantContractValue has a branch for; a new kind belongs in both.
bool isSupportedConstantContractType(const ts::TypeDescriptor* type) {
  if (!type || type->IsUnknown() || type->IsVoid()) return false;
  if (type->IsPointer() || type->IsStructure() || type->IsArray() || type->IsSet() || type->IsFile() ||
      type->IsFunction() || type->IsProcedure()) {
    return false;
  }
  if (type->IsPrimitive() || ts::IsOwnedStringType(type) || type->IsEnum()) return true;
  return type->IsSubrange();
}

Result<std::any> resolveConstantContractValue(const Json* raw, const ts::TypeDescriptor* type) {
  // A null type is replaced first, so the calls below and the error messages always have a
  // descriptor to ask.
  type = ts::OrUnknown(type);
  // A value that was not given and an explicit JSON null are the same error.
  if (!raw || raw->is_null()) return NewInteropError(kNilConstantValue, nullptr, type->String());
  if (type->IsEnum()) return resolveEnumConstantValue(*raw, type);
  if (type->IsSubrange()) return resolveSubrangeConstantValue(*raw, type);
  if (type->IsPrimitive()) return resolvePrimitiveConstantValue(*raw, type);
  if (ts::IsOwnedStringType(type)) return resolveStringConstantValue(*raw, type);
  return NewInteropError(kUnsupportedConstantTargetType, nullptr, type->String());
}

// There are three outcomes: an error, a constant, or an empty optional. The last means that the
// contract gives no value for this target, which is no failure; the caller has to test for it.
Result<std::optional<ImportedConstant>> resolveContractConstant(const LibraryContractEntry& library,
                                                                contractTypeResolver& resolver,
                                                                const ConstantContract& constant) {
  const std::string name(TrimText(constant.Name));
  if (name.empty()) return NewInteropError(kMissingConstantName, nullptr, library.Name);
  auto type = resolveContractTypeReference(resolver, library, kContractConstantsFunction, &constant.Type, false);
  if (!type) return type.Err();
  if (!isSupportedConstantContractType(*type)) {
    return NewInteropError(kUnsupportedConstantType, nullptr, (*type)->String(), name, library.Name);
  }
  // Points into the contract, as do the assignments below, so nothing is copied until the value is
  // converted. It stays null when no form is given, and the conversion then reports the missing
  // value.
  const Json* raw = constant.Value ? &*constant.Value : nullptr;
  // Once there are values by architecture, the plain value is no fallback. With a plain 1 and a 2
  // for one architecture, that one gets 2 and the others get no constant.
  if (!constant.Values.empty()) {
    auto it = constant.Values.find(resolver.architecture);
    if (it == constant.Values.end()) return std::optional<ImportedConstant>();
    raw = &it->second;
  }
  // Looked up after the architecture, so the encoding's value wins where both match. If both
  // tables are present, the target needs an entry in each, or the constant is left out.
  if (!constant.Encodings.empty()) {
    auto it = constant.Encodings.find(resolver.encoding);
    if (it == constant.Encodings.end()) return std::optional<ImportedConstant>();
    raw = &it->second;
  }
  auto value = resolveConstantContractValue(raw, *type);
  // The conversion error goes along as the cause: it says what is wrong with the value, and this
  // one adds which constant of which library it belongs to.
  if (!value) return NewInteropError(kInvalidConstantValue, value.Err(), name, library.Name);
  return std::optional<ImportedConstant>(
      ImportedConstant{name, library.Name, *type, std::move(value).Value(), ImportedConstantOrigin::Contract});
}

}  // namespace vorn::interop
