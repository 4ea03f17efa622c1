/*
 * Runs AnalyzeControlFlow, RefoldHoistedLiterals and Persist on small row-written units, on
 * generated ones and on files in a temporary directory. The analysis tests feed one loop through
 * different switch settings and check which results, laps and panics come out, first with a fake
 * form constructor and then with the real optimizer. The refolding tests edit a unit in place and
 * compare its listing with the expected one. The persist tests write through a stub unit that can
 * fail after writing. The last tests check graph, liveness and refolding rules on large units and
 * pin the exports by digest, so a change in generated rows or export text shows up there.
 */
#include "holvet/holvet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "holvet/testing/generated.h"
#include "holvet/testing/units.h"

namespace holvet {
namespace {

using holvet::testing::TestUnit;
namespace qi = quarvel::intermediate;

// A unit whose instructions are copies of the source's (operands shared).
std::shared_ptr<IntermediateCodeUnit> CopyOf(const IntermediateCodeUnit& source) {
  // Fresh instruction objects let refolding and renumbering work on the copy while the source
  // keeps its own list and program points.
  std::shared_ptr<IntermediateCodeUnit> copy = qi::NewIntermediateCodeUnit();
  for (const qi::Instruction* instruction : source.Instructions()) {
    copy->AppendExistingInstruction(copy->Memory().MakeInstruction(*instruction));
  }
  return copy;
}

// Stands in for the SSA optimizer: hands back copies of the unit and, when optimizing,
// statistics naming the hoisted temporaries.
class FakeConstructor final : public FormConstructor {
 public:
  ConstructedForms ConstructForm(IntermediateCodeUnit& unit, const cfg::ControlFlowGraph&, const ssa::Dominance&,
                                 const dataflow::LivenessResult&, bool optimize, bool loops,
                                 const std::optional<ssa::Utf8IndexRewrite>&, const ssa::ConstantFolder*,
                                 ostel::profiling::Timings*) override {
    // The call and its switches are recorded before the failure branch, so a failing run is
    // counted too.
    ++calls;
    sawOptimize = optimize;
    sawLoops = loops;
    if (fail) return {nullptr, nullptr, nullptr, ostel::support::NewError("verification failed")};
    // Two separate copies, so that refolding the out-of-SSA unit cannot change the list of the SSA
    // form. NilChecksExplicit keeps its default of false.
    ConstructedForms forms{CopyOf(unit), CopyOf(unit), nullptr, nullptr};
    if (optimize) {
      auto statistics = std::make_shared<ssa::OptimizationResult>();
      statistics->HoistedLiteralTemporaries = hoisted;
      forms.Statistics = statistics;
    }
    return forms;
  }

  // Must be filled before the analysis runs; it reaches the statistics only when optimizing, so
  // without optimize a name set here has no effect.
  std::map<std::string, bool, std::less<>> hoisted;
  bool fail = false;
  int calls = 0;
  bool sawOptimize = false;
  bool sawLoops = false;
};

// Adds 7 to x until it reaches 10. Rows 0 to 2 form the entry block, 3 to 5 the header, 6 to 8 the
// body and 9 to 10 the exit. Tests address rows and blocks by these positions: row 2 holds the
// literal as if hoisted and row 6 is its one reader, so an inserted row shifts their expectations.
const std::vector<std::string> kLoop = {"branchTarget @F",    "prologue - @f",          "copyLiteral t1.1 #7",
                                        "branchTarget @H",    "loadVariable t2.1 v:x",  "jumpGreaterEqual @E t2.1 #10",
                                        "add t2.2 t2.1 t1.1", "storeVariable v:x t2.2", "jump @H",
                                        "branchTarget @E",    "epilogue - @f"};

// Accepts any integer, so a refold that is still refused under this predicate was refused for
// another reason, as with float literals or a name written twice.
const LiteralFoldsInPlace kX86 = [](std::int64_t) { return true; };
// The unsigned cast folds two bounds into one comparison: 0 to 4095 pass, 5000 fails, and -1
// becomes the largest 64-bit value and fails as well.
const LiteralFoldsInPlace kAArch64 = [](std::int64_t v) { return static_cast<std::uint64_t>(v) <= 4095; };

// A set drops order and repeats, so the comparisons tell which laps were recorded but not how
// often or in what sequence.
std::set<std::string> Paths(const ostel::profiling::Timings& timings) {
  std::set<std::string> paths;
  for (const auto& entry : timings.Entries()) paths.insert(entry.Path);
  return paths;
}

// The unit's instructions as "<operation> <result> <arg1> <arg2>", literals as "#value".
std::vector<std::string> Listing(const IntermediateCodeUnit& unit) {
  // The output differs from the row syntax: a label or function written "@A" is held as a literal
  // and prints as "#A", the "v:" prefix is gone, and an empty operand leaves no "-". The row
  // "argument - t4.1" thus prints as "argument t4.1", and expected listings have to be written in
  // that form.
  std::vector<std::string> lines;
  for (const auto* instruction : unit.Instructions()) {
    std::string text = std::string(qi::String(instruction->Quadruple.Operation));
    for (const qi::Address* operand :
         {instruction->Quadruple.Result, instruction->Quadruple.Arg1, instruction->Quadruple.Arg2}) {
      if (operand->IsEmpty()) continue;
      text += ' ';
      text += operand->Variant == qi::Variant::Literal ? "#" + operand->Value.String() : operand->Name;
    }
    lines.push_back(text);
  }
  return lines;
}

TEST(AnalyzeControlFlow, DirectLowering) {
  TestUnit t(kLoop);
  // A constructor is supplied on purpose: the zero call count below shows that the switches, not
  // its absence, keep the SSA road closed.
  FakeConstructor constructor;
  auto timings = ostel::profiling::NewTimings();
  Analysis a =
      AnalyzeControlFlow(*t.unit, false, false, false, false, std::nullopt, nullptr, kX86, timings.get(), &constructor);
  EXPECT_NE(a.ControlFlowGraph, nullptr);
  EXPECT_NE(a.Liveness, nullptr);
  EXPECT_EQ(a.ReachingDefinitions, nullptr);
  EXPECT_EQ(a.Dominance, nullptr);
  EXPECT_EQ(a.SSAForm, nullptr);
  EXPECT_EQ(a.OutOfSSAForm, nullptr);
  EXPECT_EQ(a.OutOfSSAControlFlowGraph, nullptr);
  EXPECT_FALSE(a.SSACodegenActive);
  EXPECT_EQ(a.LiteralsRefolded, 0);
  EXPECT_EQ(a.CodegenIntermediateCode(), t.unit.get());
  EXPECT_EQ(constructor.calls, 0);
  EXPECT_EQ(Paths(*timings), (std::set<std::string>{"controlflow/cfg", "controlflow/liveness"}));
}

TEST(AnalyzeControlFlow, ExportWithoutConstructor) {
  TestUnit t(kLoop);
  auto timings = ostel::profiling::NewTimings();
  Analysis a =
      AnalyzeControlFlow(*t.unit, true, false, false, false, std::nullopt, nullptr, kX86, timings.get(), nullptr);
  // Exporting alone asks for reaching definitions and dominance; the missing constructor holds
  // back just the forms, and no "controlflow/ssa" lap appears.
  EXPECT_NE(a.ReachingDefinitions, nullptr);
  EXPECT_NE(a.Dominance, nullptr);
  EXPECT_EQ(a.SSAForm, nullptr);
  EXPECT_EQ(a.OutOfSSAControlFlowGraph, nullptr);
  EXPECT_FALSE(a.SSACodegenActive);
  EXPECT_EQ(Paths(*timings), (std::set<std::string>{"controlflow/cfg", "controlflow/liveness",
                                                    "controlflow/reaching-definitions", "controlflow/dominance"}));
}

TEST(AnalyzeControlFlow, ExportWithConstructorButNoSsa) {
  TestUnit t(kLoop);
  FakeConstructor constructor;
  Analysis a =
      AnalyzeControlFlow(*t.unit, true, false, false, false, std::nullopt, nullptr, kX86, nullptr, &constructor);
  // The export wants to show both forms even with SSA off, but since nothing was optimized code
  // generation stays on the analysed unit and no second graph is built.
  EXPECT_NE(a.SSAForm, nullptr);
  EXPECT_NE(a.OutOfSSAForm, nullptr);
  EXPECT_FALSE(constructor.sawOptimize);
  EXPECT_FALSE(a.SSACodegenActive);
  EXPECT_EQ(a.OutOfSSAControlFlowGraph, nullptr);
  EXPECT_EQ(a.SSAOptimization, nullptr);
  EXPECT_EQ(a.CodegenIntermediateCode(), t.unit.get());
}

TEST(AnalyzeControlFlow, OptimizingRefoldsAndRebuilds) {
  TestUnit t(kLoop);
  FakeConstructor constructor;
  // Has to name the temporary written by row 2 of kLoop; with another name there would be no copy
  // to refold and the count below would be 0.
  constructor.hoisted = {{"t1.1", true}};
  auto timings = ostel::profiling::NewTimings();
  Analysis a =
      AnalyzeControlFlow(*t.unit, false, true, true, true, std::nullopt, nullptr, kX86, timings.get(), &constructor);
  EXPECT_TRUE(constructor.sawLoops);
  EXPECT_EQ(a.LiteralsRefolded, 1);
  EXPECT_TRUE(a.SSACodegenActive);
  ASSERT_NE(a.OutOfSSAForm, nullptr);
  EXPECT_EQ(a.CodegenIntermediateCode(), a.OutOfSSAForm.get());
  ASSERT_NE(a.OutOfSSAControlFlowGraph, nullptr);
  ASSERT_NE(a.OutOfSSALiveness, nullptr);
  EXPECT_EQ(a.ReachingDefinitions, nullptr);
  // The copy moved into the loop, right before its reader; the points are numbered afresh.
  const auto& list = a.OutOfSSAForm->Instructions();
  // One copy is removed and one planted for the single reader, so the length is unchanged.
  // Removing row 2 moves the later rows up by one, the new copy lands at index 5, and the add
  // returns to index 6.
  ASSERT_EQ(list.size(), kLoop.size());
  EXPECT_EQ(list[5]->Quadruple.Operation, qi::Operation::CopyLiteral);
  EXPECT_EQ(list[6]->Quadruple.Arg2->Name, "t1.1");
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]->ProgramPoint, static_cast<std::int64_t>(i));
  // Written at point 5 and last read at point 6. Before the move the value was live around the
  // whole loop, so this range also shows that liveness was recomputed after refolding.
  EXPECT_EQ(a.OutOfSSALiveness->LiveRange("t1.1")->Segments, (std::vector<dataflow::LiveSegment>{{5, 6}}));
  EXPECT_EQ(t.unit->Instructions()[2]->Quadruple.Operation, qi::Operation::CopyLiteral) << "the analysed unit stays";
  // No reaching-definitions lap, because that analysis belongs to exporting and this run does not
  // export.
  EXPECT_EQ(Paths(*timings), (std::set<std::string>{"controlflow/cfg", "controlflow/liveness", "controlflow/dominance",
                                                    "controlflow/ssa", "controlflow/refold-literals",
                                                    "controlflow/out-of-ssa-rebuild"}));

  // Nothing refoldable: the list stays, but the rebuild happens.
  TestUnit plain(kLoop);
  // Its hoisted map is empty, so nothing is a candidate, although kAArch64 would accept the
  // literal 7.
  FakeConstructor none;
  Analysis b =
      AnalyzeControlFlow(*plain.unit, false, true, true, false, std::nullopt, nullptr, kAArch64, nullptr, &none);
  EXPECT_EQ(b.LiteralsRefolded, 0);
  EXPECT_TRUE(b.SSACodegenActive);
  EXPECT_NE(b.OutOfSSAControlFlowGraph, nullptr);
  EXPECT_NE(b.OutOfSSALiveness, nullptr);
  EXPECT_EQ(b.OutOfSSAForm->Instructions()[2]->Quadruple.Operation, qi::Operation::CopyLiteral);
}

TEST(AnalyzeControlFlow, ConstructorErrorPanicsAfterTheSsaLap) {
  TestUnit t(kLoop);
  FakeConstructor constructor;
  constructor.fail = true;
  // Declared outside the try block so that the laps can still be read after the panic has unwound
  // the analysis.
  auto timings = ostel::profiling::NewTimings();
  try {
    (void)AnalyzeControlFlow(*t.unit, false, true, true, false, std::nullopt, nullptr, kX86, timings.get(),
                             &constructor);
    ADD_FAILURE() << "no panic";
  } catch (const ostel::support::Panic& panic) {
    EXPECT_STREQ(panic.what(), "verification failed");
  }
  // The lap must be recorded before the error turns into a panic, or the time of a failed
  // construction would be lost.
  EXPECT_EQ(Paths(*timings).count("controlflow/ssa"), 1u);
}

// The build's SSA optimizer: an export at O0 goes through SSA form and back to the unit's own
// instructions; the optimizing levels run the passes, the nil checks among them.
TEST(AnalyzeControlFlow, TheSSAOptimizerTakesOptimizingLevelsThroughSSAForm) {
  struct Case {
    const char* what;
    bool exportWanted, ssaBit, optimize, loops;
  };
  // The export row reaches SSA form through exportWanted alone; the other two get there through
  // ssaBit. The checks below then hang on optimize, except the loop count, which hangs on loops.
  const Case cases[] = {
      {"O0 with export", true, false, false, false},
      {"O1", false, true, true, false},
      {"O2", false, true, true, true},
  };
  for (const Case& c : cases) {
    TestUnit t(kLoop);
    SSAFormConstructor constructor;
    Analysis a = AnalyzeControlFlow(*t.unit, c.exportWanted, c.ssaBit, c.optimize, c.loops, std::nullopt, nullptr,
                                    kX86, nullptr, &constructor);
    ASSERT_NE(a.SSAForm, nullptr) << c.what;
    ASSERT_NE(a.OutOfSSAForm, nullptr) << c.what;
    // With no passes run, renaming into SSA form and back has to cancel out exactly, down to
    // operand names.
    if (!c.optimize) EXPECT_EQ(Listing(*a.OutOfSSAForm), Listing(*t.unit)) << c.what;
    EXPECT_EQ(a.SSACodegenActive, c.optimize) << c.what;
    EXPECT_EQ(a.CodegenIntermediateCode(), c.optimize ? a.OutOfSSAForm.get() : t.unit.get()) << c.what;
    // Where the nil-check pass ran, the selectors may leave their own guards out.
    EXPECT_EQ(a.NilChecksExplicit, c.optimize) << c.what;
    EXPECT_EQ(a.SSAOptimization != nullptr, c.optimize) << c.what;
    if (c.optimize) {
      // Only O2 looks for loops.
      EXPECT_EQ(a.SSAOptimization->NaturalLoopsDetected, c.loops ? 1 : 0) << c.what;
      EXPECT_NE(a.OutOfSSALiveness, nullptr) << c.what;
    }
  }
}

// A failed self-check is a panic with the check's own text: the dominators' cross-check, and a
// check of the SSA form.
TEST(AnalyzeControlFlow, AFailedSelfCheckPanicsWithItsText) {
  // In the loop (0 entry, 1 header, 2 body, 3 exit), the exit's immediate dominator is taken to be
  // the body.
  AnalysisSeams dominance;
  // Block 3 is reached from the header alone, so its true immediate dominator is 1 and its
  // dominator set is [0 1 3]. Claiming 2 contradicts that set, which is what the cross-check
  // compares.
  dominance.Dominance = ssa::DominanceFault{3, 2};
  // The body's store of x loses the version the header's phi reads.
  AnalysisSeams form;
  // The hook sees the steps of the pipeline and acts after renaming, when versions exist and the
  // verifier has yet to read them. Overwriting the result of the store in block 2 removes the
  // definition of x#1, while the phi in block 1 still reads it. The const_cast is needed because
  // an instruction holds its operands as pointers to const.
  form.Pipeline.AfterStep = [](ssa::Step step, ssa::PassContext& context) {
    if (step != ssa::Step::Rename) return;
    for (qi::Instruction* instruction : *context.Map.Find(2)) {
      if (instruction->Quadruple.Operation == qi::Operation::StoreVariable) {
        const_cast<qi::Address*>(instruction->Quadruple.Result)->Name = "x#9";
      }
    }
  };
  struct Case {
    const AnalysisSeams* seams;
    const char* text;
  };
  const Case cases[] = {
      {&dominance, "ssa dominance self-check failed in function \"f\": immediate dominator 2 of block 3 is not in its "
                   "dominator set [0 1 3]"},
      {&form, "ssa verifier failed in function \"f\": versioned value \"x#1\" is used but never defined"},
  };
  for (const Case& c : cases) {
    TestUnit t(kLoop);
    // The seams travel by two roads: the pipeline options through the constructor, which keeps the
    // pointer, and the dominance fault through the last argument of the analysis. Both point into
    // objects that live until the test ends.
    SSAFormConstructor constructor(&c.seams->Pipeline);
    try {
      (void)AnalyzeControlFlow(*t.unit, false, true, true, false, std::nullopt, nullptr, kX86, nullptr, &constructor,
                               true, c.seams);
      ADD_FAILURE() << "no panic: " << c.text;
    } catch (const ostel::support::Panic& panic) {
      EXPECT_STREQ(panic.what(), c.text);
    }
  }
}

TEST(AnalyzeControlFlow, TimingTableChangesNothing) {
  // Two equal units rather than one analysed twice, since an analysis writes program points into
  // the unit it is given.
  TestUnit a(kLoop), b(kLoop);
  auto timings = ostel::profiling::NewTimings();
  Analysis with =
      AnalyzeControlFlow(*a.unit, true, true, false, false, std::nullopt, nullptr, kX86, timings.get(), nullptr);
  Analysis without =
      AnalyzeControlFlow(*b.unit, true, true, false, false, std::nullopt, nullptr, kX86, nullptr, nullptr);
  std::ostringstream x, y;
  ASSERT_EQ(with.Liveness->Print(x), nullptr);
  ASSERT_EQ(without.Liveness->Print(y), nullptr);
  EXPECT_EQ(x.str(), y.str());
  std::ostringstream p, q;
  ASSERT_EQ(with.Dominance->Print(p), nullptr);
  ASSERT_EQ(without.Dominance->Print(q), nullptr);
  EXPECT_EQ(p.str(), q.str());
}

// ---- Refolding ----------------------------------------------------------------------------------

// Every temporary read is written somewhere in the unit.
void ExpectNoUndefinedReads(const IntermediateCodeUnit& unit) {
  // Names are gathered over the whole unit before any read is checked, because around a loop a
  // read may stand ahead of its write in the list. The check therefore proves that a write exists,
  // not that it comes first.
  std::set<std::string> written;
  std::vector<const qi::Address*> reads, writes;
  for (const auto* instruction : unit.Instructions()) {
    dataflow::InstructionReadsWrites(*instruction, reads, writes);
    for (const auto* w : writes) written.insert(w->Name);
  }
  for (const auto* instruction : unit.Instructions()) {
    dataflow::InstructionReadsWrites(*instruction, reads, writes);
    for (const auto* r : reads) {
      // Variables are skipped: they may hold a value from outside the listed rows, as x does in
      // kLoop, which is loaded before it is stored.
      if (r->Variant == qi::Variant::Temporary) {
        EXPECT_EQ(written.count(r->Name), 1u) << r->Name;
      }
    }
  }
}

TEST(RefoldHoistedLiterals, Cases) {
  using Lines = std::vector<std::string>;
  // The input rows use the TestUnit syntax, while the expected lines use the format of Listing.
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::map<std::string, bool, std::less<>> hoisted;
    const LiteralFoldsInPlace* folds;
    // Counts hoisted copies taken away, not copies planted: three readers of one literal give 1,
    // and so does a copy that nobody reads.
    std::int64_t removed;
    Lines after;  // empty: unchanged
  };
  // The first reader's copy keeps the old name and later readers get fresh ones, numbered from 1
  // under the block number in the name: readers of t3.1 see t3.1, t3.rf1 and t3.rf2. Distinct
  // names keep one write per temporary. A name written twice is left alone, because its readers
  // may want 4 or 5. A copy for the second argument of a call goes ahead of the first argument, so
  // that the run of arguments stays unbroken.
  const Case cases[] = {
      {"three readers of 7 on AArch64",
       {"copyLiteral t3.1 #7", "add t4.1 t3.1 #1", "add t4.2 t3.1 #2", "subtract t4.3 #9 t3.1"},
       {{"t3.1", true}},
       &kAArch64,
       1,
       {"copyLiteral t3.1 #7", "add t4.1 t3.1 #1", "copyLiteral t3.rf1 #7", "add t4.2 t3.rf1 #2",
        "copyLiteral t3.rf2 #7", "subtract t4.3 #9 t3.rf2"}},
      {"5000 does not fold on AArch64",
       {"copyLiteral t3.1 #5000", "add t4.1 t3.1 #1"},
       {{"t3.1", true}},
       &kAArch64,
       0,
       {}},
      {"5000 folds on x86-64",
       {"copyLiteral t3.1 #5000", "add t4.1 t3.1 #1"},
       {{"t3.1", true}},
       &kX86,
       1,
       {"copyLiteral t3.1 #5000", "add t4.1 t3.1 #1"}},
      {"float literals never fold", {"copyLiteral t3.1 #2.5", "add t4.1 t3.1 #1"}, {{"t3.1", true}}, &kX86, 0, {}},
      {"a name not marked true is no candidate",
       {"copyLiteral t3.1 #1", "add t4.1 t3.1 #1"},
       {{"t3.1", false}},
       &kX86,
       0,
       {}},
      {"both operands of one reader share a copy",
       {"copyLiteral t3.1 #4", "jump @A", "branchTarget @A", "add t4.1 t3.1 t3.1"},
       {{"t3.1", true}},
       &kX86,
       1,
       {"jump #A", "branchTarget #A", "copyLiteral t3.1 #4", "add t4.1 t3.1 t3.1"}},
      {"an unread copy is removed and counted",
       {"copyLiteral t3.1 #4", "add t4.1 #1 #2"},
       {{"t3.1", true}},
       &kX86,
       1,
       {"add t4.1 #1 #2"}},
      {"two candidates in one reader get two copies, Arg1 first",
       {"copyLiteral t3.1 #4", "copyLiteral t3.2 #5", "add t4.1 t3.1 t3.2"},
       {{"t3.1", true}, {"t3.2", true}},
       &kX86,
       2,
       {"copyLiteral t3.1 #4", "copyLiteral t3.2 #5", "add t4.1 t3.1 t3.2"}},
      {"the high bound of bitSetRange is read through Result",
       {"copyLiteral t3.1 #4", "bitClearAll v:s", "bitSetRange t3.1 v:s #1"},
       {{"t3.1", true}},
       &kX86,
       1,
       {"bitClearAll s", "copyLiteral t3.1 #4", "bitSetRange t3.1 s #1"}},
      {"a name written by two copies stays",
       {"copyLiteral t3.1 #4", "add t4.1 t3.1 #1", "copyLiteral t3.1 #5", "add t4.2 t3.1 #1"},
       {{"t3.1", true}},
       &kX86,
       0,
       {}},
      {"a copy for an argument goes before the whole run",
       {"copyLiteral t3.1 #4", "add t4.1 #1 #2", "argument - t4.1", "argument - t3.1", "argument - t4.1", "call - @g"},
       {{"t3.1", true}},
       &kX86,
       1,
       {"add t4.1 #1 #2", "copyLiteral t3.1 #4", "argument t4.1", "argument t3.1", "argument t4.1", "call #g"}},
      {"an unreadable block number counts as 0",
       {"copyLiteral tx.1 #4", "add t4.1 tx.1 #1", "add t4.2 tx.1 #1"},
       {{"tx.1", true}},
       &kX86,
       1,
       {"copyLiteral tx.1 #4", "add t4.1 tx.1 #1", "copyLiteral t0.rf1 #4", "add t4.2 t0.rf1 #1"}},
  };
  for (const Case& c : cases) {
    TestUnit t(c.rows);
    // Taken before the call, since refolding edits the unit in place and the unchanged cases need
    // the old listing.
    Lines before = Listing(*t.unit);
    EXPECT_EQ(RefoldHoistedLiterals(t.unit.get(), c.hoisted, *c.folds), c.removed) << c.name;
    EXPECT_EQ(Listing(*t.unit), c.after.empty() ? before : c.after) << c.name;
    // Catches a hoisted copy that was removed while some reader kept the old name.
    ExpectNoUndefinedReads(*t.unit);
  }
}

TEST(RefoldHoistedLiterals, NothingToDo) {
  TestUnit t{"copyLiteral t3.1 #4", "add t4.1 t3.1 #1"};
  auto before = Listing(*t.unit);
  // The four calls share one unit, so each must leave it untouched for the next: no names, an
  // empty predicate, no unit, and a name that the unit never writes.
  EXPECT_EQ(RefoldHoistedLiterals(t.unit.get(), {}, kX86), 0);
  EXPECT_EQ(RefoldHoistedLiterals(t.unit.get(), {{"t3.1", true}}, nullptr), 0);
  EXPECT_EQ(RefoldHoistedLiterals(nullptr, {{"t3.1", true}}, kX86), 0);
  EXPECT_EQ(RefoldHoistedLiterals(t.unit.get(), {{"t9.9", true}}, kX86), 0);
  EXPECT_EQ(Listing(*t.unit), before);
}

TEST(RefoldHoistedLiterals, NewNamesAreRegisteredAndNumbered) {
  TestUnit t{"copyLiteral t12.4 #7", "add t4.1 t12.4 #1", "add t4.2 t12.4 #2"};
  ASSERT_EQ(RefoldHoistedLiterals(t.unit.get(), {{"t12.4", true}}, kX86), 1);
  const auto& table = t.unit->TemporaryAddresses(12);
  // The second reader receives t12.rf1, filed under block 12 as read from "t12.4". The table holds
  // just that entry, so the first reader's reuse of t12.4 adds none.
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0]->Name, "t12.rf1");
  // Planted copies need value numbers like other instructions; a 0 here would be one that was
  // inserted without being numbered.
  for (const auto* instruction : t.unit->Instructions()) EXPECT_GT(instruction->ValueId, 0);
}

// ---- Persist ------------------------------------------------------------------------------------

class TextUnit final : public PersistableUnit {
 public:
  explicit TextUnit(std::string text, bool failAfterWrite = false) : text_(std::move(text)), fail_(failAfterWrite) {}
  Error Export(ostel::exporting::ExportFormat format, std::ostream& writer) const override {
    // Makes the stub fail if Persist asks for a format other than text.
    if (format != ostel::exporting::kTextFormat) return ostel::support::NewError("only text");
    writer << text_;
    // Fails after the text has gone into the stream, so Persist already has an open file, perhaps
    // with content, to clean up.
    if (fail_) return ostel::support::NewError("lowering failed");
    // Pushes buffered bytes to the device now; otherwise a write error could stay hidden in the
    // buffer and the stream would still test as good.
    writer.flush();
    return writer ? nullptr : ostel::support::NewError("write failed");
  }

 private:
  std::string text_;
  bool fail_;
};

class PersistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir = std::filesystem::temp_directory_path() / ("holvet-persist-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(PersistTest, WritesTheTextWithOpenPermissions) {
  auto path = (dir / "a.s").string();
  ASSERT_EQ(Persist(TextUnit("\t.text\nmain:\n"), path), nullptr);
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "\t.text\nmain:\n");
  // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the expected permission bits are 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(PersistTest, FailuresLeaveNoFile) {
  // The parent directory does not exist, so opening fails; the check on "no" shows that Persist
  // does not create directories on the way.
  auto missing = (dir / "no" / "a.s").string();
  Error err = Persist(TextUnit("x"), missing);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(err->Text().find("open"), std::string::npos) << err->Text();
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));

  auto path = (dir / "b.s").string();
  // Ten bytes are written before the stub reports its error, which must come back with its own
  // text and without a partial file.
  err = Persist(TextUnit("0123456789", true), path);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Text(), "lowering failed");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PersistTest, AnExistingFileHoldsExactlyTheNewTextInTheSameFile) {
  const std::string text = "\t.text\nmain:\n  ret\n";
  struct Case {
    const char* what;
    std::string old;
  };
  const Case cases[] = {
      {"longer", std::string(3 * 65536 + 17, 'o')},
      {"shorter", "o"},
      {"as long", std::string(text.size(), 'o')},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto path = (dir / "a.s").string();
    auto link = (dir / "link.s").string();
    // The failing call at the end of a round removes a.s but not its second name, so link.s
    // survives into the next round, and creating a hard link over an existing name fails.
    std::filesystem::remove(path);
    std::filesystem::remove(link);
    // The temporary stream closes at the end of the statement, so the old bytes are in the file
    // before it is linked and rewritten.
    std::ofstream(path, std::ios::binary) << c.old;
    // A second name for the file sees what is written through the first.
    std::filesystem::create_hard_link(path, link);
    ASSERT_EQ(Persist(TextUnit(text), path), nullptr);
    // Had Persist written a new file and renamed it over the path, the link would still hold the
    // old content; equal text under both names means the same file was truncated and reused.
    for (const auto& name : {path, link}) {
      std::ifstream in(name, std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      EXPECT_EQ(content.str(), text) << name;
    }
    // A failed unit leaves no file under the name, whatever was there before.
    ASSERT_NE(Persist(TextUnit("0123456789", true), path), nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST_F(PersistTest, FullDeviceReportsAndStays) {
  // Writes to this device fail as if the disk were full. It is not a regular file, so Persist has
  // to report the error and leave the node in place.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  Error err = Persist(TextUnit(std::string(100000, 'x')), "/dev/full");
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// ---- Properties over every fixture and generated units -----------------------------------------

TEST(Properties, EdgesMirroredSegmentsCoalescedRefoldingDefinesEveryRead) {
  std::vector<testing::GeneratedRows> units;
  // kLoop guarantees one refoldable literal, as 7 fits the kAArch64 range; the generated units add
  // size and variety.
  units.push_back({kLoop, {{"t1.1", true}}});
  for (std::size_t size : {2000u, 20000u}) units.push_back(testing::UnitGenerator(size).Generate());
  for (const auto& rows : units) {
    TestUnit t(rows.Rows);
    Analysis a = AnalyzeControlFlow(*t.unit, true, true, false, false, std::nullopt, nullptr, kX86, nullptr, nullptr);
    // Holds the graph's edges as told by three sources. Predecessors are entered as (predecessor,
    // block), the same direction as the others, so the sets can be compared directly.
    std::set<std::pair<std::int64_t, std::int64_t>> edges, successors, predecessors;
    for (const cfg::Edge* e : a.ControlFlowGraph->Edges()) edges.emplace(e->From(), e->To());
    for (const cfg::BasicBlock* block : a.ControlFlowGraph->Blocks()) {
      for (auto s : block->Successors()) successors.emplace(block->Id(), s);
      for (auto p : block->Predecessors()) predecessors.emplace(p, block->Id());
    }
    EXPECT_EQ(edges, successors);
    EXPECT_EQ(edges, predecessors);
    for (const auto& [name, range] : a.Liveness->LiveRanges()) {
      for (std::size_t i = 1; i < range.Segments.size(); ++i) {
        // Strictly less, so neighbours that merely touch fail too: segments {1,4} and {4,6} have
        // to be merged into {1,6}.
        EXPECT_LT(range.Segments[i - 1].End, range.Segments[i].Start) << name;
      }
    }
    // Checked before refolding as well, so that a failure further down can be laid to the
    // refolding and not to the input rows.
    ExpectNoUndefinedReads(*t.unit);
    // Comes last because it edits the unit that the graph and live ranges above describe; they are
    // stale from here on.
    std::int64_t removed = RefoldHoistedLiterals(t.unit.get(), rows.Hoisted, kAArch64);
    if (!rows.Hoisted.empty()) {
      EXPECT_GT(removed, 0);
    }
    ExpectNoUndefinedReads(*t.unit);
  }
}

// ---- Exports pinned over a mixed unit ----------------------------------------------------------

// A 64-bit FNV-1a digest of a text, so a long export can be pinned by one number.
std::uint64_t Digest(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  // The unsigned char keeps bytes above 127 from being sign-extended into the upper bits, and the
  // product wraps modulo 2^64, which is well defined for unsigned types.
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// The analyses' exports must not change when their algorithms do. The unit mixes blocks outside
// functions, parameters, bit sets, runtime calls, indirect stores, a jump table, an unreachable
// block and two functions with a generated body.
TEST(Exports, PinnedOverAMixedUnit) {
  // The first two rows stand before any prologue and so outside a function. Nothing jumps to @U,
  // and the row before it is an unconditional jump, which makes that block unreachable. The jump
  // table names @H twice, so a repeated target is covered too. Changing a row here changes the
  // digests below.
  std::vector<std::string> rows = {
      "copyLiteral t0 #1",
      "jump @G",
      "branchTarget @G",
      "prologue - @g",
      "loadVariable t1 p:a",
      "bitSetOne - v:s t1",
      "jumpEqual @H v:s #0",
      "callRuntime v:s #4",
      "storeVariable *v:q t1",
      "copyLiteral t2 #0",
      "jumpTable - t2 [tab,H,K,H]",
      "branchTarget @K",
      "add v:s v:s p:a",
      "storeVariable v:r v:s",
      "jump @H",
      "branchTarget @U",
      "add t3 v:r #1",
      "branchTarget @H",
      "add t4 v:s v:r",
      "jumpLess @K t4 #9",
      "epilogue - @g v:s",
  };
  auto generated = testing::UnitGenerator(3000).Generate().Rows;
  rows.insert(rows.end(), generated.begin(), generated.end());
  TestUnit t(rows);
  // Exporting is switched on so that the four results read below are filled in; without it the
  // reaching definitions would be null.
  Analysis a = AnalyzeControlFlow(*t.unit, true, true, false, false, std::nullopt, nullptr, kX86, nullptr, nullptr);
  // Hides the different result types behind one signature, so that a single loop can digest them
  // in both formats.
  struct Export {
    std::string name;
    std::function<Error(ostel::exporting::ExportFormat, std::ostream&)> write;
  };
  const Export exports[] = {
      {"cfg", [&](ostel::exporting::ExportFormat f, std::ostream& out) { return a.ControlFlowGraph->Export(f, out); }},
      {"liveness", [&](ostel::exporting::ExportFormat f, std::ostream& out) { return a.Liveness->Export(f, out); }},
      {"reaching", [&](ostel::exporting::ExportFormat f, std::ostream& out) { return a.ReachingDefinitions->Export(f, out); }},
      {"dominance", [&](ostel::exporting::ExportFormat f, std::ostream& out) { return a.Dominance->Export(f, out); }},
  };
  std::ostringstream digests;
  for (const Export& e : exports) {
    for (ostel::exporting::ExportFormat format : {ostel::exporting::kJsonFormat, ostel::exporting::kTextFormat}) {
      std::ostringstream out;
      ASSERT_EQ(e.write(format, out), nullptr) << e.name;
      // The base is set back to decimal after the digest, because the next format number and the
      // loop count go to the same stream. Leading zeros are not printed, so a digest may have
      // fewer than 16 digits.
      digests << e.name << '.' << format << ' ' << std::hex << Digest(out.str()) << std::dec << '\n';
    }
  }
  auto nesting = cfg::ComputeLoopNesting(*a.ControlFlowGraph);
  ASSERT_TRUE(nesting.Ok());
  // Depths are joined in block order with a space after each, so 1 followed by 2 cannot be
  // mistaken for 12.
  std::string depths;
  for (std::int64_t b = 0; b < a.ControlFlowGraph->BlockCount(); ++b) depths += std::to_string((*nesting)->BlockDepth(b)) + ' ';
  digests << "loops " << (*nesting)->LoopCount() << ' ' << std::hex << Digest(depths) << std::dec << '\n';
  // One comparison over the labelled lines shows at once which exports moved; a digest cannot tell
  // where in the text the difference lies.
  EXPECT_EQ(digests.str(),
            "cfg.0 1186f46d00cf2100\ncfg.1 abe227108d209fa7\nliveness.0 86723072a339680c\nliveness.1 e280ecc78e53cb8c\n"
            "reaching.0 5686edbbb96f023b\nreaching.1 2a7bc18f60155e54\ndominance.0 1d9ec188cfe4f15c\n"
            "dominance.1 1d5e94b8a623a70\nloops 60 af9a9446e24308e\n");

  // The queries agree with the export's ranges and live-out sets.
  for (const auto& [name, range] : a.Liveness->LiveRanges()) {
    ASSERT_NE(a.Liveness->LiveRange(name), nullptr) << name;
    EXPECT_EQ(a.Liveness->LiveRange(name)->Segments, range.Segments) << name;
  }
  // An unknown name is answered with null, not with an empty range, so callers can tell the two
  // apart.
  EXPECT_EQ(a.Liveness->LiveRange("no such name"), nullptr);
  for (std::int64_t b = 0; b < a.ControlFlowGraph->BlockCount(); ++b) {
    std::vector<std::string> out = a.Liveness->LiveOut(b);
    for (const auto& [name, range] : a.Liveness->LiveRanges()) {
      // The binary search relies on LiveOut giving its names in sorted order. Asking about every
      // name with a range, not just those in the list, also catches a query that wrongly answers
      // yes.
      EXPECT_EQ(a.Liveness->IsLiveOut(b, name), std::binary_search(out.begin(), out.end(), name)) << b << name;
    }
  }
}

}  // namespace
}  // namespace holvet
