/*
 * Runs the control-flow analyses over one unit in dependency order and gathers the results in an
 * Analysis. The graph comes first, then liveness, then dominance and loop nesting, which feed SSA
 * construction. How far it goes depends on the flags and on whether a constructor was given. An
 * optimized result gets a graph and liveness of its own.
 */
#include "holvet/cfg/dominators.h"
#include "holvet/holvet.h"

namespace holvet {

// The graph's blocks point into the unit's instruction list and label texts, so the unit must
// outlive the graph and keep that list unchanged.
std::shared_ptr<cfg::ControlFlowGraph> BuildControlFlowGraph(const IntermediateCodeUnit& unit) {
  std::shared_ptr<cfg::ControlFlowGraph> graph = cfg::NewControlFlowGraph(&unit);
  graph->Build();
  return graph;
}

Analysis AnalyzeControlFlow(IntermediateCodeUnit& unit, bool exportWanted, bool ssaBit, bool optimize, bool loops,
                            const std::optional<ssa::Utf8IndexRewrite>& rewrite, const ssa::ConstantFolder* folder,
                            const LiteralFoldsInPlace& literalFoldsInPlace, ostel::profiling::Timings* timings,
                            FormConstructor* constructor, bool livenessRead, const AnalysisSeams* seams) {
  ostel::profiling::Stopwatch watch(timings, "controlflow");
  Analysis analysis;
  analysis.intermediateCode = &unit;
  analysis.ControlFlowGraph = BuildControlFlowGraph(unit);
  watch.Lap("cfg");
  // SSA construction below reads liveness, so an export or SSA request computes it at once;
  // otherwise it is deferred unless the caller says it will be read.
  analysis.Liveness = livenessRead || exportWanted || ssaBit
                          ? dataflow::ComputeLiveness(unit, *analysis.ControlFlowGraph)
                          : dataflow::DeferLiveness(unit, *analysis.ControlFlowGraph);
  watch.Lap("liveness");
  if (exportWanted) {
    analysis.ReachingDefinitions = dataflow::ComputeReachingDefinitions(unit, *analysis.ControlFlowGraph);
    watch.Lap("reaching-definitions");
  }
  if (!exportWanted && !ssaBit) return analysis;

  // Placement wants the loop nesting, which needs the same dominators.
  cfg::LoopNestingBuilder nesting(*analysis.ControlFlowGraph);
  // Stays null unless the seams carry a dominance fault; it points into seams, so nothing is
  // copied.
  const ssa::DominanceFault* fault = seams && seams->Dominance ? &*seams->Dominance : nullptr;
  ssa::DominanceOutcome dominance = ssa::ComputeDominance(*analysis.ControlFlowGraph, &nesting, fault);
  analysis.Dominance = dominance.Dominance;
  analysis.LoopNesting = nesting.Finish();
  if (dominance.SelfCheck) ostel::support::RaisePanic(dominance.SelfCheck);
  watch.Lap("dominance");

  // Without an SSA optimizer in the build, code generation reads the analysed unit.
  if (!constructor) return analysis;
  // An export request alone also gets here, even with ssaBit false.
  ConstructedForms forms = constructor->ConstructForm(unit, *analysis.ControlFlowGraph, *analysis.Dominance,
                                                      *analysis.Liveness, optimize, loops, rewrite, folder, timings);
  watch.Lap("ssa");
  if (forms.Err) ostel::support::RaisePanic(forms.Err);
  analysis.SSAForm = forms.SSAForm;
  analysis.OutOfSSAForm = forms.OutOfSSAForm;
  analysis.SSAOptimization = forms.Statistics;
  // Without optimization the forms are still returned, but SSACodegenActive is not set here.
  if (!optimize || !analysis.OutOfSSAForm) return analysis;

  // Comes before the rebuild so that the new graph and liveness describe the unit as refolding
  // leaves it.
  if (analysis.SSAOptimization) {
    analysis.LiteralsRefolded = RefoldHoistedLiterals(
        analysis.OutOfSSAForm.get(), analysis.SSAOptimization->HoistedLiteralTemporaries, literalFoldsInPlace);
    watch.Lap("refold-literals");
  }
  analysis.OutOfSSAControlFlowGraph = BuildControlFlowGraph(*analysis.OutOfSSAForm);
  analysis.OutOfSSALiveness = dataflow::ComputeLiveness(*analysis.OutOfSSAForm, *analysis.OutOfSSAControlFlowGraph);
  // Set only once the rebuilt graph and liveness are both in place.
  analysis.SSACodegenActive = true;
  analysis.NilChecksExplicit = forms.NilChecksExplicit;
  watch.Lap("out-of-ssa-rebuild");
  return analysis;
}

ConstructedForms SSAFormConstructor::ConstructForm(IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph,
                                                   const ssa::Dominance& dominance,
                                                   const dataflow::LivenessResult& liveness, bool optimize, bool loops,
                                                   const std::optional<ssa::Utf8IndexRewrite>& rewrite,
                                                   const ssa::ConstantFolder* folder,
                                                   ostel::profiling::Timings* timings) {
  ssa::ConstructedForm form =
      ssa::ConstructForm(unit, graph, dominance, liveness, optimize, loops, rewrite, folder, timings, options_);
  // Moves the results out of the local form; an error travels in Err for the caller to raise.
  return {std::move(form.SSAForm), std::move(form.OutOfSSAForm), std::move(form.Statistics), std::move(form.Err),
          form.NilChecksExplicit};
}

}  // namespace holvet
