/*
 * Compiles small programs whose procedure f declares a few variables, lets emitDefaultOrdinalFills
 * append the instructions that give them their defaults, and checks what was appended. A shared
 * block of type declarations is wrapped around each variable list, and the resulting stream is
 * flattened into lists of operations, literals and path lengths. Tests that need operands or
 * labels drive the analyzed program themselves, and they must emit the fills before reading its
 * stream or lines. The literal width and the count of stores are also checked directly, without
 * emitting anything.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Analyzed = testing::AnalyzedProgram;
using testing::IntegerOf;

// One, Neg, Far and Low exclude zero and so need a fill, while Zero and Zero3 contain it and need
// none. The expected counts below follow from these bounds and field lists, so a change here
// shifts them.
constexpr const char* kTypes =
    "type One = 1..10; Neg = -5..-1; Zero = 0..10; Far = 3000000000..3000000005;\n"
    "     Pair = record a : One; z : Zero; b : Neg; end;\n"
    "     Outer = record p : Pair; end;\n"
    "     Eight = array[1..8] of One; Nine = array[1..9] of One;\n"
    "     Pairs = array[1..3] of Pair; Ones = array of One;\n"
    "     Zero3 = 0..3; Low = 1..3; Bits = bitrecord[4] c : Zero3; d : Low; end;\n"
    "     Holder = record n : int64; b : Bits; end; Rows = array[1..3] of Bits;\n";

std::string program(const std::string& variables) {
  return std::string("program p;\n") + kTypes + "procedure f(); var " + variables + " begin end;\nbegin end.";
}

// The lists do not share an index: operations has an entry per instruction, values and types one
// per copyLiteral, and paths one per storeStructureField.
struct Fill {
  std::vector<std::string> operations;
  std::vector<std::int64_t> values;
  std::vector<std::string> types;
  std::vector<std::size_t> paths;
};

// Literals that drive a counting loop land in values as well, so values equals the list of
// defaults only where the fill is unrolled.
Fill fill(const std::string& variables) {
  Analyzed a(program(variables));
  a.G().emitDefaultOrdinalFills(a.Body("f"));
  a.ExpectContract();
  Fill result;
  for (const qi::Instruction* i : a.Stream()) {
    result.operations.push_back(qi::String(i->Quadruple.Operation));
    if (i->Quadruple.Operation == qi::Operation::CopyLiteral) {
      result.values.push_back(std::get<std::int64_t>(i->Quadruple.Arg1->Value.data()));
      result.types.push_back(i->Quadruple.Arg1->DataType->String());
    }
    if (i->Quadruple.Operation == qi::Operation::StoreStructureField) {
      // A store without a projection is recorded as 0 segments, which keeps it distinct from a
      // direct field (1) and a field of a nested record (2).
      result.paths.push_back(i->Quadruple.Result->Projection ? i->Quadruple.Result->Projection->Segments.size() : 0);
    }
  }
  return result;
}

TEST(DefaultFills, OrdinalVariablesGetTheBoundNearestZero) {
  struct Case {
    const char* variables;
    std::vector<std::int64_t> values;
  };
  // One yields its lower bound 1 and Neg its upper bound -1, the ends closest to zero. Zero
  // already contains 0, and Ones has no fixed bounds, so neither produces an instruction.
  const Case cases[] = {
      {"x : One;", {1}},
      {"x : Neg;", {-5 + 4}},
      {"x : Zero;", {}},
      {"x : Far;", {3000000000}},
      {"x : Ones;", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variables);
    Fill f = fill(c.variables);
    EXPECT_EQ(f.values, c.values);
    // Each default costs a literal and a store, so an empty value list also requires an empty
    // stream.
    EXPECT_EQ(f.operations.size(), 2 * c.values.size());
  }
  // The literal is typed by the subrange's storage type, and its value needs 64 bits past the
  // 32-bit range; a code point never does.
  EXPECT_THAT(fill("x : Far;").types, ElementsAre("uint32"));
  Analyzed a(program("x : One;"));
  const auto* types = a.Root()->TypeRegistry();
  EXPECT_EQ(ordinalDefaultLiteralPayload(types->BuiltInDataType("uint32"), 3000000000).bits, 64);
  // -2147483648 is the smallest signed 32-bit value, the edge that still fits in 32 bits.
  EXPECT_EQ(ordinalDefaultLiteralPayload(types->BuiltInDataType("int32"), -2147483648).bits, 32);
  EXPECT_EQ(ordinalDefaultLiteralPayload(types->BuiltInDataType("unicode"), 3000000000).bits, 32);
}

TEST(DefaultFills, RecordFieldsAreStoredThroughTheirPathsInFieldOrder) {
  Fill f = fill("r : Pair;");
  EXPECT_THAT(f.operations, ElementsAre("copyLiteral", "storeStructureField", "copyLiteral", "storeStructureField"));
  // Field z contributes nothing because its range holds 0, which leaves a with 1 and then b with
  // -1.
  EXPECT_THAT(f.values, ElementsAre(1, -1));
  EXPECT_THAT(f.paths, ElementsAre(1u, 1u));
  Fill nested = fill("o : Outer;");
  EXPECT_THAT(nested.paths, ElementsAre(2u, 2u));
}

TEST(DefaultFills, ArraysAreUnrolledUpToEightStoresAndLoopedBeyond) {
  Fill eight = fill("e : Eight;");
  EXPECT_EQ(std::count(eight.operations.begin(), eight.operations.end(), "storeArrayElement"), 8);
  EXPECT_EQ(std::count(eight.operations.begin(), eight.operations.end(), "jump"), 0);
  Fill nine = fill("n : Nine;");
  EXPECT_EQ(std::count(nine.operations.begin(), nine.operations.end(), "storeArrayElement"), 1);
  // The bound and the counter's start are set before the label. The test stands at the top of the
  // loop, so the exit is taken before another element is written.
  EXPECT_THAT(nine.operations,
              ElementsAre("copyLiteral", "copyLiteral", "storeVariable", "branchTarget", "loadVariable", "equal",
                          "jumpEqual", "copyLiteral", "storeArrayElement", "copyLiteral", "add", "storeVariable", "jump",
                          "branchTarget"));
  // Three records of two deviating fields: six stores, unrolled, each through the element's address.
  Fill records = fill("q : Pairs;");
  EXPECT_EQ(std::count(records.operations.begin(), records.operations.end(), "loadArrayElement"), 3);
  EXPECT_EQ(std::count(records.operations.begin(), records.operations.end(), "storeStructureField"), 6);
}

TEST(DefaultFills, TheCountingLoopComparesTheCounterWithTheBoundAndStepsByOne) {
  Analyzed a(program("n : Nine;"));
  a.G().emitDefaultOrdinalFills(a.Body("f"));
  const auto lines = a.Lines();
  // The indices below are positions in this exact sequence, so the test stops here if the length
  // differs.
  ASSERT_EQ(lines.size(), 14u);
  // The exit is the last branch target, the loop's label the first.
  EXPECT_THAT(lines[6], HasSubstr("jumpEqual"));
  // The label is the last word of the printed jump. Its first character is dropped before the
  // search in the closing branch target.
  const std::string exit = lines[6].substr(lines[6].rfind(' ') + 1);
  EXPECT_THAT(lines[13], HasSubstr(exit.substr(1)));
  const auto stream = a.Stream();
  EXPECT_EQ(stream[5]->Quadruple.Arg2, stream[0]->Quadruple.Result);  // the bound
  EXPECT_EQ(stream[10]->Quadruple.Arg1, stream[4]->Quadruple.Result);  // counter + 1
  EXPECT_EQ(std::get<std::int64_t>(stream[9]->Quadruple.Arg1->Value.data()), 1);
}

TEST(DefaultFills, BitrecordFieldsWithADefaultAreWrittenIntoTheWord) {
  // Only d (1..3, bits 2-3) deviates: its default 1 is cast to the field's bits and stored at its
  // offset, into the variable, into a record field holding the bitrecord, and into each element.
  struct Case {
    const char* variables;
    std::size_t stores;
  };
  for (const Case& c : {Case{"b : Bits;", 1}, Case{"h : Holder;", 1}, Case{"r : Rows;", 3}}) {
    SCOPED_TRACE(c.variables);
    Analyzed a(program(c.variables));
    a.G().emitDefaultOrdinalFills(a.Body("f"));
    a.ExpectContract();
    std::size_t stores = 0;
    for (const qi::Instruction* i : a.Stream()) {
      if (i->Quadruple.Operation != qi::Operation::BitStoreRange) continue;
      ++stores;
      // Field c (0..3) takes bits 0 and 1, so d starts at offset 2.
      EXPECT_EQ(IntegerOf(i->Quadruple.Arg2), 2);
      EXPECT_EQ(i->Quadruple.Arg1->DataType->Kind(), ostel::typesystem::DataTypeKind::Bitset);
    }
    EXPECT_EQ(stores, c.stores);
  }
}

// The count is of stores carried out, not of instructions: Nine counts 9 although its loop holds a
// single store. Pairs counts 3 elements times 2 deviating fields, 6.
TEST(DefaultFills, DeviatingLeavesAreCounted) {
  Analyzed a(program("x : One;"));
  struct Case {
    const char* type;
    std::int64_t count;
  };
  for (const Case& c : {Case{"One", 1}, Case{"Zero", 0}, Case{"Pair", 2}, Case{"Pairs", 6}, Case{"Ones", 0},
                        Case{"Nine", 9}, Case{"Bits", 1}}) {
    EXPECT_EQ(deviatingOrdinalLeafStores(a.Type(c.type)), c.count) << c.type;
  }
}

}  // namespace
}  // namespace vorn::generator
