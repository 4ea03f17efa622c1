// The pass table: the pass each optimization step runs, and the self-checks that belong to the
// passes. An entry stays none until its pass is built; the pipeline then skips the step and
// records no lap for it.
#include "holvet/ssa/pipeline.h"

namespace holvet::ssa {

namespace {

struct passEntry {
  ssa::Step Step;
  ssa::Pass Pass;
};

constexpr passEntry kPasses[] = {
    {Step::VerifyForwardingPreconditions, nullptr},
    {Step::VerifyLoadForwardingPreconditions, nullptr},
    {Step::ForwardEliminate, nullptr},
    {Step::FoldConstants, nullptr},
    {Step::ValueNumbering, nullptr},
    {Step::BoundsDedup, nullptr},
    {Step::NilChecks, nullptr},
    {Step::PruneBranches, nullptr},
    {Step::NaturalLoops, nullptr},
    {Step::Utf8Cursor, nullptr},
    {Step::ValueRanges, nullptr},
    {Step::StrengthReduction, nullptr},
    {Step::VerifyFoldPreconditions, nullptr},
    {Step::VerifyBranchPreconditions, nullptr},
    {Step::VerifyResolved, nullptr},
    {Step::RotateLoops, nullptr},
    {Step::JumpElimination, nullptr},
};

constexpr bool EveryPassStepHasOneEntry() {
  for (const StepInfo& step : kSteps) {
    int entries = 0;
    for (const passEntry& entry : kPasses) entries += entry.Step == step.Step ? 1 : 0;
    if (entries != (step.Pass ? 1 : 0)) return false;
  }
  return true;
}
static_assert(EveryPassStepHasOneEntry(), "the pass table has one entry for each pass step and none for the others");

}  // namespace

Pass PassOf(Step step) {
  for (const passEntry& entry : kPasses) {
    if (entry.Step == step) return entry.Pass;
  }
  return nullptr;
}

}  // namespace holvet::ssa
