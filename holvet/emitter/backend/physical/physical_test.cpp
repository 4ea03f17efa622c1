/*
 * Checks the scalar resolution, the compatibility of value types and the decay of arrays to
 * pointers on real descriptors rather than fakes. The fixture supplies a type registry, and the
 * tests build their enums, subranges, records, arrays and pointers in its arena. Compatibility
 * runs from a table of named pairs, the other tests from single expectations.
 */
#include "holvet/emitter/backend/physical/physical.h"

#include <gtest/gtest.h>

#include "ostel/typesystem/typesystem.h"

namespace holvet::emitter::backend::physical {
namespace {

namespace ts = ostel::typesystem;
using ts::DataTypeOrigin;

// The test framework makes a new fixture for each test, and with it a new registry, so descriptors
// are not to be kept from one test to the next.
class PhysicalTypes : public ::testing::Test {
 protected:
  const TypeDescriptor* Get(const std::string& name) { return registry->BuiltInDataType(name); }
  const TypeDescriptor* Vector(const std::string& name, const TypeDescriptor* element, std::int64_t n) {
    ts::ArrayDimensionSpecification d;
    d.IndexType = Get("int32");
    d.Size = n;
    return ts::NewVectorTypeDescriptor(arena(), name, element, DataTypeOrigin::Vorn, registry->Abi(), d);
  }
  // Subranges made here share the name and the int32 base, so two of them differ in their bounds
  // alone.
  const TypeDescriptor* Subrange(std::int64_t low, std::int64_t high) {
    return ts::NewSubrangeTypeDescriptor(arena(), "S", Get("int32"), low, high, DataTypeOrigin::Vorn, registry->Abi());
  }
  ts::TypeArena& arena() { return registry->Arena(); }

  std::unique_ptr<ts::TypeRegistry> registry = ts::NewTypeRegistry(
      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, ostel::platform::StringEncoding::Utf8);
};

TEST_F(PhysicalTypes, ScalarResolution) {
  const auto* small = ts::NewEnumTypeDescriptor(arena(), "Colour", {"Red", "Green"}, Get("uint8"), DataTypeOrigin::Vorn,
                                                registry->Abi());
  auto [scalar, found] = ResolveScalarType(small);
  EXPECT_TRUE(found);
  EXPECT_EQ(scalar->String(), "uint8");
  // A record is neither primitive nor ordinal, which leads to the failing result: the unknown
  // type, not null, beside false.
  std::vector<ts::StructureField*> fields = {ts::NewStructureField(arena(), "a", Get("int64"))};
  const auto* record =
      ts::NewStructureTypeDescriptor(arena(), "R", fields, false, DataTypeOrigin::Vorn, registry->Abi());
  auto [none, absent] = ResolveScalarType(record);
  EXPECT_FALSE(absent);
  EXPECT_TRUE(none->IsUnknown());
  EXPECT_TRUE(ResolveScalarType(Get("float32")).second);

  EXPECT_TRUE(IsIntegerLikeScalarType(Get("bool")));
  EXPECT_TRUE(IsIntegerLikeScalarType(Get("unicode")));
  EXPECT_TRUE(IsIntegerLikeScalarType(Get("uint16")));
  EXPECT_FALSE(IsIntegerLikeScalarType(Get("float64")));
  EXPECT_TRUE(IsSignedIntegerScalarType(Get("int8")));
  EXPECT_FALSE(IsSignedIntegerScalarType(Get("uint8")));
}

TEST_F(PhysicalTypes, Compatibility) {
  // Same element and length under two names, so that the pair tests the tensor reading, where
  // element and count decide.
  const auto* v4 = Vector("V", Get("float32"), 4);
  const auto* w4 = Vector("W", Get("float32"), 4);
  const auto* device = ts::WithDevicePlacement(arena(), v4);
  // The device vector fails against v4 because it has no host tensor reading and neither side has
  // a scalar, yet it passes with itself through the identity shortcut. The subranges 1 to 10 and 0
  // to 5 both resolve to int32, so their bounds do not matter. int32 and uint32 each resolve to
  // themselves and stay different.
  const struct {
    const char* name;
    const TypeDescriptor* a;
    const TypeDescriptor* b;
    bool want;
  } cases[] = {
      {"equal", Get("int64"), Get("int64"), true},
      {"two strings", std::get<0>(registry->StringStructureType()), std::get<0>(registry->StringPartStructureType()),
       true},
      {"host vectors", v4, w4, true},
      {"host vector of another length", v4, Vector("X", Get("float32"), 3), false},
      {"device vector", v4, device, false},
      {"device vector with itself", device, device, true},
      {"two subranges of int32", Subrange(1, 10), Subrange(0, 5), true},
      {"int32 and uint32", Get("int32"), Get("uint32"), false},
      {"a subrange and its base", Subrange(1, 10), Get("int32"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(AreValueDataTypesCompatible(c.a, c.b), c.want) << c.name;
}

TEST_F(PhysicalTypes, Decay) {
  ts::ArrayDimensionSpecification d;
  d.IndexType = Get("int32");
  d.Size = 3;
  const auto* array = ts::NewArrayTypeDescriptorWithDimensions(arena(), "A", Get("int16"), false, DataTypeOrigin::Vorn,
                                                               registry->Abi(), {d});
  const auto* toElement = ts::NewPointerTypeDescriptor(arena(), Get("int16"), DataTypeOrigin::Vorn, registry->Abi());
  const auto* toArray = ts::NewPointerTypeDescriptor(arena(), array, DataTypeOrigin::Vorn, registry->Abi());
  EXPECT_TRUE(ArrayAddressDecaysToPointer(array, toElement));
  // The pointer's value type here is the whole array, not its int16 element, so nothing decays.
  EXPECT_FALSE(ArrayAddressDecaysToPointer(array, toArray));
  EXPECT_TRUE(PointerValueDecaysToElementPointer(toArray, toElement));
  // Even two identical pointers give false, because int16 behind the first is no array; plain
  // equality is left to the compatibility test.
  EXPECT_FALSE(PointerValueDecaysToElementPointer(toElement, toElement));
}

}  // namespace
}  // namespace holvet::emitter::backend::physical
