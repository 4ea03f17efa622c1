// Bitset values, bitset types and bitrecord layouts.
#include <gtest/gtest.h>

#include "ostel/typesystem/testing_test.h"
#include "ostel/typesystem/typesystem.h"

namespace ostel::typesystem {
namespace {

using testing::Aapcs64;
using testing::TypeTest;
using P = PrimitiveDataType;
using Words = std::vector<std::uint64_t>;
constexpr auto kVorn = DataTypeOrigin::Vorn;
// With every bit set, any bit that should have been masked off shows up in the result.
constexpr std::uint64_t kOnes = ~std::uint64_t{0};

// The word fills only the lowest 64 bits, so a width of 70 gets a second word of 0. With width 8,
// 0x1F0 loses its ninth bit and becomes 0xF0. Widths of 0 and below have no words, yet the width
// is kept as given.
TEST(BitsetValues, FromWordMasksToTheWidth) {
  struct Case {
    std::uint64_t word;
    std::int64_t width;
    Words words;
  } cases[] = {
      {kOnes, 3, {7}}, {kOnes, 64, {kOnes}}, {kOnes, 70, {kOnes, 0}},
      {kOnes, 0, {}},  {kOnes, -5, {}},      {0x1F0, 8, {0xF0}},
  };
  for (const auto& c : cases) {
    BitsetValue v = BitsetValueFromWord(c.word, c.width);
    EXPECT_EQ(v.Words, c.words) << c.width;
    EXPECT_EQ(v.Width, c.width);
  }
  EXPECT_EQ(NewBitsetValue(129).Words, Words(3, 0));
  // Rounding up by adding 63 first would overflow at this width. The largest signed number is not
  // a multiple of 64, so the quotient plus one is the exact count.
  EXPECT_EQ(bitsetWordCount(std::numeric_limits<std::int64_t>::max()),
            std::numeric_limits<std::int64_t>::max() / 64 + 1);
}

TEST(BitsetValues, LogicStaysWithinTheWidth) {
  // Within three bits, 101 turns into 010, which is 2; the bits above the width stay clear.
  EXPECT_EQ(BitsetValueFromWord(5, 3).Not().Words, Words{2});
  EXPECT_TRUE(NewBitsetValue(0).Not().Words.empty());
  // Seventy bits are one full word and six more, hence 0x3F in the second word.
  EXPECT_EQ(NewBitsetValue(70).Not().Words, (Words{kOnes, 0x3F}));

  BitsetValue a = BitsetValueFromWord(0b1100, 4);
  BitsetValue b = BitsetValueFromWord(0b1010, 4);
  EXPECT_EQ(a.And(b).Words, Words{0b1000});
  EXPECT_EQ(a.Or(b).Words, Words{0b1110});
  EXPECT_EQ(a.Xor(b).Words, Words{0b0110});
  // A wider or shorter operand neither sets bits above the width nor reads past its words.
  EXPECT_EQ(a.Or(BitsetValueFromWord(kOnes, 64)).Words, Words{0xF});
  // The 64-bit operand has no second word, so its missing bits count as 0 and the upper six bits
  // are cleared.
  EXPECT_EQ(NewBitsetValue(70).Not().And(BitsetValueFromWord(kOnes, 64)).Words, (Words{kOnes, 0}));

  EXPECT_TRUE(a.Equal(BitsetValueFromWord(0b1100, 4)));
  // The width is part of the value: the same bits in four and in five positions are different
  // bitsets.
  EXPECT_FALSE(a.Equal(BitsetValueFromWord(0b1100, 5)));
  EXPECT_TRUE(NewBitsetValue(100).IsZero());
  EXPECT_FALSE(a.IsZero());
}

TEST(BitsetValues, SingleBits) {
  BitsetValue v = NewBitsetValue(70);
  v.SetBit(65);
  // Valid positions for width 70 run from 0 to 69, so 70 and -1 are ignored. Bit 65 is bit 1 of
  // the second word, which makes that word 2.
  v.SetBit(70);
  v.SetBit(-1);
  EXPECT_EQ(v.Words, (Words{0, 2}));
  EXPECT_TRUE(v.TestBit(65));
  // Position 70 still falls inside the second word, so this shows that the width is the limit and
  // not the storage.
  for (std::int64_t index : {-1, 64, 70, 1000}) EXPECT_FALSE(v.TestBit(index)) << index;

  BitsetValue copy = v;
  // Changing a copy must leave the original alone, so the words cannot be shared between the two.
  copy.SetBit(0);
  EXPECT_FALSE(v.TestBit(0));

  // Unlike SetBit, this returns a changed value and leaves the one it is called on as it was.
  BitsetValue cleared = v.withBitCleared(65);
  EXPECT_TRUE(cleared.IsZero());
  EXPECT_TRUE(v.TestBit(65));
  // Clearing a position outside the width gives back an equal value.
  EXPECT_EQ(v.withBitCleared(70), v);
}

// A width of 65 needs two words and a width of 0 has none, so neither can be given as one word;
// both report 0 and false.
TEST(BitsetValues, WordOnlyForOneWordWidths) {
  struct Case {
    BitsetValue value;
    std::uint64_t word;
    bool ok;
  } cases[] = {
      {BitsetValueFromWord(9, 8), 9, true},
      {BitsetValueFromWord(kOnes, 64), kOnes, true},
      {BitsetValueFromWord(1, 65), 0, false},
      {NewBitsetValue(0), 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.Word(), std::make_pair(c.word, c.ok)) << c.value.Width;
  }
}

// Short makers for the types that the layout tests combine, all using the fixture's arena and ABI
// and the same origin.
class BitTypes : public TypeTest {
 protected:
  const BitsetTypeDescriptor* Bitset(std::int64_t width, std::string name = "") {
    return NewBitsetTypeDescriptor(arena, std::move(name), width, kVorn, abi);
  }
  const TypeDescriptor* Subrange(std::int64_t low, std::int64_t high) {
    // The base stays uint8 even for a negative lower bound, as the width rule looks at the bounds
    // alone.
    return NewSubrangeTypeDescriptor(arena, "", prim(P::Uint8), low, high, kVorn, abi);
  }
  const TypeDescriptor* Enum(std::size_t literals) {
    std::vector<std::string> names;
    // The literals get distinct names, l0, l1 and so on; only their number matters to the width.
    for (std::size_t i = 0; i < literals; ++i) names.push_back("l" + std::to_string(i));
    return NewEnumTypeDescriptor(arena, "", names, nullptr, kVorn, abi);
  }
};

TEST_F(BitTypes, BitsetLayoutNamesAndEquality) {
  struct Case {
    std::int64_t width, size;
  } cases[] = {{0, 0}, {1, 8}, {64, 8}, {65, 16}, {100, 16}, {-3, 0}};
  for (const auto& c : cases) {
    const auto* b = Bitset(c.width);
    EXPECT_EQ(b->Size(), c.size) << c.width;
    EXPECT_EQ(b->Alignment(), 8);
    EXPECT_EQ(b->UpperBound(), c.width - 1);
    EXPECT_EQ(b->LowerBound(), 0);
  }
  EXPECT_EQ(Bitset(100)->String(), "bitset[100]");
  EXPECT_EQ(Bitset(8, "flags")->String(), "flags");
  EXPECT_EQ(Bitset(8)->Capabilities(), Capabilities(DataTypeKind::Bitset));
  EXPECT_FALSE(Bitset(8, "flags")->Equal(Bitset(9, "flags")));
  EXPECT_TRUE(Bitset(8)->Equal(Bitset(8)));
  // A name makes a type distinct even when the width is the same, while two unnamed bitsets of
  // equal width are equal.
  EXPECT_FALSE(Bitset(8)->Equal(Bitset(8, "flags")));
  EXPECT_FALSE(Bitset(8)->Equal(nullptr));
  EXPECT_NE(AsInterface<BitSequenceDescriptor>(Bitset(8)), nullptr);
}

// The values of uint8 and of 0..255 are the same, yet only the subrange has a width. The
// enumeration cases sit around powers of two, where counting literals instead of numbering them
// from 0 would add a bit.
TEST_F(BitTypes, FieldTypeWidths) {
  struct Case {
    const char* what;
    const TypeDescriptor* type;
    std::int64_t width;
    bool ok;
  } cases[] = {
      {"bool", prim(P::Bool), 1, true},
      {"uint8", prim(P::Uint8), 0, false},
      {"0..5", Subrange(0, 5), 3, true},
      {"0..0", Subrange(0, 0), 1, true},
      {"-1..1", Subrange(-1, 1), 0, false},
      {"0..255", Subrange(0, 255), 8, true},
      {"1 literal", Enum(1), 1, true},
      {"2 literals", Enum(2), 1, true},
      {"3 literals", Enum(3), 2, true},
      {"256 literals", Enum(256), 8, true},
      {"bitset", Bitset(12), 12, true},
      {"dynamic array", NewDynamicArrayTypeDescriptor(arena, "", prim(P::Bool), kVorn, abi), 0, false},
      {"missing", nullptr, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BitrecordFieldTypeWidth(c.type), std::make_pair(c.width, c.ok)) << c.what;
  }
}

// The fields add up to 9 bits inside a declared width of 12, so the name and upper bound checks
// show which of the two is used. Two fields share the name "ready" to test lookup with duplicates.
TEST_F(BitTypes, BitrecordLayout) {
  const auto* r = NewBitrecordTypeDescriptor(arena, "", 12,
                                             {{"ready", prim(P::Bool), 1},
                                              {"mode", Subrange(0, 5), 0},
                                              {"state", Enum(5), 2},
                                              {"junk", prim(P::Int32), 0},
                                              {"ready", Bitset(2), 0}},
                                             kVorn, abi);
  std::vector<std::int64_t> widths, offsets;
  for (const auto* f : r->Fields()) {
    widths.push_back(f->BitWidth());
    offsets.push_back(f->BitOffset());
  }
  EXPECT_EQ(widths, (std::vector<std::int64_t>{1, 3, 3, 0, 2}));
  // A field without a width shares its offset with the next one.
  EXPECT_EQ(offsets, (std::vector<std::int64_t>{0, 1, 4, 7, 7}));
  EXPECT_EQ(r->Field("state")->Order(), 2);
  EXPECT_EQ(r->Field("state")->AccessMode(), 2);
  // The first "ready" is the one-bit bool; a width of 2 would mean that the later bitset had been
  // found.
  EXPECT_EQ(r->Field("ready")->BitWidth(), 1);
  EXPECT_EQ(r->Field("absent"), nullptr);
  EXPECT_EQ(r->String(), "bitrecord[12]");
  EXPECT_EQ(r->Width(), 12);
  EXPECT_EQ(r->UpperBound(), 11);

  struct Case {
    std::int64_t width, size;
  } sizes[] = {{12, 8}, {65, 16}, {0, 0}, {-1, 0}};
  // No fields are given, so the size here can come only from the declared width.
  for (const auto& c : sizes) {
    const auto* b = NewBitrecordTypeDescriptor(arena, "reg", c.width, {}, kVorn, Aapcs64());
    EXPECT_EQ(b->Size(), c.size) << c.width;
    EXPECT_EQ(b->Alignment(), 8);
  }
}

TEST_F(BitTypes, BitrecordEquality) {
  auto make = [&](std::string name, std::int64_t width, std::vector<BitrecordFieldSpec> fields) {
    return NewBitrecordTypeDescriptor(arena, std::move(name), width, fields, kVorn, abi);
  };
  // Each unequal record below departs from this one in a single respect: name, width, field count,
  // a field's name or a field's type.
  const auto* base = make("r", 8, {{"a", prim(P::Bool), 0}, {"b", Subrange(0, 3), 0}});
  // Access modes and origins are not compared.
  EXPECT_TRUE(base->Equal(make("r", 8, {{"a", prim(P::Bool), 1}, {"b", Subrange(0, 3), 2}})));
  EXPECT_FALSE(base->Equal(make("s", 8, {{"a", prim(P::Bool), 0}, {"b", Subrange(0, 3), 0}})));
  EXPECT_FALSE(base->Equal(make("r", 9, {{"a", prim(P::Bool), 0}, {"b", Subrange(0, 3), 0}})));
  EXPECT_FALSE(base->Equal(make("r", 8, {{"a", prim(P::Bool), 0}})));
  EXPECT_FALSE(base->Equal(make("r", 8, {{"a", prim(P::Bool), 0}, {"c", Subrange(0, 3), 0}})));
  // Same widths and offsets, other field type.
  EXPECT_FALSE(base->Equal(make("r", 8, {{"a", prim(P::Bool), 0}, {"b", Subrange(1, 3), 0}})));
  // A bitset of the same name and width is still another kind of type.
  EXPECT_FALSE(base->Equal(Bitset(8, "r")));
}

TEST_F(BitTypes, BitrecordFingerprintSection) {
  const auto* r =
      NewBitrecordTypeDescriptor(arena, "", 8, {{"on", prim(P::Bool), 0}, {"level", Subrange(0, 5), 0}}, kVorn, abi);
  // The payload is compared as exact text, so a change in the spelling or order of its parts fails
  // here. The unnamed record appears under its shape, and the entry for "level" ends in 3, the
  // bits needed for 0..5.
  EXPECT_EQ(TypeFingerprintPayload(r, 2),
            "bitrecord[8]|size=8;align=8;bitrecord{canonical=bitrecord[8];field=on:0:bool:1;"
            "field=level:1:subrange[0..5] of uint8:3;}");
}

}  // namespace
}  // namespace ostel::typesystem
