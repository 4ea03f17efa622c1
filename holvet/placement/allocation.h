// What placement asks of register allocation: spill weights, aggregate base anchors, the
// copy-coalescing input, the register homes of one function and the address-taken facts.
//
// The allocator is not built yet. Every entry answers conservatively so that the code placement
// produces is correct at every optimization level: no homes and no reservations (every name lives
// in memory), empty weights, inputs and demands, and address-taken facts that treat every frame
// byte as reachable through an address.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "holvet/placement/facts.h"
#include "holvet/placement/placement.h"
#include "holvet/placement/policy.h"

namespace holvet::placement {

// Spill weight per name over the unit.
using SpillWeights = std::map<std::string, double>;

// A frame-resident aggregate variable of a function that wants its base address in a register.
struct AnchorDemand {
  std::string VariableName;
  std::int64_t Uses = 0;
};
using AnchorDemands = std::vector<AnchorDemand>;

// One function's copy pairs and the points where each name is written.
struct coalescingInput {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::map<std::string, std::vector<std::int64_t>> definitions;
};

// Program point to the loop depth of its block.
using ProgramPointDepths = std::vector<std::int64_t>;

// 0 linear scan, 1 stub allocator, 2 graph colouring.
using AllocatorMode = std::int32_t;

// Everything handed down to the placement of one function.
struct allocationContext {
  const layoutABI* layout = nullptr;
  const NameSet* memoryPinnedNames = nullptr;
  const std::map<VariableID, VariableStorageLocation>* staticVariableLocations = nullptr;
  std::int64_t entryProgramPoint = 0;
  const ScratchDemandByProgramPoint* scratchDemandByProgramPoint = nullptr;
  const std::vector<std::int64_t>* callProgramPoints = nullptr;
  const std::vector<std::int64_t>* argumentProgramPoints = nullptr;
  const SpillWeights* spillWeights = nullptr;
  const AnchorDemands* anchorDemands = nullptr;
  const coalescingInput* coalescing = nullptr;
  RegisterAllocationOptimization* statistics = nullptr;
  FunctionPlacement* placement = nullptr;
  const UnitFacts* facts = nullptr;
  bool registerHomingEnabled = false;
  AllocatorMode allocatorMode = 0;
};

// A function's register homes (names beginning with "anchor:" are aggregate base anchors) and
// the registers reserved per program point, or none.
struct registerHomes {
  std::map<std::string, RegisterSlot> homes;
  std::optional<std::map<std::int64_t, std::vector<RegisterName>>> reservations;
};

SpillWeights computeSpillWeights(const UnitFacts& facts);
AnchorDemands collectAnchorDemands(const UnitFacts& facts, const std::string& function);
ProgramPointDepths programPointLoopDepths(const UnitFacts& facts);
coalescingInput newCoalescingInput(const std::vector<const quarvel::intermediate::Instruction*>& instructions,
                                   const ProgramPointDepths& depths);

registerHomes allocateRegisterHomes(const std::vector<const quarvel::intermediate::Address*>& temporaries,
                                    const std::vector<const quarvel::intermediate::Address*>& variables,
                                    const std::vector<registerPassedParameter>& registerPassedParameters,
                                    const allocationContext& context);

// Fills every function's address-taken intervals, base and poisoned flag.
void computeAddressTakenFacts(Result& result, const UnitFacts* facts,
                              const quarvel::intermediate::SymbolTable& symbols);

}  // namespace holvet::placement
