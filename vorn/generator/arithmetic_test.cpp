/*
 * These tests lower short program bodies and check the instruction stream that arithmetic, shifts
 * and string concatenation produce. Each one joins a body to the shared declarations, builds an
 * Analyzed from the text and calls Lower with a statement's index, which yields the address of its
 * result. The checks then read the stream, often its last instruction, so they must follow the
 * Lower call they are about. For operations that go through the runtime, the helpers list the
 * called numbers, collect one call's arguments and trace an argument back to the literal copied
 * into it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {
namespace {

using testing::Analyzed;
using testing::IntegerOf;
using testing::Last;
using testing::OperationsFrom;
using ::testing::ElementsAre;

// The variables' types pick the path under test: i and j are plain int32, w, w2 and u are 128 bits
// wide, x3 is 192, and v is the one stringpart among the strings.
constexpr const char* kDeclarations =
    "program p;\n"
    "type W = int[128]; W3 = int[192]; U = uint[128];\n"
    "var i, j : int32; e : int64; k : bool; w, w2 : W; x3 : W3; u : U; s, t, a, b : string; v : stringpart;\n";

std::string Program(const std::string& body) { return testing::ProgramOf(kDeclarations, body); }

// The numbers of the runtime functions the stream calls, in order.
std::vector<std::int64_t> RuntimeCalls(const Analyzed& a) {
  std::vector<std::int64_t> calls;
  for (auto* i : a.Stream()) {
    // Arg1 of a runtime call is the literal holding the function's number, so a test can compare
    // plain integers in call order.
    if (i->Quadruple.Operation == qi::Operation::CallRuntime) calls.push_back(IntegerOf(i->Quadruple.Arg1));
  }
  return calls;
}

// The operands of the argument instructions right before the n-th runtime call.
std::vector<const qi::Address*> ArgumentsOfCall(const Analyzed& a, std::size_t n) {
  // The list is emptied after each runtime call that is not the wanted one, so it holds just what
  // was passed since the previous call. With calls 91 and 22 and n = 1, the arguments of 91 are
  // dropped and those of 22 returned. Counting starts at 0, and a stream with too few calls gives
  // an empty list.
  std::vector<const qi::Address*> arguments;
  std::size_t seen = 0;
  for (auto* i : a.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::Argument) {
      arguments.push_back(i->Quadruple.Arg1);
    } else if (i->Quadruple.Operation == qi::Operation::CallRuntime) {
      if (seen++ == n) return arguments;
      arguments.clear();
    }
  }
  return {};
}

// The values of the literals copied into the arguments of a call, by temporary name.
std::int64_t CopiedValue(const Analyzed& a, const qi::Address* temporary) {
  // Matching is by name and the first copy found wins. The -1 for no match differs from every
  // value these tests expect, so a missing copy fails the comparison.
  for (auto* i : a.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::CopyLiteral && i->Quadruple.Result->Name == temporary->Name) {
      return IntegerOf(i->Quadruple.Arg1);
    }
  }
  return -1;
}

// The statements must be lowered in order on one Analyzed, because the numbering of temporaries
// and labels runs on from one to the next. Each takes three of both: for the subtraction, n = 1,
// the result is number 6 and its first label number 4.
TEST(Arithmetic, APlainOperationDrawsThreeLabelsBeforeItsResultOfTheLeftOperandsType) {
  Analyzed a(Program("i := i + j;\ni := i - j;\ni := i * j;\ni := i / j;\ni := i mod j"));
  const std::vector<qi::Operation> operations{qi::Operation::Add, qi::Operation::Subtract, qi::Operation::Multiply,
                                              qi::Operation::Divide, qi::Operation::Modulo};
  for (std::size_t n = 0; n < operations.size(); ++n) {
    const qi::Address* result = a.Lower(n);
    const qi::Instruction* last = a.Stream().back();
    EXPECT_EQ(last->Quadruple.Operation, operations[n]);
    EXPECT_EQ(last->Quadruple.Result, result);
    EXPECT_EQ(result->DataType, last->Quadruple.Arg1->DataType);
    // This has to stop the test on failure, since the first label is read by index below.
    ASSERT_EQ(last->InternalLabels.size(), 3u);
    // Two loads of the operands (t1, t2 of each statement), three labels, then the result.
    const std::string id = std::to_string(a.Root()->Id());
    EXPECT_EQ(result->Name, "t" + id + "." + std::to_string(3 * n + 3));
    EXPECT_EQ(last->InternalLabels[0], "l" + id + "." + std::to_string(3 * n + 1));
  }
  a.ExpectContract();
}

// Negation has one address as both operand and result and carries a single label. Odd carries none
// and must leave its operand alone, so its result is a different address of type bool.
TEST(Arithmetic, NegateWritesBackAndOddGivesANewBool) {
  Analyzed a(Program("i := -i;\nk := odd(i)"));
  const qi::Address* negated = a.Lower(0);
  const qi::Instruction* negate = a.Stream().back();
  EXPECT_EQ(negate->Quadruple.Operation, qi::Operation::Negate);
  EXPECT_EQ(negate->Quadruple.Arg1, negated);
  EXPECT_EQ(negate->Quadruple.Result, negated);
  EXPECT_EQ(negate->InternalLabels.size(), 1u);
  const qi::Address* odd = a.Lower(1);
  EXPECT_EQ(a.Stream().back()->Quadruple.Operation, qi::Operation::Odd);
  EXPECT_TRUE(a.Stream().back()->InternalLabels.empty());
  EXPECT_EQ(odd->DataType->String(), "bool");
  EXPECT_NE(odd, a.Stream().back()->Quadruple.Arg1);
  a.ExpectContract();
}

TEST(Arithmetic, ABinaryNodeWithAUnaryOperatorIsRefused) {
  Analyzed a(Program("i := i + j"));
  // The tree is built from a valid sum and its operator is then overwritten, which puts a unary
  // operator on a node with two operands. Visiting it must raise internal error 11005.
  auto* sum = static_cast<ast::ArithmeticOperation*>(a.Value(0));
  for (auto op : {ast::ArithmeticOperator::Odd, ast::ArithmeticOperator::Negate}) {
    sum->Operator_ = op;
    EXPECT_EQ(testing::InternalErrorOf([&] { sum->Accept(a.G()); }), 11005);
  }
}

// An empty calls list means the operation is expected to need no runtime function, and flags is
// then not looked at.
struct WideCase {
  const char* body;
  bool checked;
  std::vector<std::int64_t> calls;
  // The width, signedness and checked flag passed to the kernel (none for fewer arguments).
  std::vector<std::int64_t> flags;
};

// The same body can appear with and without checking: the 128-bit product calls nothing when
// unchecked but calls 80 when checked, while the 192-bit product calls 80 even unchecked. Division
// and modulo pass two flags, the product and the shifts three.
TEST(Arithmetic, WideIntegersTakeTheirKernelsWhereTheOperationNeedsOne) {
  const std::vector<WideCase> cases{
      {"w := w * w2", false, {}, {}},
      {"w := w * w2", true, {80}, {128, 1, 1}},
      {"x3 := x3 * x3", false, {80}, {192, 1, 0}},
      {"w := w / w2", false, {81}, {128, 1}},
      {"u := u mod u", true, {82}, {128, 0}},
      {"w := w + w2", true, {}, {}},
      {"w := w - w2", true, {}, {}},
      {"w := w and w2", true, {}, {}},
      {"w := w shl 3", false, {83}, {128, 1, 0}},
      {"u := u shr 3", true, {84}, {128, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    GeneratorOptions options;
    if (c.checked) options.Optimization = ostel::platform::Optimization::Checked;
    Analyzed a(Program(c.body), options);
    const qi::Address* result = a.Lower(0);
    EXPECT_EQ(RuntimeCalls(a), c.calls);
    // Without a call there are no arguments to inspect, so the case ends here.
    if (c.calls.empty()) continue;
    auto arguments = ArgumentsOfCall(a, 0);
    // Three arguments come before the flags, the first being the result's address. The checked
    // 128-bit product therefore has 3 + 3 = 6, with its flags 128, 1, 1 at positions 3 to 5.
    ASSERT_EQ(arguments.size(), c.flags.size() + 3);
    EXPECT_EQ(arguments[0], result);
    for (std::size_t f = 0; f < c.flags.size(); ++f) EXPECT_EQ(CopiedValue(a, arguments[3 + f]), c.flags[f]);
    a.ExpectContract();
  }
}

TEST(Arithmetic, AWideShiftCountIsSaturatedToInt64BeforeTheShift) {
  Analyzed a(Program("i := i shl w"));
  a.Lower(0);
  const auto operations = a.Operations();
  // The bounds tests jump to the saturating copies into an int64 count, which is then brought to
  // the shifted value's type (two more tests) for the plain shift.
  const qi::Instruction* shift = a.Stream().back();
  EXPECT_EQ(shift->Quadruple.Operation, qi::Operation::ShiftLeft);
  EXPECT_EQ(shift->Quadruple.Arg2->DataType->String(), "int32");
  // Requiring int64 on both sides of the copy keeps out literals of other types. The superset
  // match below still allows further int64 copies besides the two limits.
  std::vector<std::int64_t> saturated;
  for (auto* i : a.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::CopyLiteral && i->Quadruple.Result->DataType->String() == "int64" &&
        i->Quadruple.Arg1->DataType->String() == "int64") {
      saturated.push_back(IntegerOf(i->Quadruple.Arg1));
    }
  }
  EXPECT_THAT(saturated, ::testing::IsSupersetOf({INT64_MAX, INT64_MIN}));
  // Two tests bring the 128-bit count to int64 and two more bring that to int32, which makes four.
  EXPECT_EQ(std::count(operations.begin(), operations.end(), "jumpEqual"), 4);
  a.ExpectContract();
}

// Left-nested and right-nested sums must both flatten to the same two calls, 91 and then 22,
// rather than one concatenation for each plus sign.
TEST(Arithmetic, AChainOfStringAdditionsIsOneConcatenation) {
  for (const char* body : {"s := ((s + t) + a) + b", "s := s + (t + (a + b))"}) {
    SCOPED_TRACE(body);
    Analyzed a(Program(body));
    const qi::Address* result = a.Lower(0);
    EXPECT_THAT(RuntimeCalls(a), ElementsAre(91, 22));
    const auto ops = a.Operations();
    // The four operand loads come first, left to right.
    std::vector<std::string> loaded;
    for (auto* i : a.Stream()) {
      if (i->Quadruple.Operation == qi::Operation::LoadVariable) loaded.push_back(i->Quadruple.Arg1->Name);
    }
    // Four loads also guarantee at least four operations, which the range taken from ops.begin()
    // relies on.
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(ops.begin(), ops.begin() + 4),
                ElementsAre("loadVariable", "loadVariable", "loadVariable", "loadVariable"));
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "storeArrayElement"), 4);
    auto arguments = ArgumentsOfCall(a, 1);
    ASSERT_EQ(arguments.size(), 4u);
    EXPECT_EQ(CopiedValue(a, arguments[0]), 4);  // code units of UTF-32
    EXPECT_EQ(CopiedValue(a, arguments[1]), 4);
    // Each of the four strings takes one element of 16, so the array's size is 64.
    EXPECT_EQ(arguments[2]->DataType->Size(), 4 * 16);
    // An array of strings, not a string: the back end indexes and passes it as an array.
    EXPECT_FALSE(arguments[2]->DataType->IsBuiltInString());
    EXPECT_EQ(arguments[2]->DataType->Kind(), ostel::typesystem::DataTypeKind::Array);
    EXPECT_EQ(result, a.Stream().back()->Quadruple.Result);
    a.ExpectContract();
  }
}

// One stringpart among the operands changes the second call from 22 to 107 and the array's layout:
// every operand now gives two elements of 8, so four operands make eight stores. The total is 64
// as in the plain case, so the store count is what tells the layouts apart.
TEST(Arithmetic, AStringpartOperandMakesTheConcatenationBounded) {
  Analyzed a(Program("s := s + t + v + b"));
  a.Lower(0);
  EXPECT_THAT(RuntimeCalls(a), ElementsAre(91, 107));
  const auto ops = a.Operations();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "storeArrayElement"), 8);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "loadDynamicArrayField"), 8);
  auto arguments = ArgumentsOfCall(a, 1);
  ASSERT_EQ(arguments.size(), 4u);
  EXPECT_EQ(arguments[2]->DataType->Size(), 8 * 8);
  a.ExpectContract();
}

}  // namespace
}  // namespace vorn::generator
