// The SSA pipeline driver: runs the steps in their table's order over one unit.
#include "holvet/ssa/pipeline.h"

namespace holvet::ssa {

namespace {

// Drives one unit through the step table in a single loop, from versioning through the SSA map,
// the passes and destruction to two new units. Steps that are not passes do their work in a
// switch, and pass steps go through a replacement or the pass table. The state lives in locals of
// ConstructForm that later steps rely on: versioning is set by the first step, the SSA map by
// BuildBlocks and the out-of-SSA map by Destruct. An error from a step ends the loop at once.
bool Runs(StepCondition condition, bool optimize, bool loops, bool utf8) {
  switch (condition) {
    case StepCondition::Always:
      return true;
    case StepCondition::Optimize:
      return optimize;
    case StepCondition::Loops:
      return optimize && loops;
    case StepCondition::Utf8:
      return optimize && utf8;
    case StepCondition::NotOptimize:
      return !optimize;
  }
  // A value outside the enumerators counts as a condition that does not hold, so its step is
  // skipped.
  return false;
}

}  // namespace

ConstructedForm ConstructForm(const qi::IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph,
                              const Dominance& dominance, const dataflow::LivenessResult& liveness, bool optimize,
                              bool loops, const std::optional<Utf8IndexRewrite>& rewrite, const ConstantFolder* folder,
                              ostel::profiling::Timings* timings, const PipelineOptions* options) {
  ostel::profiling::Stopwatch watch(timings, "controlflow/ssa");
  // Both units exist from the start: the copies each map is made of live in its unit's arena.
  std::shared_ptr<qi::IntermediateCodeUnit> ssaUnit = qi::NewIntermediateCodeUnit();
  std::shared_ptr<qi::IntermediateCodeUnit> outUnit = qi::NewIntermediateCodeUnit();
  CarryTemporaryNumbers(unit, *ssaUnit);
  CarryTemporaryNumbers(unit, *outUnit);
  // Empty until AbsoluteNames fills it. Every context dereferences it, so no step before that one
  // may ask for a context.
  std::optional<Versioning> versioning;
  PhiPlacement phis;
  BlockInstructionMap map, out;
  std::vector<bool> dead(static_cast<std::size_t>(graph.BlockCount()), false);
  std::shared_ptr<OptimizationResult> statistics;
  bool nilChecksRan = false;

  // Built afresh for each use because the statistics pointer is copied: a context made before
  // ForwardEliminate holds null there. The maps and dead flags are references, so edits through a
  // context reach these locals.
  auto context = [&]() {
    return PassContext{unit,    graph, dominance,        liveness, *versioning, map,      out, dead, statistics.get(),
                       folder,  rewrite, *ssaUnit,       *outUnit};
  };
  auto failed = [](Error err) { return ConstructedForm{nullptr, nullptr, nullptr, false, std::move(err)}; };

  for (const StepInfo& step : Steps()) {
    if (!Runs(step.Condition, optimize, loops, rewrite.has_value())) continue;
    // Made even when the ForwardEliminate pass itself is disabled, since later passes dereference
    // the statistics.
    if (step.Step == Step::ForwardEliminate) statistics = std::make_shared<OptimizationResult>();
    Error err;
    bool ran = true;
    switch (step.Step) {
      case Step::AbsoluteNames:
        versioning.emplace(unit, graph);
        break;
      case Step::VerifyVersionable:
        err = verifyVersionableSafety(*versioning);
        break;
      case Step::PlacePhis:
        phis = placePrunedPhis(graph, dominance, liveness, *versioning, ssaUnit->Memory());
        break;
      case Step::BuildBlocks:
        map = buildBlockInstructions(graph, phis, ssaUnit->Memory());
        // Releases the placement now instead of at the end of the function; no later step reads
        // it.
        PhiPlacement().swap(phis);
        break;
      case Step::Rename:
        renameVersions(graph, dominance, map, *versioning);
        break;
      case Step::VerifyForm:
      case Step::VerifyOptimizedForm:
        err = verifyForm(graph, dominance, map);
        break;
      case Step::Destruct: {
        Destruction destruction = destructForm(graph, map, outUnit->Memory(), *versioning);
        err = destruction.Err;
        out = std::move(destruction.Map);
        break;
      }
      case Step::VerifyDestruct:
        err = verifyDestruct(graph, out);
        break;
      case Step::VerifyConventional:
        err = verifyConventionalForm(graph, dominance, map, liveness, optimize, *versioning);
        break;
      case Step::BuildOutOfSSA:
        buildOutOfSSAUnit(graph, unit, out, *outUnit);
        err = verifyOutOfSSAUnit(unit, *outUnit);
        break;
      case Step::Flatten:
        flattenForm(graph, map, *ssaUnit);
        break;
      // Pass steps land here and do their work below. A new step that is not a pass needs its own
      // case, or it would count as run without doing anything.
      default:
        break;
    }
    if (step.Pass) {
      if (step.Step == Step::VerifyResolved) {
        // This happens before the options are consulted, so disabling the check still drops the
        // dead blocks. With flags false, true, false, only block 1 is erased.
        for (std::size_t block = 0; block < dead.size(); ++block) {
          if (dead[block]) out.Erase(static_cast<std::int64_t>(block));
        }
      }
      ran = false;
      PassContext pass = context();
      // Tested first, so a step that is both disabled and replaced does not run.
      if (options && options->Disabled.contains(step.Step)) {
        // Left out, as if not built.
      } else if (options && options->Replaced.contains(step.Step)) {
        err = options->Replaced.at(step.Step)(pass);
        ran = true;
      } else if (Pass entry = PassOf(step.Step)) {
        err = entry(pass);
        ran = true;
      }
      // A replacement counts as well, so one that stands in for this step must also leave the
      // explicit checks that NilChecksExplicit promises.
      if (ran && step.Step == Step::NilChecks) nilChecksRan = true;
    }
    if (err) return failed(std::move(err));
    // A pass step without an entry leaves here, with no lap and no AfterStep call.
    if (!ran) continue;
    if (!step.Lap.empty()) watch.Lap(step.Lap);
    if (options && options->AfterStep) {
      PassContext state = context();
      options->AfterStep(step.Step, state);
    }
  }
  return {std::move(ssaUnit), std::move(outUnit), std::move(statistics), nilChecksRan, nullptr};
}

}  // namespace holvet::ssa
