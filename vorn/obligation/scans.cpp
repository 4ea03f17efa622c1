// The entry point and the three scans that run before the flow: allocation sites, the seeds of
// owning pointer parameters, and the names whose pointers cannot be followed.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "ostel/typesystem/storage.h"
#include "ostel/typesystem/vocabulary.h"
#include "vorn/obligation/analyzer.h"

namespace vorn::obligation {

using ostel::typesystem::DataTypeOrigin;
using qi::Operation;

bool isOwnedPointerParameter(const qi::Address* address) {
  return Present(address) && address->Variant == qi::Variant::Parameter && IsPointerType(address->DataType) &&
         address->DataType->HasOrigin(DataTypeOrigin::Owning) &&
         address->Mode == ostel::typesystem::ParameterPassingMode::ByValue;
}

bool inboundTransferResult(const qi::Quadruple& quadruple) {
  const qi::Address* result = quadruple.Result;
  return quadruple.Operation == Operation::StoreReturnVariable && Present(result) && IsPointerType(result->DataType) &&
         !result->DataType->HasOrigin(DataTypeOrigin::Alias) && result->DataType->HasOrigin(DataTypeOrigin::Vorn);
}

bool reachesThroughPointee(const qi::Address* address) {
  if (address->Modifier == qi::MemoryModifier::Indirect) return true;
  if (!address->Projection || address->Projection->Segments.empty()) return false;
  if (IsPointerType(address->DataType)) return true;
  return std::any_of(address->Projection->Segments.begin(), address->Projection->Segments.end(), [](const auto& s) {
    return s.Kind == qi::AddressProjectionSegmentKind::Dereference;
  });
}

bool borrowedResultValue(const qi::Address* address) {
  return Present(address) && IsPointerType(address->DataType) && address->DataType->HasOrigin(DataTypeOrigin::Alias);
}

namespace {

bool IsAllocation(Operation operation) {
  return operation == Operation::Allocate || operation == Operation::AllocateActivationRegion ||
         operation == Operation::AllocateProgramRegion || operation == Operation::AllocateDynamicArray;
}

}  // namespace

std::vector<analyzer::function> analyzer::collect() {
  // One walk over the unit in graph order finds the allocation sites, the owning parameters of
  // each function and the names whose pointers cannot be followed.
  struct functionSeeds {
    const std::string* name = nullptr;
    const qi::Instruction* prologue = nullptr;
    bool systemEntry = false;
    // The smallest token of an instruction naming each owning parameter.
    std::map<std::string_view, std::int64_t> parameters;
  };
  std::vector<function> functions;
  TextIndex listed;
  std::vector<functionSeeds> seedsOf;
  std::vector<std::int32_t> withParameters;
  std::vector<std::pair<const qi::Instruction*, std::int32_t>> allocations;
  // The marks a name gets before it is known which parameters are owned: the first reason of
  // all, and the first that is not the plain parameter's, which stands once the name turns out
  // to be an owned parameter after all.
  struct pendingMark {
    std::string_view name;
    std::string_view first;
    std::string_view firstOther;
    bool wholeAggregate = false;
  };
  std::vector<pendingMark> pending;
  std::vector<const std::string*> parameterNames;
  auto markOf = [&](const std::string& name, std::uint64_t hash) -> pendingMark& {
    std::int32_t id = markIndex.Find(name, hash);
    if (id < 0) {
      id = static_cast<std::int32_t>(pending.size());
      pending.emplace_back().name = name;
      markIndex.Insert(name, hash, id);
    }
    return pending[static_cast<std::size_t>(id)];
  };
  auto mark = [&](const std::string& name, std::uint64_t hash, std::string_view reason) {
    pendingMark& m = markOf(name, hash);
    if (m.first.empty()) m.first = reason;
    if (m.firstOther.empty()) m.firstOther = reason;
  };
  // The function each name was first seen in, by the functions' numbers in order of appearance.
  TextIndex firstFunction;
  TextIndex functionNumbers;
  for (const BasicBlock* block : graph.Blocks()) {
    const std::string& function = block->FunctionName();
    const std::uint64_t functionHash = TextIndex::Hash(function);
    std::int32_t functionNumber = functionNumbers.Find(function, functionHash);
    if (functionNumber < 0) {
      functionNumber = static_cast<std::int32_t>(seedsOf.size());
      functionNumbers.Insert(function, functionHash, functionNumber);
      seedsOf.emplace_back().name = &function;
    }
    for (const qi::Instruction* instruction : block->Instructions()) {
      const qi::Quadruple& q = instruction->Quadruple;
      if (IsAllocation(q.Operation) || inboundTransferResult(q)) {
        allocations.emplace_back(instruction, functionNumber);
        if (listed.Find(function, functionHash) < 0) {
          listed.Insert(function, functionHash, 0);
          functions.push_back({function, functionNumber});
        }
      } else if (q.Operation == Operation::Prologue) {
        // A later prologue of the function replaces an earlier one.
        seedsOf[static_cast<std::size_t>(functionNumber)].prologue = instruction;
        seedsOf[static_cast<std::size_t>(functionNumber)].systemEntry = instruction->SystemFunctionEntry;
      }
      const qi::Address* operands[] = {q.Arg1, q.Arg2, q.Result};
      for (int position = 0; position < 3; ++position) {
        const qi::Address* operand = operands[position];
        if (!Present(operand) || operand->Name.empty()) continue;
        const bool parameter = operand->Variant == qi::Variant::Parameter;
        if (!parameter && operand->Variant != qi::Variant::Variable) continue;
        const std::string& name = operand->Name;
        const std::uint64_t hash = TextIndex::Hash(name);
        if (isOwnedPointerParameter(operand)) {
          functionSeeds& seeds = seedsOf[static_cast<std::size_t>(functionNumber)];
          if (seeds.parameters.empty()) withParameters.push_back(functionNumber);
          auto [at, inserted] = seeds.parameters.emplace(name, instruction->TokenStreamIndex);
          if (!inserted && instruction->TokenStreamIndex < at->second) at->second = instruction->TokenStreamIndex;
        }
        if (parameter) {
          pendingMark& m = markOf(name, hash);
          if (m.first.empty()) m.first = reasons::kStoredIntoParameter;
        }
        if (reachesThroughPointee(operand)) continue;
        if (operand->Modifier == qi::MemoryModifier::Address) mark(name, hash, reasons::kAddressTaken);
        if (operand->DepthDifference != 0) mark(name, hash, reasons::kSharedAcrossFunctions);
        if ((!operand->Projection) && ostel::typesystem::IsAggregateType(operand->DataType)) {
          const bool plainLoad = q.Operation == Operation::LoadVariable && position == 0 &&
                                 operand->Modifier == qi::MemoryModifier::Value;
          const bool plainStore = q.Operation == Operation::StoreVariable && position == 2 &&
                                  operand->Modifier == qi::MemoryModifier::Value;
          if (!plainLoad && !plainStore) markOf(name, hash).wholeAggregate = true;
        }
        const std::int32_t first = firstFunction.Find(name, hash);
        if (first < 0) {
          firstFunction.Insert(name, hash, functionNumber);
        } else if (first != functionNumber) {
          mark(name, hash, reasons::kSharedAcrossFunctions);
        }
      }
    }
  }

  // The sites: allocations first, in graph order, then the seeds of each function with owning
  // parameters, in the order those functions were met.
  siteRecords.reserve(allocations.size());
  siteOfInstruction.Reserve(allocations.size());
  sitesOfFunction.assign(seedsOf.size(), {});
  for (const auto& [instruction, number] : allocations) {
    sitesOfFunction[static_cast<std::size_t>(number)].push_back(static_cast<std::int32_t>(siteRecords.size()));
    siteOfInstruction[instruction] = static_cast<std::int32_t>(siteRecords.size());
    siteFacts& facts = siteRecords.emplace_back();
    facts.instruction = instruction;
    facts.tokenStreamIndex = instruction->TokenStreamIndex;
  }
  TextIndex owned;
  for (std::int32_t number : withParameters) {
    const functionSeeds& seeds = seedsOf[static_cast<std::size_t>(number)];
    if (seeds.prologue == nullptr || seeds.systemEntry) continue;
    // The map holds the names in byte-wise order.
    std::vector<std::int32_t>& sites = seedSitesOfPrologue[seeds.prologue];
    for (const auto& [name, token] : seeds.parameters) {
      owned.Insert(name, TextIndex::Hash(name), 0);
      sites.push_back(static_cast<std::int32_t>(siteRecords.size()));
      sitesOfFunction[static_cast<std::size_t>(number)].push_back(static_cast<std::int32_t>(siteRecords.size()));
      siteFacts& facts = siteRecords.emplace_back();
      facts.instruction = seeds.prologue;
      facts.tokenStreamIndex = token;
      facts.parameterName = std::string(name);
    }
    if (listed.Find(*seeds.name, TextIndex::Hash(*seeds.name)) < 0) {
      listed.Insert(*seeds.name, TextIndex::Hash(*seeds.name), 0);
      functions.push_back({*seeds.name, number});
    }
  }
  // A plain parameter's mark stands for every parameter but the owned ones.
  marks.reserve(pending.size());
  for (const pendingMark& m : pending) {
    const bool ownedName = owned.Find(m.name, TextIndex::Hash(m.name)) >= 0;
    marks.push_back(nameMark{ownedName ? m.firstOther : m.first, m.wholeAggregate});
  }
  return functions;
}

Result Analyze(const qi::IntermediateCodeUnit& unit, const ControlFlowGraph& graph, const Options& options,
               Statistics* statistics) {
  // Everything is read through the graph, which views the unit's instructions.
  (void)unit;
  analyzer a(graph, std::max<std::int64_t>(options.SweepBound, 0));
  const std::vector<analyzer::function> functions = a.collect();
  // Without a site nothing is owed, and nothing else runs.
  if (!a.siteRecords.empty()) {
    for (const analyzer::function& function : functions) a.analyzeFunction(function);
    a.resolveAbsorptions();
  }
  if (statistics) *statistics = a.statistics;
  return a.aggregate();
}

}  // namespace vorn::obligation
