/*
 * Lowers small loops and checks which instructions come out and in what order, without running
 * them. One group reads the shape of a counted loop, one counts the runtime calls that plant and
 * advance string cursors, and one checks when loops get a safepoint. The lowering tests visit a
 * single statement outside its routine, so where the lowering needs the current routine the test
 * sets it first. ExpectContract then checks the result before the stream is examined.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

using testing::Analyzed;
using ::testing::ElementsAre;

constexpr const char* kDeclarations =
    "program p;\n"
    "var i, n : int32; b : uint8;\n";

std::string Program(const std::string& body) { return testing::ProgramOf(kDeclarations, body); }

// The operations of the lowered statement with the loads of plain operands left out.
std::vector<std::string> LoopShape(Analyzed& a) {
  a.Statement(0)->Accept(a.G());
  a.ExpectContract();
  return a.Operations();
}

TEST(CountedLoops, BoundsOnceThenEmptyRangeTestThenLastValueTestBeforeTheStep) {
  struct Case {
    const char* loop;
    const char* compare;
    const char* step;
  };
  // Both loops assign n, which is also one of their bounds, in the body. A lowering that read the
  // bound again on each pass would follow that change.
  for (const Case& c : {Case{"for i := 1 to n do n := i", "lessEqual", "add"},
                        Case{"for i := n downto 1 do n := i", "greaterEqual", "subtract"}}) {
    SCOPED_TRACE(c.loop);
    Analyzed a(Program(c.loop));
    auto ops = LoopShape(a);
    // Initial and final bound, the empty-range test, the first store, the head; the body's store,
    // then the continue label, the last-value test, the step, the jump back and the exit.
    const auto first = std::find(ops.begin(), ops.end(), c.compare);
    // Stops here when the comparison is missing, since the next checks read the three operations
    // after it.
    ASSERT_NE(first, ops.end());
    // The ordering comparison occurs once, as the empty-range test; the test at the end of each
    // pass is an equality.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), c.compare), 1);
    EXPECT_EQ(*(first + 1), "jumpNotEqual");
    EXPECT_EQ(*(first + 2), "storeVariable");
    EXPECT_EQ(*(first + 3), "branchTarget");
    // The last nine operations run from the continue label to the exit label. They hold one
    // loadVariable, for the control variable, because the last value is still held from before the
    // loop. The equality and its jump precede the literal and the step, so no step is computed
    // once the last value is reached.
    const std::vector<std::string> tail(ops.end() - 9, ops.end());
    EXPECT_THAT(tail, ElementsAre("branchTarget", "loadVariable", "equal", "jumpEqual", "copyLiteral", c.step,
                                  "storeVariable", "jump", "branchTarget"));
  }
}

}  // namespace
}  // namespace vorn::generator

namespace vorn::generator {
namespace {

using ostel::platform::RuntimeFunction;
using ostel::platform::StringEncoding;

// Counts call instructions in the stream, not executions: a call inside a loop body counts once.
std::int64_t RuntimeCallCount(const Analyzed& a, RuntimeFunction f) {
  std::int64_t count = 0;
  for (auto* i : a.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::CallRuntime &&
        testing::IntegerOf(i->Quadruple.Arg1) == static_cast<std::int64_t>(f)) {
      ++count;
    }
  }
  return count;
}

// The loop of the procedure f lowered on its own, as its routine would.
void LowerLoopOfF(Analyzed& a) {
  // Only the first statement of f is lowered, without visiting f itself, so the current routine is
  // set by hand. A failed assertion in this helper returns from the helper alone, and the calling
  // test goes on.
  ast::Block* body = a.Body("f");
  a.G().currentRoutine = body;
  auto* statements = dynamic_cast<ast::CompoundStatement*>(body->Statement());
  ASSERT_NE(statements, nullptr);
  statements->Statements().front()->Accept(a.G());
  a.ExpectContract();
  // Reads tied to a cursor hold only within their loop, so none may be left once the loop has been
  // lowered.
  EXPECT_TRUE(a.G().forCursorReads.empty());
}

TEST(IndexCursors, AStringReadByTheControlVariableOnEveryPassGetsACursorUnlessItMayGetNewStorage) {
  struct Case {
    const char* name;
    const char* locals;  // declarations of f after its own variables
    const char* loop;
    // The number of distinct strings with a cursor, not of reads: s read twice and t read once
    // make 2.
    int cursors;
    StringEncoding encoding = StringEncoding::Utf8;
  };
  // The downward and UTF-32 cases fail the conditions VisitForStatement checks before it collects
  // anything; the other refusals come from the collection itself. A cursor needs its string to
  // keep its storage for the whole loop. The called touch could assign the unit variable g, but it
  // cannot reach f's own t or its by-value s. Once a nested function names t, a call might change
  // t as well.
  const Case cases[] = {
      {"a read on the spine", "", "for i := 0 to 3 do ch := s[i]", 1},
      {"two strings, in first-found order", "", "for i := 0 to 3 do begin ch := s[i]; ch := t[i]; ch := s[i] end", 2},
      {"a downward loop", "", "for i := 3 downto 0 do ch := s[i]", 0},
      {"a UTF-32 unit", "", "for i := 0 to 3 do ch := s[i]", 0, StringEncoding::Utf32},
      {"a body with next", "", "for i := 0 to 3 do begin ch := s[i]; if i > 1 then next end", 0},
      {"a read inside an if", "", "for i := 0 to 3 do if i > 1 then ch := s[i]", 0},
      {"a read by another index", "", "for i := 0 to 2 do ch := s[i + 1]", 0},
      {"a string the body writes", "", "for i := 0 to 3 do begin ch := s[i]; s := t end", 0},
      {"a subrange control variable", "", "for r := 0 to 3 do ch := s[r]", 0},
      {"a unit variable without calls", "", "for i := 0 to 3 do ch := g[i]", 1},
      {"a unit variable beside a call", "", "for i := 0 to 3 do begin ch := g[i]; touch(i) end", 0},
      {"a local beside a call", "", "for i := 0 to 3 do begin ch := t[i]; touch(i) end", 1},
      {"a by-value parameter beside a call", "", "for i := 0 to 3 do begin ch := s[i]; touch(i) end", 1},
      {"a local a nested function names", "procedure h();\nbegin\n  t := \"\"\nend;\n",
       "for i := 0 to 3 do begin ch := t[i]; touch(i) end", 0},
      {"a write through a pointer", "", "for i := 0 to 3 do begin ch := s[i]; p.x := 1 end", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The names in the loops rest on these declarations: r has the subrange R, p points to a
    // record, and g belongs to the unit while t and s belong to f.
    const std::string text = std::string("program p;\ntype R = 0..9; Pt = record x : int32; end; PP = pointer Pt;\nvar g : string; p : PP;\n") +
                             "procedure touch(x : int32);\nbegin\nend;\n"
                             "procedure f(s : string);\nvar t : string; i : int32; r : R; ch : unicode;\n" +
                             c.locals + "begin\n  " + c.loop + "\nend;\nbegin\nend.\n";
    Analyzed a(text, {}, c.encoding);
    LowerLoopOfF(a);
    // Each cursor has one plant before the loop and one advance in it, so both counts equal the
    // number of cursors. A refused string must show neither call.
    EXPECT_EQ(RuntimeCallCount(a, RuntimeFunction::StringOffsetOfUtf8), c.cursors);
    EXPECT_EQ(RuntimeCallCount(a, RuntimeFunction::StringAdvanceUtf8), c.cursors);
  }
}


// The three loops differ only in what the body writes. Assigning g may replace the storage of the
// string that s points to, so the cursor is refused. The local t is f's own variable, which a
// caller cannot have passed as s, so writing it keeps the cursor.
TEST(IndexCursors, AStringParameterPassedByConstantAddressIsReadThroughItsAddress) {
  struct Case {
    const char* loop;
    int cursors;
  };
  // A string variable of the caller written in the body may be the very string the parameter
  // points to.
  for (const Case& c : {Case{"for i := 0 to 3 do ch := s[i]", 1},
                        Case{"for i := 0 to 3 do begin ch := s[i]; g := \"x\" end", 0},
                        Case{"for i := 0 to 3 do begin ch := s[i]; t := \"x\" end", 1}}) {
    SCOPED_TRACE(c.loop);
    const std::string text = std::string("program p;\nvar g : string;\n") +
                             "procedure f(s : string);\nvar t : string; i : int32; ch : unicode;\nbegin\n  " + c.loop +
                             "\nend;\nbegin\nend.\n";
    Analyzed a(text, {}, StringEncoding::Utf8, {}, [](Analyzed& fixture) {
      auto* f = dynamic_cast<ast::FunctionDeclaration*>(fixture.Find("f"));
      ast::ParameterDeclaration* parameter = f->Parameters().front();
      // This is a copy of the symbol's content, so the changed mode has to be handed back with
      // SetContent. The declaration carries a mode of its own and is set to match.
      auto content = parameter->Symbol()->Content();
      content.PassingMode = ostel::typesystem::ParameterPassingMode::ByConstantAddress;
      parameter->Symbol()->SetContent(content);
      parameter->SetPassingMode(ostel::typesystem::ParameterPassingMode::ByConstantAddress);
    });
    LowerLoopOfF(a);
    EXPECT_EQ(RuntimeCallCount(a, RuntimeFunction::StringOffsetOfUtf8), c.cursors);
    // Without a cursor there is no plant or advance whose loads could be checked.
    if (c.cursors == 0) continue;
    // The plant and the advance load the data word through the parameter's address.
    int indirect = 0;
    for (auto* i : a.Stream()) {
      if (i->Quadruple.Operation == qi::Operation::LoadDynamicArrayField &&
          i->Quadruple.Arg1->Modifier == qi::MemoryModifier::Indirect) {
        ++indirect;
      }
    }
    // A lower bound, so further loads through the parameter's address do not fail the case.
    EXPECT_GE(indirect, 3);
  }
}


TEST(LoopSafepoints, OnlyAUnitWithTasksOrGeneratorsNeedsThem) {
  // Without coroutines every loop plants nothing after its body.
  Analyzed plain(Program("while n < 3 do n := n + 1"));
  EXPECT_FALSE(plain.G().unitDeclaresCoroutines());
  plain.Statement(0)->Accept(plain.G());
  plain.ExpectContract();
  // The comparison and the addition of this loop need no runtime call, so a callRuntime here could
  // only come from a safepoint.
  EXPECT_THAT(plain.Operations(), ::testing::Not(::testing::Contains("callRuntime")));
  // With one, the body ends with the safepoint's count and its call of the runtime.
  Analyzed tasks("program p;\nvar n : int32;\ntask work(k : int64);\nbegin\nend;\nbegin\n  while n < 3 do n := n + 1\nend.\n");
  EXPECT_TRUE(tasks.G().unitDeclaresCoroutines());
  // The loop is visited outside its program block, so the block is made the current routine by
  // hand.
  tasks.G().currentRoutine = tasks.Root();
  tasks.Statement(0)->Accept(tasks.G());
  tasks.ExpectContract();
  EXPECT_THAT(tasks.Operations(), ::testing::Contains("callRuntime"));
}

TEST(LoopSafepoints, TheRefusalPassAnswersAsTheWholeWalk) {
  // The refusal pass leaves generic templates out; a coroutine there is found by walking them.
  const struct {
    const char* text;
    bool coroutines;
  } cases[] = {
      {"program p;\nvar n : int32;\nfunction f(k : int64) : int64;\nbegin\n  f := k\nend;\nbegin\n  n := 1\nend.\n",
       false},
      {"program p;\nvar n : int32;\nfunction f(k : int64) : int64;\n  task work(j : int64);\n  begin\n  end;\n"
       "begin\n  f := k\nend;\nbegin\n  n := 1\nend.\n",
       true},
      {"program p;\nvar n : int32;\ngenerator nums(k : int64): stream of int64;\nbegin\n  emit k\nend;\n"
       "begin\n  n := 1\nend.\n",
       true},
      {"program p;\ngen T is numeric;\nvar n : int32;\ntask work(k : T);\nbegin\nend;\nbegin\n  n := 1\nend.\n",
       true},
  };
  // Each text is analyzed twice so that neither answer can rest on work done for the other. The
  // first generator is asked straight away, the second after its refusal pass, and both must
  // agree. The texts cover no coroutine at all, a task nested in a function, a generator, and a
  // task that is a generic template.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Analyzed walked(c.text);
    EXPECT_EQ(walked.G().unitDeclaresCoroutines(), c.coroutines);
    Analyzed refused(c.text);
    EXPECT_FALSE(refused.G().refuseUnsettledDeclarations().empty());
    EXPECT_EQ(refused.G().unitDeclaresCoroutines(), c.coroutines);
  }
}


TEST(IndexCursors, AStringLentAcrossAWriteGetsNoCursor) {
  for (bool lent : {false, true}) {
    SCOPED_TRACE(lent);
    const std::string text = "program p;\nprocedure f(s : string);\nvar t : string; i : int32; ch : unicode;\n"
                             "begin\n  for i := 0 to 3 do ch := t[i]\nend;\nbegin\nend.\n";
    Analyzed a(text, {}, StringEncoding::Utf8, {}, [lent](Analyzed& fixture) {
      // Both runs use the same text, so the mark on the declaration of t is all that turns one
      // cursor into none.
      if (lent) fixture.Find("t", fixture.Body("f"))->MarkStringLentAcrossWrite();
    });
    LowerLoopOfF(a);
    EXPECT_EQ(RuntimeCallCount(a, RuntimeFunction::StringOffsetOfUtf8), lent ? 0 : 1);
  }
}


TEST(IndexCursors, TwoStringsArePlantedAndAdvancedInFirstFoundOrder) {
  // t is read first, then the parameter s: t's cursor comes first at the plant and at the advance.
  const std::string text = "program p;\nprocedure f(s : string);\nvar t : string; i : int32; ch : unicode;\n"
                           "begin\n  for i := 0 to 3 do begin ch := t[i]; ch := s[i] end\nend;\nbegin\nend.\n";
  Analyzed a(text, {}, StringEncoding::Utf8);
  LowerLoopOfF(a);
  std::vector<qi::Variant> order;
  const auto stream = a.Stream();
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const auto& q = stream[i]->Quadruple;
    const bool plantOrAdvance = q.Operation == qi::Operation::CallRuntime &&
                                (testing::IntegerOf(q.Arg1) == static_cast<std::int64_t>(RuntimeFunction::StringOffsetOfUtf8) ||
                                 testing::IntegerOf(q.Arg1) == static_cast<std::int64_t>(RuntimeFunction::StringAdvanceUtf8));
    if (!plantOrAdvance) continue;
    // The string whose data word the call reads: the nearest data-word load before it.
    for (std::size_t j = i; j-- > 0;) {
      const auto& load = stream[j]->Quadruple;
      if (load.Operation == qi::Operation::LoadDynamicArrayField && testing::IntegerOf(load.Arg2) == 0) {
        order.push_back(load.Arg1->Variant);
        break;
      }
    }
  }
  // The operand's variant tells the strings apart: t is a variable and s a parameter. The first
  // pair is the two plants and the second the two advances, so a swap in either place shows.
  EXPECT_EQ(order, (std::vector<qi::Variant>{qi::Variant::Variable, qi::Variant::Parameter, qi::Variant::Variable,
                                             qi::Variant::Parameter}));
}

}  // namespace
}  // namespace vorn::generator
