/*
 * Checks the size computations at their edges: word boundaries, empty intervals, the static limit
 * and counts that do not fit a signed 64-bit number. Expected values are pairs, so a comparison
 * covers both the size and the flag. The bit sequence tests use the System V ABI, with 8-byte
 * words.
 */
#include "ostel/typesystem/sizepolicy.h"

#include <gtest/gtest.h>

#include <limits>

#include "ostel/typesystem/testing_test.h"

namespace ostel::typesystem {
namespace {

using testing::Primitives;
using testing::SystemV;
using P = PrimitiveDataType;

// Fills in only the size of a dimension with meaning; StaticArrayByteSize ignores the other
// members.
std::vector<ArrayDimensionSpecification> Dims(std::initializer_list<std::int64_t> sizes) {
  std::vector<ArrayDimensionSpecification> out;
  for (auto s : sizes) out.push_back({nullptr, 0, s, ValueSourceRole::Literal, ""});
  return out;
}

// The two Uint8 cases straddle the limit: 65536 * 32768 is 2147483648, one byte too many, while
// 65536 * 32767 is 2147418112. In the last case the count of 1073741824 fits by itself and fails
// only once multiplied by the element size of 4.
TEST(SizePolicy, StaticArrays) {
  TypeArena arena;
  Primitives prim(arena);
  struct Case {
    const TypeDescriptor* element;
    bool packed;
    std::vector<ArrayDimensionSpecification> dims;
    SizeResult size;
  } cases[] = {
      {prim(P::Int32), false, Dims({10, 20}), {800, true}},
      {prim(P::Uint8), false, Dims({65536, 32768}), {0, false}},
      {prim(P::Uint8), false, Dims({65536, 32767}), {2147418112, true}},
      {prim(P::Int32), false, Dims({10, 0}), {0, false}},
      {prim(P::Int32), false, Dims({}), {0, false}},
      {UnknownType(), false, Dims({1}), {0, false}},
      {nullptr, false, Dims({1}), {0, false}},
      {prim(P::Int32), true, Dims({3}), {12, true}},
      {prim(P::Int32), false, Dims({1073741824}), {0, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(StaticArrayByteSize(c.element, c.packed, c.dims), c.size);
}

// A zero element size must give a valid 0 and never reach the division by the size.
TEST(SizePolicy, ZeroSizedElements) {
  struct Empty final : TypeDescriptor {
    Empty() : TypeDescriptor(DataTypeKind::Structure, DataTypeOrigin::Vorn) {}
    std::int64_t Alignment() const override { return 1; }
    std::int64_t Size() const override { return 0; }
    std::string String() const override { return "empty"; }
    bool Equal(const TypeDescriptor* o) const override { return o == this; }
  } empty;
  EXPECT_EQ(StaticArrayByteSize(&empty, false, Dims({1000, 1000})), SizeResult(0, true));
}

TEST(SizePolicy, BitSequences) {
  auto abi = SystemV();
  EXPECT_EQ(bitSequenceByteSize(1, *abi), SizeResult(8, true));
  EXPECT_EQ(bitSequenceByteSize(64, *abi), SizeResult(8, true));
  EXPECT_EQ(bitSequenceByteSize(65, *abi), SizeResult(16, true));
  EXPECT_EQ(bitSequenceByteSize(0, *abi), SizeResult(0, true));
  EXPECT_EQ(bitSequenceByteSize(-1, *abi), SizeResult(0, false));
  // The count is valid, but rounding it up to a whole word would overflow.
  EXPECT_EQ(bitSequenceByteSize(std::numeric_limits<std::int64_t>::max(), *abi), SizeResult(0, false));
  EXPECT_EQ(StaticBitSequenceByteSize(0, *abi), SizeResult(0, false));
  // 2^40 bits are 2^37 bytes, which bitSequenceByteSize accepts and the static limit refuses.
  EXPECT_EQ(StaticBitSequenceByteSize(std::int64_t{1} << 40, *abi), SizeResult(0, false));

  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(ordinalBitSequenceByteSize(0, 255, *abi), SizeResult(32, true));
  EXPECT_EQ(ordinalBitSequenceByteSize(5, 1, *abi), SizeResult(0, true));
  EXPECT_EQ(ordinalBitSequenceByteSize(min, max, *abi), SizeResult(0, false));
  // This interval has 2^63 values, one more than a signed 64-bit number holds.
  EXPECT_EQ(ordinalBitSequenceByteSize(-1, max, *abi), SizeResult(0, false));
  EXPECT_EQ(StaticOrdinalBitSequenceByteSize(5, 1, *abi), SizeResult(0, false));
  EXPECT_EQ(StaticOrdinalBitSequenceByteSize(-64, -1, *abi), SizeResult(8, true));
}

}  // namespace
}  // namespace ostel::typesystem
