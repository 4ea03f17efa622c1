// The patterns as (before, after, counters) rows in the printed form.
#include "holvet/emitter/backend/aarch64/optimizer/test_util.h"

namespace holvet::emitter::backend::aarch64::optimizer {
namespace {

using testing::Case;
using testing::Check;
using OR = OptimizationResult;

// An adjacent reload becomes a register move: x to d gives fmov, and ldrh or ldrb gives uxth or
// uxtb, since w0 may hold bits above the ones stored. The ldrh after strb stays because it also
// reads a byte the store never wrote. ldrsb and the q pair stay as loads too.
TEST(Patterns, StoreLoadForwarding) {
  // Each row holds a name, the input, the expected output and the counters, then optionally the
  // patterns to keep and the frame ranges whose address is taken. {-8, 0} is the whole slot at
  // [x29, #-8]: it blocks the windowed rewrite but not the adjacent one, where no instruction
  // stands between store and load. The "own register" row counts twice because its load first
  // turns into mov x0, x0, which is then removed as a self-move.
  const std::vector<Case> cases = {
      {"a 64-bit store into a d load", {"str x0, [x29, #-8]", "ldr d1, [x29, #-8]"},
       {"str x0, [x29, #-8]", "fmov d1, x0"}, {{&OR::RedundantLoadsRemoved, 1}}},
      {"a word store into an s load", {"str w0, [x29, #-4]", "ldr s1, [x29, #-4]"},
       {"str w0, [x29, #-4]", "fmov s1, w0"}, {{&OR::RedundantLoadsRemoved, 1}}},
      {"a register store into a register load", {"str x0, [x29, #-8]", "ldr x1, [x29, #-8]"},
       {"str x0, [x29, #-8]", "mov x1, x0"}, {{&OR::RedundantLoadsRemoved, 1}}},
      {"into its own register", {"str x0, [x29, #-8]", "ldr x0, [x29, #-8]"}, {"str x0, [x29, #-8]"},
       {{&OR::RedundantLoadsRemoved, 1}, {&OR::RedundantMovsRemoved, 1}}},
      // The halfword store keeps only the low bits.
      {"a halfword pair", {"strh w0, [x29, #-2]", "ldrh w1, [x29, #-2]"}, {"strh w0, [x29, #-2]", "uxth w1, w0"},
       {{&OR::RedundantLoadsRemoved, 1}}},
      {"a byte pair", {"strb w0, [x29, #-1]", "ldrb w1, [x29, #-1]"}, {"strb w0, [x29, #-1]", "uxtb w1, w0"},
       {{&OR::RedundantLoadsRemoved, 1}}},
      {"a byte store and a halfword load", {"strb w0, [x29, #-2]", "ldrh w1, [x29, #-2]"},
       {"strb w0, [x29, #-2]", "ldrh w1, [x29, #-2]"}, {}},
      {"a sign-extending reload", {"strb w1, [x29, #-1]", "ldrsb w0, [x29, #-1]"},
       {"strb w1, [x29, #-1]", "ldrsb w0, [x29, #-1]"}, {}},
      {"no fmov between q views", {"str q0, [x29, #-16]", "ldr q1, [x29, #-16]"},
       {"str q0, [x29, #-16]", "ldr q1, [x29, #-16]"}, {}},
      {"adjacent, the address taken", {"#f", "str x0, [x29, #-8]", "ldr x1, [x29, #-8]", "ret"},
       {"str x0, [x29, #-8]", "mov x1, x0", "ret"}, {{&OR::RedundantLoadsRemoved, 1}}, {}, {{-8, 0}}},
      {"windowed", {"#f", "str x0, [x29, #-8]", "add x2, x3, x4", "ldr x1, [x29, #-8]", "ret"},
       {"str x0, [x29, #-8]", "add x2, x3, x4", "mov x1, x0", "ret"}, {{&OR::WindowedLoadsOptimized, 1}},
       {"windowed-store-load-forwarding"}},
      {"windowed, the address taken", {"#f", "str x0, [x29, #-8]", "add x2, x3, x4", "ldr x1, [x29, #-8]", "ret"},
       {"str x0, [x29, #-8]", "add x2, x3, x4", "ldr x1, [x29, #-8]", "ret"}, {}, {}, {{-8, 0}}},
      {"windowed, the stored register changed",
       {"#f", "str x0, [x29, #-8]", "add x0, x3, x4", "ldr x1, [x29, #-8]", "ret"},
       {"str x0, [x29, #-8]", "add x0, x3, x4", "ldr x1, [x29, #-8]", "ret"}, {}},
  };
  for (const Case& c : cases) Check(c);
}

// The address must mean the same at both ends of the window. After ldr x1, [x1] the text [x1]
// names another location, and an index register that the load overwrites has the same effect, so
// both rows stay unchanged. Two loads side by side are also left alone.
TEST(Patterns, LoadForwarding) {
  // In the store-back rows the slot already holds the register's value. The store becomes a
  // self-move and then disappears, which is why one removed instruction raises two counters. Once
  // add x0, x3, x4 has changed the register, the store carries a new value and must stay.
  const std::vector<Case> cases = {
      {"a later identical load", {"ldr x0, [x1]", "add x2, x3, x4", "ldr x5, [x1]"},
       {"ldr x0, [x1]", "add x2, x3, x4", "mov x5, x0"}, {{&OR::RedundantLoadEliminations, 1}},
       {"redundant-load-forwarding"}},
      {"the first load overwrites its address", {"ldr x1, [x1]", "add x2, x3, x4", "ldr x5, [x1]"},
       {"ldr x1, [x1]", "add x2, x3, x4", "ldr x5, [x1]"}, {}},
      {"an index register overwritten", {"ldr x2, [x1, x2]", "add x6, x3, x4", "ldr x5, [x1, x2]"},
       {"ldr x2, [x1, x2]", "add x6, x3, x4", "ldr x5, [x1, x2]"}, {}},
      {"directly after", {"ldr x0, [x1]", "ldr x5, [x1]"}, {"ldr x0, [x1]", "ldr x5, [x1]"}, {}},
      {"a store back", {"#f", "ldr x0, [x29, #-8]", "add x2, x3, x4", "str x0, [x29, #-8]"},
       {"ldr x0, [x29, #-8]", "add x2, x3, x4"}, {{&OR::RedundantStoresRemoved, 1}, {&OR::RedundantMovsRemoved, 1}}},
      // The self-move is on x0, so x0 keeps the sign bits the load gave it.
      {"a store back after ldrsw", {"#f", "ldrsw x0, [x29, #-4]", "add x2, x3, x4", "str w0, [x29, #-4]"},
       {"ldrsw x0, [x29, #-4]", "add x2, x3, x4"},
       {{&OR::RedundantStoresRemoved, 1}, {&OR::RedundantMovsRemoved, 1}}},
      {"a store back through the loaded register", {"ldr x9, [x9, #16]", "add x2, x3, x4", "str x9, [x9, #16]"},
       {"ldr x9, [x9, #16]", "add x2, x3, x4", "str x9, [x9, #16]"}, {}},
      {"a store back of a changed register", {"ldr x0, [x29, #-8]", "add x0, x3, x4", "str x0, [x29, #-8]"},
       {"ldr x0, [x29, #-8]", "add x0, x3, x4", "str x0, [x29, #-8]"}, {}},
  };
  for (const Case& c : cases) Check(c);
}

// A copy lets a later load read the source, [x1, #8], instead of the slot, but only while x1 still
// holds the same address and the load is near enough: with seven nops between the store and the
// load nothing changes. A store is dead only if a later one overwrites all its bytes before
// anything can read them.
TEST(Patterns, MemoryCopiesAndDeadStores) {
  // Keeping one pattern isolates it. With the whole table active, store-load forwarding could
  // claim the same load first and turn it into mov x5, x0.
  const std::set<std::string> copy = {"memory-copy-propagation"};
  // The dead-store rows turn on byte ranges. The store at -8 writes bytes -8 to -1; ldr w1 at -4
  // reads the last four of them, and str w2 at -8 replaces just the first four, so the first store
  // survives in both rows. A call, or x29 copied into x1, may lead to a read of the slot that the
  // list does not show.
  const std::vector<Case> cases = {
      {"a load from the copy", {"#f", "ldr x0, [x1, #8]", "str x0, [x29, #-16]", "add x2, x3, x4", "ldr x5, [x29, #-16]"},
       {"ldr x0, [x1, #8]", "str x0, [x29, #-16]", "add x2, x3, x4", "ldr x5, [x1, #8]"},
       {{&OR::MemoryCopiesEliminated, 1}}, copy},
      {"the copy's source is the copy", {"ldr x0, [x29, #-16]", "str x0, [x29, #-16]", "ldr x5, [x29, #-16]"},
       {"ldr x0, [x29, #-16]", "str x0, [x29, #-16]", "ldr x5, [x29, #-16]"}, {}, copy},
      {"the source's address is the loaded register", {"ldr x1, [x1, #8]", "str x1, [x29, #-16]",
                                                       "ldr x5, [x29, #-16]"},
       {"ldr x1, [x1, #8]", "str x1, [x29, #-16]", "ldr x5, [x29, #-16]"}, {}, copy},
      {"past the window",
       {"ldr x0, [x1, #8]", "str x0, [x29, #-16]", "nop", "nop", "nop", "nop", "nop", "nop", "nop",
        "ldr x5, [x29, #-16]"},
       {"ldr x0, [x1, #8]", "str x0, [x29, #-16]", "nop", "nop", "nop", "nop", "nop", "nop", "nop",
        "ldr x5, [x29, #-16]"},
       {}, copy},
      {"an overwritten store", {"#f", "str x0, [x29, #-8]", "add x2, x3, x4", "str x1, [x29, #-8]"},
       {"add x2, x3, x4", "str x1, [x29, #-8]"}, {{&OR::DeadStoresRemoved, 1}}},
      {"a call before the overwrite", {"str x0, [x29, #-8]", "bl f", "str x1, [x29, #-8]"},
       {"str x0, [x29, #-8]", "bl f", "str x1, [x29, #-8]"}, {}},
      {"x29 read as a register", {"str x0, [x29, #-8]", "mov x1, x29", "str x2, [x29, #-8]"},
       {"str x0, [x29, #-8]", "mov x1, x29", "str x2, [x29, #-8]"}, {}},
      {"a read between", {"str x0, [x29, #-8]", "ldr w1, [x29, #-4]", "str x2, [x29, #-8]"},
       {"str x0, [x29, #-8]", "ldr w1, [x29, #-4]", "str x2, [x29, #-8]"}, {}},
      {"a narrower overwrite", {"str x0, [x29, #-8]", "str w2, [x29, #-8]"},
       {"str x0, [x29, #-8]", "str w2, [x29, #-8]"}, {}},
  };
  for (const Case& c : cases) Check(c);
}

// Self-moves, compares whose flags nobody reads, and neighbouring sp adjustments. The first of two
// compares goes because the second overwrites its flags; a b.eq between them reads those flags and
// keeps it.
TEST(Patterns, FrameAndRegisterCleanups) {
  // Folded amounts must fit the 12-bit immediate of add and sub: 4000 + 95 = 4095 folds, 4000 + 96
  // = 4096 does not. A label on the second adjustment prevents folding, since a jump to L1 runs
  // that one alone. A labelled self-move can go only if a following instruction can take the
  // label, so the one at the end of the list stays.
  const std::vector<Case> cases = {
      {"a 64-bit self-move", {"mov x3, x3", "ret"}, {"ret"}, {{&OR::RedundantMovsRemoved, 1}}},
      {"a float self-move", {"fmov d3, d3", "ret"}, {"ret"}, {{&OR::RedundantMovsRemoved, 1}}},
      // It clears the upper half.
      {"a 32-bit self-move", {"mov w3, w3", "ret"}, {"mov w3, w3", "ret"}, {}},
      {"a labelled self-move hands its label on", {"L1: mov x1, x1", "ret"}, {"L1: ret"},
       {{&OR::RedundantMovsRemoved, 1}}},
      {"a labelled self-move at the end", {"nop", "L1: mov x1, x1"}, {"nop", "L1: mov x1, x1"}, {}},
      {"two compares", {"cmp x0, x1", "cmp x2, x3", "b.eq L1"}, {"cmp x2, x3", "b.eq L1"},
       {{&OR::RedundantComparisonsRemoved, 1}}},
      {"a compare before a branch", {"cmp x0, x1", "b.eq L1", "cmp x2, x3"}, {"cmp x0, x1", "b.eq L1", "cmp x2, x3"},
       {}},
      {"a compare with memory", {"cmp x0, [x1]", "cmp x2, x3"}, {"cmp x0, [x1]", "cmp x2, x3"}, {}},
      {"adjustments that cancel", {"add sp, sp, #16", "sub sp, sp, #16", "ret"}, {"ret"},
       {{&OR::StackAdjustmentsFolded, 1}}},
      {"adjustments that add up", {"sub sp, sp, #32", "sub sp, sp, #16", "ret"}, {"sub sp, sp, #48", "ret"},
       {{&OR::StackAdjustmentsFolded, 1}}},
      {"a sum of 4096", {"sub sp, sp, #4000", "sub sp, sp, #96"}, {"sub sp, sp, #4000", "sub sp, sp, #96"}, {}},
      {"a sum of 4095", {"sub sp, sp, #4000", "sub sp, sp, #95"}, {"sub sp, sp, #4095"},
       {{&OR::StackAdjustmentsFolded, 1}}},
      {"another register", {"add x1, x1, #16", "sub x1, x1, #16"}, {"add x1, x1, #16", "sub x1, x1, #16"}, {}},
      {"a labelled second", {"add sp, sp, #16", "L1: sub sp, sp, #16"}, {"add sp, sp, #16", "L1: sub sp, sp, #16"},
       {}},
      {"a large adjustment through x16",
       {"movz x16, #5", "movk x16, #256, lsl #16", "sub sp, sp, x16", "add sp, sp, #16"},
       {"movz x16, #5", "movk x16, #256, lsl #16", "sub sp, sp, x16", "add sp, sp, #16"}, {}},
  };
  for (const Case& c : cases) Check(c);
}

// A save and its restore go together, and only when the function does not otherwise touch the
// register: add x19, x19, #1 keeps the x19 pair while the d8 pair beside it is removed.
TEST(Patterns, PruningOfUnusedCalleeSavedSaves) {
  // No pattern: the pruning alone.
  const std::set<std::string> none = {"none"};
  // The unchanged rows are shapes in which the pair is not clear-cut: two saves of one register, a
  // restore that brings back only the low half, a slot addressed from sp, or a slot whose value
  // also goes to x0. The labelled restore is still removed, and L5 moves to the ret so that jumps
  // to it keep a target.
  const std::vector<Case> cases = {
      {"d8 unused, x19 used",
       {"#f", "str x19, [x29, #-24]", "str d8, [x29, #-32]", "add x19, x19, #1", "ldr x19, [x29, #-24]",
        "ldr d8, [x29, #-32]", "ret"},
       {"str x19, [x29, #-24]", "add x19, x19, #1", "ldr x19, [x29, #-24]", "ret"},
       {{&OR::UnusedCalleeSavedSavesPruned, 1}}, none},
      {"saved twice", {"#f", "str x19, [x29, #-24]", "str x19, [x29, #-32]", "ldr x19, [x29, #-24]", "ret"},
       {"str x19, [x29, #-24]", "str x19, [x29, #-32]", "ldr x19, [x29, #-24]", "ret"}, {}, none},
      {"restored into its w view", {"#f", "str x19, [x29, #-24]", "ldr w19, [x29, #-24]", "ret"},
       {"str x19, [x29, #-24]", "ldr w19, [x29, #-24]", "ret"}, {}, none},
      {"a labelled restore", {"#f", "str x19, [x29, #-24]", "nop", "L5: ldr x19, [x29, #-24]", "ret"},
       {"nop", "L5: ret"}, {{&OR::UnusedCalleeSavedSavesPruned, 1}}, none},
      {"relative to sp", {"#f", "str x19, [sp, #8]", "ldr x19, [sp, #8]", "ret"},
       {"str x19, [sp, #8]", "ldr x19, [sp, #8]", "ret"}, {}, none},
      {"the slot read elsewhere", {"#f", "str x19, [x29, #-24]", "ldr x0, [x29, #-24]", "ldr x19, [x29, #-24]", "ret"},
       {"str x19, [x29, #-24]", "ldr x0, [x29, #-24]", "ldr x19, [x29, #-24]", "ret"}, {}, none},
  };
  for (const Case& c : cases) Check(c);
}

// Call frame information that says x19 lies in the frame would mislead an unwinder once the save
// is gone, so the directive has to disappear with the instruction that carries it.
TEST(Patterns, APrunedSaveTakesItsCfiOffset) {
  testing::Fixture fixture({"#f", "str x19, [x29, #-24]", "nop", "ldr x19, [x29, #-24]", "ret"});
  // The "#f" line is not an instruction, so index 0 is the str. The offset -40 matches the slot at
  // x29 - 24 when the CFA is x29 + 16.
  fixture.Instructions()[0]->AppendDirective(std::make_shared<elf::Directive>(elf::NewCfiOffset("x19", -40)));
  auto record = newOptimizerRecord(nullptr, ostel::platform::kOptimizationO1);
  testing::KeepOnly(*record, {"none"});
  auto outcome = runPeephole(*record, *fixture.unit, fixture.blocks, &fixture.facts, 1);
  EXPECT_EQ(outcome.Statistics.UnusedCalleeSavedSavesPruned, 1);
  // The text is compared whole, so a directive left behind on a neighbour would show up here as
  // well as a surviving save or restore.
  EXPECT_EQ(fixture.Text(), testing::Rendered({"nop", "ret"}));
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64::optimizer
