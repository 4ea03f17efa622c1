// Moves folded into their source's producer, in straight-line code across guard branches and at
// labelled block heads, as (before, after, counters) rows; registers are dead at every block's end.
#include "holvet/emitter/backend/aarch64/optimizer/test_util.h"

namespace holvet::emitter::backend::aarch64::optimizer {
namespace {

using testing::Case;
using testing::Check;
using testing::DeadAtExitTrying;
using testing::Unchanged;
using OR = OptimizationResult;

// A float sum guarded by a branch to a stub whose first line is `stub`, then moved into d9.
std::vector<std::string> GuardedSum(const std::string& sum, const std::string& stub, bool withStub = true) {
  std::vector<std::string> lines = {sum, "b.vs guard.cold.1", "fmov d9, " + sum.substr(5, 2), "b L9"};
  if (withStub) lines.insert(lines.end(), {"#f", "guard.cold.1: " + stub, "movz x1, #3", "b handler"});
  return lines;
}

TEST(Patterns, DeadSourceMoveElimination) {
  for (const Case& c : DeadAtExitTrying({"redundant-register-move-dead-source"}, {
           {"a producer retargeted", {"add x9, x2, x3", "mov x12, x9"}, {"add x12, x2, x3"},
            {{&OR::DeadSourceRegisterMovesEliminated, 1}}},
           {"the producer reads the destination", {"add x9, x12, #1", "mov x12, x9"}, {"add x12, x12, #1"},
            {{&OR::DeadSourceRegisterMovesEliminated, 1}}},
           {"a store between", {"add x9, x2, x3", "str x9, [x29, #-8]", "mov x12, x9"},
            {"add x12, x2, x3", "str x12, [x29, #-8]"}, {{&OR::DeadSourceRegisterMovesEliminated, 1}}},
           Unchanged("a movk producer", {"movz x9, #1", "movk x9, #2, lsl #16", "mov x12, x9"}),
           Unchanged("a read of the w view between", {"add x9, x2, x3", "str w9, [x29, #-8]", "mov x12, x9"}),
           Unchanged("the source read later", {"add x9, x2, x3", "mov x12, x9", "add x13, x9, x9"}),
           Unchanged("the destination read between", {"add x9, x2, x3", "add x13, x12, x12", "mov x12, x9"}),
           Unchanged("a call between", {"add x19, x2, x3", "bl f", "mov x20, x19"}),
           Unchanged("a 32-bit move of a 64-bit value", {"add x9, x2, x3", "mov w12, w9"}),
           {"across a guard, its stub renamed", GuardedSum("fadd d5, d1, d2", "fmov d0, d5"),
            {"fadd d9, d1, d2", "b.vs guard.cold.1", "b L9", "guard.cold.1: fmov d0, d9", "movz x1, #3", "b handler"},
            {{&OR::DeadSourceRegisterMovesEliminated, 1}}},
           Unchanged("a stub no instruction carries", GuardedSum("fadd d5, d1, d2", "", false)),
           // d9 holds the sum at the guard afterwards.
           Unchanged("a stub that reads the destination", GuardedSum("fadd d5, d1, d2", "fmov d0, d9")),
           // The classifier reads d0 itself.
           Unchanged("d0 left for the classifier", GuardedSum("fadd d0, d1, d2", "movz x1, #4")),
       })) {
    Check(c);
  }
}

// A head L2 staging x9 into x12, reached by falling through from `fallThrough` and by `jump` from
// the block at L1, whose producer is `producer`.
std::vector<std::string> PhiHead(const std::string& fallThrough = "add x9, x2, x3",
                                 const std::string& producer = "add x9, x4, x5", const std::string& jump = "b L2",
                                 std::vector<std::string> extra = {}) {
  std::vector<std::string> lines = {"cbz x0, L1",        "#f", fallThrough,          "#f", "L2: mov x12, x9",
                                    "add x0, x12, x12",  "ret", "#f",                "L1: " + producer, jump};
  lines.insert(lines.end(), extra.begin(), extra.end());
  return lines;
}

TEST(Patterns, PhiHeadStagingElimination) {
  for (const Case& c : DeadAtExitTrying({"phi-head-staging-elimination"}, {
           {"both paths retargeted", PhiHead(),
            {"cbz x0, L1", "add x12, x2, x3", "L2: add x0, x12, x12", "ret", "L1: add x12, x4, x5", "b L2"},
            {{&OR::PhiStagingMovesEliminated, 1}}},
           Unchanged("a label also called", PhiHead("add x9, x2, x3", "add x9, x4, x5", "b L2", {"#f", "bl L2", "ret"})),
           // A table may enter at any label of a function that branches through a register.
           Unchanged("a function with a register branch",
                PhiHead("add x9, x2, x3", "add x9, x4, x5", "b L2", {"#f", "br x7"})),
           Unchanged("no fall-through", PhiHead("b L3")),
           Unchanged("the source read behind a conditional jump",
                PhiHead("add x9, x2, x3", "add x9, x4, x5", "b.eq L2", {"add x0, x9, x9", "ret"})),
           Unchanged("the destination read behind a conditional jump",
                PhiHead("add x9, x2, x3", "add x9, x4, x5", "b.eq L2", {"add x0, x12, x12", "ret"})),
           {"a conditional jump with both registers dead behind it",
            PhiHead("add x9, x2, x3", "add x9, x4, x5", "b.eq L2", {"movz x12, #1", "movz x9, #2", "ret"}),
            {"cbz x0, L1", "add x12, x2, x3", "L2: add x0, x12, x12", "ret", "L1: add x12, x4, x5", "b.eq L2",
             "movz x12, #1", "movz x9, #2", "ret"},
            {{&OR::PhiStagingMovesEliminated, 1}}},
           Unchanged("a jump that reads the source", PhiHead("add x9, x2, x3", "add x9, x4, x5", "cbz x9, L2",
                                                        {"ret"})),
           Unchanged("the last instruction", {"cbz x0, L2", "#f", "add x9, x2, x3", "#f", "L2: mov x12, x9"}),
       })) {
    Check(c);
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64::optimizer
