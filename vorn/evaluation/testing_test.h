// Shared helpers of the evaluation tests: value makers, a value comparison that tells signed zeros
// and NaNs apart, and a fixture that owns a registry and restores the process-wide configuration.
#pragma once

// Table rows leave trailing expectation fields to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "ostel/errors/errors.h"
#include "ostel/typesystem/bitsetvalue.h"
#include "ostel/typesystem/comptime.h"
#include "ostel/typesystem/registry.h"
#include "vorn/evaluation/error.h"
#include "vorn/evaluation/evaluation.h"

namespace vorn::evaluation::testing {

using ostel::errors::Failure;
using ostel::errors::Severity;
using ostel::typesystem::BitsetValue;
using ostel::typesystem::ComptimeIntegerValue;

// The cast fixes the type held by the any, and SameValue compares that type before the value, so
// i8(1) and i32(1) differ. A number outside the shape wraps: i8(200) holds -56.
inline std::any i8(int v) { return static_cast<std::int8_t>(v); }
inline std::any i16(int v) { return static_cast<std::int16_t>(v); }
inline std::any i32(std::int64_t v) { return static_cast<std::int32_t>(v); }
inline std::any i64(std::int64_t v) { return v; }
inline std::any u8(unsigned v) { return static_cast<std::uint8_t>(v); }
inline std::any u16(unsigned v) { return static_cast<std::uint16_t>(v); }
inline std::any u32(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
inline std::any u64(std::uint64_t v) { return v; }
// The argument becomes a float at the call, so f32(0.1) holds the rounded float and not the
// double.
inline std::any f32(float v) { return v; }
inline std::any f64(double v) { return v; }
inline std::any str(const char* v) { return std::string(v); }
// Takes numbers beyond 64 bits, with an optional leading minus; text that is not a decimal integer
// makes the mpz_class constructor throw std::invalid_argument.
inline std::any big(const char* decimal) {
  return ComptimeIntegerValue{std::make_shared<const mpz_class>(decimal, 10)};
}
inline std::any bits(std::vector<std::uint64_t> words, std::int64_t width) { return BitsetValue{std::move(words), width}; }

// Its magnitude is one more than kInt64Max, so negating it does not fit int64.
inline constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
inline constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();
inline constexpr double kF64Max = std::numeric_limits<double>::max();
inline constexpr float kF32Max = std::numeric_limits<float>::max();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
// A NaN is unequal to itself under ==, so expectations built from it have to go through SameValue.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Configurations by their switches.
inline EvaluationConfiguration Config(bool checkedArithmetic, bool checkedCasts = true, bool nanAsWarning = false,
                                      bool infAsWarning = false, DivisionMode mode = DivisionMode::Truncating) {
  // The values are matched to the fields by position. Four neighbouring switches are bools, so
  // reordering the fields of EvaluationConfiguration would still compile and silently swap their
  // meaning.
  return {checkedArithmetic, checkedCasts, nanAsWarning, infAsWarning, mode};
}

// The readable form of a value, for failure messages.
inline std::string Show(const std::any& v) {
  if (!v.has_value()) return "<none>";
  // std::to_string has no overload for the 8-bit types and promotes them to int, so they print as
  // numbers and not as characters.
  if (v.type() == typeid(std::int8_t)) return "int8 " + std::to_string(std::any_cast<std::int8_t>(v));
  if (v.type() == typeid(std::int16_t)) return "int16 " + std::to_string(std::any_cast<std::int16_t>(v));
  if (v.type() == typeid(std::int32_t)) return "int32 " + std::to_string(std::any_cast<std::int32_t>(v));
  if (v.type() == typeid(std::int64_t)) return "int64 " + std::to_string(std::any_cast<std::int64_t>(v));
  if (v.type() == typeid(std::uint8_t)) return "uint8 " + std::to_string(std::any_cast<std::uint8_t>(v));
  if (v.type() == typeid(std::uint16_t)) return "uint16 " + std::to_string(std::any_cast<std::uint16_t>(v));
  if (v.type() == typeid(std::uint32_t)) return "uint32 " + std::to_string(std::any_cast<std::uint32_t>(v));
  if (v.type() == typeid(std::uint64_t)) return "uint64 " + std::to_string(std::any_cast<std::uint64_t>(v));
  // std::to_string prints six decimals, so 1e-9 shows as 0.000000. Two different floats can read
  // alike in a failure message, which is why SameValue compares floats itself and not through this
  // text.
  if (v.type() == typeid(float)) return "float32 " + std::to_string(std::any_cast<float>(v));
  if (v.type() == typeid(double)) return "float64 " + std::to_string(std::any_cast<double>(v));
  if (v.type() == typeid(bool)) return std::any_cast<bool>(v) ? "true" : "false";
  if (v.type() == typeid(ComptimeIntegerValue)) {
    const auto& c = std::any_cast<const ComptimeIntegerValue&>(v);
    // A comptime value may hold a null pointer; it shows as <nil> instead of being dereferenced.
    return "comptime " + (c.Value ? c.Value->get_str() : std::string("<nil>"));
  }
  if (v.type() == typeid(BitsetValue)) {
    const auto& b = std::any_cast<const BitsetValue&>(v);
    std::string s = "bitset[" + std::to_string(b.Width) + "]";
    for (auto w : b.Words) s += " " + std::to_string(w);
    return s;
  }
  return std::string("<") + v.type().name() + ">";
}

// Same shape and same value; floats compare by bit pattern except that any NaN equals any NaN.
inline bool SameValue(const std::any& a, const std::any& b) {
  // Presence is settled before the type, so two empty values are equal and an empty one never
  // equals a present one.
  if (a.has_value() != b.has_value()) return false;
  if (!a.has_value()) return true;
  // Each cast of b below relies on this test: with equal types std::any_cast cannot throw.
  if (a.type() != b.type()) return false;
  auto sameFloat = [](auto x, auto y) {
    // Must come before the comparison, where a NaN would be unequal even to itself. Sign and
    // payload of the NaNs are ignored.
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    // 0.0 == -0.0 is true, so the sign bit is what tells the two zeros apart.
    return x == y && std::signbit(x) == std::signbit(y);
  };
  if (a.type() == typeid(float)) return sameFloat(std::any_cast<float>(a), std::any_cast<float>(b));
  if (a.type() == typeid(double)) return sameFloat(std::any_cast<double>(a), std::any_cast<double>(b));
  if (a.type() == typeid(ComptimeIntegerValue)) {
    const auto& x = std::any_cast<const ComptimeIntegerValue&>(a).Value;
    const auto& y = std::any_cast<const ComptimeIntegerValue&>(b).Value;
    // Compares the numbers behind the pointers, not the pointers. Two null pointers are equal; a
    // null and a set one are not, and neither is dereferenced.
    return (!x && !y) || (x && y && *x == *y);
  }
  if (a.type() == typeid(BitsetValue)) return std::any_cast<const BitsetValue&>(a) == std::any_cast<const BitsetValue&>(b);
  return Show(a) == Show(b);
}

// What a test expects of one result.
struct Expect {
  // Leaving this empty also demands that the result's type be the unknown one.
  std::any value;            // none: no value
  // At 0 the expected severity and message are not looked at.
  Failure code = 0;          // 0: no error
  Severity severity = Severity::Error;
  std::string message;       // the whole formatted message, when given
  std::string type;          // the result type's display form, when given
};

// Prefers the component error's own message and falls back to the general text for an error of
// another kind.
inline std::string MessageOf(const Error& err) {
  auto diagnostic = ostel::support::As<ostel::errors::ComponentError>(err);
  return diagnostic ? diagnostic->Message() : ostel::support::TextOf(err);
}

// Checks value, error and type in turn. Most checks are non-fatal, so one call can report several
// mismatches; the fatal ones guard a pointer that is dereferenced afterwards.
inline void ExpectResult(const EvaluationResult& got, const Expect& want, const std::string& label) {
  // Attaches the label to the failures reported until this function returns, which tells table
  // rows apart.
  SCOPED_TRACE(label);
  EXPECT_TRUE(SameValue(got.Value, want.value)) << "got " << Show(got.Value) << ", want " << Show(want.value);
  if (want.code == 0) {
    // The streamed text is evaluated only when the check fails, so MessageOf sees a non-null error
    // here.
    EXPECT_EQ(got.Err, nullptr) << MessageOf(got.Err);
  } else {
    // A failed ASSERT returns from this function only: the type checks below are skipped, but the
    // calling test goes on.
    ASSERT_NE(got.Err, nullptr);
    EXPECT_TRUE(ostel::errors::HasFailure(got.Err, {want.code})) << MessageOf(got.Err);
    EXPECT_TRUE(ostel::errors::HasSeverity(got.Err, want.severity)) << MessageOf(got.Err);
    EXPECT_TRUE(ostel::errors::FromComponent(got.Err, ostel::errors::Component::Evaluation));
    // The error must stand alone, with no wrapped cause.
    EXPECT_EQ(got.Err->Unwrap(), nullptr);
    if (!want.message.empty()) {
      EXPECT_EQ(MessageOf(got.Err), want.message);
    }
  }
  // A type is required with or without an error, so a refused evaluation still has to answer one.
  ASSERT_NE(got.Type, nullptr);
  if (!want.type.empty()) {
    EXPECT_EQ(got.Type->String(), want.type);
  }
  if (!want.value.has_value()) {
    EXPECT_TRUE(got.Type->IsUnknown()) << got.Type->String();
  }
}

// Owns a registry and restores the process-wide configuration after each test.
class EvaluationTest : public ::testing::Test {
 protected:
  // A derived fixture that overrides SetUp has to call this one, or TearDown would install a
  // configuration that was never saved.
  void SetUp() override { saved_ = CurrentEvaluationConfiguration(); }
  // GoogleTest runs this after a fatal assertion in the test body too, so a changed configuration
  // does not leak into the next test.
  void TearDown() override { SetEvaluationConfiguration(saved_); }

  // GoogleTest builds a new fixture object for each test, so types taken from this registry must
  // not be kept beyond the test.
  std::unique_ptr<ostel::typesystem::TypeRegistry> registry_ = ostel::typesystem::NewTypeRegistry(
      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, ostel::platform::StringEncoding::Utf8);
  EvaluationConfiguration saved_;
};

}  // namespace vorn::evaluation::testing
