/*
 * Pins down what the ordinal queries answer for integers, bool, unicode, enumerations, error
 * domains, subranges and the types that have no ordinal domain. GoogleTest builds a fresh fixture
 * for each test, so the arena, the ABI and the descriptors made from them are not shared between
 * tests. Expectations cover the value as well as the flag, because a negative answer still carries
 * a defined value such as 0 or the unknown type. Results that are descriptors are compared by
 * spelling or by Equal, not by address.
 */
#include "ostel/typesystem/ordinal.h"

#include <gtest/gtest.h>

#include "ostel/typesystem/enum.h"
#include "ostel/typesystem/subrange.h"
#include "ostel/typesystem/testing_test.h"

namespace ostel::typesystem {
namespace {

using testing::Primitives;
using testing::SystemV;
using P = PrimitiveDataType;
constexpr auto kVorn = DataTypeOrigin::Vorn;

class Ordinals : public ::testing::Test {
 protected:
  TypeArena arena;
  AbiPtr abi = SystemV();
  // Built from arena and abi, so it has to stay declared after both: members are initialized in
  // declaration order.
  Primitives prim{arena, abi};
  // Without a base the subrange lies over int32. The bounds are passed on unchecked, which lets
  // the tests build the reversed range 5..1.
  const TypeDescriptor* Range(std::int64_t low, std::int64_t high, const TypeDescriptor* base = nullptr) {
    return NewSubrangeTypeDescriptor(arena, "", base ? base : prim(P::Int32), low, high, kVorn, abi);
  }
  // The name is part of an enumeration's identity: the tests below expect x and y to stay apart
  // even with the same literals, while two calls with the default name and equal literals give
  // interchangeable types.
  const TypeDescriptor* Enum(std::vector<std::string> literals, std::string name = "e") {
    return NewEnumTypeDescriptor(arena, std::move(name), std::move(literals), nullptr, kVorn, abi);
  }
};

TEST_F(Ordinals, DomainBounds) {
  using Bounds = std::tuple<std::int64_t, std::int64_t, bool>;
  // A reversed interval counts as no domain at all, not as the interval 1..5.
  EXPECT_EQ(OrdinalDomainBounds(Range(5, 1)), Bounds(0, 0, false));
  EXPECT_EQ(OrdinalDomainBounds(Range(-9, -3)), Bounds(-9, -3, true));
  EXPECT_EQ(OrdinalDomainBounds(Enum({"a", "b", "c"})), Bounds(0, 2, true));
  EXPECT_EQ(OrdinalDomainBounds(Enum({})), Bounds(0, 0, false));
  // Codes are numbered from 0 like enumeration literals, so two codes span 0..1; the 1 passed
  // after the name does not shift them.
  EXPECT_EQ(OrdinalDomainBounds(NewErrorDomainTypeDescriptor(arena, "d", 1, {"x", "y"}, nullptr, kVorn, abi)),
            Bounds(0, 1, true));
  EXPECT_EQ(OrdinalDomainBounds(prim(P::Uint32)), Bounds(0, 4294967295LL, true));
  EXPECT_EQ(OrdinalDomainBounds(prim(P::Int32)), Bounds(-2147483648LL, 2147483647LL, true));
  EXPECT_EQ(OrdinalDomainBounds(prim(P::Unicode)), Bounds(0, 0x10FFFF, true));
  EXPECT_EQ(OrdinalDomainBounds(prim(P::Bool)), Bounds(0, 1, true));
  // The 64-bit integers are ordinal but report no interval; the upper bound of uint64 would not
  // even fit the signed result.
  EXPECT_EQ(OrdinalDomainBounds(prim(P::Int64)), Bounds(0, 0, false));
  EXPECT_EQ(OrdinalDomainBounds(prim(P::Uint64)), Bounds(0, 0, false));
  EXPECT_EQ(OrdinalDomainBounds(prim(P::Float32)), Bounds(0, 0, false));
  EXPECT_EQ(OrdinalDomainBounds(UnknownType()), Bounds(0, 0, false));
  EXPECT_EQ(OrdinalDomainBounds(nullptr), Bounds(0, 0, false));
}

TEST_F(Ordinals, DefaultValueAndMembership) {
  using Default = std::pair<std::int64_t, bool>;
  // For 3..9 the nearest bound to 0 is the low one, for -9..-3 the high one. The range -2..2
  // contains 0 and so answers false, the same answer as for a type without an interval.
  EXPECT_EQ(DefaultOrdinalValue(Range(3, 9)), Default(3, true));
  EXPECT_EQ(DefaultOrdinalValue(Range(-9, -3)), Default(-3, true));
  EXPECT_EQ(DefaultOrdinalValue(Range(-2, 2)), Default(0, false));
  EXPECT_EQ(DefaultOrdinalValue(Range(5, 1)), Default(0, false));
  EXPECT_EQ(DefaultOrdinalValue(prim(P::Int64)), Default(0, false));
  EXPECT_TRUE(IsValueInOrdinalDomain(9, Range(3, 9)));
  EXPECT_FALSE(IsValueInOrdinalDomain(10, Range(3, 9)));
  // Values outside, at and between the reversed bounds are tried, since a test that merely swapped
  // the bounds would accept 1, 3 and 5.
  for (std::int64_t v : {-1, 1, 3, 5}) EXPECT_FALSE(IsValueInOrdinalDomain(v, Range(5, 1)));
  EXPECT_FALSE(IsValueInOrdinalDomain(0, prim(P::Float64)));
}

TEST_F(Ordinals, CommonType) {
  const auto* int16 = prim(P::Int16);
  // The subrange takes part through its base: uint8 promotes to int16, so the two meet in int16.
  auto common = ResolveCommonOrdinalType(Range(0, 5, prim(P::Uint8)), int16);
  EXPECT_TRUE(common.second);
  EXPECT_EQ(common.first->String(), "int16");
  // Two subranges over int32 meet in int32, not in a merged range 0..9.
  EXPECT_TRUE(ResolveCommonOrdinalType(Range(0, 5), Range(1, 9)).first->Equal(prim(P::Int32)));
  EXPECT_FALSE(ResolveCommonOrdinalType(Enum({"a", "b"}, "x"), Enum({"c", "d"}, "y")).second);
  EXPECT_TRUE(ResolveCommonOrdinalType(Enum({"a", "b"}), Range(0, 1, Enum({"a", "b"}))).second);
  // Neither type promotes to the other, and int16, which could hold both, is not searched for.
  EXPECT_FALSE(ResolveCommonOrdinalType(prim(P::Int8), prim(P::Uint8)).second);
  // Even two equal types have no common type here when they are not ordinal.
  EXPECT_FALSE(ResolveCommonOrdinalType(prim(P::Float32), prim(P::Float32)).second);
  // The failed answer carries the unknown type rather than null.
  EXPECT_TRUE(IsUnknownType(ResolveCommonOrdinalType(UnknownType(), int16).first));
}

TEST_F(Ordinals, Assignment) {
  // Each row asks about one direction. 2..3 lies inside 0..10 and passes, while int32 into 0..10
  // does not. Since int64 has no interval, it is refused by a subrange over int64 yet accepted by
  // int64 itself, and uint32 enters it by promotion alone.
  struct Case {
    const TypeDescriptor* from;
    const TypeDescriptor* to;
    bool ok;
  } cases[] = {
      {prim(P::Uint8), prim(P::Uint16), true},
      {prim(P::Int8), prim(P::Uint16), false},
      {Range(0, 10), prim(P::Int32), true},
      {prim(P::Int32), Range(0, 10), false},
      {Range(2, 3), Range(0, 10), true},
      {Range(0, 10, prim(P::Int64)), prim(P::Int64), true},
      {prim(P::Int64), Range(0, 10, prim(P::Int64)), false},
      {prim(P::Int64), prim(P::Int64), true},
      {Enum({"a"}, "x"), Enum({"a"}, "y"), false},
      {prim(P::Float32), prim(P::Float64), false},
      // Primitive pairs: promotion decides, then the domains where both have one.
      {prim(P::Uint16), prim(P::Int32), true},
      {prim(P::Uint32), prim(P::Int64), true},
      {prim(P::Uint64), prim(P::Int64), false},
      {prim(P::Int64), prim(P::Uint64), false},
      {prim(P::Int16), prim(P::Uint32), false},
      {prim(P::Bool), prim(P::Int32), false},
      {prim(P::Unicode), prim(P::Uint32), false},
      {prim(P::Bool), prim(P::Bool), true},
  };
  for (const auto& c : cases) {
    // The rows share this expectation, so the message spells both types to tell which row failed.
    EXPECT_EQ(CanAssignOrdinal(c.from, c.to), c.ok) << c.from->String() << " -> " << c.to->String();
  }
}

TEST_F(Ordinals, Indexing) {
  // Indexing is looser than assignment: int64 does not promote to uint8 but may index a dimension
  // of it.
  EXPECT_TRUE(CanIndexOrdinal(prim(P::Int64), prim(P::Uint8)));
  EXPECT_TRUE(CanIndexOrdinal(Range(0, 3, prim(P::Int16)), prim(P::Int32)));
  EXPECT_TRUE(CanIndexOrdinal(prim(P::Bool), prim(P::Bool)));
  // Bool and enumerations do not pass as integers here, although both are stored as one.
  EXPECT_FALSE(CanIndexOrdinal(prim(P::Bool), prim(P::Int32)));
  EXPECT_FALSE(CanIndexOrdinal(Enum({"a"}), prim(P::Int32)));
  EXPECT_FALSE(CanIndexOrdinal(prim(P::Float64), prim(P::Int32)));
}

TEST_F(Ordinals, StoragePrimitives) {
  using Arith = std::pair<PrimitiveDataType, bool>;
  EXPECT_EQ(OrdinalArithmeticPrimitive(prim(P::Bool)), Arith(P::Uint8, true));
  EXPECT_EQ(OrdinalArithmeticPrimitive(prim(P::Unicode)), Arith(P::Uint32, true));
  EXPECT_EQ(OrdinalArithmeticPrimitive(Range(0, 3, prim(P::Int16))), Arith(P::Int16, true));
  // The failed answer still names a usable primitive, uint64, so a caller has to look at the flag.
  EXPECT_EQ(OrdinalArithmeticPrimitive(prim(P::Float32)), Arith(P::Uint64, false));
  const auto* enumOverInt8 = NewEnumTypeDescriptor(arena, "e", {"a"}, prim(P::Int8), kVorn, abi);
  // Storage is found through two layers, from the subrange to the enumeration and on to int8.
  EXPECT_EQ(OrdinalStorageType(Range(0, 0, enumOverInt8)).first->String(), "int8");
  // The enumeration itself can be made over a float; the refusal comes when its storage is asked
  // for.
  const auto* enumOverFloat = NewEnumTypeDescriptor(arena, "f", {"a"}, prim(P::Float32), kVorn, abi);
  EXPECT_FALSE(OrdinalStorageType(enumOverFloat).second);
  EXPECT_FALSE(OrdinalStorageType(UnknownType()).second);
  EXPECT_TRUE(OrdinalLinearizationFitsInteger64(prim(P::Uint32)));
  // Values from 2^63 upwards do not fit a signed 64-bit integer, whereas all of uint32 does.
  EXPECT_FALSE(OrdinalLinearizationFitsInteger64(prim(P::Uint64)));
  EXPECT_TRUE(OrdinalLinearizationType(prim(P::Unicode)).second);
  EXPECT_EQ(OrdinalBaseType(Range(0, 1, Range(0, 5, prim(P::Uint8))))->String(), "uint8");
}

}  // namespace
}  // namespace ostel::typesystem
