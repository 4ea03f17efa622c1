#include "holvet/placement/driver.h"

#include <algorithm>
#include <unordered_set>

#include "ostel/support/format.h"
#include "ostel/typesystem/typesystem.h"

namespace holvet::placement {

namespace {

namespace ts = ostel::typesystem;
namespace qi = quarvel::intermediate;
using ostel::platform::Optimization;

[[noreturn]] void RaiseContract(const std::string& text) {
  ostel::support::RaisePanic(ostel::support::NewError("placement: " + text));
}

bool ByName(const qi::SymbolPtr& a, const qi::SymbolPtr& b) { return a->Name() < b->Name(); }

// The unit-wide facts, computed once and shared by every function.
struct unitFacts {
  NameSet pinned;
  // The pinned names again in a flat set, for the test of every register candidate.
  localNameSet pinnedIndex;
  ScratchDemandByProgramPoint scratchDemand;
  std::vector<std::int64_t> callPoints;
  std::vector<std::int64_t> argumentPoints;
  SpillWeights spillWeights;
  std::map<std::string, AnchorDemands> anchorDemands;
  std::map<VariableID, VariableStorageLocation> statics;
  temporarySet referencedTemporaries;
  // By temporary number, the function (counted from 1) whose list last named it and where in
  // that list it came first: a function's list names some temporaries more than once, and the
  // numbered ones are told apart unhashed. One entry per number of the unit, made at once.
  struct listing {
    std::uint32_t function = 0;
    std::uint32_t position = 0;
  };
  std::vector<listing> listedIn;
  std::uint32_t function = 0;
  // The unit's highest temporary number: a higher one is not the unit's own and goes by name.
  std::uint32_t temporaryNumbers = 0;
  // Whether some function listed a numbered temporary that the walk kept by name, or under another
  // name's number.
  bool listedUnderSecondName = false;
  addressTakenInput addressTaken;
  // Whether any temporary has a symbol (the inliner enters those it adds): only then is a frame
  // temporary's type looked up under its name.
  bool temporarySymbols = false;
};

std::unique_ptr<FunctionPlacement> newFunctionPlacement(const qi::SymbolPtr& symbol, qi::SymbolTable& symbols,
                                                        const qi::AddressTable& addresses,
                                                        const ts::TypeRegistry& registry, unitFacts& unit,
                                                        allocationContext context) {
  auto placement = std::make_unique<FunctionPlacement>();
  placement->functionID = symbol->Name();
  const auto& content = symbol->Content();
  if (!content || !content->AbstractSyntax) RaiseContract("function " + symbol->Name() + " has no syntax part");
  placement->blockIdentifier = content->AbstractSyntax->BlockIdentifier;
  if (!content->Function) return placement;

  const auto layout = newLayoutABI(registry);
  const TypeDescriptor* type = symbol->DataType();
  if (!type || !ts::AsInterface<ts::FunctionTypeDescriptor>(type)) {
    RaiseContract("the data type of function " + symbol->Name() + " is no function type");
  }
  const bool signature = symbol->EntryKind() == qi::EntryKind::Signature;

  std::vector<const qi::Address*> variables;
  std::vector<const qi::Address*> temporaries;
  // Whether every temporary of the list was told apart by its number.
  bool byNumber = true;
  if (!signature) {
    const auto& blockVariables = addresses.VariableAddresses(placement->blockIdentifier);
    variables.assign(blockVariables.begin(), blockVariables.end());
    const auto& blockTemporaries = addresses.TemporaryAddresses(placement->blockIdentifier);
    // The unnumbered ones (and a number met under another name) are told apart by name.
    localNameSet seen;
    temporaries.reserve(blockTemporaries.size());
    const std::uint32_t function = ++unit.function;
    auto fresh = [&](std::uint32_t position) {
      const qi::Address* t = blockTemporaries[position];
      if (const std::uint32_t n = t->TemporaryNumber; unit.referencedTemporaries.Numbered(n)) {
        if (unit.listedIn.empty()) unit.listedIn.resize(std::size_t{unit.temporaryNumbers} + 1);
        auto& listed = unit.listedIn[n];
        if (listed.function != function) {
          listed = {function, position};
          return true;
        }
        if (SameText(blockTemporaries[listed.position]->Name, t->Name)) return false;
      }
      byNumber = false;
      return seen.insert(t->Name);
    };
    for (std::uint32_t position = 0; position < blockTemporaries.size(); ++position) {
      if (!fresh(position)) continue;
      const qi::Address* t = blockTemporaries[position];
      // Asked once: whether it is kept under its own number also tells a second name.
      const bool byItsNumber = unit.referencedTemporaries.containsByNumber(*t);
      if (!byItsNumber && !unit.referencedTemporaries.containsByName(*t)) continue;
      temporaries.push_back(t);
      if (!byItsNumber && unit.referencedTemporaries.Numbered(t->TemporaryNumber)) unit.listedUnderSecondName = true;
    }
  }

  auto& record = placement->activationRecord;
  calculateCallerParameterPassingLayout(record, type, content->Function->ParameterNames, symbols, *layout, *placement);
  if (signature) return placement;

  context.layout = layout.get();
  context.placement = placement.get();
  static const AnchorDemands noDemands;
  auto demands = unit.anchorDemands.find(symbol->Name());
  context.anchorDemands = demands == unit.anchorDemands.end() ? &noDemands : &demands->second;

  const auto homes = selectRegisterHomes(record, temporaries, variables, context);
  calculateCalleeParameterHomes(record, type, *layout, *placement, homes);
  std::vector<frameTemporary>* frame = &unit.addressTaken.frameTemporaries[placement.get()];
  const localNameSet* escaped = unit.addressTaken.escapedKnown ? &unit.addressTaken.escaped : nullptr;
  if (!calculateCalleeLocalVariablesLayout(record, symbols, variables, *layout, *placement, unit.statics, homes, frame,
                                           escaped)) {
    unit.addressTaken.variablesUnlisted.insert(placement.get());
  }
  calculateCalleeTemporariesLayout(record, unit.temporarySymbols ? &symbols : nullptr, temporaries, *layout,
                                   *placement, homes, frame, byNumber, escaped);
  return placement;
}

std::unique_ptr<VariadicCallPlacement> newVariadicCallPlacement(const qi::SymbolPtr& symbol,
                                                                const ts::TypeRegistry& registry) {
  auto placement = std::make_unique<VariadicCallPlacement>();
  placement->callID = symbol->Name();
  placement->activationRecord.variadicCallName = symbol->Name();
  const TypeDescriptor* type = symbol->DataType();
  if (!type || !ts::AsInterface<ts::FunctionTypeDescriptor>(type)) {
    RaiseContract("the data type of variadic call " + symbol->Name() + " is no function type");
  }
  const auto layout = newLayoutABI(registry);
  const auto& content = symbol->Content();
  static const std::vector<qi::SymbolPtr> none;
  const auto& dynamic = content && content->VariadicCall ? content->VariadicCall->DynamicParameters : none;
  calculateVariadicCallLayout(placement->activationRecord, type, dynamic, *layout, *placement);
  return placement;
}

}  // namespace

bool registerHomingEnabledFor(Optimization bits) { return !ostel::platform::Any(bits & Optimization::Debug); }

AllocatorMode allocatorStrategyOf(Optimization bits) {
  if (ostel::platform::Any(bits & Optimization::StubAllocator)) return 1;
  if (ostel::platform::Any(bits & Optimization::GraphAllocator)) return 2;
  return 0;
}

std::unique_ptr<Result> CalculateResult(qi::SymbolTable& symbols, const qi::AddressTable& addresses,
                                        const ts::TypeRegistry& registry, const UnitFacts* facts, Optimization bits,
                                        ostel::profiling::Timings* timings) {
  // 1. The function and variadic call symbols, each sorted by name. The same walk gathers the
  // absolute and static variables, so the table is walked once.
  std::vector<qi::SymbolPtr> functions;
  std::vector<qi::SymbolPtr> variadicCalls;
  unitFacts unit;
  // Counted for the owner maps, which otherwise grow by rehashing every name again.
  std::size_t parameterSymbols = 0;
  std::size_t variableSymbols = 0;
  symbols.ForEachSymbol([&](const qi::SymbolPtr& symbol) {
    if (isAbsoluteOrStaticVariable(*symbol)) unit.pinned.insert(symbol->Name());
    if (auto location = staticVariableLocation(*symbol)) unit.statics[symbol->Name()] = std::move(*location);
    switch (symbol->EntryKind()) {
      case qi::EntryKind::Signature:
      case qi::EntryKind::Function:
      case qi::EntryKind::Procedure:
        if (!ts::IsIntrinsicFunctionType(symbol->DataType())) functions.push_back(symbol);
        break;
      case qi::EntryKind::VariadicCall:
        variadicCalls.push_back(symbol);
        break;
      case qi::EntryKind::Parameter:
        ++parameterSymbols;
        break;
      case qi::EntryKind::Variable:
        ++variableSymbols;
        break;
      case qi::EntryKind::Temporary:
        unit.temporarySymbols = true;
        break;
      default:
        break;
    }
  });
  std::sort(functions.begin(), functions.end(), ByName);
  std::sort(variadicCalls.begin(), variadicCalls.end(), ByName);

  // 2, 3. The policy and an empty result.
  auto result = std::make_unique<Result>();
  auto layout = newLayoutABI(registry);
  result->callerSavedScratchPool = layout->CallerSavedScratchPool();
  result->registerHomingEnabled = registerHomingEnabledFor(bits);
  result->layout = std::move(layout);
  const layoutABI& policy = *result->layout;

  // 4-13. The unit-wide facts.
  const InstructionSpan all = facts ? facts->UnitInstructions() : InstructionSpan();
  // 5, 7, 8 and the referenced temporaries of 13, in one walk over the instructions.
  // The spill weights, anchor demands and copy pairs feed the register allocator alone, which
  // homes nothing without liveness or with homing off (O0): building them there was wasted work
  // over every instruction of the unit.
  const bool homing = result->registerHomingEnabled && facts && facts->HasLiveness();
  // The functions' temporary lists hold every temporary the walk can meet (and some it does
  // not), so its set is sized once instead of growing through several rehashes.
  std::size_t listedTemporaries = 0;
  for (const auto& f : functions) {
    const auto& content = f->Content();
    if (content && content->AbstractSyntax && f->EntryKind() != qi::EntryKind::Signature) {
      listedTemporaries += addresses.TemporaryAddresses(content->AbstractSyntax->BlockIdentifier).size();
    }
  }
  // Only a unit hands out temporary numbers; over other tables every temporary goes by name.
  const auto* numbering = dynamic_cast<const qi::IntermediateCodeUnit*>(&symbols);
  unit.temporaryNumbers = numbering ? numbering->TemporaryNumberCount() : 0;
  result->temporaryNumberLimit = unit.temporaryNumbers;
  // The scratch demand by program point, like the spill weights, is the allocator's alone.
  instructionFacts walked = collectInstructionFacts(all, homing ? &policy : nullptr, homing ? facts : nullptr,
                                                    listedTemporaries, unit.temporaryNumbers, homing);
  unit.pinned.merge(walked.pinned);
  unit.scratchDemand = std::move(walked.scratchDemand);
  unit.callPoints = std::move(walked.callPoints);
  unit.argumentPoints = std::move(walked.argumentPoints);
  unit.referencedTemporaries = std::move(walked.referencedTemporaries);
  unit.addressTaken.addressedOperands = walked.addressedOperands;
  unit.addressTaken.addressed = std::move(walked.addressed);
  unit.addressTaken.addressedListed = true;
  collectEscapedNames(unit.addressTaken, facts, functions);
  if (homing) {
    unit.spillWeights = std::move(walked.spillWeights);
    if (policy.NeedsAggregateBaseAnchors()) {
      for (const auto& f : functions) unit.anchorDemands[f->Name()] = collectAnchorDemands(*facts, f->Name());
    }
  }
  RegisterAllocationOptimization statistics;
  // Each function's entry point, found once. Only the zero-init test and the allocator read it,
  // and both only when homing.
  std::vector<std::int64_t> entries;
  if (homing) {
    entries.resize(functions.size());
    for (std::size_t f = 0; f < functions.size(); ++f) entries[f] = facts->FunctionEntryProgramPoint(functions[f]->Name());
  }
  // The pinned names keep only the allocator from homing a name, so without homing the liveness
  // is not asked for them (it may not even have been computed yet).
  if (homing) {
    addZeroInitReliantVariables(unit.pinned, *facts, addresses, functions, &entries);
    unit.pinnedIndex = localNameSet(unit.pinned.size());
    for (std::string_view name : unit.pinned) unit.pinnedIndex.insert(name);
  }

  // 14. Every function in name order.
  allocationContext context;
  context.memoryPinnedNames = &unit.pinned;
  if (homing) context.memoryPinnedIndex = &unit.pinnedIndex;
  context.staticVariableLocations = &unit.statics;
  context.scratchDemandByProgramPoint = &unit.scratchDemand;
  context.callProgramPoints = &unit.callPoints;
  context.argumentProgramPoints = &unit.argumentPoints;
  context.spillWeights = &unit.spillWeights;
  context.statistics = &statistics;
  context.facts = facts;
  context.registerHomingEnabled = result->registerHomingEnabled;
  context.allocatorMode = allocatorStrategyOf(bits);
  // The linear scan's register tables depend on the layout and the mode alone.
  const classRegisters linearScanTables[2] = {
      linearScanRegisters(policy, registerClass::GeneralPurpose, context.allocatorMode),
      linearScanRegisters(policy, registerClass::FloatingPoint, context.allocatorMode)};
  context.linearScanTables = linearScanTables;
  result->parameterOwners.reserve(parameterSymbols);
  result->variableOwners.reserve(variableSymbols);
  for (std::size_t f = 0; f < functions.size(); ++f) {
    const auto& symbol = functions[f];
    // The path is only made when timings are kept: it is a text of its own for every function.
    auto stop = ostel::profiling::Measure(timings, timings ? "placement/function/" + symbol->Name() : std::string());
    context.entryProgramPoint = f < entries.size() ? entries[f] : 0;
    // A function's copy pairs and definitions are made when it is placed and dropped after it:
    // made for every function at once, they were the largest thing placement held.
    coalescingInput coalescing;
    if (homing) coalescing = newCoalescingInput(facts->FunctionInstructions(symbol->Name()), facts);
    context.coalescing = homing ? &coalescing : nullptr;
    auto placement = newFunctionPlacement(symbol, symbols, addresses, registry, unit, context);
    result->RecordOwner(*placement);
    result->AddFunction(std::move(placement));
    stop();
  }

  // The walk met every operand the unit's code names: with no number under a second name there
  // nor in the lists, a number alone tells which placed temporary an operand of the code is.
  result->temporaryNumbersNameAlone =
      facts && !unit.referencedTemporaries.SecondNames() && !unit.listedUnderSecondName;
  // 15-17.
  result->coalescing = statistics;
  computeAddressTakenFacts(*result, facts, symbols, &unit.addressTaken);
  for (const auto& symbol : variadicCalls) {
    result->variadicCalls[symbol->Name()] = newVariadicCallPlacement(symbol, registry);
  }
  return result;
}

}  // namespace holvet::placement
