// Tracked types: layout, field views, arithmetic results, spellings and rebuilds.
#include <gtest/gtest.h>

#include "ostel/typesystem/testing_test.h"
#include "ostel/typesystem/typesystem.h"

namespace ostel::typesystem {
namespace {

using testing::TypeTest;
using P = PrimitiveDataType;
constexpr auto kVorn = DataTypeOrigin::Vorn;

class Tracked : public TypeTest {
 protected:
  // A null target falls back to the fixture's System V ABI; the rebuild test passes another one.
  const TypeDescriptor* Track(const TypeDescriptor* inner, AbiPtr target = nullptr) {
    return NewTrackedTypeDescriptor(arena, inner, kVorn, target ? target : abi);
  }
  // Three int32 fields take 12 bytes, which is not a multiple of 8, so a tracked pair over this
  // type needs 4 bytes of padding before the id.
  const StructureTypeDescriptor* Twelve() {
    std::vector<StructureField*> fields{NewStructureField(arena, "a", prim(P::Int32)),
                                        NewStructureField(arena, "b", prim(P::Int32)),
                                        NewStructureField(arena, "c", prim(P::Int32))};
    return NewStructureTypeDescriptor(arena, "triple", fields, false, kVorn, abi);
  }
};

TEST_F(Tracked, Layout) {
  // Each size is the inner size rounded up to 8, plus 8 for the id: float32 gives 4, then 8, then
  // 16, and the structure gives 12, then 16, then 24. A missing inner type has size 0, so the id
  // sits at offset 0 and is the whole pair.
  struct Case {
    const char* what;
    const TypeDescriptor* inner;
    std::int64_t idOffset, size, alignment;
  } cases[] = {
      {"float64", prim(P::Float64), 8, 16, 8},
      {"float32", prim(P::Float32), 8, 16, 8},
      {"12-byte structure", Twelve(), 16, 24, 8},
      {"bool", prim(P::Bool), 8, 16, 8},
      {"missing", nullptr, 0, 8, 8},
  };
  for (const auto& c : cases) {
    const TypeDescriptor* t = Track(c.inner);
    EXPECT_EQ(TrackedPairIdOffset(c.inner), c.idOffset) << c.what;
    EXPECT_EQ(t->Size(), c.size) << c.what;
    EXPECT_EQ(t->Alignment(), c.alignment) << c.what;
    // Tracking drops the capabilities of the inner type, even for a primitive.
    EXPECT_EQ(t->Capabilities(), DataTypeCapability::None) << c.what;
  }
  EXPECT_EQ(Track(prim(P::Float64))->String(), "tracked float64");
  EXPECT_EQ(Track(nullptr)->String(), "tracked unknown");
  // An inner type aligned above the pointer decides the alignment.
  const auto* wide = NewWideIntegerTypeDescriptor(arena, "", 128, true, kVorn, abi);
  // The expected value is worked out from the wide integer's own alignment, so no fixed number for
  // that type is built into the check.
  EXPECT_EQ(Track(wide)->Alignment(), std::max<std::int64_t>(8, wide->Alignment()));
  // The payload carries size and alignment beside the name, so a change of layout changes the
  // fingerprint too.
  EXPECT_EQ(TypeFingerprintPayload(Track(prim(P::Float64)), 2), "tracked float64|size=16;align=8;");
}

TEST_F(Tracked, EqualityAndQuestions) {
  const TypeDescriptor* f64 = Track(prim(P::Float64));
  // The two differ only in origin, which equality leaves out.
  EXPECT_TRUE(f64->Equal(NewTrackedTypeDescriptor(arena, prim(P::Float64), DataTypeOrigin::C, abi)));
  EXPECT_FALSE(f64->Equal(Track(prim(P::Float32))));
  EXPECT_FALSE(f64->Equal(prim(P::Float64)));
  EXPECT_TRUE(IsTrackedType(f64));
  EXPECT_EQ(TrackedInnerOf(f64)->String(), "float64");
  EXPECT_EQ(TrackedInnerOf(prim(P::Float64)), nullptr);
  EXPECT_EQ(TrackedInnerOf(nullptr), nullptr);

  // Only a prefix at the very start counts, so "ptr.trk.x" is not tracked. A name that is refused
  // comes back from stripping unchanged.
  struct Name {
    const char* text;
    bool tracked;
    const char* stripped;
  } names[] = {{"trk.float64", true, "float64"},
               {"trk.", false, "trk."},
               {"trk", false, "trk"},
               {"ptr.trk.x", false, "ptr.trk.x"},
               {"trk.x", true, "x"}};
  for (const auto& n : names) {
    EXPECT_EQ(IsTrackedTypeName(n.text), n.tracked) << n.text;
    EXPECT_EQ(StripTrackedPrefix(n.text), n.stripped) << n.text;
  }
}

TEST_F(Tracked, FieldViews) {
  const TypeDescriptor* f64 = Track(prim(P::Float64));
  // The field w covers bytes 0 to 11, and x needs alignment 8, so x lands at 16.
  std::vector<StructureField*> fields{NewStructureField(arena, "w", Twelve()), NewStructureField(arena, "x", f64)};
  const auto* s = NewStructureTypeDescriptor(arena, "", fields, false, kVorn, abi);
  // Sizing the structure assigns the field offsets. It has to happen before the views are made,
  // because they copy the offset they find.
  s->Size();
  const StructureField* x = s->Field("x");
  ASSERT_EQ(x->ByteOffset(), 16);

  const StructureField* value = TrackedFieldValueView(arena, x);
  EXPECT_EQ(value->FieldName(), "x");
  EXPECT_EQ(value->DataType()->String(), "float64");
  EXPECT_EQ(value->ByteOffset(), 16);
  EXPECT_EQ(value->Order(), 1);
  const StructureField* id = TrackedFieldIdView(arena, x, abi);
  EXPECT_EQ(id->FieldName(), "x.id");
  EXPECT_EQ(id->DataType()->String(), "int64");
  // The field's offset 16 plus the 8 bytes of its float64 value.
  EXPECT_EQ(id->ByteOffset(), 24);
  EXPECT_EQ(id->Order(), 1);
  // An untracked field is its own value view.
  EXPECT_EQ(TrackedFieldValueView(arena, s->Field("w")), s->Field("w"));
}

TEST_F(Tracked, ArithmeticResults) {
  const TypeDescriptor* t64 = Track(prim(P::Float64));
  const TypeDescriptor* f64 = prim(P::Float64);
  // A null result stands for a refusal. Mixed float widths are refused rather than promoted, and
  // int32 is refused because it is not fractional.
  struct Case {
    const char* what;
    const TypeDescriptor* a;
    const TypeDescriptor* b;
    const TypeDescriptor* result;
  } cases[] = {
      {"tracked and plain", t64, f64, t64},
      {"plain and tracked", f64, t64, t64},
      {"both tracked", t64, Track(prim(P::Float64)), t64},
      {"float64 and float32", t64, prim(P::Float32), nullptr},
      {"int32", Track(prim(P::Int32)), prim(P::Int32), nullptr},
      {"missing", t64, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto [result, ok] = TrackedArithmeticResultType(c.a, c.b);
    EXPECT_EQ(ok, c.result != nullptr) << c.what;
    // Compares pointers, not equality of types. With both operands tracked, the second is a
    // separate but equal descriptor, so this shows that the first one is returned.
    EXPECT_EQ(result, c.result ? c.result : UnknownType()) << c.what;
  }

  const auto* m34 = NewMatrixTypeDescriptor(arena, "", f64, kVorn, abi, Dim(3), Dim(4));
  const auto* m45 = NewMatrixTypeDescriptor(arena, "", f64, kVorn, abi, Dim(4), Dim(5));
  // The inner dimensions agree at 4, so [3,4] times [4,5] gives [3,5]. One tracked operand is
  // enough to make the product tracked.
  auto [product, ok] = TrackedTensorArithmeticResultType(arena, TensorOperation::Multiplication, Track(m34), m45, abi);
  ASSERT_TRUE(ok);
  EXPECT_EQ(product->String(), "tracked matrix[3,5] of float64");
  EXPECT_EQ(product->Origin(), DataTypeOrigin::Vorn | DataTypeOrigin::UserDefined);
  // The 120 bytes of elements are already a multiple of 8, so the id follows with no padding.
  EXPECT_EQ(product->Size(), 3 * 5 * 8 + 8);
  // Addition refuses the same operands because their shapes differ.
  EXPECT_EQ(TrackedTensorArithmeticResultType(arena, TensorOperation::Addition, Track(m34), m45, abi),
            std::make_pair(UnknownType(), false));
}

TEST_F(Tracked, RebuildLaysTheNewInnerTypeOut) {
  const TypeDescriptor* old = Track(prim(P::Float32));
  // The old pair had its id at 8 and a size of 16. Seeing 16 and 24 afterwards shows that the
  // layout was worked out afresh and not carried over.
  auto [rebuilt, ok] = rebuiltWithComponents(arena, old, {Twelve()});
  ASSERT_TRUE(ok);
  EXPECT_EQ(rebuilt->String(), "tracked triple");
  EXPECT_EQ(rebuilt->Size(), 24);
  EXPECT_EQ(TrackedPairIdOffset(TrackedInnerOf(rebuilt)), 16);

  // The rebuild keeps the target the type was made for.
  auto arm = testing::Aapcs64();
  // Three float64 elements take 24 bytes, so the rebuilt pair has its id at 24 and a size of 32.
  const auto* array = NewArrayTypeDescriptorWithDimensions(arena, "", prim(P::Float64), false, kVorn, arm, {Dim(3)});
  auto [armRebuilt, armOk] = rebuiltWithComponents(arena, Track(prim(P::Float32), arm), {array});
  ASSERT_TRUE(armOk);
  EXPECT_EQ(armRebuilt->Size(), 32);
  EXPECT_EQ(armRebuilt->Alignment(), arm->PointerAlignment());

  // Through substitution: a tracked parameter becomes a tracked structure of its own layout.
  const TypeDescriptor* generic = Track(NewGenericTypeDescriptor(arena, "T", DataTypeCapability::None, kVorn));
  // The unbound parameter contributes no bytes, so only the id counts until an argument is
  // substituted.
  EXPECT_EQ(generic->Size(), 8);
  const TypeDescriptor* substituted = SubstituteTypeArguments(arena, generic, {{"T", Twelve()}});
  EXPECT_EQ(substituted->Size(), 24);
  // The structure is aligned to 4, so the pointer alignment of 8 decides.
  EXPECT_EQ(substituted->Alignment(), 8);
}

}  // namespace
}  // namespace ostel::typesystem
