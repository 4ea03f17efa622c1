#include "holvet/holvet.h"
#include "holvet/placement/driver.h"

namespace holvet {

std::unique_ptr<placement::Result> CalculatePlacement(IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph,
                                                      const dataflow::LivenessResult* liveness,
                                                      const ostel::typesystem::TypeRegistry& registry,
                                                      ostel::platform::Optimization bits,
                                                      ostel::profiling::Timings* timings) {
  auto stopwatch = ostel::profiling::NewStopwatch(timings, "placement");
  std::shared_ptr<const cfg::LoopNesting> nesting;
  if (!ostel::platform::Has(bits, ostel::platform::Optimization::Debug)) {
    auto computed = cfg::ComputeLoopNesting(graph);
    if (!computed) ostel::support::RaisePanic(computed.Err());
    nesting = std::move(computed.Value());
    stopwatch.Lap("loop-nesting");
  }
  const auto facts = placement::NewAnalysisUnitFacts(graph, liveness, nesting.get());
  return placement::CalculateResult(unit, unit, registry, facts.get(), bits, timings);
}

}  // namespace holvet
