// Compile-time integers: folds into the narrowest machine literal, wide-literal adoption, and the
// reports when neither applies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/comptime.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

namespace ts = ostel::typesystem;
using ::testing::IsEmpty;
using testing::AssignedValues;
using testing::Parse;
using testing::Unit;

std::string TypeName(const TypeDescriptor* type) { return IsUnknown(type) ? "unknown" : type->String(); }

// The left operand is beyond 64 bits in every case, so the subtraction has to run in arbitrary
// precision before its result can shrink to a machine type.
TEST(ComptimeFolding, ADifferenceFoldsIntoTheNarrowestMachineLiteral) {
  struct Case {
    const char* subtrahend;  // subtracted from 2^64 + 2^65
    const char* type;
  };
  // 2^64 + 2^65 = 55340232221128654848.
  const Case cases[] = {
      {"55340232221128654847", "int32"},   // 1
      {"55340232218981171200", "int64"},   // 2^31
      {"46116860184273879040", "uint64"},  // 2^63
      {"36893488147419103232", "comptime integer"},  // 2^64
  };
  for (const auto& c : cases) {
    Unit unit = Parse(std::string("program p; var e : int64; begin e := 55340232221128654848 - ") + c.subtrahend + " end.");
    // Codes are read before RunAll, so this covers parsing alone. The checks below look at the
    // literal's type, not at whether the int64 variable accepts it.
    ASSERT_THAT(unit.Codes(), IsEmpty()) << c.subtrahend;
    unit.RunAll();
    // Fetched after RunAll, because the fold puts a new literal where the subtraction node was.
    ast::Expression* value = AssignedValues(unit.Root()).front();
    // The coercion pass after the deep pass casts a narrower literal to the variable's type.
    if (value->Kind() == ast::NodeKind::ConversionOperation) value = static_cast<ast::ConversionOperation*>(value)->Left();
    ASSERT_EQ(value->Kind(), ast::NodeKind::LiteralUse) << c.subtrahend;
    EXPECT_EQ(TypeName(value->DataType()), c.type) << c.subtrahend;
  }
}

// Calls the narrowing directly; the empty program only supplies a type registry.
TEST(ComptimeFolding, NarrowingKeepsTheSigned64BitRangeForNegativeValues) {
  Unit unit = Parse("program p; begin end.");
  auto* registry = unit.Root()->TypeRegistry();
  struct Case {
    const char* value;
    const char* type;
  };
  // The values sit on the edges of the ranges: -2^31 is the last int32 and 2^31 the first int64
  // above it, -2^63 is the last int64 and one less fits no machine type, 2^64 - 1 is the last
  // uint64.
  const Case cases[] = {
      {"-2147483648", "int32"},          {"2147483648", "int64"},
      {"-9223372036854775808", "int64"}, {"-9223372036854775809", "comptime integer"},
      {"18446744073709551615", "uint64"}, {"18446744073709551616", "comptime integer"},
  };
  for (const auto& c : cases) {
    auto [value, type] = narrowComptimeFoldResult(mpz_class(c.value, 10), registry);
    EXPECT_EQ(TypeName(type), c.type) << c.value;
    EXPECT_TRUE(value.has_value());
  }
}

// A variable w or f rules out a fold, so only adoption can save the literal: 2^99 - 1 fits W, 2^99
// doesn't, and float64 isn't a wide integer at all. The comparison has two constant operands and
// folds. The negation passes although 2^99 alone exceeds W, since -2^99 is W's lowest value.
TEST(ComptimeFolding, WideOperandsAdoptLiteralsThatFitAndRefuseTheRest) {
  struct Case {
    const char* statement;
    std::vector<int> codes;
  };
  // int[100] holds -2^99 .. 2^99 - 1; 2^99 = 633825300114114700748351602688.
  const Case cases[] = {
      {"w := w + 5", {}},
      {"w := w + 633825300114114700748351602687", {}},
      {"w := w + 633825300114114700748351602688", {5368}},
      {"f := f + 633825300114114700748351602688", {5368}},
      {"w := 633825300114114700748351602687 as W", {}},
      {"w := 633825300114114700748351602688 as W", {5368}},
      {"k := 633825300114114700748351602688 > 633825300114114700748351602687", {}},
      {"w := -(633825300114114700748351602688)", {}},
  };
  for (const auto& c : cases) {
    const std::string source =
        std::string("program p; type W = int[100]; var w : W; f : float64; k : bool; begin ") + c.statement + " end.";
    Unit unit = Parse(source);
    // An empty list at this point shows that any 5368 below comes from RunAll and not from
    // parsing.
    ASSERT_THAT(unit.Codes(), IsEmpty()) << c.statement;
    unit.RunAll();
    EXPECT_EQ(unit.Codes(), c.codes) << c.statement;
  }
}

// The largest uint[100] is 2^100 - 1, so the two decimals used here are the first value that must
// be refused and the last that must pass.
TEST(ComptimeFolding, AFoldedValueForAWideTargetMustFitItExactly) {
  Unit unit = Parse("program p; type U = uint[100]; begin end.");
  unit.RunAll();
  const TypeDescriptor* wide = unit.Find("U")->DataType();
  const TypeDescriptor* comptime = ts::ComptimeIntegerType();
  // Builds the same shared arbitrary-precision value that a fold leaves behind when no machine
  // type holds its result.
  auto value = [](const char* decimal) {
    return std::any(ts::ComptimeIntegerValue{std::make_shared<const mpz_class>(decimal, 10)});
  };
  const char* two100 = "1267650600228229401496703205376";
  const char* below = "1267650600228229401496703205375";
  // A refusal shows in all three parts at once: no value, an unknown type and an error that
  // carries 4024.
  auto [refused, refusedType, err] = adoptWideFoldResult(value(two100), comptime, wide);
  EXPECT_FALSE(refused.has_value());
  EXPECT_TRUE(IsUnknown(refusedType));
  ASSERT_TRUE(err);
  EXPECT_TRUE(ostel::errors::HasFailure(err, {4024}));
  // On success the result takes the wide type itself, compared by pointer, and the error stays
  // empty.
  auto [fits, fitsType, none] = adoptWideFoldResult(value(below), comptime, wide);
  EXPECT_TRUE(fits.has_value());
  EXPECT_EQ(fitsType, wide);
  EXPECT_FALSE(none);
  // Another target, or a result of another type, passes unchanged.
  const TypeDescriptor* int64 = unit.Root()->TypeRegistry()->BuiltInDataType("int64");
  // 2^100 is far outside int64, yet the type stays compile-time: a target that isn't wide gets no
  // range check here. The next line keeps the target wide and varies the result's type instead.
  EXPECT_EQ(std::get<1>(adoptWideFoldResult(value(two100), comptime, int64)), comptime);
  EXPECT_EQ(std::get<1>(adoptWideFoldResult(std::any(std::int64_t{1}), int64, wide)), int64);
}

}  // namespace
}  // namespace vorn::analyzer
