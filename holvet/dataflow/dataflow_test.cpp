/*
 * Runs liveness and reaching definitions over small units written as text rows and compares the
 * answers with hand-worked ones. A row is one instruction, with the operation followed by its
 * Result, Arg1 and Arg2; `t`, `v:` and `p:` mark temporaries, variables and parameters, and `#` a
 * literal. Once liveness has numbered the unit, a row's index is its program point, so expected
 * segments can be read off the rows. Analyse builds the graph and computes liveness, and Reach
 * adds reaching definitions over that same graph. The results point into the unit and the graph,
 * so a test keeps its TestUnit and the returned struct alive while it asks questions.
 */
#include "holvet/dataflow/dataflow.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <streambuf>

#include "holvet/testing/units.h"

namespace holvet::dataflow {
namespace {

namespace qi = quarvel::intermediate;
using holvet::testing::TestUnit;
using Segments = std::vector<LiveSegment>;

// Keeps the graph next to the liveness that refers to its blocks. The graph sits behind a pointer,
// so its address survives the return from Analyse, and liveness is declared last so that its
// reference is dropped before the graph goes. The unit is not held here: the caller's TestUnit
// must outlive this.
struct Analysed {
  std::unique_ptr<cfg::ControlFlowGraph> graph;
  std::shared_ptr<const LivenessResult> liveness;
};

// Build has to run before ComputeLiveness, which walks the finished graph. The call also
// overwrites the program points in the unit, and it raises a panic for an operation outside the
// read and write table.
Analysed Analyse(TestUnit& t) {
  Analysed a;
  a.graph = cfg::NewControlFlowGraph(t.unit.get());
  a.graph->Build();
  a.liveness = ComputeLiveness(*t.unit, *a.graph);
  return a;
}

// Gives an empty list both for an unknown name and for a range without segments. A test that must
// tell the two apart asks LiveRange for the null pointer itself.
Segments SegmentsOf(const LivenessResult& liveness, std::string_view name) {
  const LiveRange* range = liveness.LiveRange(name);
  return range ? range->Segments : Segments{};
}

// Runs the call and checks that its panic carries the code, the dataflow component and fatal
// severity, then returns the diagnostic's text so the caller can compare its ending. If nothing is
// raised, the failure is recorded without stopping the test, and the empty text makes the caller's
// own check on the wording fail too. An exception of another type passes through to the test
// framework.
std::string ExpectDataflowPanic(const std::function<void()>& call, int code) {
  try {
    call();
  } catch (const ostel::support::Panic& panic) {
    EXPECT_TRUE(ostel::errors::HasFailure(panic.Diagnostic(), {code})) << panic.what();
    EXPECT_TRUE(ostel::errors::FromComponent(panic.Diagnostic(), ostel::errors::Component::Dataflow));
    EXPECT_TRUE(ostel::errors::HasSeverity(panic.Diagnostic(), ostel::errors::Severity::Fatal));
    return panic.Diagnostic()->Text();
  }
  ADD_FAILURE() << "no dataflow error was raised";
  return {};
}

// The points start as 77 and -3, values the numbering cannot give, so finding 0 and 1 afterwards
// shows that old points are overwritten and not built upon. The result is dropped at once; the
// numbers stay in the unit.
TEST(Liveness, ProgramPointsFollowTheList) {
  TestUnit t{"add t1 #1 #2", "add t2 t1 #1"};
  t.At(0)->ProgramPoint = 77;
  t.At(1)->ProgramPoint = -3;
  Analyse(t);
  EXPECT_EQ(t.At(0)->ProgramPoint, 0);
  EXPECT_EQ(t.At(1)->ProgramPoint, 1);
}

TEST(Liveness, SegmentsOfOneBlock) {
  std::vector<std::string> rows;
  // Nine fillers and the jump take points 0 to 9, so the block under test starts at 10. The jump
  // goes to row 17, past that block, which keeps x, y and c from being live in the filler block as
  // well.
  for (int i = 0; i < 9; ++i) rows.push_back("copyLiteral t0." + std::to_string(i) + " #0");
  rows.push_back("jump @Z");
  for (const char* row : {"copyLiteral t1 #1", "add t2 t1 v:x", "storeVariable v:y t2", "argument - t2",
                          "jumpLess @C v:c", "branchTarget @C", "add t3 v:x v:y", "branchTarget @Z", "add t9 #1 #2"}) {
    rows.push_back(row);
  }
  TestUnit t(rows);
  auto a = Analyse(t);
  const auto& live = *a.liveness;
  // A range starts at the writing point and ends, exclusively, at the last read: t1 is written at
  // 10 and read at 11, giving [10, 11).
  EXPECT_EQ(SegmentsOf(live, "t1"), (Segments{{10, 11}}));
  EXPECT_EQ(SegmentsOf(live, "t2"), (Segments{{11, 13}}));
  // y is written at 12 and live at the block's exit, so its first segment runs to the block's last
  // point, 14. The next block starts at 15 and reads y at 16, giving [15, 16). Point 14 itself
  // stays uncovered, so segments of neighbouring blocks never touch.
  EXPECT_EQ(SegmentsOf(live, "y"), (Segments{{12, 14}, {15, 16}}));
  EXPECT_EQ(SegmentsOf(live, "x"), (Segments{{10, 14}, {15, 16}}));
  // c is read by the jump at 14 but never written, so it is live from the block's entry at 10.
  EXPECT_EQ(SegmentsOf(live, "c"), (Segments{{10, 14}}));
  for (const char* name : {"t1", "t2", "x", "y", "c"}) EXPECT_FALSE(live.LiveRange(name)->LiveAt(14)) << name;
  EXPECT_TRUE(live.LiveRange("t1")->LiveAt(10));
  EXPECT_FALSE(live.LiveRange("t1")->LiveAt(11));
  EXPECT_TRUE(live.IsLiveOut(1, "x"));
  EXPECT_TRUE(live.IsLiveOut(1, "y"));
  EXPECT_FALSE(live.IsLiveOut(1, "c"));
  EXPECT_EQ(live.LiveOut(1), (std::vector<std::string>{"x", "y"}));
  // A dead definition is one empty segment.
  EXPECT_EQ(SegmentsOf(live, "t9"), (Segments{{18, 18}}));
  // An empty segment still counts as present: the hull is (18, 18, true), unlike the (0, 0, false)
  // of a range with no segment at all, although no point is live in either.
  LiveHull hull = live.LiveRange("t9")->Hull();
  EXPECT_EQ(hull, (LiveHull{18, 18, true}));
  EXPECT_FALSE(live.LiveRange("t9")->LiveAt(18));
}

TEST(Liveness, ParameterLiveThroughEarlierBlocks) {
  TestUnit t{"add t1 #1 #2", "jump @B1",         "branchTarget @B1", "add t2 #1 #2",
             "jump @B2",     "branchTarget @B2", "add t3 p:a #1"};
  auto a = Analyse(t);
  const auto& live = *a.liveness;
  // Only the last block reads a, at point 6, and nothing writes it, so it is live from the unit's
  // start. The blocks cover points 0 to 1, 2 to 4 and 5 to 6, and each contributes its first point
  // up to, but not including, its last live point.
  EXPECT_EQ(SegmentsOf(live, "a"), (Segments{{0, 1}, {2, 4}, {5, 6}}));
  EXPECT_TRUE(live.IsLiveOut(0, "a"));
  EXPECT_TRUE(live.IsLiveOut(1, "a"));
  EXPECT_FALSE(live.IsLiveOut(2, "a"));
  auto variables = live.BlockVariables(0);
  // Checked before the lookup below, because operator[] on a map would add a default entry for a
  // missing name.
  ASSERT_EQ(variables.count("a"), 1u);
  EXPECT_TRUE(variables["a"].Live);
  // Live with no next use means the value only passes through this block on its way to a later
  // one.
  EXPECT_EQ(variables["a"].NextUse, nullptr);
  auto third = live.BlockVariables(2);
  EXPECT_TRUE(third["a"].Live);
  EXPECT_EQ(third["a"].NextUse, t.At(6));
}

// The ids AppendLiveOutIds gives for the block (repeats allowed) against the ids of LiveOut's names.
void ExpectLiveOutIdsNameTheLiveOutSet(const LivenessResult& live, std::int64_t block, const std::string& what) {
  std::vector<std::int32_t> ids;
  live.AppendLiveOutIds(block, ids);
  // Sets on both sides, because the appended ids may repeat a name once for each successor that
  // needs it while LiveOut lists it once.
  std::set<std::int32_t> expected;
  for (const std::string& name : live.LiveOut(block)) {
    EXPECT_GE(live.NameId(name), 0) << what << name;
    expected.insert(live.NameId(name));
  }
  EXPECT_EQ(std::set<std::int32_t>(ids.begin(), ids.end()), expected) << what << block;
}

TEST(Liveness, LiveOutJoinsTheSuccessorsOnce) {
  // Both arms read x; each reads one more name. The head's live-out set lists x once.
  TestUnit t{"jumpEqual @E v:c", "add t1 v:x v:y", "jump @J", "branchTarget @E", "add t2 v:x v:z", "branchTarget @J"};
  auto a = Analyse(t);
  const auto& live = *a.liveness;
  EXPECT_EQ(live.LiveOut(0), (std::vector<std::string>{"x", "y", "z"}));
  for (const char* name : {"x", "y", "z"}) EXPECT_TRUE(live.IsLiveOut(0, name)) << name;
  EXPECT_FALSE(live.IsLiveOut(0, "c"));
  EXPECT_TRUE(live.LiveOut(1).empty());
  // Runs from one id below the first block to one past the last, so both ends also check that an
  // unknown block gives no names and no ids.
  for (std::int64_t b = -1; b <= live.LiveOutBlockCount(); ++b) ExpectLiveOutIdsNameTheLiveOutSet(live, b, "");
  EXPECT_EQ(live.NameId("nowhere"), -1);
  // Block 0 is the single instruction at point 0 with x passing through, which gives the empty
  // segment [0, 0). The first arm reads x at its own first point, giving [1, 1), and the second
  // starts at 3 and reads x at 4, giving [3, 4).
  EXPECT_EQ(SegmentsOf(live, "x"), (Segments{{0, 0}, {1, 1}, {3, 4}}));
  std::ostringstream print;
  ASSERT_EQ(live.Print(print), nullptr);
  EXPECT_NE(print.str().find("live_out[0]: [x y z]\n"), std::string::npos) << print.str();
}

TEST(Liveness, LoopLatchKeepsTheHeadsReadLive) {
  TestUnit t{"storeVariable v:x #0", "branchTarget @H", "add t1 v:x #1",   "jumpEqual @E t1 #9",
             "storeVariable v:x t1", "jump @H",         "branchTarget @E", "epilogue - @f"};
  auto a = Analyse(t);
  // Block 2 ends with the jump back to the head, which reads x at row 2, so the value stored at
  // row 4 must stay live over the back edge. Block 3 lies after the loop and nothing there reads
  // x.
  EXPECT_TRUE(a.liveness->IsLiveOut(2, "x"));
  EXPECT_TRUE(a.liveness->IsLiveOut(0, "x"));
  EXPECT_FALSE(a.liveness->IsLiveOut(3, "x"));
  EXPECT_FALSE(a.liveness->IsLiveOut(99, "x"));
  EXPECT_FALSE(a.liveness->IsLiveOut(-1, "x"));
  EXPECT_EQ(a.liveness->LiveRange("nothing"), nullptr);
  EXPECT_EQ(LiveRange{}.Hull(), (LiveHull{0, 0, false}));
}

// Numbers the unit's temporaries as the generator does, one to each name, except the names
// left out; a name given `beyond` gets a number past the unit's count.
void NumberTemporaries(TestUnit& t, const std::set<std::string>& left, const std::string& beyond = "") {
  std::map<std::string, std::uint32_t> numbers;
  for (const qi::Instruction* i : t.unit->Instructions()) {
    // The three slots are read without a null check, so this relies on TestUnit giving each of
    // them an Address, even where a row writes a dash or leaves the slot out.
    for (const qi::Address* a : {i->Quadruple.Arg1, i->Quadruple.Arg2, i->Quadruple.Result}) {
      if (a->Variant != qi::Variant::Temporary || left.count(a->Name)) continue;
      // The number is drawn only when a name is first met, and later occurrences reuse it. Two
      // numbers for one name would make lookups by operand disagree with lookups by name.
      auto [at, fresh] = numbers.try_emplace(a->Name, 0);
      if (fresh) at->second = a->Name == beyond ? 1000 : t.unit->NewTemporaryNumber();
      const_cast<qi::Address*>(a)->TemporaryNumber = at->second;
    }
  }
}

// Gives the whole result as text, so that two results can be compared in one step. The null error
// is checked here, since a failed write could leave two equally short texts.
std::string Exported(const LivenessResult& live, ExportFormat format) {
  std::ostringstream out;
  EXPECT_EQ(live.Export(format, out), nullptr);
  return out.str();
}

std::string Exported(const ReachingDefinitionsResult& reaching, ExportFormat format) {
  std::ostringstream out;
  EXPECT_EQ(reaching.Export(format, out), nullptr);
  return out.str();
}

TEST(Liveness, NumberedTemporariesGiveWhatTheirNamesGive) {
  // Two loops, temporaries live across blocks and within one, variables, a parameter.
  const std::vector<std::string> rows = {
      "copyLiteral t1.1 #0",    "storeVariable v:i t1.1", "copyLiteral t1.2 #5",  "branchTarget @H",
      "loadVariable t1.3 v:i",  "jumpEqual @E t1.3 #9",   "add t1.4 t1.3 t1.2",   "storeVariable v:i t1.4",
      "add t1.5 p:n t1.4",      "argument - t1.5",        "jump @H",              "branchTarget @E",
      "add t1.6 t1.2 #1",       "branchTarget @L",        "jumpLess @X t1.6 v:i", "add t1.7 t1.6 v:i",
      "storeVariable v:j t1.7", "jump @L",                "branchTarget @X",      "epilogue - @f"};
  // left holds the names that get no number, and beyond the one name whose number lies past the
  // unit's count; an empty beyond matches no name.
  struct Case {
    const char* what;
    std::set<std::string> left;
    std::string beyond;
  };
  const Case cases[] = {
      {"every temporary numbered", {}, ""},
      {"some made without a number", {"t1.2", "t1.5"}, ""},
      {"one number past the unit's count", {}, "t1.6"},
  };
  // The baseline comes from a unit that never goes through NumberTemporaries. The numbers are only
  // a quicker way to find a name, so the results below must match it exactly.
  TestUnit plain(rows);
  auto expected = Analyse(plain);
  auto expectedReaching = ComputeReachingDefinitions(*plain.unit, *expected.graph);
  for (const Case& c : cases) {
    TestUnit t(rows);
    // Must come before Analyse, so that the analysis sees the numbers the operands are later
    // looked up by.
    NumberTemporaries(t, c.left, c.beyond);
    auto a = Analyse(t);
    const LivenessResult& live = *a.liveness;
    for (ExportFormat format : {ostel::exporting::kJsonFormat, ostel::exporting::kTextFormat}) {
      EXPECT_EQ(Exported(live, format), Exported(*expected.liveness, format)) << c.what;
      EXPECT_EQ(Exported(*ComputeReachingDefinitions(*t.unit, *a.graph), format),
                Exported(*expectedReaching, format))
          << c.what;
    }
    // Asked by name or by operand, every name of the unit gives the same answers.
    for (const qi::Instruction* i : t.unit->Instructions()) {
      for (const qi::Address* operand : {i->Quadruple.Arg1, i->Quadruple.Arg2, i->Quadruple.Result}) {
        if (!IsNameOperand(operand)) continue;
        const LiveRange* byName = live.LiveRange(operand->Name);
        ASSERT_NE(byName, nullptr) << c.what << operand->Name;
        // Compares pointers, not contents: both ways of asking must lead to the same range object.
        EXPECT_EQ(live.LiveRange(*operand), byName) << c.what << operand->Name;
        EXPECT_EQ(byName->Segments, SegmentsOf(*expected.liveness, operand->Name)) << c.what << operand->Name;
        EXPECT_EQ(live.NameId(*operand), live.NameId(operand->Name)) << c.what << operand->Name;
        EXPECT_EQ(live.Hull(operand->Name), byName->Hull()) << c.what << operand->Name;
        // Appended after what the list holds already, read without the range.
        std::vector<LiveSegment> appended = {{-1, -1}};
        live.AppendSegments(live.NameId(*operand), appended);
        // Stops the test here if the marker is gone, because begin() + 1 below needs at least one
        // element.
        ASSERT_FALSE(appended.empty());
        EXPECT_EQ(appended.front(), (LiveSegment{-1, -1})) << c.what << operand->Name;
        EXPECT_EQ(std::vector<LiveSegment>(appended.begin() + 1, appended.end()), byName->Segments)
            << c.what << operand->Name;
        for (std::int64_t b = 0; b < live.LiveOutBlockCount(); ++b) {
          EXPECT_EQ(live.IsLiveOut(b, *operand), expected.liveness->IsLiveOut(b, operand->Name))
              << c.what << operand->Name << b;
        }
      }
    }
    for (std::int64_t b = 0; b < live.LiveOutBlockCount(); ++b) ExpectLiveOutIdsNameTheLiveOutSet(live, b, c.what);
    EXPECT_EQ(live.LiveRange("t1.99"), nullptr);
    EXPECT_EQ(live.Hull("t1.99"), LiveHull{});
    std::vector<LiveSegment> none;
    // NameId gives -1 for the unknown name, and AppendSegments must take that id and leave the
    // list as it was.
    live.AppendSegments(live.NameId("t1.99"), none);
    EXPECT_TRUE(none.empty());
  }
  // A numbered operand whose number no instruction carries names nothing.
  TestUnit t(rows);
  NumberTemporaries(t, {});
  qi::Address* stray = qi::NewTemporaryAddress(t.unit->Memory(), "t9.9", nullptr);
  // Drawn before the analysis, so the number lies within the unit's count, unlike the 1000 used
  // above. The lookup has to notice that no name belongs to it.
  stray->TemporaryNumber = t.unit->NewTemporaryNumber();
  auto a = Analyse(t);
  EXPECT_EQ(a.liveness->LiveRange(*stray), nullptr);
  EXPECT_FALSE(a.liveness->IsLiveOut(0, *stray));
  EXPECT_EQ(a.liveness->NameId(*stray), -1);
}

TEST(Liveness, DeferredNumbersThePointsAtOnceAndAnswersAsComputedWhenAsked) {
  const std::vector<std::string> rows = {
      "copyLiteral t1.1 #0",  "storeVariable v:i t1.1", "branchTarget @H", "loadVariable t1.3 v:i",
      "jumpEqual @E t1.3 #9", "add t1.4 t1.3 p:n",      "storeVariable v:i t1.4", "jump @H",
      "branchTarget @E",      "argument - v:i",         "epilogue - @f"};
  TestUnit plain(rows);
  auto expected = Analyse(plain);
  TestUnit t(rows);
  // Points running down from 100 match no row's index, so the check after DeferLiveness can pass
  // only if it renumbered the unit.
  for (std::size_t i = 0; i < rows.size(); ++i) t.At(i)->ProgramPoint = 100 - static_cast<std::int64_t>(i);
  auto graph = cfg::NewControlFlowGraph(t.unit.get());
  graph->Build();
  auto deferred = DeferLiveness(*t.unit, *graph);
  // Checked before the result is asked anything: the numbering must not wait for the liveness,
  // since other passes rely on the points.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(t.At(i)->ProgramPoint, static_cast<std::int64_t>(i));
  // Asked first for an export (what a forced export of a failed compilation does), then by name.
  for (ExportFormat format : {ostel::exporting::kJsonFormat, ostel::exporting::kTextFormat}) {
    EXPECT_EQ(Exported(*deferred, format), Exported(*expected.liveness, format));
  }
  for (const char* name : {"t1.1", "t1.3", "t1.4", "i", "n"}) {
    EXPECT_EQ(SegmentsOf(*deferred, name), SegmentsOf(*expected.liveness, name)) << name;
    EXPECT_EQ(deferred->Hull(name), expected.liveness->LiveRange(name)->Hull()) << name;
    std::vector<LiveSegment> appended;
    deferred->AppendSegments(deferred->NameId(name), appended);
    EXPECT_EQ(appended, SegmentsOf(*expected.liveness, name)) << name;
    for (std::int64_t b = 0; b < deferred->LiveOutBlockCount(); ++b) {
      EXPECT_EQ(deferred->IsLiveOut(b, name), expected.liveness->IsLiveOut(b, name)) << name << b;
      EXPECT_EQ(deferred->LiveOut(b), expected.liveness->LiveOut(b)) << b;
      ExpectLiveOutIdsNameTheLiveOutSet(*deferred, b, name);
      EXPECT_EQ(deferred->BlockVariables(b).size(), expected.liveness->BlockVariables(b).size()) << b;
      EXPECT_EQ(deferred->IsLiveIn(b, name), expected.liveness->IsLiveIn(b, name)) << name << b;
    }
  }
  EXPECT_EQ(deferred->LiveOutBlockCount(), expected.liveness->LiveOutBlockCount());
  EXPECT_EQ(deferred->LiveRange("t9.9"), nullptr);
}

TEST(Liveness, ReadWriteTable) {
  struct Case {
    const char* row;
    std::vector<std::string> reads, writes;
  };
  // The slot written is not always Result. A store through *v:p changes what p points to, so p is
  // read and nothing is written, while a plain store writes p. bitSetOne and bitSetRange update
  // the set in Arg1, so s is both read and written. An epilogue reads a variable in Arg2 but not a
  // temporary, and taskSchedule leaves its Arg1 uncounted.
  const Case cases[] = {
      {"storeVariable *v:p t1", {"t1", "p"}, {}},
      {"storeVariable v:p t1", {"t1"}, {"p"}},
      {"epilogue - @f t1", {}, {}},
      {"epilogue - @f v:r", {"r"}, {}},
      {"bitSetOne - v:s t1", {"s", "t1"}, {"s"}},
      {"bitSetRange t3 v:s t1", {"s", "t1", "t3"}, {"s"}},
      {"taskSchedule t3 t1 t2", {"t2", "t3"}, {}},
      {"callRuntime t1 #5", {}, {"t1"}},
      {"add t1 #1 #2", {}, {"t1"}},
      {"loadReturnVariable - @f t2", {"t2"}, {}},
  };
  // Shared by all the cases on purpose: names left over from one row would show up in the next
  // row's lists.
  std::vector<const Address*> reads, writes;
  for (const Case& c : cases) {
    TestUnit t{c.row};
    InstructionReadsWrites(*t.At(0), reads, writes);
    std::vector<std::string> r, w;
    for (auto* a : reads) r.push_back(a->Name);
    for (auto* a : writes) w.push_back(a->Name);
    EXPECT_EQ(r, c.reads) << c.row;
    EXPECT_EQ(w, c.writes) << c.row;
  }
}

TEST(Liveness, EpilogueVariableStaysLiveUpToIt) {
  TestUnit t{"storeVariable v:r #1", "add t1 #1 #2", "epilogue - @f v:r"};
  auto a = Analyse(t);
  // The epilogue at point 2 counts as a read of r, so the store at 0 is not dead and the range is
  // [0, 2).
  EXPECT_EQ(SegmentsOf(*a.liveness, "r"), (Segments{{0, 2}}));
}

TEST(Liveness, BlockVariablesLeaveOutTemporaries) {
  TestUnit t{"add t1 v:x #1", "storeVariable v:y t1", "jump @B", "branchTarget @B", "add t2 v:y t1"};
  auto a = Analyse(t);
  auto first = a.liveness->BlockVariables(0);
  std::vector<std::string> names;
  for (auto& [name, liveness] : first) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(first["x"].Live);
  EXPECT_EQ(first["x"].NextUse, t.At(0));
  // y is written before it is read, so it is not live at entry, yet its next use is that write:
  // NextUse means the first touch of either kind.
  EXPECT_FALSE(first["y"].Live);
  EXPECT_EQ(first["y"].NextUse, t.At(1));
  auto second = a.liveness->BlockVariables(1);
  // t1 is live into this block too, but the table leaves temporaries out. IsLiveIn below does
  // answer for t1.
  EXPECT_EQ(second.size(), 1u);
  EXPECT_TRUE(second["y"].Live);
  EXPECT_TRUE(a.liveness->IsLiveOut(0, "t1"));
  EXPECT_TRUE(a.liveness->BlockVariables(7).empty());
  // The entry liveness of one name, as the tables give it.
  EXPECT_TRUE(a.liveness->IsLiveIn(0, "x"));
  EXPECT_FALSE(a.liveness->IsLiveIn(0, "y"));
  EXPECT_TRUE(a.liveness->IsLiveIn(1, "y"));
  EXPECT_TRUE(a.liveness->IsLiveIn(1, "t1"));
  EXPECT_FALSE(a.liveness->IsLiveIn(7, "y"));
  EXPECT_FALSE(a.liveness->IsLiveIn(0, "nothing"));
}

TEST(Liveness, PhiAndUnknownCodesAreRefused) {
  {
    TestUnit t{"phi t1"};
    std::string text = ExpectDataflowPanic([&] { Analyse(t); }, kUnrecognizedOperation);
    EXPECT_TRUE(text.ends_with("unrecognized operation in liveness analysis: phi")) << text;
  }
  {
    TestUnit t{"add t1 #1 #2"};
    // Forces a code the table does not know. It has no name to print, so the message ends with the
    // number.
    t.At(0)->Quadruple.Operation = static_cast<quarvel::intermediate::Operation>(99);
    std::string text = ExpectDataflowPanic([&] { Analyse(t); }, kUnrecognizedOperation);
    EXPECT_TRUE(text.ends_with("unrecognized operation in liveness analysis: 99")) << text;
  }
}

// ---- Liveness export ----------------------------------------------------------------------------

class FailingBuffer : public std::streambuf {
 protected:
  // A buffer without a put area sends single characters here and longer runs to xsputn. Both
  // refuse, so a write fails whichever way the stream makes it.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(LivenessExport, PrintAndDocument) {
  TestUnit t{"add t1 #1 #2", "storeVariable v:x t1", "jump @B", "branchTarget @B", "add t2 v:x #1"};
  auto a = Analyse(t);
  std::ostringstream out;
  ASSERT_EQ(a.liveness->Print(out), nullptr);
  // x is stored at 1 and live out of block 0, whose last point is 2, giving [1, 2). Block 1 starts
  // at 3 and reads x at 4, giving [3, 4). t2 is never read, so its segment is empty. Live-out
  // lines follow the ranges, even for a block with no names.
  EXPECT_EQ(out.str(), "t1: [0, 1)\nt2: [4, 4)\nx: [1, 2) [3, 4)\nlive_out[0]: [x]\nlive_out[1]: []\n");

  std::ostringstream json;
  ASSERT_EQ(a.liveness->Export(ostel::exporting::kJsonFormat, json), nullptr);
  auto document = ostel::support::Json::parse(json.str());
  const auto& payload = document["payload"];
  std::vector<std::string> keys;
  for (auto& [key, value] : payload.items()) keys.push_back(key);
  // The expected keys are not in alphabetical order, so the order in which the document writes its
  // fields is checked along with their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"live_ranges", "block_variables", "live_out"}));
  EXPECT_EQ(payload["live_ranges"][2]["name"], "x");
  EXPECT_EQ(payload["live_ranges"][2]["segments"][1]["start"], 3);
  const auto& x0 = payload["block_variables"][0]["variables"][0];
  keys.clear();
  for (auto& [key, value] : x0.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"name", "live", "next_use_value_id", "next_use_token_index", "next_use_text"}));
  EXPECT_EQ(x0["live"], false);
  // The next use of x in block 0 is the store at row 1, a write, which fits with x not being live
  // at entry.
  EXPECT_EQ(x0["next_use_value_id"], t.At(1)->ValueId);
  EXPECT_EQ(payload["live_out"][0]["names"], ostel::support::Json::array({"x"}));

  // A variable live into a block it does not touch has no next use.
  TestUnit through{"storeVariable v:x #1", "jump @B",      "branchTarget @B", "add t1 #1 #2", "jump @C",
                   "branchTarget @C",      "add t2 v:x #1"};
  auto b = Analyse(through);
  std::ostringstream second;
  ASSERT_EQ(b.liveness->Export(ostel::exporting::kJsonFormat, second), nullptr);
  auto secondDocument = ostel::support::Json::parse(second.str());
  const auto& x1 = secondDocument["payload"]["block_variables"][1]["variables"][0];
  EXPECT_EQ(x1["name"], "x");
  EXPECT_EQ(x1["live"], true);
  // The next-use fields are still written when there is none, as 0, 0 and empty text, so each
  // entry keeps the same shape.
  EXPECT_EQ(x1["next_use_value_id"], 0);
  EXPECT_EQ(x1["next_use_token_index"], 0);
  EXPECT_EQ(x1["next_use_text"], "");
}

TEST(LivenessExport, Failures) {
  TestUnit t{"add t1 #1 #2"};
  auto a = Analyse(t);
  std::ostringstream out;
  std::string text = ExpectDataflowPanic([&] { (void)a.liveness->Export(2, out); }, kUnknownExportFormat);
  EXPECT_TRUE(text.ends_with("unknown export format: 2")) << text;
  FailingBuffer buffer;
  std::ostream broken(&buffer);
  Error printed = a.liveness->Export(ostel::exporting::kTextFormat, broken);
  ASSERT_NE(printed, nullptr);
  // The text print hands back the stream's error as it is, while the document export wraps it in
  // 13002. The stream stays failed after the first attempt, so the second one meets the failure
  // too.
  EXPECT_FALSE(ostel::errors::HasFailure(printed, {kLivenessExportFailed}));
  Error exported = a.liveness->Export(ostel::exporting::kJsonFormat, broken);
  EXPECT_TRUE(ostel::errors::HasFailure(exported, {kLivenessExportFailed}));
}

// ---- Reaching definitions -----------------------------------------------------------------------

struct Reaching {
  Analysed analysed;
  std::shared_ptr<const ReachingDefinitionsResult> result;
};

// Liveness goes first because it numbers the program points, which ComputeReachingDefinitions
// reads as they stand. Both analyses share the graph held in the result.
Reaching Reach(TestUnit& t) {
  Reaching r{Analyse(t), nullptr};
  r.result = ComputeReachingDefinitions(*t.unit, *r.analysed.graph);
  return r;
}

// The value ids of the definitions of the name reaching the instruction, as row indexes.
std::vector<std::int64_t> ReachingRows(const TestUnit& t, const ReachingDefinitionsResult& result, std::size_t row,
                                       std::string_view name) {
  // Rows come out in the order of the value ids. The list is empty both when the instruction has
  // no entry and when its entry lacks the name.
  std::vector<std::int64_t> rows;
  for (const ReachingRead& read : result.ByUse(t.At(row))) {
    if (read.Name != name) continue;
    for (std::int64_t id : read.ValueIds) {
      for (std::size_t i = 0; i < t.unit->Instructions().size(); ++i) {
        if (t.At(i)->ValueId == id) rows.push_back(static_cast<std::int64_t>(i));
      }
    }
  }
  return rows;
}

TEST(ReachingDefinitions, Cases) {
  using Rows = std::vector<std::int64_t>;
  // use is the row whose read is examined, read the name it reads, and definitions the rows
  // expected to reach it.
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::size_t use;
    const char* read;
    Rows definitions;
  };
  // A definition reaches a read unless another write of the name lies on the way: after stores at
  // rows 0 and 1, only row 1 gets through, while the two arms of an if give both 2 and 5.
  // bitSetOne reads s before writing it, so it sees row 0 and later reads see only row 3.
  // callRuntime ends earlier definitions of t1 without being listed itself, which leaves the read
  // with none.
  const Case cases[] = {
      {"both arms of an if reach the join",
       {"copyLiteral t1 #1", "jumpEqual @E t1 #0", "storeVariable v:x #1", "jump @J", "branchTarget @E",
        "storeVariable v:x #2", "branchTarget @J", "add t2 v:x #1"},
       7,
       "x",
       {2, 5}},
      {"only the second of two assignments reaches a later block",
       {"storeVariable v:x #1", "storeVariable v:x #2", "jump @B", "branchTarget @B", "add t1 v:x #1"},
       4,
       "x",
       {1}},
      {"the loop body's definition reaches the head",
       {"storeVariable v:x #0", "branchTarget @H", "add t1 v:x #1", "jumpEqual @E t1 #9", "storeVariable v:x t1",
        "jump @H", "branchTarget @E", "add t2 #1 #2"},
       2,
       "x",
       {0, 4}},
      {"a parameter read before any assignment has none",
       {"add t1 p:a #1", "storeVariable p:a t1", "add t2 p:a #1"},
       0,
       "a",
       {}},
      {"bitSetOne sees the earlier definitions",
       {"bitClearAll v:s", "jump @B", "branchTarget @B", "bitSetOne - v:s #3", "add t1 v:s #1"},
       3,
       "s",
       {0}},
      {"later reads see only bitSetOne's own definition",
       {"bitClearAll v:s", "jump @B", "branchTarget @B", "bitSetOne - v:s #3", "add t1 v:s #1"},
       4,
       "s",
       {3}},
      {"callRuntime in a middle block hides the first block's definition",
       {"copyLiteral t1 #1", "jump @B", "branchTarget @B", "callRuntime t1 #5", "jump @C", "branchTarget @C",
        "add t2 t1 #1"},
       6,
       "t1",
       {}},
      {"callRuntime in the same block hides the definition",
       {"copyLiteral t1 #1", "callRuntime t1 #5", "add t2 t1 #1"},
       2,
       "t1",
       {}},
  };
  for (const Case& c : cases) {
    TestUnit t(c.rows);
    auto r = Reach(t);
    EXPECT_EQ(ReachingRows(t, *r.result, c.use, c.read), c.definitions) << c.name;
  }
}

TEST(ReachingDefinitions, ReadsOfTwoNamesGiveTwoEntriesAndTwoLines) {
  TestUnit t{"storeVariable v:b #1", "storeVariable v:a #2", "add t1 v:b v:a"};
  auto r = Reach(t);
  auto reads = r.result->ByUse(t.At(2));
  ASSERT_EQ(reads.size(), 2u);
  // The instruction reads b first, but entries come in name order.
  EXPECT_EQ(reads[0].Name, "a");
  EXPECT_EQ(reads[1].Name, "b");
  EXPECT_EQ(r.result->UseSites(), (std::vector<const Instruction*>{t.At(2)}));
  std::ostringstream out;
  ASSERT_EQ(r.result->Print(out), nullptr);
  std::string listing = quarvel::intermediate::FormatQuarvelInstruction(t.At(2));
  // The print shows the listing without its leading spaces, so they are cut here as well.
  listing.erase(0, listing.find_first_not_of(' '));
  std::string head = "value-id=" + std::to_string(t.At(2)->ValueId) + " token=20 \"" + listing + "\" -> ";
  EXPECT_EQ(out.str(), head + "a = [" + std::to_string(t.At(1)->ValueId) + "]\n" + head + "b = [" +
                           std::to_string(t.At(0)->ValueId) + "]\n");
}

TEST(ReachingDefinitions, DocumentOrderAndFailures) {
  TestUnit t{"storeVariable v:x #1", "add t1 v:x #1", "add t2 v:x t1"};
  // Equal token indexes: the listing text decides.
  t.At(2)->TokenStreamIndex = 10;
  auto r = Reach(t);
  std::ostringstream out;
  ASSERT_EQ(r.result->Export(ostel::exporting::kJsonFormat, out), nullptr);
  // Copied with plain auto, since the parsed document is a temporary that is gone after this
  // statement and a reference into it would dangle.
  auto records = ostel::support::Json::parse(out.str())["payload"]["records"];
  ASSERT_EQ(records.size(), 2u);
  std::vector<std::string> keys;
  for (auto& [key, value] : records[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"use_site_value_id", "use_site_token_stream_index", "use_site_text",
                                            "per_read"}));
  EXPECT_LT(records[0]["use_site_text"].get<std::string>(), records[1]["use_site_text"].get<std::string>());
  // Row 2 sorts second and reads x in Arg1 and t1 in Arg2; the reads are listed by name, so t1
  // comes first.
  EXPECT_EQ(records[1]["per_read"][0]["name"], "t1");
  EXPECT_EQ(records[1]["per_read"][1]["name"], "x");

  std::string text = ExpectDataflowPanic([&] { (void)r.result->Export(2, out); }, kUnknownExportFormat);
  EXPECT_TRUE(text.ends_with("unknown export format: 2")) << text;
  FailingBuffer buffer;
  std::ostream broken(&buffer);
  EXPECT_TRUE(ostel::errors::HasFailure(r.result->Export(ostel::exporting::kJsonFormat, broken),
                                        {kReachingDefinitionsExportFailed}));
  Error printed = r.result->Export(ostel::exporting::kTextFormat, broken);
  ASSERT_NE(printed, nullptr);
  EXPECT_FALSE(ostel::errors::HasFailure(printed, {kReachingDefinitionsExportFailed}));
}

}  // namespace
}  // namespace holvet::dataflow
