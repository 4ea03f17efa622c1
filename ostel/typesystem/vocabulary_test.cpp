/*
 * Pins the printed names, capability masks and lookups of the vocabulary, together with the name
 * table and value-returning flag of the intrinsic kinds. Besides ordinary values, the cases probe
 * the first number past an enumeration's end, negative numbers, unnamed bits and words in the
 * wrong case, all of which must give empty or false results and not fail.
 */
#include "ostel/typesystem/vocabulary.h"

#include <gtest/gtest.h>

#include "ostel/typesystem/intrinsic.h"

namespace ostel::typesystem {
namespace {

using C = DataTypeCapability;
using O = DataTypeOrigin;

TEST(Vocabulary, KindNamesAndCapabilities) {
  EXPECT_EQ(String(DataTypeKind::StringPart), "stringpart");
  EXPECT_EQ(String(DataTypeKind::StringBuffer), "string buffer");
  EXPECT_EQ(String(DataTypeKind::ComptimeInteger), "comptime integer");
  // The last kind is 28, so 29 is the first value past the table.
  EXPECT_EQ(String(static_cast<DataTypeKind>(29)), "");
  EXPECT_EQ(String(static_cast<DataTypeKind>(-1)), "");
  EXPECT_EQ(Capabilities(DataTypeKind::ErrorDomain), static_cast<C>(0x16084));
  EXPECT_EQ(Capabilities(static_cast<DataTypeKind>(40)), C::None);
  // 0x4084 splits into 0x4, 0x80 and 0x4000, printed from the lowest bit up.
  EXPECT_EQ(String(Capabilities(DataTypeKind::Primitive)), "equality|addressable|plain");
  EXPECT_TRUE(HasCapability(DataTypeKind::Subrange, C::Ordinal | C::Convertible));
  EXPECT_FALSE(HasAllCapabilities(DataTypeKind::Subrange, C::Ordinal | C::Numeric));
  // Unknown has no capabilities, yet an empty request still holds because 0 & 0 equals 0.
  EXPECT_TRUE(HasCapability(DataTypeKind::Unknown, C::None));
}

TEST(Vocabulary, BitSetNames) {
  EXPECT_EQ(String(C::Domain | C::Numeric), "numeric|domain");
  // 0x20000 is the bit just above Domain, so it has no name.
  EXPECT_EQ(String(static_cast<C>(0x20000)), "");
  EXPECT_EQ(String(static_cast<O>(5)), "vorn|built-in");
  EXPECT_EQ(String(static_cast<O>(13)), "vorn|built-in");
  EXPECT_EQ(String(static_cast<O>(17)), "vorn|user-defined");
  // 77 is 64 + 8 + 4 + 1; the alias and built-in string bits are dropped without leaving a stray
  // separator.
  EXPECT_EQ(String(static_cast<O>(77)), "vorn|built-in");
  EXPECT_EQ(String(O::Alias), "");
  EXPECT_EQ(String(O::Owning), "");
}

TEST(Vocabulary, CapabilityByNameIsExact) {
  EXPECT_EQ(CapabilityByName("ordered"), std::make_pair(C::Ordered, true));
  EXPECT_EQ(CapabilityByName("domain"), std::make_pair(C::Domain, true));
  EXPECT_EQ(CapabilityByName("Ordered"), std::make_pair(C::None, false));
  // The empty word must not match, and the false flag is what marks the miss.
  EXPECT_EQ(CapabilityByName(""), std::make_pair(C::None, false));
}

TEST(Vocabulary, SmallEnumerations) {
  EXPECT_EQ(String(PrimitiveDataType::Unicode), "unicode");
  EXPECT_EQ(String(static_cast<PrimitiveDataType>(12)), "");
  EXPECT_EQ(String(NonDeclaredBuiltInDataType::StringPart), "stringpart");
  EXPECT_EQ(String(ParameterPassingMode::ByConstantAddress), "by_constant_address");
  EXPECT_FALSE(IsReadOnly(ParameterPassingMode::ByValue));
  EXPECT_TRUE(IsReadOnly(ParameterPassingMode::ByConstantValue));
  EXPECT_TRUE(IsReadOnly(ParameterPassingMode::ByConstantAddress));
}

TEST(Intrinsics, NamesAndLookups) {
  // Kind zero cannot be found by name, which is why the round trip below starts at 1.
  EXPECT_EQ(IntrinsicKindByName("none"), std::make_pair(IntrinsicKind::None, false));
  EXPECT_EQ(IntrinsicKindByName("Length"), std::make_pair(IntrinsicKind::None, false));
  EXPECT_EQ(IntrinsicKindByName("tensor_slice_spread"), std::make_pair(IntrinsicKind::TensorSliceSpread, true));
  EXPECT_EQ(static_cast<int>(IntrinsicKind::TensorSliceSpread), 53);
  EXPECT_EQ(String(static_cast<IntrinsicKind>(53)), "tensor_slice_spread");
  EXPECT_EQ(String(static_cast<IntrinsicKind>(54)), "");
  EXPECT_TRUE(ReturnsValue(IntrinsicKind::Span));
  EXPECT_FALSE(ReturnsValue(IntrinsicKind::Resize));
  // An out-of-range kind answers false just as Resize does, so false alone does not show that a
  // kind is valid.
  EXPECT_FALSE(ReturnsValue(static_cast<IntrinsicKind>(54)));
  // Every name reads back as its own kind, and exactly thirteen kinds yield no value.
  int noValue = 0;
  // Zero stays in the loop for the count of kinds without a value, and only the name check skips
  // it.
  for (int v = 0; v < kIntrinsicKindCount; ++v) {
    auto kind = static_cast<IntrinsicKind>(v);
    if (!ReturnsValue(kind)) ++noValue;
    if (v > 0) {
      // The streamed number identifies the failing kind, and the loop carries on after a mismatch.
      EXPECT_EQ(IntrinsicKindByName(String(kind)), std::make_pair(kind, true)) << v;
    }
  }
  EXPECT_EQ(noValue, 13);
}

}  // namespace
}  // namespace ostel::typesystem
