// The driver: the pattern table, the roads through the framework, the workers, the caps and the
// pruning of unused callee-saved saves.
#include <mutex>
#include <thread>

#include "holvet/emitter/backend/aarch64/optimizer/test_util.h"

namespace holvet::emitter::backend::aarch64::optimizer {
namespace {

using testing::Fixture;
using testing::Names;
using OC = OperationCode;

// Small instruction lists are run through the optimizer's driver, and the tests look at which
// patterns were tried, on which thread, block and function, and what was left in the list. Most
// tests swap the record's pattern table before calling runPeephole: a recording pattern on nop
// notes where it ran, and others raise or falsely report a change. Afterwards this helper tells
// whether a block boundary instruction is still in the list, which must not be the case however
// the run ended.
bool HasAnchor(const Fixture& fixture) {
  for (const Instruction* i : fixture.Instructions()) {
    if (i->IsBlockBoundary()) return true;
  }
  return false;
}

// The row numbers are compared as vectors, so their order counts as well as their presence: {25,
// 12, 27} for a narrow load would fail. Operations that try nothing are listed with an empty
// vector, so a row added to them shows up here.
TEST(Driver, EachOperationTriesItsRowsInTableOrder) {
  const std::vector<int> moves = {19, 20, 21, 22};
  const std::vector<int> loads = {12, 25, 27};
  const std::vector<int> narrowStores = {23, 24, 28};
  const std::map<OC, std::vector<int>> expected = {
      {OC::Mov, moves},      {OC::Fmov, moves},     {OC::Movz, {3, 4, 8}},
      {OC::Add, {5, 18, 31}}, {OC::Sub, {18, 30, 31}}, {OC::Mul, {18}},
      {OC::And, {18}},       {OC::Orr, {18}},       {OC::Eor, {18}},
      {OC::Cmp, {29}},       {OC::Fcmp, {29}},      {OC::Tst, {29}},
      {OC::Fmul, {}},        {OC::Lsl, {6}},        {OC::Cset, {10}},
      {OC::Bl, {7}},         {OC::Ldr, {1, 2, 11, 12, 17, 25, 26, 27}},
      {OC::Ldur, {2, 12, 17, 25, 27}},
      {OC::Ldrb, loads},     {OC::Ldrh, loads},     {OC::Ldrsb, loads},
      {OC::Ldrsh, loads},    {OC::Ldrsw, loads},    {OC::Str, {13, 14, 15, 16, 23, 24, 28}},
      {OC::Stur, {14, 15, 16, 23, 24, 28}},
      {OC::Strb, narrowStores}, {OC::Strh, narrowStores}, {OC::Nop, {}},
  };
  for (const auto& [op, rows] : expected) {
    EXPECT_EQ(rowsTriedFor(op, ostel::platform::kOptimizationO2), rows) << model::String(op);
  }
  // The contraction bit alone gives Fmul its row; in the map above, without that bit, its list is
  // empty.
  EXPECT_EQ(rowsTriedFor(OC::Fmul, ostel::platform::kOptimizationO2 | ostel::platform::Optimization::FpContract),
            std::vector<int>{9});
  // What is built is registered in the same order.
  auto table = buildPatternTable(ostel::platform::kOptimizationO2);
  // Eight names stand against the eight rows expected for Ldr above, so a new row for loads has to
  // be entered in both places, at the same position.
  EXPECT_EQ(Names(*table, OC::Ldr),
            (std::vector<std::string>{"literal-propagation", "arithmetic-temp-load-folding",
                                      "boolean-literal-temp-folding", "compare-temp-load-folding",
                                      "memory-copy-propagation", "redundant-load-forwarding", "static-link-reload-elision",
                                      "load-store-forwarding"}));
  EXPECT_EQ(Names(*table, OC::Strb), (std::vector<std::string>{"adjacent-store-load-forwarding",
                                                               "windowed-store-load-forwarding",
                                                               "dead-store-elimination"}));
  EXPECT_TRUE(Names(*table, OC::Nop).empty());
  EXPECT_TRUE(Names(*table, OC::Fmul).empty());
}

// A table with one pattern for nop that notes the threads and blocks it ran on.
struct recorder {
  // The pattern may run on a worker thread, so each update of the sets below is made under this
  // lock. The tests read the sets without it, after runPeephole has returned.
  std::mutex lock;
  std::set<std::thread::id> threads;
  // Holds -1 when the optimizer runs without a block map. Being a set, it does not show how often
  // a block was visited.
  std::set<std::int64_t> blocks;
  std::set<std::string> functions;
};

// The pattern keeps a reference to the recorder, so the recorder must outlive every run that uses
// the table. It returns false because it changes nothing; returning true would report a change on
// each visit and drive the run into the caps.
std::shared_ptr<PatternTable> RecordingTable(recorder& seen) {
  auto table = std::make_shared<PatternTable>();
  framework::RegisterPattern<optimizer, OC>(*table, OC::Nop, "record", [&seen](optimizer& o) {
    std::lock_guard<std::mutex> hold(seen.lock);
    seen.threads.insert(std::this_thread::get_id());
    seen.blocks.insert(o.currentBlockID);
    // The current function is null on the roads that do not process whole functions, so the name
    // set stays empty there, and the tests use that to tell the roads apart.
    if (o.currentFunction) seen.functions.insert(o.currentFunction->Name);
    return false;
  });
  return table;
}

// Each block opens with the same "#name" line, so the result is one function of several blocks,
// not several functions. Function("f", 3) gives six lines: three block starts, each followed by a
// nop.
std::vector<std::string> Function(const std::string& name, int blocks) {
  std::vector<std::string> lines;
  for (int b = 0; b < blocks; ++b) {
    lines.push_back("#" + name);
    lines.push_back("nop");
  }
  return lines;
}

// The four scopes differ in what the driver is given: no blocks, blocks without facts, both, and
// facts that lack one block's function.
TEST(Driver, RoadsThroughTheFramework) {
  {
    // No block map: the whole list, no block, no anchor.
    Fixture fixture({"nop", "mov x1, x1", "nop"});
    recorder seen;
    auto record = newOptimizerRecord(nullptr, ostel::platform::kOptimizationO1);
    auto table = buildPatternTable(ostel::platform::kOptimizationO1);
    // Only the nop entry is replaced in a copy of the real table, so the self-move is still
    // removed while the nops record the block.
    auto mixed = std::make_shared<PatternTable>(*table);
    (*mixed)[OC::Nop] = RecordingTable(seen)->at(OC::Nop);
    record->patterns = mixed;
    auto outcome = runPeephole(*record, *fixture.unit, {}, &fixture.facts, 1);
    EXPECT_EQ(seen.blocks, std::set<std::int64_t>{-1});
    EXPECT_EQ(outcome.Statistics.RedundantMovsRemoved, 1);
    EXPECT_EQ(fixture.Text().size(), 2u);
    EXPECT_FALSE(HasAnchor(fixture));
  }
  {
    // Blocks without facts: the block worklist, no function, and no save pruned.
    Fixture fixture({"#f", "str x19, [x29, #-24]", "nop", "#f", "ldr x19, [x29, #-24]", "ret"});
    recorder seen;
    auto record = newOptimizerRecord(nullptr, ostel::platform::kOptimizationO1);
    auto table = std::make_shared<PatternTable>(*record->patterns);
    (*table)[OC::Nop] = RecordingTable(seen)->at(OC::Nop);
    record->patterns = table;
    auto outcome = runPeephole(*record, *fixture.unit, fixture.blocks, nullptr, 1);
    // Only block 0 contains a nop, so block 1 leaves no trace in the recorder even though it
    // belongs to the run.
    EXPECT_EQ(seen.blocks, std::set<std::int64_t>{0});
    EXPECT_TRUE(seen.functions.empty());
    EXPECT_EQ(outcome.Statistics.UnusedCalleeSavedSavesPruned, 0);
    EXPECT_EQ(fixture.Text().size(), 4u);
    EXPECT_FALSE(HasAnchor(fixture));
  }
  {
    // With facts the same function loses its unused save and restore (no pattern takes them first).
    Fixture fixture({"#f", "str x19, [x29, #-24]", "nop", "#f", "ldr x19, [x29, #-24]", "ret"});
    auto record = newOptimizerRecord(nullptr, ostel::platform::kOptimizationO1);
    // No pattern carries this name, so the table is left without patterns and the save and restore
    // can only be removed by the pruning step.
    testing::KeepOnly(*record, {"none"});
    auto outcome = runPeephole(*record, *fixture.unit, fixture.blocks, &fixture.facts, 1);
    // The save and its restore count as one pruned save, although two instructions disappear.
    EXPECT_EQ(outcome.Statistics.UnusedCalleeSavedSavesPruned, 1);
    EXPECT_EQ(fixture.Text(), testing::Rendered({"nop", "ret"}));
  }
  {
    // One block of unknown function: no function is processed, every block is.
    Fixture fixture({"#f", "nop", "#g", "nop"});
    // Block 1 now has no function in the facts. One such gap turns function processing off for the
    // whole unit, so block 0, whose function is known, records no name either.
    fixture.facts.functionOfBlock.erase(1);
    recorder seen;
    auto record = newOptimizerRecord(nullptr, ostel::platform::kOptimizationO1);
    record->patterns = RecordingTable(seen);
    runPeephole(*record, *fixture.unit, fixture.blocks, &fixture.facts, 1);
    EXPECT_EQ(seen.blocks, (std::set<std::int64_t>{0, 1}));
    EXPECT_TRUE(seen.functions.empty());
  }
}

// With two processors allowed, the block count decides whether the work leaves the calling thread.
TEST(Driver, FourBlocksGoToAWorkerAndThreeStay) {
  for (int blocks : {3, 4}) {
    Fixture fixture(Function("f", blocks));
    recorder seen;
    auto record = newOptimizerRecord(nullptr, ostel::platform::kOptimizationO1);
    record->patterns = RecordingTable(seen);
    runPeephole(*record, *fixture.unit, fixture.blocks, &fixture.facts, 2);
    // A single function is not split between threads. The assertion also protects the dereference
    // of begin() in the next line.
    ASSERT_EQ(seen.threads.size(), 1u);
    // Both sides are booleans: three blocks must run on the calling thread, and four must not.
    EXPECT_EQ(*seen.threads.begin() == std::this_thread::get_id(), blocks == 3) << blocks;
    EXPECT_EQ(seen.functions, std::set<std::string>{"f"});
    EXPECT_FALSE(HasAnchor(fixture));
  }
}

TEST(Driver, AnchorsGoOnEveryPath) {
  // A pattern that raises, in a worker and on the calling thread.
  for (int blocks : {1, 4}) {
    Fixture fixture(Function("f", blocks));
    auto record = newOptimizerRecord(nullptr, ostel::platform::kOptimizationO1);
    auto table = std::make_shared<PatternTable>();
    framework::RegisterPattern<optimizer, OC>(*table, OC::Nop, "raise",
                                              [](optimizer&) -> bool { throw std::runtime_error("raised"); });
    record->patterns = table;
    // With four blocks the exception is raised in a worker and has to reach the caller across the
    // thread boundary; with one block it is raised on the calling thread.
    EXPECT_THROW(runPeephole(*record, *fixture.unit, fixture.blocks, &fixture.facts, 2), std::runtime_error);
    EXPECT_FALSE(HasAnchor(fixture));
  }
  // A pattern that empties its block.
  Fixture fixture({"#f", "mov x1, x1", "#f", "add sp, sp, #16", "sub sp, sp, #16", "#f", "ret"});
  auto result = testing::Optimize(fixture);
  // Block 0 empties when its self-move goes and block 1 when +16 and -16 cancel, so two blocks end
  // with no instructions and their boundaries must still be cleaned up.
  EXPECT_EQ(fixture.Text(), testing::Rendered({"ret"}));
  EXPECT_EQ(result.StackAdjustmentsFolded, 1);
  EXPECT_FALSE(HasAnchor(fixture));
}

// One record serves both runs. If counters carried over, the second run would report 4 removed
// moves instead of 2.
TEST(Driver, EveryRunStartsFromZero) {
  auto record = newOptimizerRecord(nullptr, ostel::platform::kOptimizationO1);
  for (int run = 0; run < 2; ++run) {
    Fixture fixture({"#f", "mov x1, x1", "mov x2, x2", "ret"});
    auto outcome = runPeephole(*record, *fixture.unit, fixture.blocks, &fixture.facts, 1);
    EXPECT_EQ(outcome.Statistics.RedundantMovsRemoved, 2) << run;
  }
}

// A pattern that reports a change it did not make stops at the caps and leaves the list alone.
TEST(Driver, APatternThatAlwaysReportsAChangeMeetsTheCaps) {
  // One processor and eight are tried on two functions of four blocks each, so the caps are
  // checked with and without parallel work allowed.
  for (unsigned processors : {1u, 8u}) {
    std::vector<std::string> lines;
    for (const char* function : {"f", "g"}) {
      for (int b = 0; b < 4; ++b) {
        lines.push_back(std::string("#") + function);
        lines.push_back("add x0, x1, x2");
      }
    }
    Fixture fixture(lines);
    const std::vector<std::string> before = fixture.Text();
    auto record = newOptimizerRecord(nullptr, ostel::platform::kOptimizationO1);
    auto table = std::make_shared<PatternTable>(*record->patterns);
    (*table)[OC::Add].insert((*table)[OC::Add].begin(),
                             framework::Pattern<optimizer, OC>{OC::Add, [](optimizer&) { return true; }, false, "liar"});
    record->patterns = table;
    auto outcome = runPeephole(*record, *fixture.unit, fixture.blocks, &fixture.facts, processors);
    EXPECT_GT(outcome.CapHits, 0) << processors;
    // The false pattern sits ahead of the real rows for Add and touches nothing, so any difference
    // in the text would come from another rewrite or from a boundary left behind.
    EXPECT_EQ(fixture.Text(), before) << processors;
    EXPECT_FALSE(HasAnchor(fixture));
  }
}

// The printed unit and the counters are the same with one worker and with eight.
TEST(Driver, OneWorkerAndEightAgree) {
  std::vector<std::string> lines;
  for (int f = 0; f < 6; ++f) {
    const std::string name = "f" + std::to_string(f);
    for (int b = 0; b < 5; ++b) {
      lines.push_back("#" + name);
      lines.insert(lines.end(), {"str x0, [x29, #-16]", "ldr x1, [x29, #-16]", "mov x3, x3", "cmp x0, x1",
                                 "cmp x1, x2", "add sp, sp, #32", "sub sp, sp, #16"});
    }
  }
  std::vector<std::string> text[2];
  framework::Result results[2];
  for (int k = 0; k < 2; ++k) {
    // The optimizer edits the list in place, so each run needs a fresh fixture built from the same
    // lines.
    Fixture fixture(lines);
    fixture.Share();
    results[k] = testing::Optimize(fixture, true, k == 0 ? 1 : 8);
    text[k] = fixture.Text();
  }
  EXPECT_EQ(text[0], text[1]);
  EXPECT_EQ(results[0], results[1]);
  // Six functions of five blocks hold one self-move each, 30 in all. This rules out two runs that
  // agree only because neither did anything.
  EXPECT_EQ(results[0].RedundantMovsRemoved, 30);
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64::optimizer
