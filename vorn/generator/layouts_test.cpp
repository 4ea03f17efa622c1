/*
 * Checks descriptor layouts from the flat table up to the instructions that refer to it. Small
 * programs are analyzed to obtain real type descriptors, whose tables are compared word for word,
 * along with the keys, the run limit and the digest names. The last test goes through the
 * generator and looks at the emitted stream and the registered constant tables.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/fingerprint.h"
#include "vorn/generator/layouts.h"
#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Analyzed = testing::AnalyzedProgram;

// The expected numbers follow from these declarations: A and Row take 40 bytes each, with the
// dynamic array at byte 8 in A and at byte 0 in Row. In Twice the second array starts at byte 32.
constexpr const char* kTypes =
    "program p;\n"
    "type Ints = array of int64;\n"
    "     A = record a : int64; b : Ints; end;\n"
    "     Three = array[1..3] of A;\n"
    "     TwoByThree = array[1..2] of Three;\n"
    "     Row = record v : Ints; w : int64; end;\n"
    "     Rows = array of Row;\n"
    "     R = record id : int64; rows : Rows; end;\n"
    "     Twice = record r : Rows; s : Rows; end;\n"
    "     Scalars = record x, y : int32; end;\n"

    "var b : stringbuffer;\n"
    "begin end.";

TEST(DescriptorLayouts, TablesOfHeapCarryingTypes) {
  Analyzed a(kTypes);
  struct Case {
    const char* type;
    std::vector<std::int64_t> table;
    std::int64_t runs;
  };
  // Each row reads offset, count, stride, nested start, nested length, element size. For R, the
  // row 8, 1, 0, 1, 1, 40 says that the nested list starts at run 1, which is word 6, and is one
  // run long.
  const Case cases[] = {
      {"A", {8, 1, 0, -1, 0, 8}, 1},
      // One descriptor per element makes one run across the elements.
      {"Three", {8, 3, 40, -1, 0, 8}, 1},
      // A run of several descriptors is copied per outer element.
      {"TwoByThree", {8, 3, 40, -1, 0, 8, 128, 3, 40, -1, 0, 8}, 2},
      // The nested layout of the rows' elements follows the top-level one.
      {"R", {8, 1, 0, 1, 1, 40, 0, 1, 0, -1, 0, 8}, 1},
      // Two places of one type share its nested layout.
      {"Twice", {0, 1, 0, 2, 1, 40, 32, 1, 0, 2, 1, 40, 0, 1, 0, -1, 0, 8}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    descriptorLayout layout = descriptorLayoutOf(a.Type(c.type));
    ASSERT_TRUE(layout.found);
    EXPECT_THAT(layout.table, ElementsAreArray(c.table));
    EXPECT_EQ(layout.runCount, c.runs);
  }
  // The string buffer: one run without nested layout or element size.
  descriptorLayout buffer = descriptorLayoutOf(a.Find("b")->DataType());
  ASSERT_TRUE(buffer.found);
  EXPECT_THAT(buffer.table, ElementsAre(0, 1, 0, -1, 0, 0));
  for (const char* none : {"Scalars"}) {
    EXPECT_FALSE(descriptorLayoutOf(a.Type(none)).found) << none;
  }
  EXPECT_FALSE(descriptorLayoutOf(a.Root()->TypeRegistry()->BuiltInDataType("int64")).found);
}

// Rows stops at the name Row, so the fields of the record do not show in the key.
TEST(DescriptorLayouts, KeysNameRecordsDynamicAndFixedArrays) {
  Analyzed a(kTypes);
  EXPECT_EQ(descriptorLayoutKey(a.Type("A")), "record:A");
  EXPECT_EQ(descriptorLayoutKey(a.Type("Rows")), "dynamic:record:Row");
  EXPECT_EQ(descriptorLayoutKey(a.Type("Three")), "fixed[3]:record:A");
}

// M is one run of 100 descriptors, N copies it 100 times, and P copies those 100 runs 100 times,
// giving 10000. Q would copy them ten times more and passes the limit of 65536 on the way.
TEST(DescriptorLayouts, AHostileShapeIsRefusedNotSpelledOut) {
  Analyzed a(
      "program p;\n"
      "type Ints = array of int64; A = record a : Ints; end;\n"
      "     M = array[1..100] of A; N = array[1..100] of M; P = array[1..100] of N; Q = array[1..10] of P;\n"
      "begin end.");
  // P still has a table of 10000 runs; Q would need 100000.
  EXPECT_EQ(descriptorLayoutOf(a.Type("P")).runCount, 10000);
  descriptorLayout layout = descriptorLayoutOf(a.Type("Q"));
  EXPECT_FALSE(layout.found);
  EXPECT_TRUE(layout.exceeded);
}

TEST(ReadOnlyTables, NamesAreTheDigestOfTheDecimalValues) {
  const std::string name = readOnlyTableName("layout.", {8, 1, 0, -1, 0, 8});
  EXPECT_EQ(name, "layout." + ostel::typesystem::Sha256Hex("8 1 0 -1 0 8").substr(0, 32));
  EXPECT_EQ(name.size(), 7u + 32u);
  EXPECT_NE(name, readOnlyTableName("layout.", {8, 1, 0, -1, 0, 9}));
}

// Each lowering emits two copies, the table's name and then the run count, so entries 0 and 2 of
// the stream carry the name and entry 1 the count. The instructions are repeated while the
// constant table is registered once.
TEST(ReadOnlyTables, TwoLoweringsOfOneLayoutShareTheTable) {
  Analyzed a(kTypes);
  ast::Block* root = a.Root();
  const auto* type = a.Type("A");
  auto first = a.G().descriptorLayoutArguments(root, type, 1);
  auto second = a.G().descriptorLayoutArguments(root, type, 1);
  ASSERT_TRUE(first && second);
  const std::string name = readOnlyTableName("layout.", {8, 1, 0, -1, 0, 8});
  EXPECT_THAT(a.Operations(), ElementsAre("copyLiteral", "copyLiteral", "copyLiteral", "copyLiteral"));
  const auto stream = a.Stream();
  EXPECT_EQ(*stream[0]->Quadruple.Arg1->Value.Text(), name);
  EXPECT_EQ(*stream[2]->Quadruple.Arg1->Value.Text(), name);
  EXPECT_EQ(std::get<std::int64_t>(stream[1]->Quadruple.Arg1->Value.data()), 1);
  EXPECT_EQ(a.Code().ConstantTables()->size(), 1u);
  // No layout, nothing planted.
  EXPECT_FALSE(a.G().descriptorLayoutArguments(root, a.Type("Scalars"), 1));
  // Still the four instructions from before: a type without a layout returns before anything is
  // emitted.
  EXPECT_EQ(a.Stream().size(), 4u);
  a.ExpectContract();
}

}  // namespace
}  // namespace vorn::generator
