/*
 * Checks which projections are accepted against small record, array and tracked types built anew
 * for each test. The helpers copy names, orders, offsets and sizes out of the computed layouts, so
 * matching paths need no hard-coded numbers. Refused paths come from altering such a path or from
 * writing a segment by hand, so that a particular comparison in the validator has to catch them.
 */
#include "holvet/emitter/backend/addressing/addressing.h"

#include <gtest/gtest.h>

#include "ostel/typesystem/typesystem.h"

namespace holvet::emitter::backend::addressing {
namespace {

namespace ts = ostel::typesystem;
namespace qi = quarvel::intermediate;
using ts::DataTypeOrigin;

class Projections : public ::testing::Test {
 protected:
  // The types are built from the inside out, since the array and the outer record both take the
  // inner record as a part. The int8 field in front keeps the offset of "inner" above zero, so an
  // offset left out of a sum would show in the results.
  void SetUp() override {
    const auto* i32 = Get("int32");
    ts::ArrayDimensionSpecification d;
    d.IndexType = i32;
    d.Size = 4;
    inner = Record("Inner", {{"x", i32}, {"y", Get("int64")}});
    array = ts::NewArrayTypeDescriptorWithDimensions(arena(), "A", inner, false, DataTypeOrigin::Vorn, registry->Abi(),
                                                     {d});
    tracked = ts::NewTrackedTypeDescriptor(arena(), Get("float32"), DataTypeOrigin::Vorn, registry->Abi());
    outer = Record("Outer", {{"head", Get("int8")}, {"inner", inner}, {"items", array}, {"t", tracked}});
  }
  const TypeDescriptor* Get(const std::string& name) { return registry->BuiltInDataType(name); }
  // Size is called before the record is handed out because it computes the layout; the Field
  // helper and the tests read byte offsets straight from the result.
  const ts::StructureTypeDescriptor* Record(const std::string& name,
                                            std::vector<std::pair<std::string, const TypeDescriptor*>> fields) {
    std::vector<ts::StructureField*> list;
    for (const auto& [n, t] : fields) list.push_back(ts::NewStructureField(arena(), n, t));
    auto* s = ts::NewStructureTypeDescriptor(arena(), name, list, false, DataTypeOrigin::Vorn, registry->Abi());
    s->Size();
    return ts::AsInterface<ts::StructureTypeDescriptor>(s);
  }
  // Records the field just as the layout has it. The name must exist in the record, as the
  // looked-up field is used without a null check.
  static qi::AddressProjectionSegment Field(const ts::StructureTypeDescriptor* s, const std::string& name) {
    const auto* f = s->Field(name);
    qi::AddressProjectionSegment step;
    step.Kind = qi::AddressProjectionSegmentKind::Field;
    step.Field = qi::StructureFieldSegment{f->FieldName(), f->DataType(), f->Order(), f->ByteOffset()};
    return step;
  }
  // The size is read from the element type itself, so it agrees with the comparison made in the
  // element step.
  static qi::AddressProjectionSegment Element(const TypeDescriptor* element) {
    qi::AddressProjectionSegment step;
    step.Kind = qi::AddressProjectionSegmentKind::ArrayElement;
    step.Array = qi::ArrayElementSegment{element, element->Size(), 0};
    return step;
  }
  // The total is passed in and not summed from the steps, which lets a test state a total that
  // disagrees with them.
  static qi::AddressProjection Path(std::vector<qi::AddressProjectionSegment> steps, std::int64_t offset,
                                    const TypeDescriptor* leaf) {
    return {std::move(steps), offset, leaf};
  }
  ts::TypeArena& arena() { return registry->Arena(); }

  // The fixture's types are made in the arena this registry hands out, and the members below are
  // plain pointers to them that own nothing.
  std::unique_ptr<ts::TypeRegistry> registry = ts::NewTypeRegistry(
      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, ostel::platform::StringEncoding::Utf8);
  const ts::StructureTypeDescriptor* inner = nullptr;
  const ts::StructureTypeDescriptor* outer = nullptr;
  const TypeDescriptor* array = nullptr;
  const TypeDescriptor* tracked = nullptr;
};

TEST_F(Projections, FieldSteps) {
  const std::int64_t innerAt = outer->Field("inner")->ByteOffset();
  const std::int64_t yAt = inner->Field("y")->ByteOffset();
  auto nested = Path({Field(outer, "inner"), Field(inner, "y")}, innerAt + yAt, Get("int64"));
  auto r = ValidateAddressProjection(outer, &nested);
  ASSERT_TRUE(r.Valid);
  EXPECT_EQ(r.ByteOffset, innerAt + yAt);
  EXPECT_TRUE(r.PassedField);
  EXPECT_FALSE(r.PassedElement);
  EXPECT_TRUE(ValidateFieldProjection(outer, &nested).Valid);

  auto stale = nested;
  // The name, order and type of the second segment still match, so the moved offset alone makes
  // the field step fail.
  stale.Segments[1].Field->ByteOffset += 4;
  EXPECT_FALSE(ValidateAddressProjection(outer, &stale).Valid);
  auto wrongTotal = nested;
  // Both segments stay correct here; the walk runs to its end and the comparison with the recorded
  // total refuses it.
  wrongTotal.TotalByteOffset += 1;
  EXPECT_FALSE(ValidateAddressProjection(outer, &wrongTotal).Valid);

  qi::AddressProjection empty;
  // The leaf equals the base type, so the path is refused for having no segments and not for a
  // type mismatch.
  empty.LeafDataType = outer;
  EXPECT_FALSE(ValidateAddressProjection(outer, &empty).Valid);
  EXPECT_FALSE(ValidateAddressProjection(outer, nullptr).Valid);
}

TEST_F(Projections, TheFieldsOfAConformantViewDescriptor) {
  const auto* view = ts::AsInterface<ts::StructureTypeDescriptor>(
      ts::NewConformantArrayTypeDescriptor(arena(), Get("int32"), Get("int64"), DataTypeOrigin::Vorn, registry->Abi()));
  auto high = Path({Field(view, "high")}, view->Field("high")->ByteOffset(), Get("int64"));
  auto r = ValidateFieldProjection(view, &high);
  ASSERT_TRUE(r.Valid);
  // An 8-byte data pointer and one int64 bound in front of "high" account for the 16.
  EXPECT_EQ(r.ByteOffset, 16);
}

TEST_F(Projections, ElementInTheMiddle) {
  const std::int64_t itemsAt = outer->Field("items")->ByteOffset();
  const std::int64_t yAt = inner->Field("y")->ByteOffset();
  // The element step contributes nothing to the total, because the index is not part of it: the
  // sum is the offset of "items" plus that of "y" within one element.
  auto path = Path({Field(outer, "items"), Element(inner), Field(inner, "y")}, itemsAt + yAt, Get("int64"));
  auto r = ValidateAddressProjection(outer, &path);
  ASSERT_TRUE(r.Valid);
  EXPECT_EQ(r.ByteOffset, itemsAt + yAt);
  EXPECT_EQ(r.ElementByteSize, inner->Size());
  EXPECT_TRUE(r.PassedElement);
  // Only an element step is no field projection.
  auto elementOnly = Path({Element(inner)}, 0, inner);
  EXPECT_TRUE(ValidateAddressProjection(array, &elementOnly).Valid);
  EXPECT_FALSE(ValidateFieldProjection(array, &elementOnly).Valid);
}

TEST_F(Projections, TrackedIdentityWord) {
  const auto* t = outer->Field("t");
  const std::int64_t idAt = t->ByteOffset() + 8;  // a float32 payload rounded up to 8
  auto id = [&](const TypeDescriptor* type, std::int64_t offset) {
    qi::AddressProjectionSegment step;
    step.Kind = qi::AddressProjectionSegmentKind::Field;
    step.Field = qi::StructureFieldSegment{"t.id", type, t->Order(), offset};
    return Path({step}, offset, type);
  };
  auto good = id(Get("int64"), idAt);
  EXPECT_TRUE(ValidateAddressProjection(outer, &good).Valid);
  // The type has the same width as int64 and the offset is right, which shows that the identity
  // word is matched by exact type and not by size.
  auto wrongType = id(Get("uint64"), idAt);
  EXPECT_FALSE(ValidateAddressProjection(outer, &wrongType).Valid);
  // Four bytes earlier is directly behind the float32 payload, where the word would sit if the
  // payload were not rounded up.
  auto wrongOffset = id(Get("int64"), idAt - 4);
  EXPECT_FALSE(ValidateAddressProjection(outer, &wrongOffset).Valid);
  // The same spelling for a field that is not tracked.
  qi::AddressProjectionSegment step;
  step.Kind = qi::AddressProjectionSegmentKind::Field;
  // Stripping the suffix does find the field "head", but its int8 type is not tracked, so the step
  // is refused before the order or offset is compared.
  step.Field = qi::StructureFieldSegment{"head.id", Get("int64"), 0, 8};
  auto untracked = Path({step}, 8, Get("int64"));
  EXPECT_FALSE(ValidateAddressProjection(outer, &untracked).Valid);
  // The payload view of the tracked field is its inner type.
  qi::AddressProjectionSegment payload;
  payload.Kind = qi::AddressProjectionSegmentKind::Field;
  payload.Field = qi::StructureFieldSegment{"t", Get("float32"), t->Order(), t->ByteOffset()};
  auto value = Path({payload}, t->ByteOffset(), Get("float32"));
  EXPECT_TRUE(ValidateAddressProjection(outer, &value).Valid);
}

TEST_F(Projections, TheFieldsOfAStringBuffer) {
  const auto* buffer = registry->StringBufferStructureType().first;
  // The expected offsets come from the descriptor, so the test checks that these fields can be
  // reached and does not pin the buffer's layout.
  for (const char* name : {"codeUnitLength", "runeLength"}) {
    SCOPED_TRACE(name);
    const auto* field = buffer->Field(name);
    auto path = Path({Field(buffer, name)}, field->ByteOffset(), field->DataType());
    const auto r = ValidateFieldProjection(buffer, &path);
    ASSERT_TRUE(r.Valid);
    EXPECT_EQ(r.ByteOffset, field->ByteOffset());
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::addressing
