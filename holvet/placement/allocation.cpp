// The conservative answers that stand in for register allocation: every name lives in memory,
// and every frame byte counts as reachable through an address.
#include "holvet/placement/allocation.h"

namespace holvet::placement {

namespace qi = quarvel::intermediate;

SpillWeights computeSpillWeights(const UnitFacts&) { return {}; }

AnchorDemands collectAnchorDemands(const UnitFacts&, const std::string&) { return {}; }

ProgramPointDepths programPointLoopDepths(const UnitFacts&) { return {}; }

coalescingInput newCoalescingInput(const std::vector<const qi::Instruction*>&, const ProgramPointDepths&) { return {}; }

registerHomes allocateRegisterHomes(const std::vector<const qi::Address*>&, const std::vector<const qi::Address*>&,
                                    const std::vector<registerPassedParameter>&, const allocationContext&) {
  return {};
}

void computeAddressTakenFacts(Result& result, const UnitFacts*, const qi::SymbolTable&) {
  const RegisterName base = result.layout->FramePointerRegister();
  for (auto& [name, placement] : result.functions) {
    placement->addressTakenIntervals.clear();
    placement->addressTakenBase = base;
    placement->addressPoisoned = true;
  }
}

}  // namespace holvet::placement
