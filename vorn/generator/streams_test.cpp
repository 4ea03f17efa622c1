/*
 * Compiles small source programs and checks the intermediate instructions produced for generator
 * instances, stream variables, state-record generators and selects. A test joins declarations and
 * a main body with ProgramOf, generates code, and stops at once if generation reported an error.
 * It then reads a routine in two ways: ShapeOf gives strings that show the order of operations,
 * and RoutineOf gives the instructions whose operands can be followed back through temporaries.
 * The shared source texts decide which lowering a generator gets, so changing a declaration there
 * can move several tests to another code path. Code that was generated successfully finishes with
 * ExpectContract.
 */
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

// These must equal the numbers the generator puts in its callRuntime instructions. After a
// renumbering, a check that expects an entry fails, but one that expects a count of zero, such as
// the kFailure check of the plain for-in, would go on passing without testing anything.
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
constexpr std::int64_t kSelectRound = 97;
constexpr std::int64_t kNowMillis = 98;
constexpr std::int64_t kYield = 54;

// Shapes are compared by whole-string equality, so this has to match the spelling ShapeOf uses for
// a runtime call exactly: call(88) gives "callRuntime 88".
std::string call(std::int64_t number) { return "callRuntime " + std::to_string(number); }

// The routine's instruction defining the temporary, none when the routine has none.
const qi::Instruction* definitionOf(const std::vector<const qi::Instruction*>& body, const qi::Address* temporary) {
  // The scan returns the first match from the top, which is the definition only as long as a
  // temporary is assigned once in the routine.
  for (const auto* i : body) {
    const qi::Address* result = i->Quadruple.Result;
    // An instruction may have no result, so null is ruled out first. The variant is checked before
    // the number because only a temporary's number identifies it here. The temporary passed in is
    // read without a check and must not be null.
    if (result != nullptr && result->Variant == qi::Variant::Temporary &&
        result->TemporaryNumber == temporary->TemporaryNumber) {
      return i;
    }
  }
  return nullptr;
}

// The routine's instructions of the operation, in order.
std::vector<const qi::Instruction*> instructionsOf(const std::vector<const qi::Instruction*>& body, qi::Operation operation) {
  // Only the pointers are copied; the instructions still belong to whoever owns the ones in the
  // body.
  std::vector<const qi::Instruction*> found;
  for (const auto* i : body) {
    if (i->Quadruple.Operation == operation) found.push_back(i);
  }
  return found;
}

// How many entries of the shape are the text.
std::size_t countOf(const std::vector<std::string>& shape, const std::string& text) {
  // An entry must match entirely, so a jump that carries a label is not counted by its bare
  // operation name. The cast turns the signed result of std::count into the unsigned type that the
  // expectations use, as in 2u.
  return static_cast<std::size_t>(std::count(shape.begin(), shape.end(), text));
}

// The entries of the shape that are runtime calls among the numbers, in order.
std::vector<std::string> callsAmong(const std::vector<std::string>& shape, std::initializer_list<std::int64_t> numbers) {
  std::vector<std::string> found;
  for (const auto& entry : shape) {
    // The order of the result comes from the shape, not from the list of numbers. That is what
    // lets a caller assert that one runtime call precedes another. A number listed twice would add
    // its entry twice.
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

// The argument record of g(a, b, c) has five words: 24, the length of three 8-byte parameters; 8,
// the size of an int64 element; and then the three arguments. That makes 5 * 8 = 40 bytes.
TEST(GeneratorInstances, ACallPacksItsArgumentsAfterTheLengthAndElementSizeWords) {
  AnalyzedGenerated g(testing::ProgramOf(kStackful, "  for x in g(a, b, c) do a := x"));
  ASSERT_FALSE(g.err) << g.err->Text();
  const auto main = RoutineOf(g, "main");
  const auto opens = instructionsOf(main, qi::Operation::GeneratorOpen);
  // The count is asserted, not just expected, because front() on an empty vector is undefined.
  ASSERT_EQ(opens.size(), 1u);
  const qi::Instruction* open = opens.front();
  // The open names the callee's entry in its first operand and takes the packed record's address
  // in its second. Its result is the instance, typed as a pointer to the element type.
  EXPECT_EQ(*open->Quadruple.Arg1->Value.Text(), "p.g");
  ASSERT_EQ(open->Quadruple.Result->Variant, qi::Variant::Temporary);
  ASSERT_TRUE(open->Quadruple.Result->DataType->IsPointer());
  EXPECT_EQ(open->Quadruple.Result->DataType->String(), "ptr.int64");
  // The record's name is not fixed, so it is found by walking back: the open's second operand is a
  // temporary, the instruction defining it takes the address of a variable, and that variable's
  // name is the key for both the symbol lookup and PackedWords.
  const qi::Instruction* address = definitionOf(main, open->Quadruple.Arg2);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(address->Quadruple.Arg1->Modifier, qi::MemoryModifier::Address);
  const std::string record = address->Quadruple.Arg1->Name;
  const qi::SymbolPtr symbol = g.made->GetIntermediateCodeUnit()->Lookup(record);
  ASSERT_TRUE(symbol);
  EXPECT_EQ(symbol->DataType()->Size(), 5 * 8);
  // Six agrees with five word stores plus the one use that takes the address.
  EXPECT_EQ(symbol->Content()->AbstractSyntax->TotalUsageCount, 6);
  EXPECT_THAT(testing::PackedWords(main, record),
              ElementsAre(std::pair<const std::int64_t, std::string>{0, "copyLiteral 24"},
                          std::pair<const std::int64_t, std::string>{1, "copyLiteral 8"},
                          std::pair<const std::int64_t, std::string>{2, "loadVariable"},
                          std::pair<const std::int64_t, std::string>{3, "loadVariable"},
                          std::pair<const std::int64_t, std::string>{4, "loadVariable"}));
  g.ExpectContract();
}

// g emits an int32 local into a stream of int64, so a cast has to come first. The cast opens the
// checked sequence: ask for the current slot, store through it, then make the emit call.
TEST(GeneratorInstances, AStackfulEmitWritesTheCastValueThroughTheCurrentSlotAndDelivers) {
  AnalyzedGenerated g(testing::ProgramOf(kStackful, "  for x in g(a, b, c) do a := x"));
  ASSERT_FALSE(g.err) << g.err->Text();
  const auto shape = ShapeOf(g, "p.g");
  EXPECT_THAT(testing::ShapeFrom(shape, "cast", 6),
              ElementsAre("cast", call(kCurrentSlot), "storeVariable", call(kEmit), "copyLiteral", call(kTake)));
  const auto body = RoutineOf(g, "p.g");
  const auto stores = instructionsOf(body, qi::Operation::StoreVariable);
  // The shape prints a store through a pointer and a store to a plain variable alike as
  // "storeVariable", and g also stores to scale and small. Only the modifier on the result tells
  // the slot's store apart.
  const auto indirect = std::find_if(stores.begin(), stores.end(), [](const qi::Instruction* i) {
    return i->Quadruple.Result->Modifier == qi::MemoryModifier::Indirect;
  });
  ASSERT_NE(indirect, stores.end());
  // The operand's type shows that the cast value reaches the slot: the uncast local would be int32
  // here.
  EXPECT_EQ((*indirect)->Quadruple.Arg1->DataType->String(), "int64");
  // Both declared generators are counted, although the loop uses only g. The float local sends g
  // to the state fallback and the fails clause sends f to the fails fallback, so 1 + 1 = 2 are
  // stackful and none is a struct.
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
  // The bound covers the ten entries compared below and the direct read of after[6], the jump to
  // the loop's exit.
  ASSERT_GE(after.size(), 12u);
  EXPECT_THAT(std::vector<std::string>(after.begin(), after.begin() + 10),
              ElementsAre("generatorOpen", "storeVariable", "loadVariable", call(kPull), "copyLiteral", "equal",
                          ::testing::StartsWith("jumpEqual "), "loadVariable", call(kSlot), "loadVariable"));
  // One pull and one slot call stand before the head and one of each after the continue label. A
  // third would mean that the loop's advance had been generated twice.
  EXPECT_EQ(countOf(shape, call(kPull)), 2u);
  EXPECT_EQ(countOf(shape, call(kSlot)), 2u);
  // The safepoint after the body, and the close with the clear of the place after the exit.
  EXPECT_GE(countOf(shape, call(kSafepoint)), 1u);
  // Label names are generated, so the exit's label is cut out of the jump instead of being written
  // down: whatever follows "jumpEqual " is the name that must reappear after "branchTarget ".
  const std::string exit = after[6].substr(std::string("jumpEqual ").size());
  EXPECT_THAT(testing::ShapeFrom(shape, "branchTarget " + exit, 5),
              ElementsAre("branchTarget " + exit, "loadVariable", call(kClose), "copyLiteral", "storeVariable"));
  // No failure read without a failure domain.
  EXPECT_EQ(countOf(shape, call(kFailure)), 0u);
  const auto main = RoutineOf(g, "main");
  const auto element = instructionsOf(main, qi::Operation::LoadVariable);
  // In the shape the element's load is just another "loadVariable". The indirect modifier proves
  // that at least one load reads through the slot's pointer and does not merely fetch a variable.
  EXPECT_TRUE(std::any_of(element.begin(), element.end(), [](const qi::Instruction* i) {
    return i->Quadruple.Arg1->Modifier == qi::MemoryModifier::Indirect;
  }));
  g.ExpectContract();
}

// f is declared with fails E, so leaving its loop involves the failure word. Both forms of on fail
// must read that word before the instance is closed; they differ in whether a handler then uses
// it.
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
    // The search runs backwards to the last pull. The base() of a reverse iterator points one
    // entry past the one it found, so the tail begins just after that pull and takes in the loop's
    // exit without the pulls before it.
    const auto last = std::find(shape.rbegin(), shape.rend(), call(kPull));
    ASSERT_NE(last, shape.rend());
    const std::vector<std::string> tail(last.base(), shape.end());
    EXPECT_EQ(callsAmong(tail, {kFailure, kClose}), c.after);
    // A handler tests the word, masks its code into the binding and runs.
    EXPECT_EQ(countOf(tail, "and"), c.handled ? 1u : 0u);
    g.ExpectContract();
  }
}

// Three closes are expected: the inner instance's on the path of the leave, the inner instance's
// at its own loop's exit, and the outer instance's at the outer exit. The leave needs its own copy
// because its jump goes past the inner loop's exit.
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
  // rfind with position 0 matches only at the start of the string, so this finds the jump whatever
  // label follows it.
  const auto guard = std::find_if(shape.begin(), shape.end(), [](const std::string& s) {
    return s.rfind("jumpNotEqual", 0) == 0 || s == "jumpNotEqual";
  });
  ASSERT_NE(guard, shape.end());
  const std::vector<std::string> leave(guard, shape.end());
  // Together with the total above, this shows that no close stands before the leave's guard.
  EXPECT_EQ(callsAmong(leave, {kClose}).size(), 3u);
  g.ExpectContract();
}

// In h(g(1, 2, 3)) the instance of g is a value without a variable of its own, passed as an
// argument to h. Both instances are opened inside the deferred loop, so the copy of that loop at
// each exit of q has to close both.
TEST(GeneratorInstances, ACallValueInsideADeferIsClosedAfterTheDeferredStatementsAtEachExit) {
  const std::string declarations = std::string(kStackful) +
                                   "generator h(src : stream of int64) : stream of int64;\n"
                                   "var v : int64;\n"
                                   "begin\n"
                                   "  for v in src do emit v\n"
                                   "end;\n"
                                   "procedure q(n : int64);\n"
                                   "var y : int64;\n"
                                   "begin\n"
                                   "  defer for y in h(g(1, 2, 3)) do x := y;\n"
                                   "  leave when n > 1;\n"
                                   "  x := 0\n"
                                   "end;\n";
  AnalyzedGenerated g(testing::ProgramOf(declarations.c_str(), "  q(1)"));
  ASSERT_FALSE(g.err) << g.err->Text();
  const auto body = RoutineOf(g, "p.q");
  const auto isClose = [](const qi::Instruction* i) {
    return i->Quadruple.Operation == qi::Operation::CallRuntime && testing::RuntimeNumber(i) == kClose;
  };
  // An exit's copy of the deferred code ends either at a jump to the leave label or at the label
  // itself. Both carry the name in their result, which is searched for the "_leave" part.
  const auto endsExit = [](const qi::Instruction* i) {
    const auto& q = i->Quadruple;
    return (q.Operation == qi::Operation::Jump || q.Operation == qi::Operation::BranchTarget) &&
           q.Result->Value.Text()->find("_leave") != std::string::npos;
  };
  // Each exit (the leave and the end) gets a copy of the deferred loop, whose first open is the
  // argument's, into its place; the for-in's own opens after it. After the loop has closed the
  // for-in's instance, the argument's place is closed too, before the exit's jump or the leave label.
  std::size_t exits = 0;
  for (std::size_t k = 0; k < body.size(); ++k) {
    // The open met first in a copy is the argument's, because h cannot be opened before its
    // argument exists. The instruction after it must store the handle, and that store's target is
    // the place whose close is checked later.
    if (body[k]->Quadruple.Operation != qi::Operation::GeneratorOpen) continue;
    ASSERT_LT(k + 1, body.size());
    const qi::Address* place = body[k + 1]->Quadruple.Result;
    ASSERT_EQ(body[k + 1]->Quadruple.Operation, qi::Operation::StoreVariable);
    std::size_t end = k + 1;
    while (end < body.size() && !endsExit(body[end])) ++end;
    ASSERT_LT(end, body.size());
    // Starting at k, the position of the open, doubles as the mark for "no pull found": the
    // assertion after the scan then fails. Otherwise pulled ends up at the last pull of this copy,
    // inside the for-in over h.
    std::size_t pulled = k;
    for (std::size_t i = k; i < end; ++i) {
      if (body[i]->Quadruple.Operation == qi::Operation::CallRuntime && testing::RuntimeNumber(body[i]) == kPull) pulled = i;
    }
    ASSERT_GT(pulled, k);
    ++exits;
    std::vector<std::string> closedAfterLoop;
    // A close is recognised by what feeds it: a load of the handle, any Argument instructions,
    // then the runtime call. Loads that lead elsewhere are skipped, and the name of the loaded
    // variable is recorded, so the list keeps the order of the closes.
    for (std::size_t i = pulled + 1; i < end; ++i) {
      if (body[i]->Quadruple.Operation != qi::Operation::LoadVariable) continue;
      std::size_t next = i + 1;
      while (next < end && body[next]->Quadruple.Operation == qi::Operation::Argument) ++next;
      if (next < end && isClose(body[next])) closedAfterLoop.push_back(body[i]->Quadruple.Arg1->Name);
    }
    // The for-in's instance, then the argument's.
    ASSERT_EQ(closedAfterLoop.size(), 2u);
    EXPECT_EQ(closedAfterLoop.back(), place->Name);
    // Jumping to the end of the copy passes over h's own open. Otherwise that open would be taken
    // for another argument's, its place would be compared with the wrong close, and exits would no
    // longer count one per copy.
    k = end;
  }
  // The two are the leave under its condition and the normal end of q.
  EXPECT_EQ(exits, 2u);
  g.ExpectContract();
}

// Here the variable owns the instance, not the loop. The counts depend on that: two opens for the
// two binds, and four closes, two from the binds and two from the exit, with nothing added by the
// loop over s.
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
  // The store directly after the open puts the new handle in the variable. The close was searched
  // for first and the open only from there on, so the order close, open, store is covered.
  EXPECT_EQ(*(open + 1), "storeVariable");
  EXPECT_EQ(countOf(shape, "generatorOpen"), 2u);
  // Two binds and the two releases at the exit: t's close before s's.
  EXPECT_EQ(countOf(shape, call(kClose)), 4u);
  const auto main = RoutineOf(g, "main");
  std::vector<std::string> released;
  bool pastLoop = false;
  for (const auto* i : main) {
    // From the first pull on, every load of a variable is collected, including those of the loop
    // itself. Only the end of the list is of interest, since the releases at the exit come last.
    if (i->Quadruple.Operation == qi::Operation::CallRuntime && *i->Quadruple.Arg1->Value.Integer() == kPull) pastLoop = true;
    if (!pastLoop || i->Quadruple.Operation != qi::Operation::LoadVariable) continue;
    if (i->Quadruple.Arg1->Variant == qi::Variant::Variable) released.push_back(i->Quadruple.Arg1->Name);
  }
  ASSERT_GE(released.size(), 2u);
  // Reading from the back, the last entry is the variable released last and the one before it the
  // variable released just earlier, which gives the order t, then s.
  const std::string s = g.made->GetIntermediateCodeUnit()->Lookup(released[released.size() - 1])->Key();
  const std::string t = g.made->GetIntermediateCodeUnit()->Lookup(released[released.size() - 2])->Key();
  EXPECT_NE(s, t);
  EXPECT_LT(released[released.size() - 1], released[released.size() - 2]);  // s is numbered before t
  // nums is bound twice but counted once: the counter goes by generator, not by bind.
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
  // The cast flag follows the buffer clause: n is int32 and the literal 4 is converted too, while
  // a schedule without the clause has nothing to convert. The flag argument follows the fails
  // clause, 1 with it and 0 without.
  const std::vector<Case> cases = {
      {"  s := schedule nums(1) buffer n", "", 0, true},
      {"  s := schedule nums(1)", "", 0, false},
      {"  s := schedule nums(1) buffer 4", " fails E", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bind);
    // The fails text is inserted in both the variable's type and the generator's, so that the two
    // stream types agree in every case.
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
    // The search is limited to the entries between the open and the start, so a cast found there
    // belongs to the preparation of the start's arguments.
    EXPECT_EQ(std::find(open, start, "cast") != start, c.cast);
    EXPECT_EQ(*(start + 1), "storeVariable");
    // The four arguments: the instance, the buffer, the element size and the flag.
    std::vector<const qi::Address*> arguments;
    // Arguments pile up until a runtime call uses them. Clearing the list at the other runtime
    // calls leaves just those gathered for the start when the loop breaks, in the order they were
    // passed.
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
    // The element size is 8 for int64. Size and flag are passed as temporaries, so their literals
    // are read from the defining instructions.
    EXPECT_EQ(*size->Quadruple.Arg1->Value.Integer(), 8);
    EXPECT_EQ(*flag->Quadruple.Arg1->Value.Integer(), c.flag);
    g.ExpectContract();
  }
}

// The attach takes three arguments: the channel, the new producer and the failure flag, which is 1
// because the streams are declared with fails E.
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
  // One open belongs to the schedule that created the channel and one to the producer being added,
  // and both stand before the attach.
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
  // The channel is read from the variable fed, whereas the producer below comes straight from its
  // open, without passing through a variable.
  EXPECT_EQ(channel->Quadruple.Operation, qi::Operation::LoadVariable);
  EXPECT_EQ(definitionOf(main, arguments[1])->Quadruple.Operation, qi::Operation::GeneratorOpen);
  EXPECT_EQ(*flag->Quadruple.Arg1->Value.Integer(), 1);
  g.ExpectContract();
}

// This drives the generator directly instead of compiling a whole program, because the float local
// in g would keep it off the state-record lowering. The stamp is therefore replaced by hand before
// the instance open is requested, and the call must end in internal error 11044.
TEST(GeneratorInstances, OpeningAStateRecordGeneratorAsAnInstanceIsAnInternalError) {
  testing::Analyzed a(testing::ProgramOf(kStackful, "  for x in g(a, b, c) do a := x"));
  for (auto* function : testing::NodesOf<ast::FunctionDeclaration>(a.Root())) {
    if (function->IdentifierName() == "g") function->StampGeneratorLowering(0);
  }
  // No routine is being generated here, so the current one is set by hand before the call.
  a.G().currentRoutine = a.Root();
  // The program has a single for-in, in the main body; its container is the call's identifier and
  // its index the argument list. The cast relies on that form of loop.
  auto* loop = testing::NodesOf<ast::ForInStatement>(a.Root()).front();
  const auto* type = a.G().builtIn("int64");
  EXPECT_EQ(testing::InternalErrorOf([&] {
              a.G().generatorOpenInstanceFor(static_cast<ast::IdentifierUse*>(loop->Container()), a.Root(), type,
                                             a.G().pointerTo(type), loop->Index());
            }),
            11044);
}

// Neither generator has a float local, so both can become state records, even though halves
// streams float64. walk emits in three settings, in sequence, under an if and inside a counted
// loop, which gives resume positions 1, 2 and 3.
const char* kStateRecord =
    "program p;\n"
    "var x, total : int64;\n"
    "    f : float64;\n"
    "generator walk(m : int64) : stream of int64;\n"
    "var l1, l2 : int64;\n"
    "begin\n"
    "  l1 := m;\n"
    "  emit l1;\n"
    "  l2 := l1 + 1;\n"
    "  if l2 > 0 then emit l2;\n"
    "  for l1 := 1 to 3 do emit l1\n"
    "end;\n"
    "generator halves() : stream of float64;\n"
    "begin\n"
    "  emit 2.5\n"
    "end;\n";

TEST(StateRecords, TheRecordHoldsTheParametersPositionValueAndLocalsInOrder) {
  AnalyzedGenerated g(testing::ProgramOf(kStateRecord, "  for x in walk(3) do total := total + x;\n  for f in halves() do total := total"));
  ASSERT_FALSE(g.err) << g.err->Text();
  EXPECT_EQ(g.made->CodeGeneration().GeneratorsLoweredStruct, 2);
  EXPECT_EQ(g.made->CodeGeneration().GeneratorsLoweredStackful, 0);
  // The routine's first parameter is a pointer to the state record. The helper follows it and
  // returns the structure's name, then one "name:type" string per field, so a single comparison
  // covers name, order and types.
  auto fieldsOf = [&](const std::string& entry) {
    const qi::SymbolPtr function = g.made->GetIntermediateCodeUnit()->Lookup(entry);
    const qi::SymbolPtr payload =
        g.made->GetIntermediateCodeUnit()->Lookup(function->Content()->Function->ParameterNames.front());
    const auto* pointer = ostel::typesystem::AsInterface<ostel::typesystem::PointerTypeDescriptor>(payload->DataType());
    const auto* record = ostel::typesystem::AsInterface<ostel::typesystem::StructureTypeDescriptor>(pointer->ValueType());
    std::vector<std::string> fields{record->StructureName()};
    for (const auto* field : record->Fields()) fields.push_back(field->FieldName() + ":" + field->DataType()->String());
    return fields;
  };
  // The counted loop that emits keeps its last value after the locals.
  EXPECT_THAT(fieldsOf("p.walk"), ElementsAre("stream.state.p.walk", "m:int64", ".position:int64", ".value:int64",
                                              "l1:int64", "l2:int64", ".bound1:int64"));
  EXPECT_THAT(fieldsOf("p.halves"), ElementsAre("stream.state.p.halves", ".position:int64", ".value:float64"));
  g.ExpectContract();
}

// The calls of walk share nothing but the record, so every suspension has to save what the next
// entry restores. The test follows the position tests, the field accesses and the jumps out of the
// routine.
TEST(StateRecords, TheDispatchRestoresTheLocalsAndEachEmitSavesThemAndReturns) {
  AnalyzedGenerated g(testing::ProgramOf(kStateRecord, "  for x in walk(3) do total := total + x"));
  ASSERT_FALSE(g.err) << g.err->Text();
  const auto body = RoutineOf(g, "p.walk");
  // The position tests in order: 0, -1, then the three emits'.
  std::vector<std::int64_t> tested;
  std::vector<std::string> restoredOrSaved;
  for (const auto* i : body) {
    const auto& q = i->Quadruple;
    if (q.Operation == qi::Operation::Equal) {
      // Equal also occurs for other comparisons. Only those whose second operand was defined by a
      // literal are recorded, and the dispatch's are the first five of them.
      const qi::Instruction* literal = definitionOf(body, q.Arg2);
      if (literal != nullptr && literal->Quadruple.Operation == qi::Operation::CopyLiteral) {
        tested.push_back(*literal->Quadruple.Arg1->Value.Integer());
      }
    }
    if (q.Operation == qi::Operation::StoreStructureField) {
      // The last segment of the projection is the field actually reached, so its name is enough to
      // identify the access.
      restoredOrSaved.push_back("store " + q.Result->Projection->Segments.back().Field->FieldName);
    } else if (q.Operation == qi::Operation::LoadStructureField) {
      restoredOrSaved.push_back("load " + q.Arg1->Projection->Segments.back().Field->FieldName);
    }
  }
  // The dispatch's come first; the body's own comparisons follow.
  ASSERT_GE(tested.size(), 5u);
  EXPECT_THAT(std::vector<std::int64_t>(tested.begin(), tested.begin() + 5), ElementsAre(0, -1, 1, 2, 3));
  // The value is stored first and the position last, with the parameter, the locals and the loop's
  // bound in between.
  const std::vector<std::string> save = {"store .value", "store m",        "store l1",
                                        "store l2",     "store .bound1", "store .position"};
  // The parameter comes from its field at every entry, the locals only on a resume.
  std::vector<std::string> expected = {"load m", "load .position", "load l1", "load l2", "load .bound1"};
  // The full list has 5 loads, 3 emits of 6 stores and the final store, 24 accesses. Since the
  // whole list is compared, any further field access in the body would fail: between entries the
  // locals are worked on outside the record.
  for (int k = 0; k < 3; ++k) expected.insert(expected.end(), save.begin(), save.end());
  expected.push_back("store .position");  // the finish: -1
  EXPECT_EQ(restoredOrSaved, expected);
  // An emit jumps to the suspend-out label, which stands after the finish, before the epilogue.
  const auto shape = ShapeOf(g, "p.walk");
  ASSERT_GE(shape.size(), 2u);
  // The suspend-out label is the last entry but one, followed only by the epilogue. Its generated
  // name is taken from there, and exactly three jumps, one per emit, must lead to it.
  const std::string out = shape[shape.size() - 2];
  ASSERT_EQ(out.rfind("branchTarget ", 0), 0u);
  EXPECT_EQ(countOf(shape, "jump " + out.substr(std::string("branchTarget ").size())), 3u);
  // No runtime function of the instances, channels or select, and the loop keeps its safepoint.
  for (const auto& entry : {"main", "p.walk"}) {
    // Runtime numbers from 85 to 97 are excluded for both routines. The loop's safepoint, 58, lies
    // below that range and is still allowed.
    for (std::int64_t number : testing::RuntimeCalls(g, entry)) EXPECT_TRUE(number < 85 || number > 97) << number;
  }
  EXPECT_GE(countOf(shape, call(kSafepoint)), 1u);
  g.ExpectContract();
}

// Consuming a state record needs plain calls instead of pulls: one before the head and one to
// advance. After a call the position is loaded and compared with a literal, and only past the exit
// jump is the value loaded.
TEST(StateRecords, TheConsumerCallsWithTheRecordsAddressUntilThePositionIsFinished) {
  AnalyzedGenerated g(testing::ProgramOf(kStateRecord, "  for f in halves() do total := total"));
  ASSERT_FALSE(g.err) << g.err->Text();
  const auto main = RoutineOf(g, "main");
  const auto calls = instructionsOf(main, qi::Operation::Call);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(*calls[0]->Quadruple.Arg1->Value.Text(), "p.halves");
  const auto shape = ShapeOf(g, "main");
  EXPECT_THAT(testing::ShapeFrom(shape, "call", 6),
              ElementsAre("call", "loadStructureField", "copyLiteral", "equal", ::testing::StartsWith("jumpEqual "),
                          "loadStructureField"));
  // The value is loaded as the float it was stored as: no cast to the control variable.
  const auto loads = instructionsOf(main, qi::Operation::LoadStructureField);
  ASSERT_GE(loads.size(), 2u);
  // The first field load is the position and the second the value, so index 1 is the one whose
  // type matters.
  EXPECT_EQ(loads[1]->Quadruple.Result->DataType->String(), "float64");
  g.ExpectContract();
}

// Both streams can fail, so the select has failure words to poll, and t serves both as the
// time-out and as the mark of which arm ran.
const char* kSelects =
    "program p;\n"
    "type E = error (None, Bad);\n"
    "var a, b : stream of int64 fails E;\n"
    "    x, t : int64;\n"
    "    e : E;\n"
    "generator nums(k : int64) : stream of int64 fails E;\n"
    "begin\n"
    "  emit k\n"
    "end;\n";

TEST(Selects, TheRoundWordsTheDeadlineTheWaitingPathAndTheArms) {
  AnalyzedGenerated g(testing::ProgramOf(kSelects,
                                         "  a := schedule nums(1) buffer 2;\n"
                                         "  b := schedule nums(2) buffer 2;\n"
                                         "  select on x in a do t := 1; on x in b do t := 2; on timeout t do t := 3 end\n"
                                         "  on fail e do t := 4"));
  ASSERT_FALSE(g.err) << g.err->Text();
  const auto main = RoutineOf(g, "main");
  // The round words: 2 and the two handles, then the clock and the deadline.
  const auto rounds = instructionsOf(main, qi::Operation::CallRuntime);
  const auto round = std::find_if(rounds.begin(), rounds.end(), [](const qi::Instruction* i) {
    return *i->Quadruple.Arg1->Value.Integer() == kSelectRound;
  });
  ASSERT_NE(round, rounds.end());
  // The loop keeps the name from the last array store in main, which has to be the round's record:
  // an array filled after it would be picked up instead. Word 0 holds the number of streams, 2,
  // and words 1 and 2 their handles.
  std::string record;
  for (const auto* i : main) {
    if (i->Quadruple.Operation == qi::Operation::StoreArrayElement) record = i->Quadruple.Result->Name;
  }
  EXPECT_THAT(testing::PackedWords(main, record),
              ElementsAre(std::pair<const std::int64_t, std::string>{0, "copyLiteral 2"},
                          std::pair<const std::int64_t, std::string>{1, "cast ptr.int64"},
                          std::pair<const std::int64_t, std::string>{2, "cast ptr.int64"}));
  const auto shape = ShapeOf(g, "main");
  EXPECT_THAT(testing::ShapeFrom(shape, call(kNowMillis), 1), ElementsAre(call(kNowMillis)));
  const auto now = std::find(shape.begin(), shape.end(), call(kNowMillis));
  const auto add = std::find(now, shape.end(), "add");
  const auto firstRound = std::find(now, shape.end(), call(kSelectRound));
  ASSERT_TRUE(add != shape.end() && firstRound != shape.end());
  // The deadline is worked out once, from the clock plus t, before the first round. Computing it
  // inside the rounds would push it back each time the select waited.
  EXPECT_LT(add, firstRound);
  // The waiting path: the failure poll of both arms, the clock against the deadline, the yield and
  // the next round.
  const auto yield = std::find(firstRound, shape.end(), call(kYield));
  ASSERT_NE(yield, shape.end());
  // The range ends one entry after the yield, so the jump back to the next round is included.
  const std::vector<std::string> waiting(firstRound, yield + 2);
  // Four is two arms times two places where they are polled.
  EXPECT_GE(countOf(waiting, call(kFailure)), 4u);  // polled when all finished and while waiting
  const auto clock = std::find(firstRound, yield, call(kNowMillis));
  ASSERT_NE(clock, yield);
  EXPECT_THAT(std::vector<std::string>(clock, yield + 2),
              ElementsAre(call(kNowMillis), "greaterEqual", ::testing::StartsWith("jumpEqual "), call(kYield),
                          ::testing::StartsWith("jump ")));
  // Each arm: the test of its index, the element from its stream's slot, its body, the jump to the end.
  EXPECT_EQ(countOf(shape, "notEqual"), 2u);
  const auto arm = std::find(yield, shape.end(), "notEqual");
  ASSERT_NE(arm, shape.end());
  EXPECT_THAT(std::vector<std::string>(arm, arm + 6),
              ElementsAre("notEqual", ::testing::StartsWith("jumpEqual "), "loadVariable", call(kSlot), "loadVariable",
                          "storeVariable"));
  const auto second = std::find(arm + 1, shape.end(), "notEqual");
  ASSERT_NE(second, shape.end());
  // The three entries before the second test show how the arms join: the first arm's jump to the
  // end, the label that starts the second arm, and the literal index it compares with.
  EXPECT_THAT(std::vector<std::string>(second - 3, second + 1),
              ElementsAre(::testing::StartsWith("jump "), ::testing::StartsWith("branchTarget "), "copyLiteral",
                          "notEqual"));
  g.ExpectContract();
}

// A time-out wider than 32 bits can be too large: a uint64 above the int64 maximum would turn
// negative when cast, and a huge int64 could overflow when added to the clock. An int32 value
// always fits, so it gets no comparison.
TEST(Selects, ALongTimeOutIsClampedBeforeItsCastAndAShortOneIsNot) {
  struct Case {
    const char* declaration;
    bool clamped;
  };
  for (const Case& c : std::vector<Case>{{"w : uint64", true}, {"w : int64", true}, {"w : int32", false}}) {
    SCOPED_TRACE(c.declaration);
    const std::string declarations =
        std::string("program p;\nvar a : stream of int64;\n    x : int64;\n    ") + c.declaration +
        ";\ngenerator nums(k : int64) : stream of int64;\nbegin\n  emit k\nend;\n";
    AnalyzedGenerated g(testing::ProgramOf(declarations.c_str(),
                                           "  a := schedule nums(1);\n  select on x in a do x := 1; on timeout w do x := 2 end"));
    ASSERT_FALSE(g.err) << g.err->Text();
    const auto shape = ShapeOf(g, "main");
    const auto now = std::find(shape.begin(), shape.end(), call(kNowMillis));
    // If the clock call were absent, now would be the end of the shape and this search would
    // return the end as well, so the one assertion below covers both.
    const auto add = std::find(now, shape.end(), "add");
    ASSERT_NE(add, shape.end());
    // The clamp shows as a "lessEqual" between the clock call and the addition. Counting only in
    // that stretch keeps comparisons elsewhere in main out of the result.
    EXPECT_EQ(countOf(std::vector<std::string>(now, add), "lessEqual"), c.clamped ? 1u : 0u);
    g.ExpectContract();
  }
}

}  // namespace
}  // namespace vorn::generator
