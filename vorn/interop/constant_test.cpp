/*
 * Checks how a constant contract becomes a typed value: which JSON values a target type accepts,
 * which C++ type the result holds and what a refusal says. A test builds a library as JSON text,
 * ResolveConstant resolves it and reduces the outcome to a Resolved, and Is compares the resulting
 * std::any by type and value. Messages are compared in full, so a changed wording or number in the
 * resolver shows up here.
 */
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vorn/interop/resolution_test.h"
#include "vorn/interop/resolver_impl.h"

namespace vorn::interop {
namespace {

using namespace testing;  // NOLINT

// A run of JSON objects without enclosing brackets, handed to Types as it stands. The cases rely
// on its details: Green is the second literal and has ordinal 1, ordinal 3 has no literal, and
// Small runs from 1 to 10 over int32.
const std::string kColor = R"({"name":"Color","kind":"enum","literals":[{"name":"Red"},{"name":"Green"},{"name":"Blue"}]},
    {"name":"Small","kind":"subrange","base_type":{"kind":"builtin","name":"int32"},"lower_bound":1,"upper_bound":10},
    {"name":"Bits","kind":"bitset","lower_bound":0,"upper_bound":7})";

// The form is a whole member such as "value":1, not a bare value, so one helper serves value,
// values and encodings. The name K is the one ResolveConstant looks for.
std::string Constant(const std::string& type, const std::string& form) {
  return R"({"name":"K","type":)" + type + "," + form + "}";
}

// The library "k" with the types above and the one constant; its value, or the failure.
struct Resolved {
  // Empty when the library resolved. Present can still be false then, because a constant without a
  // value for the requested encoding is left out without an error.
  std::string failure;
  std::string inner;  // the conversion error inside 456
  std::any value;
  bool present = false;
};
Resolved ResolveConstant(const std::string& constant, Abi abi = kSystemV, Encoding encoding = Encoding::Utf8) {
  Resolution r(Library("k", Types(kColor) + "," + Constants(constant)), abi, encoding);
  auto surfaces = r.Resolve();
  if (!surfaces) return {Diagnostic(surfaces.Err()), Diagnostic(Inner(surfaces.Err())), {}, false};
  // K is picked by name, so its place in the list and the other entries do not matter.
  for (const auto& c : surfaces->at("k").Declarations.Constants) {
    if (c.IdentifierName == "K") return {"", "", c.Value, true};
  }
  return {};
}

template <class T>
std::function<bool(const std::any&)> Is(T want) {
  // The pointer form of any_cast yields null on a type mismatch instead of throwing. The held type
  // must match exactly: Is<std::int32_t>(42) rejects an any that holds a std::int64_t 42.
  return [want](const std::any& v) {
    const T* got = std::any_cast<T>(&v);
    return got != nullptr && *got == want;
  };
}

TEST(Constants, Conversions) {
  struct Case {
    std::string name;
    std::string type;
    std::string value;  // the JSON of "value"
    // An empty function, nullptr in the table, marks a case that must be refused; inner is
    // compared instead.
    std::function<bool(const std::any&)> want;
    std::string inner;  // the conversion error when refused
  };
  const std::string color = Named("Color"), small = Named("Small");
  // Integers out of range fail in two ways. 3000000000 fits 64 bits, so message 481 can quote it
  // against the int32 range; 9223372036854775808 is one past the int64 maximum and gives message
  // 480 with 'float64', not a clamped value. An exponent is accepted when the number is integral
  // and in range, as 1e3 is for int32.
  const std::vector<Case> cases = {
      {"Int32TooLarge", Builtin("int32"), "3000000000", nullptr,
       "481 integer literal '3000000000' out of range [-2147483648,2147483647]"},
      {"Int32Fraction", Builtin("int32"), "1.5", nullptr,
       "480 expected integer literal in range [-2147483648,2147483647], got 'float64'"},
      {"Int32TextWithBlanks", Builtin("int32"), R"(" 42 ")", Is<std::int32_t>(42), ""},
      {"Int32IntegralFloat", Builtin("int32"), "1e3", Is<std::int32_t>(1000), ""},
      {"Int64Largest", Builtin("int64"), "9223372036854775807", Is<std::int64_t>(9223372036854775807), ""},
      {"Int64Smallest", Builtin("int64"), "-9223372036854775808", Is<std::int64_t>(INT64_MIN), ""},
      {"Int64NotSaturated", Builtin("int64"), "9223372036854775808", nullptr,
       "480 expected integer literal in range [-9223372036854775808,9223372036854775807], got 'float64'"},
      {"Int64FromExponent", Builtin("int64"), "1e19", nullptr,
       "480 expected integer literal in range [-9223372036854775808,9223372036854775807], got 'float64'"},
      {"Int64TextTooLarge", Builtin("int64"), R"("9223372036854775808")", nullptr,
       "480 expected integer literal in range [-9223372036854775808,9223372036854775807], got 'string'"},
      {"Int32Array", Builtin("int32"), "[1]", nullptr,
       "480 expected integer literal in range [-2147483648,2147483647], got 'array'"},
      {"Uint64LargestText", Builtin("uint64"), R"("18446744073709551615")", Is<std::uint64_t>(18446744073709551615u),
       ""},
      {"Uint64Largest", Builtin("uint64"), "18446744073709551615", Is<std::uint64_t>(18446744073709551615u), ""},
      {"Uint64BeyondRange", Builtin("uint64"), "18446744073709551616", nullptr,
       "482 expected unsigned integer literal in range [0,18446744073709551615], got 'float64'"},
      {"Uint64Negative", Builtin("uint64"), "-1", nullptr,
       "482 expected unsigned integer literal in range [0,18446744073709551615], got 'float64'"},
      {"Uint64TextWithPlus", Builtin("uint64"), R"("+1")", nullptr,
       "482 expected unsigned integer literal in range [0,18446744073709551615], got 'string'"},
      {"Uint8TooLarge", Builtin("uint8"), "256", nullptr, "483 unsigned integer literal '256' out of range [0,255]"},
      {"Uint16", Builtin("uint16"), "65535", Is<std::uint16_t>(65535), ""},
      {"Float32Rounded", Builtin("float32"), "0.1", Is<float>(0.1f), ""},
      {"Float32Overflow", Builtin("float32"), "1e300", Is<float>(std::numeric_limits<float>::infinity()), ""},
      {"Float64Text", Builtin("float64"), R"("0.5")", nullptr, "484 expected floating-point literal, got 'string'"},
      {"Float64Integer", Builtin("float64"), "2", Is<double>(2.0), ""},
      {"BoolFromNumber", Builtin("bool"), "1", nullptr,
       "474 expected boolean literal for target type 'bool', got 'float64'"},
      {"Bool", Builtin("bool"), "true", Is<bool>(true), ""},
      {"Unicode", Builtin("unicode"), "65", Is<std::int32_t>(65), ""},
      {"UnicodeBeyondLastCodePoint", Builtin("unicode"), "1114112", nullptr,
       "481 integer literal '1114112' out of range [0,1114111]"},
      {"UnicodeSurrogate", Builtin("unicode"), "55296", nullptr,
       "536 unicode literal '55296' is a surrogate code point in [55296,57343], not a Unicode scalar value"},
      {"StringAsWritten", Builtin("string"), R"(" hi ")", Is<std::string>(" hi "), ""},
      {"StringFromNumber", Builtin("string"), "1", nullptr,
       "475 expected string literal for target type 'string', got 'float64'"},
      {"EnumByName", color, R"("Green")", Is<std::int64_t>(1), ""},
      {"EnumByOrdinal", color, "1", Is<std::int64_t>(1), ""},
      {"EnumOrdinalWithoutLiteral", color, "3", nullptr,
       "478 enum ordinal value '3' does not match any literal in enum 'k.Color'"},
      {"EnumNameIsCaseSensitive", color, R"("green")", nullptr, "477 enum literal 'green' not found in enum 'k.Color'"},
      {"SubrangeInside", small, "10", Is<std::int32_t>(10), ""},
      {"SubrangeOutside", small, "11", nullptr, "479 subrange ordinal value '11' is outside the domain of 'k.Small'"},
      {"SubrangeText", small, R"("x")", nullptr,
       "480 expected integer literal in range [-2147483648,2147483647], got 'string'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ResolveConstant(Constant(c.type, R"("value":)" + c.value));
    if (c.want) {
      EXPECT_EQ(got.failure, "");
      // On a mismatch the held type is printed, which tells a wrong C++ type from a wrong number.
      EXPECT_TRUE(got.present && c.want(got.value)) << got.value.type().name();
    } else {
      EXPECT_EQ(got.failure, "456 invalid value in constant contract 'K' in library 'k'");
      EXPECT_EQ(got.inner, c.inner);
    }
  }
}

TEST(Constants, TypesAndValueForms) {
  // A type that cannot carry a constant is refused with an outer message of its own, 457 or 420,
  // and not with the 456 that wraps conversion errors.
  EXPECT_EQ(ResolveConstant(Constant(Named("Bits"), R"("value":1)")).failure,
            "457 unsupported constant contract type 'k.Bits' for constant 'K' in library 'k'");
  EXPECT_EQ(ResolveConstant(Constant(kVoid, R"("value":1)")).failure,
            "420 invalid type reference payload for kind 'void' in function '<contract-constants>' of library 'k'");
  EXPECT_EQ(ResolveConstant(Constant(Builtin("int32"), R"("value":null)")).inner,
            "473 constant value payload is nil for target type 'int32'");

  // The calling convention selects the entry: kSystemV takes amd64 and kAapcs64 takes arm64.
  const std::string perArchitecture = Constant(Builtin("int32"), R"("values":{"amd64":1,"arm64":2})");
  EXPECT_TRUE(Is<std::int32_t>(1)(ResolveConstant(perArchitecture, kSystemV).value));
  EXPECT_TRUE(Is<std::int32_t>(2)(ResolveConstant(perArchitecture, kAapcs64).value));

  const std::string perEncoding = Constant(Builtin("int32"), R"("encodings":{"utf-8":8})");
  EXPECT_TRUE(Is<std::int32_t>(8)(ResolveConstant(perEncoding).value));
  auto absent = ResolveConstant(perEncoding, kSystemV, Encoding::Utf32);
  EXPECT_EQ(absent.failure, "");
  EXPECT_FALSE(absent.present);
}

TEST(Constants, NamesAreUniqueWithinALibrary) {
  const std::string red = R"({"name":"Red","type":{"kind":"builtin","name":"int32"},"value":1})";
  // Red is also a literal of the enum Color, so the constant clashes with it inside library k.
  // Moved to library m, the same constant is accepted.
  Resolution clash(Library("k", Types(kColor) + "," + Constants(red)));
  EXPECT_EQ(clash.Failure(), "451 duplicate constant contract 'Red' in library 'k'");
  Resolution apart(Library("k", Types(kColor)) + "," + Library("m", Constants(red)));
  EXPECT_EQ(apart.Failure(), "");
}

}  // namespace
}  // namespace vorn::interop
