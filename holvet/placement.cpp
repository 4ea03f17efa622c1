/*
 * Computes the placement of one unit by settling which loop nesting applies, bundling it with the
 * graph and liveness as facts, and running the placement driver on them.
 */
#include "holvet/holvet.h"
#include "holvet/placement/driver.h"

namespace holvet {

std::unique_ptr<placement::Result> CalculatePlacement(IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph,
                                                      const dataflow::LivenessResult* liveness,
                                                      const ostel::typesystem::TypeRegistry& registry,
                                                      ostel::platform::Optimization bits,
                                                      ostel::profiling::Timings* timings,
                                                      const cfg::LoopNesting* nesting) {
  auto stopwatch = ostel::profiling::NewStopwatch(timings, "placement");
  const bool debug = ostel::platform::Has(bits, ostel::platform::Optimization::Debug);
  // Keeps a nesting computed here alive until the function returns, because the facts are given
  // only a raw pointer to it.
  std::shared_ptr<const cfg::LoopNesting> computed;
  if (!debug && !nesting) {
    auto outcome = cfg::ComputeLoopNesting(graph);
    if (!outcome) ostel::support::RaisePanic(outcome.Err());
    computed = std::move(outcome.Value());
    nesting = computed.get();
    stopwatch.Lap("loop-nesting");
  }
  // A debug build withholds even a nesting the caller supplied, so its facts never depend on
  // whether one was passed.
  const auto facts = placement::NewAnalysisUnitFacts(graph, liveness, debug ? nullptr : nesting);
  return placement::CalculateResult(unit, unit, registry, facts.get(), bits, timings);
}

}  // namespace holvet
