/*
 * Checks two layers on one shared program text. The first group asks for a type's heap position
 * paths and for their count under a limit, with no instruction emitted. The second group calls the
 * generator's snapshot and copy methods directly on a variable's address and then reads the
 * instruction stream back, so it checks runtime call ids, jumps and operands rather than the
 * effect of running them. Each case that emits builds its own analyzed program, so its stream
 * holds that case's instructions alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/registry.h"
#include "vorn/generator/copies.h"
#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using ::testing::ElementsAre;
using Analyzed = testing::AnalyzedProgram;

// Few and Many lie on either side of kHeapPositionLimit with 32 and 33 strings. Big has a million
// elements but no heap position, while Wide has 100000 records of two positions each.
constexpr const char* kTypes =
    "program p;\n"
    "type Ints = array of int64; Names = array of string; Nested = array of Ints;\n"
    "     R = record s : string; n : int64; v : Ints; end;\n"
    "     Outer = record r : R; t : array[1..2] of R; end;\n"
    "     Many = array[1..33] of string; Few = array[1..32] of string;\n"
    "     Big = array[1..1000000] of int64; Wide = array[1..100000] of R;\n"
    "var r : R; m : Many; f : Few; ints : Ints; names : Names; nested : Nested;\n"
    "begin end.";

// Joins the steps with dots. An element step has no field, so its offset is printed instead: field
// t, element 1, field s gives "t.[1].s". Offsets count from 0 although the array is declared 1..2.
std::string describe(const heapPositionPath& path) {
  std::string text;
  for (const heapPositionStep& step : path) {
    if (!text.empty()) text += ".";
    text += step.indexesElement() ? "[" + std::to_string(step.elementOffset) + "]" : step.field->FieldName();
  }
  return text;
}

TEST(HeapPositions, PathsAndCountsFollowFieldAndElementOrder) {
  Analyzed a(kTypes);
  struct Case {
    const char* type;
    std::vector<std::string> paths;
    std::int64_t count;
  };
  const Case cases[] = {
      {"R", {"s", "v"}, 2},
      {"Outer", {"r.s", "r.v", "[0].s", "[0].v", "[1].s", "[1].v"}, 6},
      {"Big", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::vector<std::string> paths;
    for (const auto& path : reachableHeapPositionPaths(a.Type(c.type), true)) paths.push_back(describe(path));
    // The field of the fixed array inside Outer reads "t" before its elements.
    for (auto& path : paths) {
      // Only a leading "t." goes, so "t.[0].s" becomes "[0].s" while "r.s" stays as it is.
      if (path.rfind("t.", 0) == 0) path = path.substr(2);
    }
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(countHeapPositions(a.Type(c.type), 33, true), c.count);
  }
  // Counting saturates, so a huge array is never enumerated.
  EXPECT_EQ(countHeapPositions(a.Type("Many"), 33, true), 33);
  // A limit one above kHeapPositionLimit keeps exactly 32 apart from too many; with a limit of 32,
  // Few and Many would give the same answer.
  EXPECT_EQ(countHeapPositions(a.Type("Few"), 33, true), 32);
  // The 200000 positions are cut to exactly 33, although each record brings two and a count by
  // whole records would pass from 32 to 34.
  EXPECT_EQ(countHeapPositions(a.Type("Wide"), 33, true), 33);
  // Without strings only the dynamic arrays count.
  EXPECT_EQ(countHeapPositions(a.Type("R"), 33, false), 1);
}

const qi::Address* variable(Analyzed& a, const char* name) {
  qi::SymbolPtr symbol = a.G().symbolOf(a.Find(name));
  return qi::NewVariableAddress(a.Code().Memory(), symbol->Key(), symbol->DataType(), 0, qi::MemoryModifier::Value);
}

// The id of the called function is the call's first operand. The ids come in stream order, so a
// test can check the sequence as well as the number of calls.
std::vector<std::int64_t> runtimeCalls(Analyzed& a) {
  std::vector<std::int64_t> ids;
  for (const qi::Instruction* i : a.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::CallRuntime) {
      ids.push_back(std::get<std::int64_t>(i->Quadruple.Arg1->Value.data()));
    }
  }
  return ids;
}

std::int64_t count(const std::vector<std::string>& operations, const char* name) {
  return std::count(operations.begin(), operations.end(), name);
}

TEST(HeapCopies, ThirtyThreeStringsAreCopiedByOneCountedLoopWithoutSnapshot) {
  Analyzed a(kTypes);
  ast::Block* root = a.Root();
  const qi::Address* destination = variable(a, "m");
  EXPECT_TRUE(a.G().snapshotAggregateHeapDescriptors(root, destination, a.Type("Many"), true, 1).empty());
  a.G().emitAggregateHeapValueCopies(root, destination, a.Type("Many"), nullptr, {}, true, 1);
  a.ExpectContract();
  const auto operations = a.Operations();
  EXPECT_EQ(count(operations, "jump"), 1);
  // The call stands in the loop body, so it appears once in the stream although it serves 33
  // elements.
  EXPECT_THAT(runtimeCalls(a), ElementsAre(179));
  // The loop's bound is the element count.
  EXPECT_EQ(std::get<std::int64_t>(a.Stream()[0]->Quadruple.Arg1->Value.data()), 33);
}

TEST(HeapCopies, UpToThirtyTwoPositionsAreCopiedIntoTheSnapshottedDescriptors) {
  Analyzed a(kTypes);
  ast::Block* root = a.Root();
  const qi::Address* destination = variable(a, "r");
  auto snapshot = a.G().snapshotAggregateHeapDescriptors(root, destination, a.Type("R"), true, 1);
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_THAT(a.Operations(), ElementsAre("loadStructureField", "loadStructureField"));
  const std::size_t before = a.Stream().size();
  const qi::Address* head = a.G().emitMaterializedIntegerLiteral(root, 7, 1);
  a.G().emitAggregateHeapValueCopies(root, destination, a.Type("R"), head, snapshot, true, 1);
  a.ExpectContract();
  // The ids follow field order: the string s gives 179, as in the loop over strings, and the array
  // v gives 23, as ints does in the dynamic array test.
  EXPECT_THAT(runtimeCalls(a), ElementsAre(179, 23));
  const auto stream = a.Stream();
  std::vector<const qi::Address*> stored;
  for (std::size_t i = before; i < stream.size(); ++i) {
    if (stream[i]->Quadruple.Operation == qi::Operation::StoreStructureField) stored.push_back(stream[i]->Quadruple.Arg1);
    // The copies go into the old descriptors, and to the given head.
    if (stream[i]->Quadruple.Operation == qi::Operation::CallRuntime) {
      // The head is looked for in either of the two instructions before the call. Looking back two
      // is in range because the snapshot's loads already precede the index before.
      EXPECT_TRUE(stream[i - 1]->Quadruple.Arg1 == head || stream[i - 2]->Quadruple.Arg1 == head);
    }
  }
  // Compared as pointers: each field is given back the very address that the snapshot returned for
  // it, in path order.
  EXPECT_THAT(stored, ElementsAre(snapshot[0], snapshot[1]));
}

TEST(HeapCopies, DynamicArraysCopyTheirHeapCarryingElementsInALoop) {
  struct Case {
    const char* variable;
    std::vector<std::int64_t> calls;
    std::int64_t loops;
  };
  // The elements of ints hold nothing on the heap, so one call copies everything. The strings of
  // names each need a call of their own inside a loop, and so do the inner arrays of nested, whose
  // integers then need no second loop.
  const Case cases[] = {
      {"ints", {23}, 0},
      {"names", {23, 179}, 1},
      {"nested", {23, 23}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    Analyzed a(kTypes);
    const qi::Address* destination = variable(a, c.variable);
    const qi::Address* pointer = a.G().emitTemporaryAddress(a.Root(), destination, 1);
    // One pointer can fill both places because the test reads only the emitted instructions and
    // runs none of them.
    a.G().emitDynamicArrayCopyCall(a.Root(), pointer, destination->DataType, pointer, nullptr, 1);
    a.ExpectContract();
    EXPECT_EQ(runtimeCalls(a), c.calls);
    EXPECT_EQ(count(a.Operations(), "jump"), c.loops);
  }
}

TEST(HeapCopies, AMatrixClassDynamicArrayIsCopiedAsAMatrix) {
  Analyzed a(kTypes);
  const auto* registry = a.Root()->TypeRegistry();
  // The matrix type is built by hand in the registry's arena because kTypes declares none. Its
  // copy must be the single call 28 and not the 23 that other dynamic arrays get.
  const auto* matrix = ostel::typesystem::NewDynamicMatrixTypeDescriptor(
      registry->Arena(), "M", registry->BuiltInDataType("float64"), ostel::typesystem::DataTypeOrigin::Vorn,
      registry->Abi());
  const qi::Address* pointer = a.G().newTemporary(a.Root(), a.G().pointerTo(matrix));
  a.G().emitDynamicArrayCopyCall(a.Root(), pointer, matrix, pointer, nullptr, 1);
  EXPECT_THAT(runtimeCalls(a), ElementsAre(28));
}

TEST(HeapCopies, AnAbsentHeadIsPassedAsALiteralZero) {
  Analyzed a(kTypes);
  const qi::Address* destination = variable(a, "names");
  const qi::Address* pointer = a.G().emitTemporaryAddress(a.Root(), destination, 1);
  a.G().emitDynamicArrayElementHeapCopies(a.Root(), pointer, destination->DataType, nullptr, 1);
  // Index 0 holds the address taken for the pointer, so the element copies begin at index 1.
  const auto stream = a.Stream();
  // The length word, then the zero that stands in for the head.
  ASSERT_GE(stream.size(), 3u);
  EXPECT_EQ(stream[1]->Quadruple.Operation, qi::Operation::LoadDynamicArrayField);
  EXPECT_EQ(std::get<std::int64_t>(stream[2]->Quadruple.Arg1->Value.data()), 0);
}

}  // namespace
}  // namespace vorn::generator
