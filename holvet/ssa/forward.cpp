// What the scalar passes share (definition and occurrence counts, the dead-instruction cleanup,
// rewriting forwarded reads), and store and load forwarding with its two self-checks.
#include "holvet/ssa/optimize.h"
#include "ostel/support/format.h"

namespace holvet::ssa {

using ostel::support::Format;
using ostel::support::NewError;
using ostel::typesystem::DataTypeKind;
using qi::MemoryModifier;
using qi::Operation;

// Forwarding and dead-instruction removal apply to these kinds alone. A null type and any kind not
// listed give false, so such values are left where they are.
bool IsScalarType(const ostel::typesystem::TypeDescriptor* type) {
  if (!type) return false;
  switch (type->Kind()) {
    case DataTypeKind::Primitive:
    case DataTypeKind::Pointer:
    case DataTypeKind::Subrange:
    case DataTypeKind::Enum:
    case DataTypeKind::ErrorDomain:
      return true;
    default:
      return false;
  }
}

// With a projection or a modifier other than Value the address does not name the temporary's whole
// value, so an instruction with such a result is not counted as defining it.
bool IsPlainTemporary(const qi::Address* address) {
  return address && address->Variant == qi::Variant::Temporary && !address->Name.empty() &&
         address->Modifier == MemoryModifier::Value && !address->Projection;
}

TemporaryDefinitions::TemporaryDefinitions(FunctionOrder blocks, const BlockInstructionMap& map) {
  for (std::int64_t block : blocks) {
    for (const qi::Instruction* instruction : map.Of(block)) {
      const qi::Address* result = instruction->Quadruple.Result;
      if (!IsPlainTemporary(result)) continue;
      // The first lookup creates the entry, so FirstBlock is set once, from the first defining
      // block in the given order. A name defined in blocks 3 and 5 ends with count 2 and first
      // block 3.
      TemporaryDefinition& definition = definitions_[result->Name];
      if (definition.Count++ == 0) definition.FirstBlock = block;
    }
  }
}

std::int64_t TemporaryDefinitions::Count(std::string_view name) const {
  auto found = definitions_.find(name);
  return found == definitions_.end() ? 0 : found->second.Count;
}

// -1 stands for a name without a definition; verifyForwardingPreconditions tells it from a block
// by its sign.
std::int64_t TemporaryDefinitions::FirstBlock(std::string_view name) const {
  auto found = definitions_.find(name);
  return found == definitions_.end() ? -1 : found->second.FirstBlock;
}

namespace {

// Whether the instruction's lowering reads its divisor: a marked divide and a modulo marked with a
// shift below 32 become shifts and masks that never look at it.
bool ReadsDivisor(const qi::Instruction& instruction) {
  const int shift = instruction.NonNegativeDividendShift;
  if (instruction.Quadruple.Operation == Operation::Divide && shift != 0) return false;
  if (instruction.Quadruple.Operation == Operation::Modulo && shift >= 1 && shift < 32) return false;
  return true;
}

void Count(OccurrenceCounts& counts, const qi::Address* address) {
  if (address && !address->Name.empty()) ++counts[address->Name];
}

// Versions are the names with a # in them. A plain-named variable may have been left out of
// versioning because its address is taken, so names need not show all its reads.
bool NamesVersion(const qi::Address* address) {
  return address && address->Name.find('#') != std::string::npos;
}

}  // namespace

// A definition counts as an occurrence of its own result, so 1 means defined and not read. Phi
// inputs count as well, which keeps a store whose version is read by a phi and nothing else.
OccurrenceCounts countOccurrences(FunctionOrder blocks, const BlockInstructionMap& map) {
  OccurrenceCounts counts;
  for (std::int64_t block : blocks) {
    for (const qi::Instruction* instruction : map.Of(block)) {
      const qi::Quadruple& q = instruction->Quadruple;
      Count(counts, q.Arg1);
      // Leaving out a divisor the lowering does not read lets the literal copy that made it fall
      // to one occurrence and be removed.
      if (ReadsDivisor(*instruction)) Count(counts, q.Arg2);
      Count(counts, q.Result);
      for (const qi::PhiOperand& input : instruction->PhiInputs) Count(counts, input.Value);
    }
  }
  return counts;
}

// Gives the statistics counter that a removal belongs to, or null when the instruction must stay;
// operations outside the three cases stay whatever the counts say.
std::int64_t OptimizationResult::*isDeadInstruction(const qi::Instruction& instruction, const OccurrenceCounts& counts) {
  const qi::Quadruple& q = instruction.Quadruple;
  auto once = [&](const qi::Address* address) {
    auto found = counts.find(address->Name);
    return found != counts.end() && found->second == 1;
  };
  switch (q.Operation) {
    case Operation::CopyLiteral:
      if (q.Result->Variant == qi::Variant::Temporary && q.Result->Modifier == MemoryModifier::Value &&
          !q.Result->Projection && IsScalarType(q.Result->DataType) && !q.Result->Name.empty() && once(q.Result)) {
        return &OptimizationResult::DeadLiteralsEliminated;
      }
      return nullptr;
    case Operation::LoadVariable:
      if (IsPresent(q.Arg1) && q.Arg1->Modifier == MemoryModifier::Value && NamesVersion(q.Arg1) &&
          IsPresent(q.Result) && IsScalarType(q.Result->DataType) && !q.Result->Name.empty() && once(q.Result)) {
        return &OptimizationResult::DeadLoadsEliminated;
      }
      return nullptr;
    case Operation::StoreVariable:
      // Here the result is the version stored to: one occurrence means that no load and no phi
      // takes it.
      if (IsPresent(q.Result) && q.Result->Modifier == MemoryModifier::Value && IsScalarType(q.Result->DataType) &&
          NamesVersion(q.Result) && once(q.Result)) {
        return &OptimizationResult::DeadStoresEliminated;
      }
      return nullptr;
    default:
      return nullptr;
  }
}

void eliminateDeadInstructions(FunctionOrder blocks, BlockInstructionMap& map, OptimizationResult& statistics,
                               FunctionOrder alsoCounted) {
  // Counts are fixed for a sweep, so a chain goes one link at a time. For a load t1 of x#0 stored
  // to an unread x#1, the first sweep removes the store, the second finds t1 occurring once and
  // removes the load, and the third may remove the store of x#0.
  for (bool removed = true; removed;) {
    removed = false;
    OccurrenceCounts counts = countOccurrences(blocks, map);
    // Blocks in alsoCounted keep names alive by using them but lose no instructions themselves,
    // since the removal loop walks blocks alone.
    for (const auto& [name, count] : countOccurrences(alsoCounted, map)) counts[name] += count;
    for (std::int64_t block : blocks) {
      InstructionSequence* sequence = map.Find(block);
      if (!sequence) continue;
      // Kept instructions are moved down over the removed ones in their old order, and the tail is
      // cut off afterwards.
      auto kept = sequence->begin();
      for (qi::Instruction* instruction : *sequence) {
        if (auto counter = isDeadInstruction(*instruction, counts)) {
          ++(statistics.*counter);
          removed = true;
        } else {
          *kept++ = instruction;
        }
      }
      sequence->erase(kept, sequence->end());
    }
  }
}

// An operand is looked up once, so the map must lead straight to the final name: with t3 to t2 and
// t2 to t1, a read of t3 would become t2 and keep t2's load alive. Results and phi inputs are left
// alone.
void rewriteForwardedReads(FunctionOrder blocks, BlockInstructionMap& map, const ForwardingMap& forwarding) {
  if (forwarding.empty()) return;
  auto rewrite = [&](const qi::Address* operand) {
    if (!IsPlainTemporary(operand)) return;
    auto found = forwarding.find(operand->Name);
    if (found == forwarding.end()) return;
    const qi::Address& with = *found->second;
    qi::Address* target = Writable(operand);
    const MemoryModifier modifier = target->Modifier;
    target->Name = with.Name;
    target->Variant = with.Variant;
    target->DataType = with.DataType;
    target->Value = with.Value;
    target->DepthDifference = with.DepthDifference;
    target->Mode = with.Mode;
    target->Projection = with.Projection;
    // The operand is the replacement's name now, so it takes that name's number too.
    target->TemporaryNumber = with.TemporaryNumber;
    target->Modifier = modifier;
  };
  for (std::int64_t block : blocks) {
    for (qi::Instruction* instruction : map.Of(block)) {
      if (instruction->Quadruple.Operation == Operation::Phi) continue;
      rewrite(instruction->Quadruple.Arg1);
      rewrite(instruction->Quadruple.Arg2);
    }
  }
}

// ---- Forwarding ----------------------------------------------------------------------------------

StoreSources storeSourceTemporaries(FunctionOrder blocks, const BlockInstructionMap& map) {
  StoreSources sources;
  for (std::int64_t block : blocks) {
    for (const qi::Instruction* instruction : map.Of(block)) {
      const qi::Quadruple& q = instruction->Quadruple;
      // A version stored from something other than a temporary gets no entry, and its loads are
      // left to load-to-load forwarding.
      if (q.Operation != Operation::StoreVariable || !NamesVersion(q.Result) ||
          q.Result->Modifier != MemoryModifier::Value || !IsPresent(q.Arg1) ||
          q.Arg1->Variant != qi::Variant::Temporary) {
        continue;
      }
      sources[q.Result->Name] = q.Arg1;
    }
  }
  return sources;
}

std::optional<VersionedLoad> versionedScalarLoad(const qi::Instruction& instruction) {
  const qi::Quadruple& q = instruction.Quadruple;
  if (q.Operation != Operation::LoadVariable || !IsPresent(q.Arg1) || q.Arg1->Modifier != MemoryModifier::Value ||
      !NamesVersion(q.Arg1) || !IsPresent(q.Result) || !IsScalarType(q.Result->DataType)) {
    return std::nullopt;
  }
  return VersionedLoad{q.Arg1->Name, q.Result};
}

std::optional<ForwardingCandidate> forwardingCandidate(const qi::Instruction& instruction,
                                                       const TemporaryDefinitions& definitions,
                                                       const StoreSources& sources) {
  const qi::Quadruple& q = instruction.Quadruple;
  if (q.Operation != Operation::LoadVariable || !IsPresent(q.Arg1) || q.Arg1->Modifier != MemoryModifier::Value ||
      !IsPresent(q.Result) || !IsScalarType(q.Result->DataType)) {
    return std::nullopt;
  }
  // The sources hold versioned names alone, so this lookup also turns away loads of plain
  // variables.
  auto source = sources.find(q.Arg1->Name);
  if (source == sources.end()) return std::nullopt;
  // Reads are replaced by name, so the load's result may have no second definition, and the source
  // must not be set again between the store and the read.
  if (!definitions.Once(q.Result->Name) || !definitions.Once(source->second->Name)) return std::nullopt;
  const qi::Address* from = source->second;
  // A rewritten operand takes the source's type, so a type that differs would change what the
  // reading instruction works on. Unknown types are turned down too.
  if (!from->DataType || !q.Result->DataType || !from->DataType->Equal(q.Result->DataType)) return std::nullopt;
  return ForwardingCandidate{from, q.Result};
}

namespace {

struct availableLoad {
  const qi::Address* Temporary = nullptr;
  std::int64_t Block = -1;
};
using AvailableLoads = std::unordered_map<std::string_view, availableLoad>;

// A versioned load without a store source, defined once: the version's available load when none
// dominates it, else forwarded to that one's result.
void recordLoadForwarding(const Dominance& dominance, std::int64_t block, const qi::Instruction& instruction,
                          const StoreSources& sources, const TemporaryDefinitions& definitions,
                          AvailableLoads& available, ForwardingMap& forwarding, OptimizationResult* statistics) {
  std::optional<VersionedLoad> load = versionedScalarLoad(instruction);
  // Versions with a store source belong to forwardingCandidate, even when it turned the load down.
  if (!load || sources.contains(load->Version) || !definitions.Once(load->Result->Name)) return;
  auto found = available.find(load->Version);
  // With t5 loading x#1 in block 2 and t8 loading it in block 4, t8 is replaced by t5 if block 2
  // dominates block 4. Between the two arms of a branch neither dominates, so the later load takes
  // the entry over. Two loads in one block rely on a block dominating itself.
  if (found != available.end() && dominance.Dominates(found->second.Block, block)) {
    forwarding[load->Result->Name] = found->second.Temporary;
    if (statistics) ++statistics->LoadToLoadForwards;
    return;
  }
  available[load->Version] = {load->Result, block};
}

ForwardingMap buildForwardingMap(const Dominance& dominance, FunctionOrder blocks, const BlockInstructionMap& map,
                                 OptimizationResult& statistics) {
  const TemporaryDefinitions definitions(blocks, map);
  const StoreSources sources = storeSourceTemporaries(blocks, map);
  ForwardingMap forwarding;
  AvailableLoads available;
  for (std::int64_t block : blocks) {
    for (const qi::Instruction* instruction : map.Of(block)) {
      if (auto candidate = forwardingCandidate(*instruction, definitions, sources)) {
        // A source that was itself forwarded gives way to its replacement. After store x#0 t1,
        // load t2 x#0, store x#1 t2, load t3 x#1 the map takes t2 and t3 both to t1. The blocks
        // must come in an order that reaches t2's load before t3's.
        auto replaced = forwarding.find(candidate->Source->Name);
        forwarding[candidate->Result->Name] = replaced != forwarding.end() ? replaced->second : candidate->Source;
        ++statistics.StoreToLoadForwards;
        continue;
      }
      recordLoadForwarding(dominance, block, *instruction, sources, definitions, available, forwarding, &statistics);
    }
  }
  return forwarding;
}

}  // namespace

void forwardAndEliminate(const Dominance& dominance, const Versioning& versioning, BlockInstructionMap& map,
                         OptimizationResult& statistics) {
  ForEachFunction(versioning, dominance, [&](std::string_view, FunctionOrder blocks) -> Error {
    const ForwardingMap forwarding = buildForwardingMap(dominance, blocks, map, statistics);
    // Without a forwarding the function is left untouched, even if it held dead instructions
    // before. Reads are rewritten first because that is what leaves the loads unread.
    if (!forwarding.empty()) {
      rewriteForwardedReads(blocks, map, forwarding);
      eliminateDeadInstructions(blocks, map, statistics);
    }
    return nullptr;
  });
}

Error verifyForwardingPreconditions(const Dominance& dominance, const Versioning& versioning,
                                    const BlockInstructionMap& map) {
  return ForEachFunction(versioning, dominance, [&](std::string_view function, FunctionOrder blocks) -> Error {
    const TemporaryDefinitions definitions(blocks, map);
    const StoreSources sources = storeSourceTemporaries(blocks, map);
    for (std::int64_t block : blocks) {
      for (const qi::Instruction* instruction : map.Of(block)) {
        // The candidates come from the function that forwarding itself uses, so the check sees the
        // same pairs; it has to run on the map before the reads are rewritten.
        auto candidate = forwardingCandidate(*instruction, definitions, sources);
        if (!candidate) continue;
        const std::int64_t defined = definitions.FirstBlock(candidate->Source->Name);
        if (defined < 0) {
          return NewError(Format("ssa forwarding precondition failed in function %q: forward source temporary %q has "
                                 "no definition",
                                 function, candidate->Source->Name));
        }
        // The source is read where the load's result was read, so a path reaching the load without
        // passing the definition would read an unset temporary. The first block is the defining
        // block, as a candidate's source is defined once.
        if (!dominance.Dominates(defined, block)) {
          return NewError(Format("ssa forwarding precondition failed in function %q: definition of forward source %q "
                                 "in block %d does not dominate its load reaching block %d",
                                 function, candidate->Source->Name, defined, block));
        }
      }
    }
    return nullptr;
  });
}

Error verifyLoadForwardingPreconditions(const Dominance& dominance, const Versioning& versioning,
                                        const BlockInstructionMap& map) {
  return ForEachFunction(versioning, dominance, [&](std::string_view function, FunctionOrder blocks) -> Error {
    const TemporaryDefinitions definitions(blocks, map);
    const StoreSources sources = storeSourceTemporaries(blocks, map);
    AvailableLoads available;
    ForwardingMap forwarding;
    for (std::int64_t block : blocks) {
      for (const qi::Instruction* instruction : map.Of(block)) {
        // The conditions repeat those of recordLoadForwarding, and the test stands before the call
        // that may replace the entry, so it looks at the load that forwarding would use.
        std::optional<VersionedLoad> load = versionedScalarLoad(*instruction);
        if (!load || sources.contains(load->Version) || !definitions.Once(load->Result->Name)) continue;
        auto found = available.find(load->Version);
        if (found != available.end() && dominance.Dominates(found->second.Block, block) &&
            !definitions.Once(found->second.Temporary->Name)) {
          return NewError(Format("ssa load-forwarding precondition failed in function %q: representative load %q of "
                                 "version %q is not single-assignment",
                                 function, found->second.Temporary->Name, load->Version));
        }
        // Keeps the available loads as forwarding would; the map filled here is thrown away, and
        // the null statistics leave the counts alone.
        recordLoadForwarding(dominance, block, *instruction, sources, definitions, available, forwarding, nullptr);
      }
    }
    return nullptr;
  });
}

}  // namespace holvet::ssa
