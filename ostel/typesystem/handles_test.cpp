// Set, file and stream types: construction, names, equality and rebuilds.
#include <gtest/gtest.h>

#include "ostel/typesystem/testing_test.h"
#include "ostel/typesystem/typesystem.h"

namespace ostel::typesystem {
namespace {

using testing::TypeTest;
using P = PrimitiveDataType;
// The origin most descriptors here are built with; one set below uses C instead, to show that
// equality ignores it.
constexpr auto kVorn = DataTypeOrigin::Vorn;

class Handles : public TypeTest {
 protected:
  // Makes an unnamed enum with the literals l0, l1 and so on. The caller picks the count, since
  // the upper bound of a set over the enum follows from it: 70 literals give 0..69.
  const TypeDescriptor* Enum(std::size_t literals) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < literals; ++i) names.push_back("l" + std::to_string(i));
    return NewEnumTypeDescriptor(arena, "", names, nullptr, kVorn, abi);
  }
  // The parameter has the Ordinal capability. As a set element it stands for the domain 0..0 until
  // a rebuild puts a concrete type in its place.
  const TypeDescriptor* Param(std::string name) {
    return NewGenericTypeDescriptor(arena, std::move(name), DataTypeCapability::Ordinal, kVorn);
  }
  // Everything but the name is fixed, so two domains made here differ in their names alone.
  const TypeDescriptor* Domain(std::string name) {
    return NewErrorDomainTypeDescriptor(arena, std::move(name), 3, {"timeout"}, nullptr, kVorn, abi);
  }
};

// Runs each element through setDomainFor and through the set constructor, which must agree on the
// bounds and on whether a set is possible. Sizes grow in steps of 8 bytes: 7 values from -3 to 3
// fit in one step, 70 values need 70 bits and so 16 bytes, and 256 values need 32.
TEST_F(Handles, SetDomains) {
  struct Case {
    const char* what;
    const TypeDescriptor* element;
    std::int64_t low, high;
    bool ok;
    std::int64_t size;
  } cases[] = {
      {"bool", prim(P::Bool), 0, 1, true, 8},
      {"uint8", prim(P::Uint8), 0, 255, true, 32},
      {"enum of 70", Enum(70), 0, 69, true, 16},
      {"subrange", NewSubrangeTypeDescriptor(arena, "", prim(P::Int8), -3, 3, kVorn, abi), -3, 3, true, 8},
      {"generic", Param("T"), 0, 0, true, 8},
      {"int64", prim(P::Int64), 0, 0, false, 0},
      {"float32", prim(P::Float32), 0, 0, false, 0},
      {"missing", nullptr, 0, 0, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(setDomainFor(c.element, *abi), std::make_tuple(c.low, c.high, c.ok)) << c.what;
    auto [set, ok] = newInstantiatedSetTypeDescriptor(arena, "bag", {c.element}, "bag__x", c.element, kVorn, abi);
    ASSERT_EQ(ok, c.ok) << c.what;
    // A refused element gives a null set, so the case has to end before the checks below
    // dereference it.
    if (!ok) {
      EXPECT_EQ(set, nullptr);
      continue;
    }
    EXPECT_EQ(set->LowerBound(), c.low) << c.what;
    EXPECT_EQ(set->UpperBound(), c.high) << c.what;
    EXPECT_EQ(set->Size(), c.size) << c.what;
    EXPECT_EQ(set->Alignment(), 8);
  }
}

TEST_F(Handles, SetNamesSizesAndEquality) {
  // With an empty name, String gives the canonical form with bounds and element; a set that has a
  // name prints just that name.
  const auto* bytes = NewSetTypeDescriptor(arena, "", prim(P::Uint8), 0, 255, kVorn, abi);
  EXPECT_EQ(bytes->String(), "set[0..255] of uint8");
  EXPECT_EQ(bytes->Cardinality(), 256);
  EXPECT_EQ(NewSetTypeDescriptor(arena, "charset", prim(P::Uint8), 0, 255, kVorn, abi)->String(), "charset");
  // Reversed bounds are accepted and mean an empty set. The cardinality is 0, not the -3 that 1 -
  // 5 + 1 would give.
  const auto* empty = NewSetTypeDescriptor(arena, "", prim(P::Uint8), 5, 1, kVorn, abi);
  EXPECT_EQ(empty->Size(), 0);
  EXPECT_EQ(empty->Cardinality(), 0);
  EXPECT_EQ(NewSetTypeDescriptor(arena, "", nullptr, 0, 7, kVorn, abi)->ElementType(), UnknownType());

  // Equality ignores the origin, here C against Vorn, but a different name, upper bound or element
  // type each breaks it.
  EXPECT_TRUE(bytes->Equal(NewSetTypeDescriptor(arena, "", prim(P::Uint8), 0, 255, DataTypeOrigin::C, abi)));
  EXPECT_FALSE(bytes->Equal(NewSetTypeDescriptor(arena, "charset", prim(P::Uint8), 0, 255, kVorn, abi)));
  EXPECT_FALSE(bytes->Equal(NewSetTypeDescriptor(arena, "", prim(P::Uint8), 0, 127, kVorn, abi)));
  EXPECT_FALSE(bytes->Equal(NewSetTypeDescriptor(arena, "", prim(P::Int16), 0, 255, kVorn, abi)));
  // Pins the exact payload text, so a change to its format or field order fails here. The size of
  // 32 is 256 bits divided by 8.
  EXPECT_EQ(TypeFingerprintPayload(bytes, 1),
            "set[0..255] of uint8|size=32;align=8;set{canonical=set[0..255] of uint8;elem=uint8;0..255;}");
}

// A rebuild must compute the bounds again and not copy them: the generic set has 0..0, and with
// bool as its element the upper bound becomes 1.
TEST_F(Handles, SetRebuildTakesTheNewElementsDomain) {
  auto [generic, ok] = newInstantiatedSetTypeDescriptor(arena, "bag", {Param("T")}, "bag__T", Param("T"), kVorn, abi);
  ASSERT_TRUE(ok);
  // Two components are passed because the instance carries one type argument beside its element;
  // the plain set at the end has just the element and takes one.
  auto [rebuilt, rebuiltOk] = rebuiltWithComponents(arena, generic, {prim(P::Bool), prim(P::Bool)});
  ASSERT_TRUE(rebuiltOk);
  const auto* set = AsInterface<SetTypeDescriptor>(rebuilt);
  // The new name joins the template name bag and the new argument, so bag__T turns into bag__bool.
  EXPECT_EQ(set->String(), "bag__bool");
  EXPECT_EQ(set->UpperBound(), 1);
  auto [components, n, componentsOk] = componentsOf(rebuilt);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(components.size(), 2u);
  // No set over an element without a domain.
  EXPECT_EQ(rebuiltWithComponents(arena, generic, {prim(P::Int64), prim(P::Int64)}),
            std::make_pair(static_cast<const TypeDescriptor*>(generic), false));
  // A plain set keeps its own name.
  const auto* named = NewSetTypeDescriptor(arena, "flags", Param("T"), 0, 0, kVorn, abi);
  EXPECT_EQ(rebuiltWithComponents(arena, named, {prim(P::Bool)}).first->String(), "flags");
}

TEST_F(Handles, Files) {
  const auto* bytes = NewFileTypeDescriptor(arena, "", prim(P::Uint8), kVorn, abi);
  EXPECT_EQ(bytes->String(), "file of uint8");
  EXPECT_EQ(NewFileTypeDescriptor(arena, "log", prim(P::Uint8), kVorn, abi)->String(), "log");
  // The size of a file does not follow its element: with an array of int64 as the element it is
  // still 8 bytes.
  const auto* wide = NewFileTypeDescriptor(
      arena, "", NewArrayTypeDescriptorWithDimensions(arena, "", prim(P::Int64), false, kVorn, abi, {Dim(100)}), kVorn,
      abi);
  EXPECT_EQ(wide->Size(), 8);
  EXPECT_EQ(wide->Alignment(), 8);
  EXPECT_EQ(TypeFingerprintPayload(bytes, 2), "file of uint8|size=8;align=8;file{canonical=file of uint8;elem=uint8;}");

  // An instance equals a plain file of the same name and element.
  auto [instance, ok] = InstantiateTypeTemplate(arena, NewFileTypeDescriptor(arena, "", Param("T"), kVorn, abi),
                                                "stream_file", "log", {prim(P::Uint8)}, {{"T", prim(P::Uint8)}}, abi);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(instance->Equal(NewFileTypeDescriptor(arena, "log", prim(P::Uint8), kVorn, abi)));
  // The element is the same, but bytes has no name while the instance is called log, and names
  // count in equality.
  EXPECT_FALSE(instance->Equal(bytes));
  EXPECT_EQ(std::get<1>(componentsOf(instance)), 1);

  // Rebuilt: a plain file keeps its name, an instance takes the name of its new arguments.
  const auto* named = NewFileTypeDescriptor(arena, "log", Param("T"), kVorn, abi);
  EXPECT_EQ(rebuiltWithComponents(arena, named, {prim(P::Int32)}).first->String(), "log");
  // The name log is not kept here. The rebuilt instance is named from the template name
  // stream_file and the argument int16.
  auto [renamed, renamedOk] = rebuiltWithComponents(arena, instance, {prim(P::Int16), prim(P::Int16)});
  EXPECT_TRUE(renamedOk);
  EXPECT_EQ(renamed->String(), "stream_file__int16");
  EXPECT_EQ(AsInterface<FileTypeDescriptor>(renamed)->ElementType()->String(), "int16");
}

TEST_F(Handles, Streams) {
  const auto* plain = NewFailingStreamTypeDescriptor(arena, prim(P::Int32), nullptr, kVorn, abi);
  const auto* failing = NewFailingStreamTypeDescriptor(arena, prim(P::Int32), Domain("net"), kVorn, abi);
  EXPECT_EQ(plain->String(), "stream of int32");
  EXPECT_EQ(failing->String(), "stream of int32 fails net");
  EXPECT_EQ(plain->Size(), 8);
  EXPECT_EQ(plain->Alignment(), 8);
  // Checked in both directions, because a comparison that looked at the error domain of one side
  // alone could pass one of them.
  EXPECT_FALSE(plain->Equal(failing));
  EXPECT_FALSE(failing->Equal(plain));
  // The net domain here comes from its own Domain call, and the streams must still be equal; with
  // io in its place they differ.
  EXPECT_TRUE(failing->Equal(NewFailingStreamTypeDescriptor(arena, prim(P::Int32), Domain("net"), kVorn, abi)));
  EXPECT_FALSE(failing->Equal(NewFailingStreamTypeDescriptor(arena, prim(P::Int32), Domain("io"), kVorn, abi)));
  EXPECT_EQ(NewFailingStreamTypeDescriptor(arena, nullptr, nullptr, kVorn, abi)->ElementType(), UnknownType());

  // The error domain counts as a second component, present only when the stream has one.
  EXPECT_EQ(std::get<0>(componentsOf(plain)).size(), 1u);
  EXPECT_EQ(std::get<0>(componentsOf(failing)).size(), 2u);
  // The second component decides the domain of the result: NoneDomainType removes it, leaving the
  // component out keeps the old one, and a domain passed for a plain stream adds it.
  struct Case {
    const char* what;
    const StreamTypeDescriptor* stream;
    std::vector<const TypeDescriptor*> components;
    std::string name;
  } cases[] = {
      {"none domain", failing, {prim(P::Int8), NoneDomainType()}, "stream of int8"},
      {"one component keeps the domain", failing, {prim(P::Int8)}, "stream of int8 fails net"},
      {"new domain", plain, {prim(P::Int8), Domain("io")}, "stream of int8 fails io"},
  };
  for (const auto& c : cases) {
    auto [rebuilt, ok] = rebuiltWithComponents(arena, c.stream, c.components);
    EXPECT_TRUE(ok) << c.what;
    EXPECT_EQ(rebuilt->String(), c.name) << c.what;
  }
}

}  // namespace
}  // namespace ostel::typesystem
