/*
 * Lowers one for-in statement at a time from a small source program and checks the shape of the
 * instructions it leaves behind. Each test builds an Analyzed, has its statement 0 accept the
 * generator, then reads the resulting stream and operation names in emission order. The checks
 * concern where guards and element loads stand relative to the loop's head label, not what a
 * running loop would compute.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "ostel/platform/runtime.h"
#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

using ostel::platform::RuntimeFunction;
using ostel::platform::StringEncoding;
using testing::Analyzed;
using testing::IntegerOf;
using ::testing::ElementsAreArray;

constexpr const char* kDeclarations =
    "program p;\n"
    "type B8 = bitset[8];\n"
    "var n : int32; c : unicode; s : string; d : array of int32; b : B8; u : uint64;\n";

std::string Program(const std::string& body) { return testing::ProgramOf(kDeclarations, body); }

// Counts every symbol in the unit, declared ones included, so only the difference between two
// calls tells what a lowering added.
std::size_t SymbolCount(Analyzed& a) {
  std::size_t count = 0;
  a.G().intermediateCode->ForEachSymbol([&](const qi::SymbolPtr&) { ++count; });
  return count;
}

// Ids come in stream order, not execution order: a call inside the loop body's code appears once
// however often the loop would run.
std::vector<std::int64_t> RuntimeCalls(const Analyzed& a) {
  std::vector<std::int64_t> ids;
  for (auto* i : a.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::CallRuntime) ids.push_back(IntegerOf(i->Quadruple.Arg1));
  }
  return ids;
}

constexpr std::int64_t id(RuntimeFunction f) { return static_cast<std::int64_t>(f); }

TEST(ForInLoops, EachContainerGuardsBeforeItsFirstLoadAndAgainAfterEveryAdvance) {
  struct Case {
    const char* loop;
    StringEncoding encoding;
    std::vector<std::int64_t> calls;  // entry, then advance and reentry
    int hiddenVariables;
  };
  // UTF-8 needs a separate advance call between its two decodes, giving three ids; the UTF-32
  // string has only its two reads, and the array loop makes no runtime call.
  const Case cases[] = {
      {"for c in s do n := 1", StringEncoding::Utf8,
       {id(RuntimeFunction::StringDecodeAtUtf8), id(RuntimeFunction::StringAdvanceUtf8),
        id(RuntimeFunction::StringDecodeAtUtf8)},
       2},
      {"for c in s do n := 1", StringEncoding::Utf32,
       {id(RuntimeFunction::StringCodePointAtUtf32), id(RuntimeFunction::StringCodePointAtUtf32)}, 1},
      {"for n in d do c := 'a'", StringEncoding::Utf32, {}, 1},
      {"for u in b do n := 1", StringEncoding::Utf32,
       {id(RuntimeFunction::BitsNextOne), id(RuntimeFunction::BitsNextOne)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loop);
    Analyzed a(Program(c.loop), {}, c.encoding);
    const std::size_t before = SymbolCount(a);
    a.Statement(0)->Accept(a.G());
    a.ExpectContract();
    // Order and length both count, so the empty list of the array case demands that no runtime
    // call is emitted.
    EXPECT_THAT(RuntimeCalls(a), ElementsAreArray(c.calls));
    EXPECT_EQ(SymbolCount(a) - before, static_cast<std::size_t>(c.hiddenVariables));
    const auto ops = a.Operations();
    // The guard (less, jumpNotEqual) comes before the head label and again before the jump back.
    const auto head = std::find(ops.begin(), ops.end(), "branchTarget");
    // Must stop here: with no label found, the next search would span the whole stream and accept
    // a guard anywhere.
    ASSERT_NE(head, ops.end());
    EXPECT_NE(std::find(ops.begin(), head, "jumpNotEqual"), head);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "jumpNotEqual"), 2);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "less"), 2);
    EXPECT_EQ(ops[ops.size() - 2], "jump");
    EXPECT_EQ(ops.back(), "branchTarget");
    EXPECT_TRUE(a.G().loopLabels.empty());
  }
}


TEST(ForInLoops, AFixedArrayIsWalkedThroughAViewFromItsFirstToItsLastElement) {
  // A lower bound other than 0 or 1 keeps the numbers apart: low is 3, high is 6 and the count is
  // 6 - 3 + 1 = 4.
  Analyzed a(testing::ProgramOf("program p;\ntype A = array[3..6] of int32;\nvar a : A; n, m : int32;\n",
                                "for n in a do m := n"),
             {}, StringEncoding::Utf32);
  a.Statement(0)->Accept(a.G());
  a.ExpectContract();
  const auto ops = a.Operations();
  const auto head = std::find(ops.begin(), ops.end(), "branchTarget");
  ASSERT_NE(head, ops.end());
  // The view {data, low, high} is built once, before the entry guard; the walk counts high - low + 1.
  EXPECT_EQ(std::count(ops.begin(), head, "storeStructureField"), 3);
  // The same total as before the head proves that no descriptor store is repeated inside the loop.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "storeStructureField"), 3);
  EXPECT_EQ(std::count(ops.begin(), head, "subtract"), 1);
  // One load follows the entry guard and one follows the guard after the advance.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "loadArrayElement"), 2);
  std::vector<std::int64_t> bounds;
  for (auto* i : a.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::CopyLiteral && i->Quadruple.Arg1->DataType->String() == "int64") {
      bounds.push_back(IntegerOf(i->Quadruple.Arg1));
    }
  }
  // Later int64 literals may follow the bounds, so only a minimum is required; stopping here keeps
  // the two index reads in range.
  ASSERT_GE(bounds.size(), 2u);
  EXPECT_EQ(bounds[0], 3);
  EXPECT_EQ(bounds[1], 6);
  EXPECT_TRUE(a.G().loopLabels.empty());
}

}  // namespace
}  // namespace vorn::generator
