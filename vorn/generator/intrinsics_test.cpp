/*
 * Lowers single statements that call built-in routines and checks the instructions, runtime calls
 * and labels they leave in the generator's stream. A statement is set into one shared block of
 * declarations, analyzed with the imports that PublishIntrinsics supplies, and then visited by the
 * generator. The table-driven test goes through Lower, which reduces the stream to operation names
 * and runtime function numbers. The assertion and region head tests read the stream themselves,
 * because they need operands, labels or a split by statement. The last test lowers nothing and
 * checks the emitter table alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "ostel/platform/runtime.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/intrinsic.h"
#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/intrinsics.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {
namespace {

using ostel::platform::RuntimeFunction;
using ostel::platform::StringEncoding;
using testing::Analyzed;
using testing::IntegerOf;

// A statement under test can use only what is declared here. Each imported intrinsic has its entry
// in PublishIntrinsics under the same library, so a case for another intrinsic needs both. The
// variables cover the shapes that are lowered differently: a has fixed bounds 1 to 10, d is a
// dynamic array and w a span, so Length(a) is a literal while Length(w) is computed.
constexpr const char* kDeclarations =
    "program p;\n"
    "imp Length, High, Low, SizeOf, Capacity, Rows, Columns, Ord, Succ, Append, Reserve, Resize, Clear, ToString, "
    "Part, Span, Hash, EnumName, Assert, Panic, FailureTraceDepth, FailureTracePrint, Yield, Inc : std;\n"
    "imp Count, NextOne, NextZero : bits;\n"
    "type Color = (Red, Green, Blue);\n"
    "     B100 = bitset[100];\n"
    "     A = array[1..10] of int32;\n"
    "     V = array of int32;\n"
    "     SV = array of string;\n"
    "     DM = matrix of float64;\n"
    "var n : int64; i : int32; u : uint64; c : unicode; s, t : string; sp : stringpart; sb : stringbuffer;\n"
    "    a : A; d : V; names : SV; dm : DM; col : Color; b : B100; w : span of int32; k : bool;\n";

// Expected functions are compared as plain integers, the form in which a CallRuntime instruction
// carries its function in Arg1.
constexpr std::int64_t id(RuntimeFunction f) { return static_cast<std::int64_t>(f); }

// Publishes the intrinsics the fixture imports as the built-in contracts declare them: by name and
// kind, in their libraries.
void PublishIntrinsics(Analyzed& a) {
  BuildPackageTables();
  testing::PublishIntrinsicViews(
      a, "std",
      {{"Length", "length"}, {"High", "high"}, {"Low", "low"}, {"SizeOf", "size_of"}, {"Capacity", "capacity"},
       {"Rows", "rows"}, {"Columns", "columns"}, {"Ord", "ord"}, {"Succ", "succ"}, {"Append", "append"},
       {"Reserve", "reserve"}, {"Resize", "resize"}, {"Clear", "clear"}, {"ToString", "to_string"},
       {"Part", "part"}, {"Span", "span"}, {"Hash", "hash"}, {"EnumName", "enum_name"}, {"Assert", "assert"},
       {"Panic", "panic"}, {"FailureTraceDepth", "failure_trace_depth"},
       {"FailureTracePrint", "failure_trace_print"}, {"Yield", "yield"}, {"Inc", "inc"}});
  testing::PublishIntrinsicViews(a, "bits", {{"Count", "count"}, {"NextOne", "next_one"}, {"NextZero", "next_zero"}});
}

// What one statement was lowered to. Both lists keep repeats; calls follows the order of the
// stream, so a test can check sequence there, while operations are only counted.
struct Lowered {
  std::vector<std::string> operations;
  std::vector<std::int64_t> calls;
};

// Lowers the first statement of the program body by visiting it directly instead of generating the
// whole program, so the result describes that statement. The encoding is a parameter because
// string buffer calls differ between UTF-8 and UTF-32.
Lowered Lower(const std::string& statement, StringEncoding encoding, bool checked = false) {
  GeneratorOptions options;
  if (checked) options.Optimization = ostel::platform::Optimization::Checked;
  Analyzed a(testing::ProgramOf(kDeclarations, statement), options, encoding, {}, nullptr, PublishIntrinsics);
  // The statement is visited without its enclosing program, so the routine it belongs to has to be
  // set by hand first.
  a.G().currentRoutine = a.Root();
  a.Statement(0)->Accept(a.G());
  a.ExpectContract();
  Lowered lowered{a.Operations(), {}};
  for (auto* i : a.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::CallRuntime) lowered.calls.push_back(IntegerOf(i->Quadruple.Arg1));
  }
  return lowered;
}

// Matches the whole operation name and gives 0 for one that does not occur, which lets a case
// demand absence with a count of 0.
int Count(const Lowered& l, const char* operation) {
  return static_cast<int>(std::count(l.operations.begin(), l.operations.end(), operation));
}

// Holds every row to its runtime calls and its operation counts. An operation that a row does not
// list is not checked, so a row names just those that tell its lowering from another.
TEST(Intrinsics, EachEmitterPlantsItsSequenceAndLeavesTheStackAsTheKindSays) {
  // One statement with its expectations. The calls must appear in this order, though others may
  // stand between them; an empty list means that the statement makes no runtime call at all.
  struct Case {
    const char* statement;
    StringEncoding encoding;
    std::vector<std::int64_t> calls;
    std::vector<std::pair<const char*, int>> counts;  // operation, how often it appears
  };
  // The same statement can expect different calls under the two encodings: Append(address sb, c)
  // expects StringbufferAppendCodePointUtf8 under u8 and DynamicArrayAppend under u32.
  constexpr StringEncoding u8 = StringEncoding::Utf8;
  constexpr StringEncoding u32 = StringEncoding::Utf32;
  // Counts follow from the operand types. High(a) + Low(a) takes both bounds of array[1..10] as
  // literals, hence two copyLiteral and no field load, whereas High(d) loads one field and
  // subtracts. NextOne(b, i) casts its int32 position once, while NextZero(b, n) already has an
  // int64 and expects no cast.
  const Case cases[] = {
      // A size is a literal: the variable is not loaded.
      {"n := SizeOf(a)", u32, {}, {{"copyLiteral", 1}, {"loadVariable", 0}}},
      {"n := Length(a)", u32, {}, {{"copyLiteral", 1}, {"loadDynamicArrayField", 0}}},
      // A view's length is counted at run time.
      {"n := Length(w)", u32, {}, {{"subtract", 1}, {"add", 1}}},
      {"n := High(d)", u32, {}, {{"loadDynamicArrayField", 1}, {"subtract", 1}}},
      {"n := Low(d)", u32, {}, {{"copyLiteral", 1}, {"loadDynamicArrayField", 0}}},
      {"n := High(a) + Low(a)", u32, {}, {{"copyLiteral", 2}, {"loadDynamicArrayField", 0}}},
      // A matrix without columns has no rows: the division is jumped over.
      {"n := Rows(dm)", u32, {}, {{"equal", 1}, {"jumpEqual", 1}, {"divide", 1}}},
      {"n := Columns(dm)", u32, {}, {{"loadDynamicArrayField", 1}, {"divide", 0}}},
      // The capacity is always cast; so are ord and chr.
      {"n := Capacity(d)", u32, {}, {{"cast", 1}}},
      {"n := Ord(col)", u32, {}, {{"cast", 1}}},
      {"col := Succ(col)", u32, {}, {{"add", 1}}},
      {"Inc(address i)", u32, {}, {{"add", 1}, {"storeVariable", 1}}},
      // A code point is appended by the UTF-8 buffer call, or as a one-element array under UTF-32;
      // the rune count grows either way.
      {"Append(address sb, c)", u8, {id(RuntimeFunction::StringbufferAppendCodePointUtf8)},
       {{"cast", 1}, {"storeStructureField", 1}}},
      {"Append(address sb, c)", u32, {id(RuntimeFunction::DynamicArrayAppend)},
       {{"storeArrayElement", 1}, {"storeStructureField", 1}}},
      {"Append(address sb, s)", u8, {id(RuntimeFunction::StringbufferAppendUtf8)}, {{"storeStructureField", 1}}},
      {"Append(address sb, sp)", u8, {id(RuntimeFunction::StringbufferAppendWindowUtf8)}, {{"storeStructureField", 1}}},
      {"Append(address sb, s)", u32, {id(RuntimeFunction::DynamicArrayAppendRun)}, {{"storeStructureField", 1}}},
      {"Append(address d, i)", u32, {id(RuntimeFunction::DynamicArrayAppend)}, {{"storeArrayElement", 1}}},
      // A string enters an array of strings as a copy in the array's region.
      {"Append(address names, s)", u32, {id(RuntimeFunction::StringCopy), id(RuntimeFunction::DynamicArrayAppend)}, {}},
      {"Reserve(address d, 8)", u32, {id(RuntimeFunction::DynamicArrayReserve)}, {}},
      {"Resize(address d, 8)", u32, {id(RuntimeFunction::DynamicArrayResize)}, {}},
      {"Resize(address dm, 2, 3)", u32, {id(RuntimeFunction::DynamicMatrixResize)}, {}},
      {"Clear(address d)", u32, {id(RuntimeFunction::DynamicArrayResize)}, {}},
      // A buffer is cleared by two stores and no call.
      {"Clear(address sb)", u32, {}, {{"storeStructureField", 2}}},
      {"s := ToString(sp)", u32, {id(RuntimeFunction::ResultHeadAddress), id(RuntimeFunction::StringpartToString)}, {}},
      {"s := ToString(sb)", u32, {id(RuntimeFunction::ResultHeadAddress), id(RuntimeFunction::StringbufferToString)}, {}},
      // A part borrows its string's code units: no region head.
      {"sp := Part(s, 1, 2)", u32, {id(RuntimeFunction::StringPart)}, {}},
      {"w := Span(a, 2, 4)", u32, {id(RuntimeFunction::SpanClamp)}, {{"storeStructureField", 3}}},
      {"u := Hash(i)", u32, {id(RuntimeFunction::MapHashWord)}, {{"cast", 1}}},
      {"u := Hash(s)", u32, {id(RuntimeFunction::MapHashString)}, {{"loadDynamicArrayField", 2}}},
      {"u := Hash(sp)", u32, {id(RuntimeFunction::StringHashWindow)}, {{"loadDynamicArrayField", 2}}},
      {"n := Count(b)", u32, {id(RuntimeFunction::BitsCount)}, {}},
      {"n := NextOne(b, i)", u32, {id(RuntimeFunction::BitsNextOne)}, {{"cast", 1}}},
      {"n := NextZero(b, n)", u32, {id(RuntimeFunction::BitsNextZero)}, {{"cast", 0}}},
      {"s := EnumName(col)", u32, {id(RuntimeFunction::EnumName)}, {{"boundsCheck", 1}, {"cast", 1}}},
      {"n := FailureTraceDepth()", u32, {id(RuntimeFunction::FailureTraceDepth)}, {}},
      {"FailureTracePrint()", u32, {id(RuntimeFunction::FailureTracePrint)}, {}},
      {"Panic(\"no\")", u32, {}, {{"runtimeFailure", 1}, {"jumpEqual", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    const Lowered lowered = Lower(c.statement, c.encoding);
    // The emitter's own calls, in order, among those of the statement around it (a string result's
    // window and copy).
    auto at = lowered.calls.begin();
    // Each search resumes behind the previous hit, so order matters and one call cannot satisfy
    // two entries. For ToString(sp), ResultHeadAddress has to be found first and
    // StringpartToString somewhere after it.
    for (std::int64_t call : c.calls) {
      at = std::find(at, lowered.calls.end(), call);
      EXPECT_NE(at, lowered.calls.end()) << "runtime function " << call;
      // The end iterator must not be advanced. After a miss the position stays at the end, so the
      // entries that follow are reported as missing too; the first report is the one to look at.
      if (at != lowered.calls.end()) ++at;
    }
    // With nothing expected the loop above checks nothing, so the absence of calls needs a test of
    // its own.
    if (c.calls.empty()) EXPECT_TRUE(lowered.calls.empty());
    for (const auto& [operation, times] : c.counts) EXPECT_EQ(Count(lowered, operation), times) << operation;
  }
}

// Lowers an assertion with and without a message. Both must give exactly four instructions, of
// which the last three are the conditional jump, the failure it skips and the branch target behind
// it.
TEST(Intrinsics, AnAssertionSkipsItsFailureWhenItsConditionHolds) {
  for (const char* statement : {"Assert(k)", "Assert(k, \"k holds\")"}) {
    SCOPED_TRACE(statement);
    GeneratorOptions options;
    options.Optimization = ostel::platform::Optimization::Checked;
    Analyzed a(testing::ProgramOf(kDeclarations, statement), options, StringEncoding::Utf32, {}, nullptr,
               PublishIntrinsics);
    a.Statement(0)->Accept(a.G());
    a.ExpectContract();
    const auto stream = a.Stream();
    // Fatal on a mismatch, because the checks below index the stream up to 3.
    ASSERT_EQ(stream.size(), 4u);
    EXPECT_EQ(stream[1]->Quadruple.Operation, qi::Operation::JumpEqual);
    const qi::Instruction* failure = stream[2];
    EXPECT_EQ(failure->Quadruple.Operation, qi::Operation::RuntimeFailure);
    EXPECT_EQ(IntegerOf(failure->Quadruple.Arg1), 14);
    EXPECT_EQ(stream[3]->Quadruple.Operation, qi::Operation::BranchTarget);
    // The skip label is drawn first; the message's own label after it.
    const std::string skip = *stream[1]->Quadruple.Result->Value.Text();
    // A quotation mark in the statement marks the form with a message. Without one the failure
    // carries neither a text operand nor an internal label.
    if (std::string(statement).find('"') == std::string::npos) {
      EXPECT_TRUE(failure->Quadruple.Arg2->IsEmpty());
      EXPECT_TRUE(failure->InternalLabels.empty());
    } else {
      ASSERT_FALSE(failure->Quadruple.Arg2->IsEmpty());
      EXPECT_EQ(*failure->Quadruple.Arg2->Value.Text(), "k holds");
      ASSERT_EQ(failure->InternalLabels.size(), 1u);
      // The labels are compared as text, so the one drawn earlier has to sort first.
      EXPECT_LT(skip, failure->InternalLabels.front());
    }
  }
}


// Lowers the two statements of f one at a time and collects the runtime calls of each, so that the
// call for the region head can be tied to the statement that needs it.
TEST(Intrinsics, AGrowthCallPassesTheRegionHeadOfItsDestinationsPlace) {
  // Through a pointer parameter the runtime keeps the array's own region (a literal 0); into the
  // result variable, the caller's result region.
  const std::string text = std::string(kDeclarations) +
                           "function f(p : pointer V) : V;\nbegin\n  Append(p, 1);\n  Append(address f, 2)\nend;\n"
                           "begin\nend.\n";
  Analyzed a(text, {}, StringEncoding::Utf32, {}, nullptr, PublishIntrinsics);
  ast::Block* body = a.Body("f");
  // The statements belong to f, so its block and not the program's is the current routine.
  a.G().currentRoutine = body;
  auto* statements = dynamic_cast<ast::CompoundStatement*>(body->Statement());
  ASSERT_NE(statements, nullptr);
  std::vector<std::vector<std::int64_t>> calls;
  for (ast::Statement* statement : statements->Statements()) {
    // The stream keeps growing from one statement to the next; its length before the visit marks
    // where the new instructions begin.
    const std::size_t before = a.Stream().size();
    statement->Accept(a.G());
    std::vector<std::int64_t> made;
    const auto stream = a.Stream();
    for (std::size_t i = before; i < stream.size(); ++i) {
      if (stream[i]->Quadruple.Operation == qi::Operation::CallRuntime) made.push_back(IntegerOf(stream[i]->Quadruple.Arg1));
    }
    calls.push_back(made);
  }
  a.ExpectContract();
  ASSERT_EQ(calls.size(), 2u);
  // These are exact comparisons, unlike those of the table test: an extra ResultHeadAddress for
  // the append through p would fail here.
  EXPECT_EQ(calls[0], std::vector<std::int64_t>{id(RuntimeFunction::DynamicArrayAppend)});
  EXPECT_EQ(calls[1], (std::vector<std::int64_t>{id(RuntimeFunction::ResultHeadAddress),
                                                 id(RuntimeFunction::DynamicArrayAppend)}));
}


// Fills a table completely, expects the check to accept it, then removes one emitter and expects
// the check to raise an error that names the gap.
TEST(Intrinsics, ATableThatMissesAKindIsRefusedNamingTheKind) {
  BuildPackageTables();
  std::array<IntrinsicEmitter, ostel::typesystem::kIntrinsicKindCount> table{};
  // A placeholder that emits nothing. It keeps kinds from being null where
  // installIntrinsicEmitters puts no emitter of its own, so the first check can pass.
  const IntrinsicEmitter waiting = [](generator&, ast::Block*, ast::IdentifierUse*,
                                      const ostel::typesystem::FunctionTypeDescriptor*,
                                      const std::vector<const qi::Address*>&) {};
  // Starts at 1 so that slot 0 stays null, which the check must tolerate.
  for (std::size_t k = 1; k < table.size(); ++k) table[k] = waiting;
  installIntrinsicEmitters(table);
  // Kind 0 is no intrinsic and needs no emitter.
  EXPECT_EQ(table[0], nullptr);
  EXPECT_NO_THROW(checkIntrinsicEmitterTable(table));
  table[static_cast<std::size_t>(ostel::typesystem::IntrinsicKind::Hash)] = nullptr;
  try {
    checkIntrinsicEmitterTable(table);
    // Reached only when the check returns without raising, which would otherwise let the test pass
    // unnoticed.
    ADD_FAILURE() << "a table without hash passed";
  } catch (const ostel::support::Panic& panic) {
    // Compared as a substring, so text around the message may change, but the number and the
    // kind's name may not.
    EXPECT_THAT(panic.Diagnostic()->Text(),
                ::testing::HasSubstr("11038: no emitter is registered for intrinsic kind 'hash'"));
  }
}

}  // namespace
}  // namespace vorn::generator
