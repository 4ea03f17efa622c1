/*
 * Checks the integer conversions at their edges: the ends of the 128-bit signed and unsigned
 * ranges, a type of width 0, values wider than the target, and missing arguments. Large expected
 * values are built from powers of two, since they pass what a 64-bit integer can hold. The last
 * test looks at the descriptor that stands for such integers.
 */
#include "ostel/typesystem/comptime.h"

#include <gtest/gtest.h>

#include "ostel/typesystem/testing_test.h"
#include "ostel/typesystem/wideinteger.h"

namespace ostel::typesystem {
namespace {

mpz_class Power(unsigned long bits) {
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), 2, bits);
  return p;
}

TEST(Comptime, LiteralIntegerValue) {
  // A negative signed char must keep its sign when it is widened.
  auto [minus, okMinus] = LiteralIntegerValue(std::any(std::int8_t{-128}));
  ASSERT_TRUE(okMinus);
  EXPECT_EQ(*minus, -128);
  auto [all, okAll] = LiteralIntegerValue(std::any(~std::uint64_t{0}));
  ASSERT_TRUE(okAll);
  // 2^64 - 1 would read as -1 had it gone through the signed conversion.
  EXPECT_EQ(all->get_str(), "18446744073709551615");
  EXPECT_FALSE(LiteralIntegerValue(std::any(std::string("1"))).second);
  EXPECT_FALSE(LiteralIntegerValue(std::any()).second);
  // The wrapper type is recognised, but an empty one carries no integer.
  EXPECT_FALSE(LiteralIntegerValue(std::any(ComptimeIntegerValue{})).second);
  auto shared = std::make_shared<const mpz_class>(Power(100));
  auto [same, okSame] = LiteralIntegerValue(std::any(ComptimeIntegerValue{shared}));
  EXPECT_TRUE(okSame);
  // Pointer comparison: the integer is shared, not copied.
  EXPECT_EQ(same.get(), shared.get());
}

TEST(Comptime, FitsWideIntegers) {
  TypeArena arena;
  auto abi = testing::SystemV();
  const auto* s128 = NewWideIntegerTypeDescriptor(arena, "", 128, true, DataTypeOrigin::Vorn, abi);
  const auto* u128 = NewWideIntegerTypeDescriptor(arena, "", 128, false, DataTypeOrigin::Vorn, abi);
  const auto* u0 = NewWideIntegerTypeDescriptor(arena, "", 0, false, DataTypeOrigin::Vorn, abi);
  struct Case {
    mpz_class v;
    const WideIntegerTypeDescriptor* t;
    bool fits;
  } cases[] = {
      {Power(127) - 1, s128, true}, {Power(127), s128, false},    {-Power(127), s128, true},
      {-Power(127) - 1, s128, false}, {Power(128) - 1, u128, true}, {Power(128), u128, false},
      {mpz_class(-1), u128, false},  {mpz_class(0), u0, true},      {mpz_class(1), u0, false},
  };
  // A signed 128-bit type reaches from -2^127 to 2^127 - 1, an unsigned one from 0 to 2^128 - 1;
  // width 0 holds 0 alone.
  for (const auto& c : cases) EXPECT_EQ(ComptimeIntegerFitsWideInteger(&c.v, c.t), c.fits) << c.v.get_str();
  mpz_class one(1);
  EXPECT_FALSE(ComptimeIntegerFitsWideInteger(nullptr, s128));
  EXPECT_FALSE(ComptimeIntegerFitsWideInteger(&one, nullptr));
}

TEST(Comptime, Words) {
  TypeArena arena;
  const auto* two = NewWideIntegerTypeDescriptor(arena, "", 128, true, DataTypeOrigin::Vorn, testing::SystemV());
  using Words = std::vector<std::uint64_t>;
  mpz_class minusOne(-1);
  mpz_class power64 = Power(64);
  mpz_class tooBig = Power(128) + 5;
  EXPECT_EQ(ComptimeIntegerWords(&minusOne, two), (Words{~0ull, ~0ull}));
  EXPECT_EQ(ComptimeIntegerWords(&power64, two), (Words{0, 1}));
  // 2^128 lies just above the two words and drops out, which leaves 5.
  EXPECT_EQ(ComptimeIntegerWords(&tooBig, two), (Words{5, 0}));
  EXPECT_EQ(ComptimeIntegerWords(nullptr, two), (Words{0, 0}));
}

TEST(Comptime, Descriptor) {
  TypeArena arena;
  const auto* t = ComptimeIntegerType();
  EXPECT_TRUE(IsComptimeIntegerType(t));
  EXPECT_EQ(t->String(), "comptime integer");
  EXPECT_EQ(t->Size(), 0);
  // Such descriptors are equal by kind, and the unknown type has another kind.
  EXPECT_FALSE(t->Equal(UnknownType()));
}

}  // namespace
}  // namespace ostel::typesystem
