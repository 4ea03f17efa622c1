/*
 * Compiles small programs and checks the instructions generated for tasks: scope records, packed
 * arguments, the ends of concurrent compounds, event delivery, safepoints, locks and the task
 * intrinsics. A fixture text goes through AnalyzedGenerated, and each test first asserts that no
 * error came back. It then reads a routine as instructions, as a list of shapes or as the sequence
 * of its runtime call numbers. Many checks step a fixed number of instructions back from a call,
 * so they depend on the exact order in which operands are emitted.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::AnalyzedGenerated;
using testing::RoutineOf;
using testing::RuntimeCallOf;
using testing::RuntimeCalls;
using testing::RuntimeNumber;
using testing::ShapeFrom;
using testing::ShapeOf;

// The numbers are spelled out here while the generator takes them from the runtime's enumeration,
// so renumbering a runtime function makes these tests fail.
constexpr std::int64_t kSpawnScopeSetOwner = 62;
constexpr std::int64_t kOwnScope = 57;

const qi::SymbolPtr symbolOfVariable(const AnalyzedGenerated& g, const qi::Address* address) {
  return g.made->GetIntermediateCodeUnit()->Lookup(address->Name);
}

// The std intrinsics the fixtures import, published as the standard library would.
void publishTaskIntrinsics(testing::Analyzed& a) {
  BuildPackageTables();
  testing::PublishIntrinsicViews(a, "std",
                                 {{"Yield", "yield"},
                                  {"TaskCancelled", "task_cancelled"},
                                  {"ScopeDeadline", "scope_deadline"},
                                  {"ScopeTimedOut", "scope_timed_out"}});
}

// Only Multicore varies between the two runs of a test; the carrier count is 4 in both.
GeneratorOptions optionsOf(bool multicore) {
  GeneratorOptions options = testing::ProgramOptions();
  options.Multicore = multicore;
  options.CarrierCount = 4;
  return options;
}

// The routines cover the cases of setupTaskScopeSlot. `run` schedules a task, `quiet` has no
// reason for a record, and the program's body owns the globals that the task locks. The arguments
// cover both ways of passing: `a` goes as a word, while `r`, with 24 bytes, goes through a
// snapshot.
const char* kScheduled =
    "program p;\n"
    "type R = record a, b, c : int64; end;\n"
    "var total : int64;\n"
    "    small : int32;\n"
    "procedure run(a : int32, r : R);\n"
    "  task t(x : int32, y : R);\n"
    "  begin\n"
    "    synchronized total := total + y.b;\n"
    "    synchronized small := x\n"
    "  end;\n"
    "begin\n"
    "  concurrent\n"
    "    schedule t(a, r)\n"
    "  end\n"
    "end;\n"
    "procedure quiet();\n"
    "var k : int64;\n"
    "begin\n"
    "  k := 1\n"
    "end;\n"
    "begin\n"
    "end.\n";

TEST(TaskScopes, ABlockThatSchedulesGetsAZeroedRecordAndNamesItsOwner) {
  for (bool multicore : {false, true}) {
    SCOPED_TRACE(multicore);
    AnalyzedGenerated g(kScheduled, optionsOf(multicore));
    ASSERT_FALSE(g.err) << g.err->Text();
    const auto run = RoutineOf(g, "p.run");
    // The record: eight stores of 0 in ascending order, then its address to 62.
    std::vector<std::int64_t> indexes;
    const qi::Address* record = nullptr;
    // Stops at the first runtime call. The stores that pack the arguments for `t` come later and
    // use the same operation, so without the break they would be counted too.
    for (const auto* i : run) {
      if (i->Quadruple.Operation == qi::Operation::CallRuntime) break;
      if (i->Quadruple.Operation != qi::Operation::StoreArrayElement) continue;
      record = i->Quadruple.Result;
      // Collects the temporary that holds each index, one for each store, so the length of the
      // list is the number of words cleared.
      indexes.push_back(i->Quadruple.Arg2->TemporaryNumber);
    }
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(indexes.size(), 8u);
    const qi::SymbolPtr symbol = symbolOfVariable(g, record);
    ASSERT_TRUE(symbol);
    EXPECT_EQ(symbol->EntryKind(), qi::EntryKind::Variable);
    // Eight words of eight bytes.
    EXPECT_EQ(symbol->DataType()->Size(), 64);
    EXPECT_EQ(symbol->Content()->AbstractSyntax->TotalUsageCount, 4);
    EXPECT_EQ(RuntimeCalls(g, "p.run").front(), kSpawnScopeSetOwner);
    // A body that neither schedules nor owns shared cells gets none; the task body owns no
    // record either, its cells being its parent's.
    for (std::int64_t number : RuntimeCalls(g, "p.quiet")) EXPECT_NE(number, kSpawnScopeSetOwner);
    // The task locks cells that belong to enclosing blocks and schedules nothing, so neither
    // reason for a record applies, and without a record there is nothing to link.
    for (std::int64_t number : RuntimeCalls(g, "p.run.t")) {
      EXPECT_NE(number, kSpawnScopeSetOwner);
      EXPECT_NE(number, kOwnScope);
    }
    // The program's body owns the global the task locks: a record, in both classes.
    EXPECT_THAT(RuntimeCalls(g, "main"), ::testing::Contains(kSpawnScopeSetOwner));
    g.ExpectContract();
  }
}

// `parent` is a task and also schedules one, so its set-up needs both calls. `outer` schedules as
// well but is a plain procedure, which separates the two conditions.
TEST(TaskScopes, ATaskBodyWithItsOwnRecordLinksItUnderItsSpawnScope) {
  AnalyzedGenerated g(
      "program p;\n"
      "procedure outer();\n"
      "  task parent();\n"
      "    task child();\n"
      "    begin\n"
      "    end;\n"
      "  begin\n"
      "    concurrent schedule child() end\n"
      "  end;\n"
      "begin\n"
      "  concurrent schedule parent() end\n"
      "end;\n"
      "begin\n"
      "end.\n");
  ASSERT_FALSE(g.err) << g.err->Text();
  const auto calls = RuntimeCalls(g, "p.outer.parent");
  ASSERT_GE(calls.size(), 2u);
  // The order matters as well as the presence: the owner call comes first, then the link.
  EXPECT_THAT(std::vector<std::int64_t>(calls.begin(), calls.begin() + 2), ElementsAre(62, 57));
  EXPECT_EQ(RuntimeCalls(g, "p.outer").front(), 62);
  for (std::int64_t number : RuntimeCalls(g, "p.outer")) EXPECT_NE(number, kOwnScope);
}

TEST(Schedule, TheArgumentsArePackedIntoWordsAndGatheredSnapshots) {
  AnalyzedGenerated g(kScheduled);
  ASSERT_FALSE(g.err) << g.err->Text();
  const auto run = RoutineOf(g, "p.run");
  // The stores into the packed record, by word index, with the value's shape.
  const qi::Instruction* schedule = nullptr;
  std::map<std::int64_t, const qi::Instruction*> copies;  // temporaries made by copyLiteral
  // Maps a temporary's number to the instruction that produced it, so that an operand of the
  // schedule instruction can be followed back to its source.
  std::map<std::int64_t, const qi::Instruction*> made;    // any temporary's defining instruction
  for (const auto* i : run) {
    if (i->Quadruple.Operation == qi::Operation::TaskSchedule) {
      schedule = i;
    } else if (i->Quadruple.Result != nullptr && i->Quadruple.Result->Variant == qi::Variant::Temporary) {
      made[i->Quadruple.Result->TemporaryNumber] = i;
    }
  }
  ASSERT_NE(schedule, nullptr);
  EXPECT_EQ(*schedule->Quadruple.Arg1->Value.Text(), "p.run.t");
  // The schedule instruction has only the temporary with the record's address. The load that made
  // it names the variable, and by that name the symbol and the packing stores are found.
  const qi::Instruction* recordAddress = made[schedule->Quadruple.Arg2->TemporaryNumber];
  ASSERT_NE(recordAddress, nullptr);
  const std::string record = recordAddress->Quadruple.Arg1->Name;
  const qi::SymbolPtr symbol = g.made->GetIntermediateCodeUnit()->Lookup(record);
  ASSERT_TRUE(symbol);
  // n = 2 (a, r), g = 1 (r): 1 + 2 + 2 words, usage 2 + 2 + 2.
  EXPECT_EQ(symbol->DataType()->Size(), 5 * 8);
  // Six uses are the five stores and the one load of the address.
  EXPECT_EQ(symbol->Content()->AbstractSyntax->TotalUsageCount, 6);
  const std::map<std::int64_t, std::string> words = testing::PackedWords(run, record);
  // Word 0 is 16 bytes of argument words plus one gathered value in the upper half: 16 +
  // 4294967296. Word 2 is the address of the copy of `r`, cast from a pointer. Words 3 and 4 say
  // that argument 1 is the gathered one and that 24 bytes lie behind its address.
  EXPECT_THAT(words, ElementsAre(std::pair<const std::int64_t, std::string>{0, "copyLiteral 4294967312"},
                                 std::pair<const std::int64_t, std::string>{1, "cast int32"},
                                 std::pair<const std::int64_t, std::string>{2, "cast ptr.R"},
                                 std::pair<const std::int64_t, std::string>{3, "copyLiteral 1"},
                                 std::pair<const std::int64_t, std::string>{4, "copyLiteral 24"}));
  // The scope operand is the block's record.
  const qi::Instruction* scope = made[schedule->Quadruple.Result->TemporaryNumber];
  ASSERT_NE(scope, nullptr);
  // The Address modifier shows that the record's location is passed and not the content of its
  // first word.
  EXPECT_EQ(scope->Quadruple.Arg1->Modifier, qi::MemoryModifier::Address);
  g.ExpectContract();
}

// The receiving side of the previous test, with the same fixture: what was packed as a word must
// come out by a cast, and what was packed as an address must come out by an indirect load.
TEST(Schedule, TheBodyReadsWordsByCastAndGatheredArgumentsThroughTheirSnapshot) {
  AnalyzedGenerated g(kScheduled);
  ASSERT_FALSE(g.err) << g.err->Text();
  auto lines = g.Routine("p.run.t");
  ASSERT_GE(lines.size(), 12u);
  // Fallible or not, a task body starts with its failure slot at 0.
  EXPECT_THAT(lines[1], ::testing::HasSubstr("copyLiteral 0:int32"));
  EXPECT_THAT(lines[2], ::testing::StartsWith("    storeVariable"));
  // Nine lines follow the failure slot: one load of the payload pointer, three lines for `x` and
  // five for `y`. `x` is read at offset 0, cast to int32 and stored. `y` is read at offset 8, cast
  // to a pointer and kept in a hidden variable, then the record is loaded through it and stored in
  // the local.
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 3, lines.begin() + 12),
              ElementsAre(::testing::HasSubstr("loadVariable p"),
                          ::testing::HasSubstr("loadDynamicArrayField indirect"),
                          ::testing::HasSubstr(":int32 = cast"), ::testing::StartsWith("    storeVariable"),
                          ::testing::AllOf(::testing::HasSubstr("loadDynamicArrayField"), ::testing::HasSubstr(", 8:int64")),
                          ::testing::HasSubstr(":ptr.R = cast"), ::testing::StartsWith("    storeVariable"),
                          ::testing::HasSubstr(":R = loadVariable indirect"), ::testing::StartsWith("    storeVariable")));
  // The epilogue hands over the slot's word.
  const auto body = RoutineOf(g, "p.run.t");
  ASSERT_FALSE(body.empty());
  ASSERT_NE(body.back()->Quadruple.Arg2, nullptr);
  EXPECT_FALSE(body.back()->Quadruple.Arg2->IsEmpty());
  g.ExpectContract();
}

// Calls snapshotGatheredArguments directly on lowered values, without a schedule statement, so the
// choice between the two ways is tested apart from the packing.
TEST(Schedule, StringsFloatsAndAggregatesRideTheGatherAndPlainWordsDoNot) {
  testing::Analyzed a(
      "program p;\n"
      "type R = record a, b : int64; end;\n"
      "var s, t : string; x, y : int64; f, h : float64; c : bool; r, q : R; k : int32;\n"
      "begin\n"
      "  s := t; x := y; f := h; c := c; r := q; k := k\n"
      "end.\n");
  // Set before anything is lowered, because the generator is driven by hand here and has not
  // entered a routine by itself.
  a.G().currentRoutine = a.Root();
  std::vector<const qi::Address*> arguments;
  // The six assignments supply one value each, in this order: string, int64, float64, bool, record
  // and int32.
  for (std::size_t n = 0; n < 6; ++n) arguments.push_back(a.Lower(n));
  const auto gathered = a.G().snapshotGatheredArguments(a.Root(), arguments, 0);
  std::vector<std::pair<std::int64_t, std::int64_t>> found;
  for (const auto& g : gathered) found.emplace_back(g.position, g.size);
  // The string and the record have 16 bytes each. The float64 has only 8 and would fit in a word,
  // but it is gathered for its type, not its size.
  EXPECT_THAT(found, ElementsAre(std::pair<std::int64_t, std::int64_t>{0, 16}, std::pair<std::int64_t, std::int64_t>{2, 8},
                                 std::pair<std::int64_t, std::int64_t>{4, 16}));
  // The entries were changed in place: a gathered argument is now the address of its copy, and the
  // others still have their value types.
  for (std::int64_t position : {0, 2, 4}) EXPECT_TRUE(arguments[static_cast<std::size_t>(position)]->DataType->IsPointer());
  for (std::int64_t position : {1, 3, 5}) EXPECT_FALSE(arguments[static_cast<std::size_t>(position)]->DataType->IsPointer());
  a.ExpectContract();
}

// `keep` covers a type whose upper half has no int64 value, and `none` covers the smallest packed
// record, which is the count word alone.
TEST(Schedule, AnUnsignedWordTravelsAsItsBitsAndATaskWithoutArgumentsPacksOneWord) {
  AnalyzedGenerated g(
      "program p;\n"
      "var seen : uint64;\n"
      "procedure run(v : uint64);\n"
      "  task keep(w : uint64);\n"
      "  begin\n"
      "    synchronized seen := w\n"
      "  end;\n"
      "  task none();\n"
      "  begin\n"
      "  end;\n"
      "begin\n"
      "  concurrent\n"
      "    schedule keep(v);\n"
      "    schedule none()\n"
      "  end\n"
      "end;\n"
      "begin\n"
      "end.\n",
      optionsOf(false));
  ASSERT_FALSE(g.err) << g.err->Text();
  // No value cast, which would check the word's range: the word goes in and comes out as bits,
  // through pointers only.
  for (const char* routine : {"p.run", "p.run.keep"}) {
    for (const auto* i : RoutineOf(g, routine)) {
      if (i->Quadruple.Operation != qi::Operation::Cast) continue;
      // The packing side casts the address of the held value to a pointer to int64 and loads
      // through it, so a cast between pointers is allowed. The body reads the word as uint64 at
      // once.
      EXPECT_TRUE(i->Quadruple.Arg1->DataType->IsPointer() && i->Quadruple.Result->DataType->IsPointer())
          << qi::FormatQuarvelInstruction(i);
    }
  }
  std::vector<std::int64_t> sizes;
  for (const auto* i : RoutineOf(g, "p.run")) {
    if (i->Quadruple.Operation == qi::Operation::StoreArrayElement) {
      const qi::SymbolPtr symbol = g.made->GetIntermediateCodeUnit()->Lookup(i->Quadruple.Result->Name);
      // Adjacent stores into records of one size collapse into a single entry: the eight zeroing
      // stores give one 64, and the two stores for `keep` give one 16.
      if (sizes.empty() || sizes.back() != symbol->DataType()->Size()) sizes.push_back(symbol->DataType()->Size());
    }
  }
  // The scope record, the two-word record of keep, the one-word record of none.
  EXPECT_THAT(sizes, ElementsAre(64, 16, 8));
}

// The routines differ in what happens to a child's failure: `continued` drops it, `handled` binds
// it to `e`, and `forwarded` has no section and passes it to its own caller. In `plain` the task
// cannot fail, and `left` jumps out of the compound while the scope is still open.
const char* kConsumption =
    "program p;\n"
    "type E = error (None, Bad);\n"
    "var e : E;\n"
    "    r : int32;\n"
    "procedure continued();\n"
    "  task t() fails E; begin fail Bad end;\n"
    "begin\n"
    "  concurrent schedule t(); on fail continue end\n"
    "end;\n"
    "procedure handled();\n"
    "var e : E;\n"
    "  task t() fails E; begin fail Bad end;\n"
    "begin\n"
    "  concurrent schedule t(); on fail e do r := 1 end\n"
    "end;\n"
    "function forwarded() : int32 fails E;\n"
    "  task t() fails E; begin fail Bad end;\n"
    "begin\n"
    "  concurrent schedule t() end;\n"
    "  forwarded := 1\n"
    "end;\n"
    "procedure plain();\n"
    "  task t(); begin end;\n"
    "begin\n"
    "  concurrent schedule t() end\n"
    "end;\n"
    "procedure left();\n"
    "var i : int64;\n"
    "  task t(); begin end;\n"
    "begin\n"
    "  spin: while i < 3 do begin\n"
    "    concurrent schedule t(); leave spin end;\n"
    "    i := i + 1\n"
    "  end\n"
    "end;\n"
    "begin\n"
    "end.\n";

// Reads the calls by number: 62 sets the record up, 55 drains, 65 settles, 61 takes the failure
// word and 56 cancels. In `plain` no 61 appears, since its task has no failure to take.
TEST(ScopeExits, TheEndOfAConcurrentCompoundDrainsSettlesAndConsumesByItsSection) {
  AnalyzedGenerated g(kConsumption);
  ASSERT_FALSE(g.err) << g.err->Text();
  struct {
    const char* routine;
    std::vector<std::int64_t> calls;
  } cases[] = {
      // The set-up, the drain and settlement, then the take of the failure word.
      {"p.continued", {62, 55, 65, 61}},
      {"p.handled", {62, 55, 65, 61}},
      // The end of the compound, and the function's own exit drains the settled record again.
      // Forwarded: the cancelling exit (56, 55, 65) and the leave, then the ordinary end.
      {"p.forwarded", {62, 55, 65, 61, 56, 55, 65, 55, 65}},
      {"p.plain", {62, 55, 65, 55, 65}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.routine);
    // Only the start of the sequence is compared. The minimum keeps the copy inside the list, so a
    // routine with too few calls fails the comparison and nothing is read past its end.
    auto calls = RuntimeCalls(g, c.routine);
    // The spawn is no runtime call; only the scope's calls remain.
    EXPECT_EQ(std::vector<std::int64_t>(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(std::min(calls.size(), c.calls.size()))),
              c.calls);
  }
  // The handler stores the code, masked, into its binding.
  auto handled = ShapeOf(g, "p.handled");
  // The word is compared first and the jump splits the two outcomes. The literal and the `and`
  // after the jump are the masking of the code.
  EXPECT_THAT(ShapeFrom(handled, "callRuntime 61", 6),
              ElementsAre("callRuntime 61", "copyLiteral", "equal", ::testing::StartsWith("jumpEqual"), "copyLiteral",
                          "and"));
  // Forwarding: the word goes into the failure slot, then the cancelling exit and the leave.
  auto forwarded = ShapeOf(g, "p.forwarded");
  auto from = ShapeFrom(forwarded, "callRuntime 61", 14);
  ASSERT_GE(from.size(), 14u);
  // The same test of the word as in the handler, but the path goes on with a plain store: the word
  // is passed on without a mask.
  EXPECT_THAT(std::vector<std::string>(from.begin(), from.begin() + 5),
              ElementsAre("callRuntime 61", "copyLiteral", "equal", ::testing::StartsWith("jumpEqual"), "storeVariable"));
  EXPECT_THAT(from, ::testing::Contains("callRuntime 56"));
  EXPECT_THAT(from, ::testing::Contains("jump p.forwarded_leave"));
  // A leave out of the compound cancels, drains and settles before it jumps.
  auto left = ShapeOf(g, "p.left");
  // The loop label is a generated one whose name starts with l, so the first jump of that form is
  // the leave. Jumps to a routine's own exit start with the routine's name and are not matched.
  auto leave = std::find_if(left.begin(), left.end(), [](const std::string& s) { return s.rfind("jump l", 0) == 0; });
  ASSERT_NE(leave, left.end());
  std::vector<std::string> before;
  for (auto it = left.begin(); it != leave; ++it) {
    if (it->rfind("callRuntime", 0) == 0) before.push_back(*it);
  }
  ASSERT_GE(before.size(), 3u);
  // Only the last three calls before the jump are compared, because the set-up of the record comes
  // earlier in the same list.
  EXPECT_THAT(std::vector<std::string>(before.end() - 3, before.end()),
              ElementsAre("callRuntime 56", "callRuntime 55", "callRuntime 65"));
  g.ExpectContract();
}

// Whether a call may suspend depends on what it calls: `pause` yields, so each call to `pause` in
// the task must be followed by a delivery, although the task never yields directly.
TEST(Delivery, ACallThatMaySuspendInATaskBodyDeliversTheScopesEvents) {
  AnalyzedGenerated g(
      "program p;\n"
      "imp Yield : std;\n"
      "function pause() : int64;\n"
      "begin\n"
      "  Yield();\n"
      "  pause := 1\n"
      "end;\n"
      "procedure run();\n"
      "  task waiter();\n"
      "  var n : int64;\n"
      "  begin\n"
      "    n := pause();\n"
      "    while pause() > n do n := n + 1;\n"
      "    repeat n := n + 1 until n > 10\n"
      "  end;\n"
      "begin\n"
      "  concurrent schedule waiter() end\n"
      "end;\n"
      "begin\n"
      "end.\n",
      testing::ProgramOptions(), nullptr, {}, publishTaskIntrinsics);
  ASSERT_FALSE(g.err) << g.err->Text();
  // In the task body: after the assignment, at the head of the while's body and after the while
  // for the path that skipped it, and after the two safepoints; the repeat's condition suspends
  // nothing.
  auto waiter = ShapeOf(g, "p.run.waiter");
  // Five deliveries are three for the calls of `pause` plus one after each safepoint. The two
  // safepoints belong to the while loop and the repeat loop.
  EXPECT_EQ(std::count(waiter.begin(), waiter.end(), "callRuntime 59"), 5);
  EXPECT_EQ(std::count(waiter.begin(), waiter.end(), "callRuntime 58"), 2);
  // Without a record the scope is a literal 0; then nothing pending, a child's failure, and the
  // cancelling exit.
  auto delivery = ShapeFrom(waiter, "callRuntime 59", 9);
  // The result of call 59 is compared with two literals in turn. When neither matches, control
  // reaches the jump to the routine's leave label; the branch target behind it is where the body
  // continues.
  EXPECT_THAT(delivery, ElementsAre("callRuntime 59", "copyLiteral", "equal", ::testing::StartsWith("jumpEqual l"),
                                    "copyLiteral", "equal", ::testing::StartsWith("jumpEqual l"),
                                    "jump p.run.waiter_leave", ::testing::StartsWith("branchTarget l")));
  const auto body = RoutineOf(g, "p.run.waiter");
  auto first = RuntimeCallOf(body, 59);
  ASSERT_NE(first, body.end());
  // The instruction just before the call passes the argument, so the one that made its value
  // stands two places back.
  EXPECT_EQ((*(first - 2))->Quadruple.Operation, qi::Operation::CopyLiteral);
  EXPECT_EQ(*(*(first - 2))->Quadruple.Arg1->Value.Integer(), 0);
  // A function that is no task and keeps no record delivers nothing.
  EXPECT_THAT(RuntimeCalls(g, "p.pause"), ElementsAre(54));
  g.ExpectContract();
}

// The task `t` is declared but never scheduled: its presence in the unit is enough to give the
// loop in `spin` a safepoint, even though `spin` is no task.
TEST(Safepoints, ALoopInAUnitWithTasksCountsItsPassesAndEntersTheRuntimeEvery1024th) {
  AnalyzedGenerated g(
      "program p;\n"
      "var n : int64;\n"
      "task t(); begin end;\n"
      "procedure spin();\n"
      "var i : int64;\n"
      "begin\n"
      "  while i < 10 do i := i + 1\n"
      "end;\n"
      "begin\n"
      "end.\n");
  ASSERT_FALSE(g.err) << g.err->Text();
  auto spin = ShapeOf(g, "p.spin");
  auto safepoint = ShapeFrom(spin, "callRuntime 58", 1);
  ASSERT_FALSE(safepoint.empty());
  // Nine instructions lead up to the call. ShapeFrom has already shown that the call exists, so
  // the step back starts from a real position.
  auto counter = std::find(spin.begin(), spin.end(), "callRuntime 58") - 9;
  // The counter is loaded, raised, stored and compared with the limit. While it is less, the jump
  // skips the rest; otherwise the counter is reset by a store before the runtime is entered. The
  // branch target ends the skipped part.
  EXPECT_THAT(std::vector<std::string>(counter, counter + 11),
              ElementsAre("loadVariable", "copyLiteral", "add", "storeVariable", "copyLiteral", "less",
                          ::testing::StartsWith("jumpEqual l"), "copyLiteral", "storeVariable", "callRuntime 58",
                          ::testing::StartsWith("branchTarget l")));
  // Not a task, without a record: no delivery after the safepoint.
  EXPECT_THAT(spin, ::testing::Not(::testing::Contains("callRuntime 59")));
  // The counter relies on the zero start: its first access is the safepoint's load.
  const auto body = RoutineOf(g, "p.spin");
  auto call = RuntimeCallOf(body, 58);
  ASSERT_NE(call, body.end());
  const std::string counterName = (*(call - 9))->Quadruple.Arg1->Name;
  // Looks at reads and writes alike, so a store that set the counter earlier in the routine would
  // be found first and fail the comparison below.
  auto firstAccess = std::find_if(body.begin(), body.end(), [&](const qi::Instruction* i) {
    return (i->Quadruple.Arg1 != nullptr && i->Quadruple.Arg1->Name == counterName) ||
           (i->Quadruple.Result != nullptr && i->Quadruple.Result->Name == counterName);
  });
  ASSERT_NE(firstAccess, body.end());
  EXPECT_EQ(*firstAccess, *(call - 9));
  EXPECT_EQ((*firstAccess)->Quadruple.Operation, qi::Operation::LoadVariable);
}

// The two programs cover different reasons: the first unit has no task at all, while the second
// has one, but its loop runs inside a synchronized statement.
TEST(Safepoints, NoneInAUnitWithoutTasksNorInsideAMark) {
  AnalyzedGenerated plain(
      "program p;\n"
      "procedure spin();\n"
      "var i : int64;\n"
      "begin\n"
      "  while i < 10 do i := i + 1\n"
      "end;\n"
      "begin\n"
      "end.\n");
  ASSERT_FALSE(plain.err) << plain.err->Text();
  EXPECT_THAT(RuntimeCalls(plain, "p.spin"), ::testing::Not(::testing::Contains(58)));
  AnalyzedGenerated marked(
      "program p;\n"
      "var n : int64;\n"
      "task t();\n"
      "var i : int64;\n"
      "begin\n"
      "  synchronized while i < 10 do begin i := i + 1; n := n + 1 end\n"
      "end;\n"
      "begin\n"
      "  concurrent schedule t() end\n"
      "end.\n");
  ASSERT_FALSE(marked.err) << marked.err->Text();
  auto calls = RuntimeCalls(marked, "p.t");
  // Call 77 shows that the lock is really taken. Without this check, the missing 58 could also
  // mean that the mark had been ignored.
  EXPECT_THAT(calls, ::testing::Contains(77));
  EXPECT_THAT(calls, ::testing::Not(::testing::Contains(58)));
}

// `c` belongs to `run`, one level above the task that locks it. The three marks cover a single
// assignment, a conditional and a compound that can be left early, out of the enclosing loop.
const char* kMarks =
    "program p;\n"
    "procedure run();\n"
    "var c : int64;\n"
    "  task t(k : int64);\n"
    "  var i : int64;\n"
    "  begin\n"
    "    synchronized c := c + k;\n"
    "    synchronized if c < 100 then c := c + k;\n"
    "    spin: while i < 3 do begin\n"
    "      synchronized begin\n"
    "        c := c + k;\n"
    "        if c > 5 then leave spin\n"
    "      end\n"
    "    end\n"
    "  end;\n"
    "begin\n"
    "  concurrent schedule t(1) end\n"
    "end;\n"
    "begin\n"
    "end.\n";

TEST(Marks, AChainTakesItsOwnersLocksAroundTheStatementInBothClasses) {
  for (bool multicore : {false, true}) {
    SCOPED_TRACE(multicore);
    AnalyzedGenerated g(kMarks, optionsOf(multicore));
    ASSERT_FALSE(g.err) << g.err->Text();
    auto calls = RuntimeCalls(g, "p.run.t");
    // The assignment, the if, the compound in the loop and the leave's early release.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 77), 3);
    // Three releases pair with the three acquisitions. The fourth belongs to the leave, which goes
    // past the regular release at the end of the compound.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 78), 4);
    // The owner's record, one level up, and the write flag 1.
    const auto body = RoutineOf(g, "p.run.t");
    // Finds the first address taken one level up, which is the owner's record for the first mark.
    // The bound leaves room for the instruction after it, and the break ends the search at the
    // first match.
    for (std::size_t i = 0; i + 3 < body.size(); ++i) {
      if (body[i]->Quadruple.Operation != qi::Operation::LoadVariable ||
          body[i]->Quadruple.Arg1->Modifier != qi::MemoryModifier::Address ||
          body[i]->Quadruple.Arg1->DepthDifference != 1) {
        continue;
      }
      ASSERT_EQ(body[i + 1]->Quadruple.Operation, qi::Operation::CopyLiteral);
      EXPECT_EQ(*body[i + 1]->Quadruple.Arg1->Value.Integer(), 1);
      break;
    }
    // The leave gives the locks back before it jumps; the fall-through keeps its own release.
    auto shape = ShapeOf(g, "p.run.t");
    auto jump = std::find_if(shape.begin(), shape.end(), [](const std::string& s) { return s.rfind("jump l", 0) == 0; });
    ASSERT_NE(jump, shape.end());
    // The release must be the last thing before the jump; otherwise the path that leaves the loop
    // would keep the lock.
    EXPECT_EQ(*(jump - 1), "callRuntime 78");
    // The search ends at the jump when nothing is found, so this says that no safepoint stands
    // anywhere before the leave.
    EXPECT_EQ(std::find(shape.begin(), jump, "callRuntime 58"), jump);
    g.ExpectContract();
  }
}

TEST(Marks, DepthZeroOutsideAProgramsMainUnitIsTheProcessAndAMissingRecordIsAnInternalError) {
  const char* text =
      "program p;\n"
      "var g : int64;\n"
      "procedure run();\n"
      "  task t();\n"
      "  begin\n"
      "    synchronized g := g + 1\n"
      "  end;\n"
      "begin\n"
      "  concurrent schedule t() end\n"
      "end;\n"
      "begin\n"
      "end.\n";
  // Both kinds must change, since either one differing from Program already makes the unit
  // something other than a program's main unit.
  GeneratorOptions library = testing::ProgramOptions();
  library.BinaryKind = ostel::platform::OutputKind::Library;
  library.CompilationKind = ostel::platform::OutputKind::Library;
  AnalyzedGenerated g(text, library);
  ASSERT_FALSE(g.err) << g.err->Text();
  // The owner operand is a materialized 0, not a record's address.
  const auto body = RoutineOf(g, "p.run.t");
  auto acquire = RuntimeCallOf(body, 77);
  ASSERT_NE(acquire, body.end());
  // Four instructions precede the call: the owner's value and the write flag are made first, then
  // both are passed as arguments.
  const qi::Instruction* owner = *(acquire - 4);
  ASSERT_EQ(owner->Quadruple.Operation, qi::Operation::CopyLiteral);
  EXPECT_EQ(*owner->Quadruple.Arg1->Value.Integer(), 0);

  // A chain naming a depth where no block keeps a record is a broken invariant.
  auto stamp = [](testing::Analyzed& a) {
    for (auto* assignment : testing::NodesOf<ast::AssignmentStatement>(a.Root())) {
      assignment->SetSynchronized();
      assignment->SetSharedLockChain({{2, true}});
    }
  };
  // The unit is built inside the lambda because the error is raised while code is generated, which
  // happens during construction.
  EXPECT_EQ(testing::InternalErrorOf([&] {
              AnalyzedGenerated broken(
                  "program p;\nvar g : int64;\nprocedure f();\nbegin\n  g := 1\nend;\nbegin\nend.\n",
                  testing::ProgramOptions(), stamp);
            }),
            11040);
}

// Sets a task without a record against a procedure that has one. `t` must pass a literal 0 as its
// scope, while `run` passes the address of its record, both inside the compound and after it.
TEST(Intrinsics, TheTaskIntrinsicsCallTheRuntimeWithTheScopeRecord) {
  AnalyzedGenerated g(
      "program p;\n"
      "imp Yield, TaskCancelled, ScopeDeadline, ScopeTimedOut : std;\n"
      "procedure run();\n"
      "var seen : bool;\n"
      "  task t();\n"
      "  var mine : bool;\n"
      "  begin\n"
      "    Yield();\n"
      "    mine := TaskCancelled()\n"
      "  end;\n"
      "begin\n"
      "  concurrent\n"
      "    ScopeDeadline(100);\n"
      "    schedule t();\n"
      "    Yield()\n"
      "  end;\n"
      "  seen := ScopeTimedOut()\n"
      "end;\n"
      "begin\n"
      "end.\n",
      testing::ProgramOptions(), nullptr, {}, publishTaskIntrinsics);
  ASSERT_FALSE(g.err) << g.err->Text();
  // A yield is followed by the delivery: on a literal 0 in the task, on the record in the owner,
  // where a child's failure goes to the compound's end.
  auto t = ShapeOf(g, "p.run.t");
  EXPECT_THAT(ShapeFrom(t, "callRuntime 54", 3), ElementsAre("callRuntime 54", "copyLiteral", "callRuntime 59"));
  auto run = ShapeOf(g, "p.run");
  // Nine shapes cover the yield, the scope's address, the delivery and the two comparisons with
  // their jumps. The last entry is therefore the jump taken for a child's failure.
  auto yield = ShapeFrom(run, "callRuntime 54", 9);
  ASSERT_EQ(yield.size(), 9u);
  EXPECT_EQ(yield[1], "loadVariable");
  EXPECT_EQ(yield[2], "callRuntime 59");
  // The second test's target is the failure branch: it jumps to the compound's end, where the
  // drain follows.
  const std::string failed = yield[8].substr(std::string("jumpEqual ").size());
  auto branch = std::find(run.begin(), run.end(), "branchTarget " + failed);
  ASSERT_NE(branch, run.end());
  ASSERT_EQ((branch + 1)->rfind("jump ", 0), 0u);
  const std::string end = (branch + 1)->substr(std::string("jump ").size());
  auto at = std::find(run.begin(), run.end(), "branchTarget " + end);
  ASSERT_NE(at, run.end());
  // A failure leads to the normal end of the compound, so the remaining children are drained there
  // and no second drain is needed on the failure path.
  EXPECT_THAT(std::vector<std::string>(at + 1, at + 3), ElementsAre("loadVariable", "callRuntime 55"));
  const auto body = RoutineOf(g, "p.run.t");
  for (const auto* i : body) {
    if (i->Quadruple.Operation == qi::Operation::CallRuntime && RuntimeNumber(i) == 60) {
      EXPECT_TRUE(i->Quadruple.Result->DataType->IsLogical());
    }
  }
  const auto owner = RoutineOf(g, "p.run");
  // ScopeDeadline takes two arguments, passed in the two instructions before the call: the
  // record's address two places back and the budget, here 100, right before it.
  auto deadline = RuntimeCallOf(owner, 63);
  ASSERT_NE(deadline, owner.end());
  // argument record, argument budget.
  EXPECT_TRUE((*(deadline - 2))->Quadruple.Arg1->DataType->IsPointer());
  EXPECT_EQ((*(deadline - 1))->Quadruple.Arg1->DataType->String(), "int64");
  // ScopeTimedOut is called after the compound has ended. It can still be answered then, because
  // the record lives in the frame of `run` and not in the compound.
  for (const auto* i : owner) {
    if (i->Quadruple.Operation == qi::Operation::CallRuntime && RuntimeNumber(i) == 64) {
      EXPECT_TRUE(i->Quadruple.Result->DataType->IsLogical());
    }
  }
  g.ExpectContract();
}

}  // namespace
}  // namespace vorn::generator
