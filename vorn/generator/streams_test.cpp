#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::AnalyzedGenerated;
using testing::RoutineOf;
using testing::ShapeOf;

constexpr std::int64_t kTake = 59;
constexpr std::int64_t kSafepoint = 58;
constexpr std::int64_t kSlot = 86;
constexpr std::int64_t kCurrentSlot = 87;
constexpr std::int64_t kPull = 88;
constexpr std::int64_t kEmit = 89;
constexpr std::int64_t kClose = 90;
constexpr std::int64_t kFailure = 94;
constexpr std::int64_t kStart = 95;
constexpr std::int64_t kAttach = 96;

std::string call(std::int64_t number) { return "callRuntime " + std::to_string(number); }

// The routine's instruction defining the temporary, none when the routine has none.
const qi::Instruction* definitionOf(const std::vector<const qi::Instruction*>& body, const qi::Address* temporary) {
  for (const auto* i : body) {
    const qi::Address* result = i->Quadruple.Result;
    if (result != nullptr && result->Variant == qi::Variant::Temporary &&
        result->TemporaryNumber == temporary->TemporaryNumber) {
      return i;
    }
  }
  return nullptr;
}

// The routine's instructions of the operation, in order.
std::vector<const qi::Instruction*> instructionsOf(const std::vector<const qi::Instruction*>& body, qi::Operation operation) {
  std::vector<const qi::Instruction*> found;
  for (const auto* i : body) {
    if (i->Quadruple.Operation == operation) found.push_back(i);
  }
  return found;
}

// How many entries of the shape are the text.
std::size_t countOf(const std::vector<std::string>& shape, const std::string& text) {
  return static_cast<std::size_t>(std::count(shape.begin(), shape.end(), text));
}

// The entries of the shape that are runtime calls among the numbers, in order.
std::vector<std::string> callsAmong(const std::vector<std::string>& shape, std::initializer_list<std::int64_t> numbers) {
  std::vector<std::string> found;
  for (const auto& entry : shape) {
    for (std::int64_t n : numbers) {
      if (entry == call(n)) found.push_back(entry);
    }
  }
  return found;
}

// A float local keeps these generators off the state-record lowering.
const char* kStackful =
    "program p;\n"
    "type E = error (None, Bad);\n"
    "var x, a, b, c : int64;\n"
    "    e : E;\n"
    "generator g(p1, p2, p3 : int64) : stream of int64;\n"
    "var scale : float64;\n"
    "    small : int32;\n"
    "begin\n"
    "  scale := 1.0;\n"
    "  small := 3;\n"
    "  emit small\n"
    "end;\n"
    "generator f() : stream of int64 fails E;\n"
    "begin\n"
    "  emit 1\n"
    "end;\n";

TEST(GeneratorInstances, ACallPacksItsArgumentsAfterTheLengthAndElementSizeWords) {
  AnalyzedGenerated g(testing::ProgramOf(kStackful, "  for x in g(a, b, c) do a := x"));
  ASSERT_FALSE(g.err) << g.err->Text();
  const auto main = RoutineOf(g, "main");
  const auto opens = instructionsOf(main, qi::Operation::GeneratorOpen);
  ASSERT_EQ(opens.size(), 1u);
  const qi::Instruction* open = opens.front();
  EXPECT_EQ(*open->Quadruple.Arg1->Value.Text(), "p.g");
  ASSERT_EQ(open->Quadruple.Result->Variant, qi::Variant::Temporary);
  ASSERT_TRUE(open->Quadruple.Result->DataType->IsPointer());
  EXPECT_EQ(open->Quadruple.Result->DataType->String(), "ptr.int64");
  const qi::Instruction* address = definitionOf(main, open->Quadruple.Arg2);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(address->Quadruple.Arg1->Modifier, qi::MemoryModifier::Address);
  const std::string record = address->Quadruple.Arg1->Name;
  const qi::SymbolPtr symbol = g.made->GetIntermediateCodeUnit()->Lookup(record);
  ASSERT_TRUE(symbol);
  EXPECT_EQ(symbol->DataType()->Size(), 5 * 8);
  EXPECT_EQ(symbol->Content()->AbstractSyntax->TotalUsageCount, 6);
  EXPECT_THAT(testing::PackedWords(main, record),
              ElementsAre(std::pair<const std::int64_t, std::string>{0, "copyLiteral 24"},
                          std::pair<const std::int64_t, std::string>{1, "copyLiteral 8"},
                          std::pair<const std::int64_t, std::string>{2, "loadVariable"},
                          std::pair<const std::int64_t, std::string>{3, "loadVariable"},
                          std::pair<const std::int64_t, std::string>{4, "loadVariable"}));
  g.ExpectContract();
}

TEST(GeneratorInstances, AStackfulEmitWritesTheCastValueThroughTheCurrentSlotAndDelivers) {
  AnalyzedGenerated g(testing::ProgramOf(kStackful, "  for x in g(a, b, c) do a := x"));
  ASSERT_FALSE(g.err) << g.err->Text();
  const auto shape = ShapeOf(g, "p.g");
  EXPECT_THAT(testing::ShapeFrom(shape, "cast", 6),
              ElementsAre("cast", call(kCurrentSlot), "storeVariable", call(kEmit), "copyLiteral", call(kTake)));
  const auto body = RoutineOf(g, "p.g");
  const auto stores = instructionsOf(body, qi::Operation::StoreVariable);
  const auto indirect = std::find_if(stores.begin(), stores.end(), [](const qi::Instruction* i) {
    return i->Quadruple.Result->Modifier == qi::MemoryModifier::Indirect;
  });
  ASSERT_NE(indirect, stores.end());
  EXPECT_EQ((*indirect)->Quadruple.Arg1->DataType->String(), "int64");
  EXPECT_EQ(g.made->CodeGeneration().GeneratorsLoweredStackful, 2);
  EXPECT_EQ(g.made->CodeGeneration().GeneratorsFallbackState, 1);
  EXPECT_EQ(g.made->CodeGeneration().GeneratorsFallbackFails, 1);
  EXPECT_EQ(g.made->CodeGeneration().GeneratorsLoweredStruct, 0);
  g.ExpectContract();
}

TEST(GeneratorInstances, AForInOpensBeforeTheHeadPullsAndLoadsAndClosesAtItsExit) {
  AnalyzedGenerated g(testing::ProgramOf(kStackful, "  for x in g(a, b, c) do a := x"));
  ASSERT_FALSE(g.err) << g.err->Text();
  const auto shape = ShapeOf(g, "main");
  const auto open = std::find(shape.begin(), shape.end(), "generatorOpen");
  ASSERT_NE(open, shape.end());
  // The open's handle goes into the hidden place; the first pull and element load stand before
  // the head, the second after the continue label.
  const std::vector<std::string> after(open, shape.end());
  ASSERT_GE(after.size(), 12u);
  EXPECT_THAT(std::vector<std::string>(after.begin(), after.begin() + 10),
              ElementsAre("generatorOpen", "storeVariable", "loadVariable", call(kPull), "copyLiteral", "equal",
                          ::testing::StartsWith("jumpEqual "), "loadVariable", call(kSlot), "loadVariable"));
  EXPECT_EQ(countOf(shape, call(kPull)), 2u);
  EXPECT_EQ(countOf(shape, call(kSlot)), 2u);
  // The safepoint after the body, and the close with the clear of the place after the exit.
  EXPECT_GE(countOf(shape, call(kSafepoint)), 1u);
  const std::string exit = after[6].substr(std::string("jumpEqual ").size());
  EXPECT_THAT(testing::ShapeFrom(shape, "branchTarget " + exit, 5),
              ElementsAre("branchTarget " + exit, "loadVariable", call(kClose), "copyLiteral", "storeVariable"));
  // No failure read without a failure domain.
  EXPECT_EQ(countOf(shape, call(kFailure)), 0u);
  const auto main = RoutineOf(g, "main");
  const auto element = instructionsOf(main, qi::Operation::LoadVariable);
  EXPECT_TRUE(std::any_of(element.begin(), element.end(), [](const qi::Instruction* i) {
    return i->Quadruple.Arg1->Modifier == qi::MemoryModifier::Indirect;
  }));
  g.ExpectContract();
}

TEST(GeneratorInstances, TheFailureWordIsReadBeforeTheCloseByTheConsumptionKind) {
  struct Case {
    const char* suffix;
    std::vector<std::string> after;  // the runtime calls from the loop's exit on
    bool handled;
  };
  const std::vector<Case> cases = {
      {" on fail e do a := 1", {call(kFailure), call(kClose)}, true},
      {" on fail continue", {call(kFailure), call(kClose)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    AnalyzedGenerated g(testing::ProgramOf(kStackful, std::string("  for x in f() do begin a := x end") + c.suffix));
    ASSERT_FALSE(g.err) << g.err->Text();
    const auto shape = ShapeOf(g, "main");
    const auto last = std::find(shape.rbegin(), shape.rend(), call(kPull));
    ASSERT_NE(last, shape.rend());
    const std::vector<std::string> tail(last.base(), shape.end());
    EXPECT_EQ(callsAmong(tail, {kFailure, kClose}), c.after);
    // A handler tests the word, masks its code into the binding and runs.
    EXPECT_EQ(countOf(tail, "and"), c.handled ? 1u : 0u);
    g.ExpectContract();
  }
}

TEST(GeneratorInstances, ALeaveNamingAnOuterLoopClosesTheInnerInstanceFirst) {
  AnalyzedGenerated g(testing::ProgramOf(kStackful,
                                         "  outer: for x in g(1, 2, 3) do\n"
                                         "    for a in g(4, 5, 6) do leave outer when a = 5"));
  ASSERT_FALSE(g.err) << g.err->Text();
  const auto shape = ShapeOf(g, "main");
  // The leave: its guard, then the inner instance's close, then the jump to the outer exit, where
  // the outer instance is closed.
  const auto closes = countOf(shape, call(kClose));
  EXPECT_EQ(closes, 3u);
  const auto guard = std::find_if(shape.begin(), shape.end(), [](const std::string& s) {
    return s.rfind("jumpNotEqual", 0) == 0 || s == "jumpNotEqual";
  });
  ASSERT_NE(guard, shape.end());
  const std::vector<std::string> leave(guard, shape.end());
  EXPECT_EQ(callsAmong(leave, {kClose}).size(), 3u);
  g.ExpectContract();
}

TEST(StreamVariables, ABindClosesOpensAndStoresAndALoopOverItNeitherOpensNorCloses) {
  AnalyzedGenerated g(testing::ProgramOf(
      "program p;\n"
      "var s, t : stream of int64;\n"
      "    x, y : int64;\n"
      "generator nums(k : int64) : stream of int64;\n"
      "begin\n"
      "  emit k\n"
      "end;\n",
      "  s := nums(1);\n"
      "  t := nums(2);\n"
      "  for x in s do y := x"));
  ASSERT_FALSE(g.err) << g.err->Text();
  const auto shape = ShapeOf(g, "main");
  // Each bind: the close of what the variable held, the open, the store.
  const auto first = std::find(shape.begin(), shape.end(), call(kClose));
  ASSERT_NE(first, shape.end());
  const auto open = std::find(first, shape.end(), "generatorOpen");
  ASSERT_NE(open, shape.end());
  EXPECT_EQ(*(open + 1), "storeVariable");
  EXPECT_EQ(countOf(shape, "generatorOpen"), 2u);
  // Two binds and the two releases at the exit: t's close before s's.
  EXPECT_EQ(countOf(shape, call(kClose)), 4u);
  const auto main = RoutineOf(g, "main");
  std::vector<std::string> released;
  bool pastLoop = false;
  for (const auto* i : main) {
    if (i->Quadruple.Operation == qi::Operation::CallRuntime && *i->Quadruple.Arg1->Value.Integer() == kPull) pastLoop = true;
    if (!pastLoop || i->Quadruple.Operation != qi::Operation::LoadVariable) continue;
    if (i->Quadruple.Arg1->Variant == qi::Variant::Variable) released.push_back(i->Quadruple.Arg1->Name);
  }
  ASSERT_GE(released.size(), 2u);
  const std::string s = g.made->GetIntermediateCodeUnit()->Lookup(released[released.size() - 1])->Key();
  const std::string t = g.made->GetIntermediateCodeUnit()->Lookup(released[released.size() - 2])->Key();
  EXPECT_NE(s, t);
  EXPECT_LT(released[released.size() - 1], released[released.size() - 2]);  // s is numbered before t
  EXPECT_EQ(g.made->CodeGeneration().GeneratorsFallbackValueBound, 1);
  g.ExpectContract();
}

TEST(StreamVariables, AScheduleBoundBindStartsAChannelWithTheCastBufferSizeAndFlag) {
  struct Case {
    const char* bind;
    const char* fails;
    std::int64_t flag;
    bool cast;
  };
  const std::vector<Case> cases = {
      {"  s := schedule nums(1) buffer n", "", 0, true},
      {"  s := schedule nums(1)", "", 0, false},
      {"  s := schedule nums(1) buffer 4", " fails E", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bind);
    const std::string declarations = std::string(
                                         "program p;\n"
                                         "type E = error (None, Bad);\n"
                                         "var s : stream of int64") +
                                     c.fails +
                                     ";\n"
                                     "    n : int32;\n"
                                     "generator nums(k : int64) : stream of int64" +
                                     c.fails +
                                     ";\n"
                                     "begin\n"
                                     "  emit k\n"
                                     "end;\n";
    AnalyzedGenerated g(testing::ProgramOf(declarations.c_str(), c.bind));
    ASSERT_FALSE(g.err) << g.err->Text();
    const auto main = RoutineOf(g, "main");
    const auto shape = ShapeOf(g, "main");
    const auto open = std::find(shape.begin(), shape.end(), "generatorOpen");
    const auto start = std::find(shape.begin(), shape.end(), call(kStart));
    ASSERT_TRUE(open != shape.end() && start != shape.end());
    EXPECT_LT(open, start);
    EXPECT_EQ(std::find(open, start, "cast") != start, c.cast);
    EXPECT_EQ(*(start + 1), "storeVariable");
    // The four arguments: the instance, the buffer, the element size and the flag.
    std::vector<const qi::Address*> arguments;
    for (const auto* i : main) {
      if (i->Quadruple.Operation == qi::Operation::Argument) arguments.push_back(i->Quadruple.Arg1);
      if (i->Quadruple.Operation == qi::Operation::CallRuntime && *i->Quadruple.Arg1->Value.Integer() == kStart) break;
      if (i->Quadruple.Operation == qi::Operation::CallRuntime) arguments.clear();
    }
    ASSERT_EQ(arguments.size(), 4u);
    EXPECT_TRUE(arguments[0]->DataType->IsPointer());
    const qi::Instruction* size = definitionOf(main, arguments[2]);
    const qi::Instruction* flag = definitionOf(main, arguments[3]);
    ASSERT_TRUE(size != nullptr && flag != nullptr);
    EXPECT_EQ(*size->Quadruple.Arg1->Value.Integer(), 8);
    EXPECT_EQ(*flag->Quadruple.Arg1->Value.Integer(), c.flag);
    g.ExpectContract();
  }
}

TEST(StreamVariables, AScheduleIntoAChannelOpensTheProducerAndAttachesIt) {
  AnalyzedGenerated g(testing::ProgramOf(
      "program p;\n"
      "type E = error (None, Bad);\n"
      "var fed : stream of int64 fails E;\n"
      "generator nums(k : int64) : stream of int64 fails E;\n"
      "begin\n"
      "  emit k\n"
      "end;\n",
      "  fed := schedule nums(1) buffer 4;\n"
      "  schedule nums(2) into fed"));
  ASSERT_FALSE(g.err) << g.err->Text();
  const auto main = RoutineOf(g, "main");
  const auto shape = ShapeOf(g, "main");
  const auto attach = std::find(shape.begin(), shape.end(), call(kAttach));
  ASSERT_NE(attach, shape.end());
  EXPECT_EQ(countOf(std::vector<std::string>(shape.begin(), attach), "generatorOpen"), 2u);
  std::vector<const qi::Address*> arguments;
  for (const auto* i : main) {
    if (i->Quadruple.Operation == qi::Operation::Argument) arguments.push_back(i->Quadruple.Arg1);
    if (i->Quadruple.Operation == qi::Operation::CallRuntime && *i->Quadruple.Arg1->Value.Integer() == kAttach) break;
    if (i->Quadruple.Operation == qi::Operation::CallRuntime) arguments.clear();
  }
  ASSERT_EQ(arguments.size(), 3u);
  const qi::Instruction* channel = definitionOf(main, arguments[0]);
  const qi::Instruction* flag = definitionOf(main, arguments[2]);
  ASSERT_TRUE(channel != nullptr && flag != nullptr);
  EXPECT_EQ(channel->Quadruple.Operation, qi::Operation::LoadVariable);
  EXPECT_EQ(definitionOf(main, arguments[1])->Quadruple.Operation, qi::Operation::GeneratorOpen);
  EXPECT_EQ(*flag->Quadruple.Arg1->Value.Integer(), 1);
  g.ExpectContract();
}

TEST(GeneratorInstances, OpeningAStateRecordGeneratorAsAnInstanceIsAnInternalError) {
  testing::Analyzed a(testing::ProgramOf(kStackful, "  for x in g(a, b, c) do a := x"));
  for (auto* function : testing::NodesOf<ast::FunctionDeclaration>(a.Root())) {
    if (function->IdentifierName() == "g") function->StampGeneratorLowering(0);
  }
  a.G().currentRoutine = a.Root();
  auto* loop = testing::NodesOf<ast::ForInStatement>(a.Root()).front();
  const auto* type = a.G().builtIn("int64");
  EXPECT_EQ(testing::InternalErrorOf([&] {
              a.G().generatorOpenInstanceFor(static_cast<ast::IdentifierUse*>(loop->Container()), a.Root(), type,
                                             a.G().pointerTo(type), loop->Index());
            }),
            11044);
}

}  // namespace
}  // namespace vorn::generator
