// The pass table: the pass each optimization step runs, and the self-checks that belong to the
// passes. An entry stays none until its pass is built; the pipeline then skips the step and
// records no lap for it.
#include "holvet/ssa/optimize.h"
#include "holvet/ssa/pipeline.h"

namespace holvet::ssa {

namespace {

// Adapts passes and self-checks with differing signatures to the one function type the pipeline
// calls, and maps pass steps to these adapters. The adapters unpack the shared PassContext, so a
// pass sees the edits that earlier ones made to the same maps. Checks hand back their verifier's
// error, while the editing adapters report success, except for rotation, which verifies its own
// result. A compile-time check keeps the table in agreement with the step list.
Error checkForwarding(PassContext& c) { return verifyForwardingPreconditions(c.Dominance, c.Versioning, c.Map); }
Error checkLoadForwarding(PassContext& c) {
  return verifyLoadForwardingPreconditions(c.Dominance, c.Versioning, c.Map);
}
Error forward(PassContext& c) {
  forwardAndEliminate(c.Dominance, c.Versioning, c.Map, *c.Statistics);
  return nullptr;
}
Error fold(PassContext& c) {
  // Without a folder the step still returns success, so the pipeline counts it as run and records
  // its lap.
  if (c.Folder) foldConstants(c.Dominance, c.Versioning, c.Map, *c.Folder, c.SSAUnit.Memory(), *c.Statistics);
  return nullptr;
}
Error number(PassContext& c) {
  numberValues(c.Dominance, c.Versioning, c.Map, *c.Statistics);
  return nullptr;
}
Error dedupChecks(PassContext& c) {
  dedupBoundsChecks(c.Dominance, c.Versioning, c.Map, *c.Statistics);
  return nullptr;
}
Error checkNil(PassContext& c) {
  // Planting comes first so that the deduplication also sees the new checks; in the other order,
  // repeats among the planted checks would stay.
  plantNilChecks(c.Map, c.SSAUnit.Memory(), *c.Statistics);
  dedupNilChecks(c.Dominance, c.Versioning, c.Map, *c.Statistics);
  return nullptr;
}
Error prune(PassContext& c) {
  pruneConstantBranches(c.Graph, c.Dominance, c.Versioning, c.Map, c.Dead, *c.Statistics);
  return nullptr;
}
Error hoist(PassContext& c) {
  optimizeNaturalLoops(c.Graph, c.Dominance, c.Versioning, c.Map, c.Dead, *c.Statistics);
  return nullptr;
}
Error cursors(PassContext& c) {
  // The step's condition already requires the rewrite ids, but a replacement or another caller
  // could come without them, and the call below dereferences the optional.
  if (c.Rewrite) {
    reduceUtf8IndexLoops(c.Unit, c.SSAUnit, c.OutOfSSAUnit, c.Graph, c.Dominance, c.Versioning, c.Map, c.Dead,
                         *c.Rewrite, *c.Statistics);
  }
  return nullptr;
}
Error ranges(PassContext& c) {
  propagateValueRanges(c.Graph, c.Dominance, c.Versioning, c.Map, c.Dead, *c.Statistics);
  return nullptr;
}
Error reduceInductions(PassContext& c) {
  reduceInductionExpressions(c.Unit, c.SSAUnit, c.OutOfSSAUnit, c.Graph, c.Dominance, c.Versioning, c.Map, c.Dead,
                             *c.Statistics);
  return nullptr;
}
Error checkFolding(PassContext& c) { return verifyConstantFoldingPreconditions(c.Dominance, c.Versioning, c.Map); }
Error checkBranches(PassContext& c) {
  return verifyConditionalBranchPreconditions(c.Dominance, c.Versioning, c.Map);
}
Error checkResolved(PassContext& c) { return verifyResolvedControlFlow(c.Graph, c.Out); }
Error rotate(PassContext& c) {
  // Rotation edits the out-of-SSA map, so it gets the arena of that unit. Verifying within the
  // same step stops a bad rotation before jump elimination reads the map.
  rotateTopTestedLoops(c.Graph, c.Dominance, c.Versioning, c.Out, c.Dead, *c.Statistics, c.OutOfSSAUnit.Memory());
  return verifyRotatedControlFlow(c.Graph, c.Out);
}
Error eliminateJumps(PassContext& c) {
  eliminateRedundantJumps(c.Graph, c.Out, *c.Statistics);
  return nullptr;
}

struct passEntry {
  ssa::Step Step;
  ssa::Pass Pass;
};

// The order here has no effect on the running order, which comes from kSteps.
constexpr passEntry kPasses[] = {
    {Step::VerifyForwardingPreconditions, checkForwarding},
    {Step::VerifyLoadForwardingPreconditions, checkLoadForwarding},
    {Step::ForwardEliminate, forward},
    {Step::FoldConstants, fold},
    {Step::ValueNumbering, number},
    {Step::BoundsDedup, dedupChecks},
    {Step::NilChecks, checkNil},
    {Step::PruneBranches, prune},
    {Step::NaturalLoops, hoist},
    {Step::Utf8Cursor, cursors},
    {Step::ValueRanges, ranges},
    {Step::StrengthReduction, reduceInductions},
    {Step::VerifyFoldPreconditions, checkFolding},
    {Step::VerifyBranchPreconditions, checkBranches},
    {Step::VerifyResolved, checkResolved},
    {Step::RotateLoops, rotate},
    {Step::JumpElimination, eliminateJumps},
};

constexpr bool EveryPassStepHasOneEntry() {
  for (const StepInfo& step : kSteps) {
    int entries = 0;
    for (const passEntry& entry : kPasses) entries += entry.Step == step.Step ? 1 : 0;
    // For example, Rename is no pass step and needs 0 entries, while FoldConstants needs 1;
    // listing it twice gives 2 and stops the build. Only the step is compared, so an entry with a
    // null function still counts.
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
