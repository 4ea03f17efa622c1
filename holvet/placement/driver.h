// The entry of storage placement and the layout steps it runs per function and per variadic call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "holvet/placement/allocation.h"
#include "holvet/placement/facts.h"
#include "holvet/placement/placement.h"
#include "holvet/placement/policy.h"
#include "ostel/platform/platform.h"
#include "ostel/profiling/profiling.h"
#include "ostel/typesystem/registry.h"
#include "quarvel/intermediate/unit.h"

namespace holvet::placement {

// Register homing is on exactly when the debug bit is clear.
bool registerHomingEnabledFor(ostel::platform::Optimization bits);
// 1 under the stub-allocator bit, else 2 under the graph-allocator bit, else 0.
AllocatorMode allocatorStrategyOf(ostel::platform::Optimization bits);

// Places every function, procedure and external signature of the unit (in byte order of their
// names) and every variadic call. The facts may be absent (no graph): then no instruction is
// known, nothing is pinned by use and no register homes are given. The symbol table gains a
// temporary symbol for every placed temporary that has none. One timing lap per function goes to
// "placement/function/<name>".
std::unique_ptr<Result> CalculateResult(quarvel::intermediate::SymbolTable& symbols,
                                        const quarvel::intermediate::AddressTable& addresses,
                                        const ostel::typesystem::TypeRegistry& registry, const UnitFacts* facts,
                                        ostel::platform::Optimization bits, ostel::profiling::Timings* timings);

// ---- Layout steps --------------------------------------------------------------------------

// The running values of a walk over the parameters of one function or call.
struct parameterWalk {
  std::int64_t generalPurposeIndex = 0;
  std::int64_t floatingPointIndex = 0;
  std::int64_t callerOffset = 0;
  std::int64_t calleeOffset = 16;
};

// One parameter's answer.
struct parameterLayoutAnswer {
  const TypeDescriptor* transportType = nullptr;
  ParameterCallerLocation callerLocation;
  std::optional<StackSlot> calleeSlot;
  bool registerPassed = false;
  parameterWalk after;
};

parameterLayoutAnswer calculateParameterPassingLayout(const TypeDescriptor* functionType,
                                                      const TypeDescriptor* parameterType, bool promote,
                                                      const parameterWalk& walk, const layoutABI& layout);

// The caller side of one function: every parameter's caller location and transport type, the
// stack-passed callee locations, the register-passed list, the result location and the outgoing
// area.
void calculateCallerParameterPassingLayout(activationRecordLayout& record, const TypeDescriptor* functionType,
                                           const std::vector<std::string>& parameterNames,
                                           const quarvel::intermediate::SymbolTable& symbols, const layoutABI& layout,
                                           FunctionPlacement& placement);

void finalizeCallerFrameLayout(activationRecordLayout& record, const TypeDescriptor* functionType,
                               const parameterWalk& walk, const layoutABI& layout);

// The callee's upper frame: static link, callee-saved area, hidden return pointer and the homes
// of register-passed parameters.
void calculateCalleeParameterHomes(activationRecordLayout& record, const TypeDescriptor* functionType,
                                   const layoutABI& layout, FunctionPlacement& placement,
                                   const homeTable& homes);

// Size and alignment of a register-passed parameter's frame home: the aggregate itself when it
// arrives by hidden pointer, else its transport type.
std::pair<std::int64_t, std::int64_t> registerParameterHomeFootprint(const TypeDescriptor* dataType,
                                                                     const TypeDescriptor* transportType);

void calculateVariadicCallLayout(activationRecordLayout& record, const TypeDescriptor* functionType,
                                 const std::vector<quarvel::intermediate::SymbolPtr>& dynamicArguments,
                                 const layoutABI& layout, VariadicCallPlacement& placement);

// Every static variable of the unit under a static slot.
std::map<VariableID, VariableStorageLocation> staticVariableLocations(
    const quarvel::intermediate::SymbolTable& symbols);
// The static slot of one symbol; none when it is no static variable.
std::optional<VariableStorageLocation> staticVariableLocation(const quarvel::intermediate::Symbol& symbol);

// The allocator's answer turned into the layout's callee-saved list, the anchor assignments and
// the reservations; gives the remaining homes.
homeTable selectRegisterHomes(
    activationRecordLayout& record, const std::vector<const quarvel::intermediate::Address*>& temporaries,
    const std::vector<const quarvel::intermediate::Address*>& variables, const allocationContext& context);

// With frameVariables, the frame variables are listed first in it (with escaped, only those
// frameIntervalPossible admits). False when a frame slot was replaced by a name given twice: the
// list is then cut back to what it held before, and the facts read the placement's own entries.
bool calculateCalleeLocalVariablesLayout(activationRecordLayout& record,
                                         const quarvel::intermediate::SymbolTable& symbols,
                                         const std::vector<const quarvel::intermediate::Address*>& variables,
                                         const layoutABI& layout, FunctionPlacement& placement,
                                         const std::map<VariableID, VariableStorageLocation>& statics,
                                         const homeTable& homes, std::vector<frameTemporary>* frameVariables = nullptr,
                                         const localNameSet* escaped = nullptr);

// With byNumber (every temporary numbered, each number once) and nothing placed yet, they are
// kept as placedTemporaries in the list's order; otherwise as temporaryLocation entries.
// The temporaries get no symbols: nothing after placement reads a temporary's symbol, and making
// one for each was most of what placement spent and kept. The frame temporaries' types are those
// of symbols already standing under their names in `symbols` (none given: no temporary has one),
// else their operands' own. With `escaped`, only the frame temporaries frameIntervalPossible
// admits are listed in frameTemporaries.
void calculateCalleeTemporariesLayout(activationRecordLayout& record, const quarvel::intermediate::SymbolTable* symbols,
                                      const std::vector<const quarvel::intermediate::Address*>& temporaries,
                                      const layoutABI& layout, FunctionPlacement& placement,
                                      const homeTable& homes,
                                      std::vector<frameTemporary>* frameTemporaries = nullptr, bool byNumber = false,
                                      const localNameSet* escaped = nullptr);

// The sequence number of a variable name ("v3.12" gives 12); 0 for a name of another form or one
// beyond 64 bits.
std::uint64_t variableSequenceNumber(const std::string& name);

}  // namespace holvet::placement
