// Explicit nil checks: one in front of every instruction for each named pointer it reads or writes
// through, then the removal of those a dominating check or allocation of the same value makes
// needless.
#include <algorithm>

#include "holvet/ssa/optimize.h"

namespace holvet::ssa {

using qi::Operation;

namespace {

// Plants a nil check before each dereference of a named pointer and later removes checks whose
// value is already known to be non-nil. Planting works block by block without flow information.
// Removal works per function: it first gathers how temporaries and variables are defined, then
// turns a checked operand into a key that exists only if the name stands for one value at that
// point. A check goes when its key was recorded in a dominating block or earlier in its own block.
bool IsAllocation(Operation operation) {
  return operation == Operation::Allocate || operation == Operation::AllocateActivationRegion ||
         operation == Operation::AllocateProgramRegion;
}

bool NamedVariable(const qi::Address* address) {
  return address && !address->Name.empty() &&
         (address->Variant == qi::Variant::Parameter || address->Variant == qi::Variant::Variable);
}

}  // namespace

// The Indirect modifier is what marks an access through the pointer; using the pointer's own value
// needs no check. Pointers whose type has the constant table origin are exempt, and so is an
// operand without a type.
bool PlantsNilCheck(const qi::Address* address) {
  if (!address || address->Name.empty() || address->Modifier != qi::MemoryModifier::Indirect) return false;
  if (address->Variant != qi::Variant::Temporary && address->Variant != qi::Variant::Parameter &&
      address->Variant != qi::Variant::Variable) {
    return false;
  }
  return address->DataType && address->DataType->IsPointer() && !address->DataType->HasOrigin(kConstantTableOrigin);
}

std::vector<qi::Address*> dereferencedNamedPointers(const qi::Instruction& instruction, qi::Arena& memory) {
  std::vector<qi::Address*> pointers;
  const qi::Quadruple& q = instruction.Quadruple;
  for (const qi::Address* operand : {q.Arg1, q.Arg2, q.Result}) {
    if (!PlantsNilCheck(operand)) continue;
    // One check per name is enough for an instruction: if it reads and writes through p, p is
    // listed once.
    if (std::any_of(pointers.begin(), pointers.end(), [&](const qi::Address* p) { return p->Name == operand->Name; })) {
      continue;
    }
    // The check gets an address of its own, because the operand must stay Indirect for the
    // instruction while the check has to test the pointer's value. This also keeps a planted check
    // from counting as a dereference.
    qi::Address* pointer = memory.MakeAddress();
    pointer->Name = operand->Name;
    pointer->Variant = operand->Variant;
    pointer->DataType = operand->DataType;
    pointer->DepthDifference = operand->DepthDifference;
    pointer->Mode = operand->Mode;
    pointer->Modifier = qi::MemoryModifier::Value;
    pointer->TemporaryNumber = operand->TemporaryNumber;
    pointers.push_back(pointer);
  }
  return pointers;
}

// Each block is rebuilt with the checks directly in front of their instruction, and a block
// without dereferences keeps its sequence untouched. Instructions that already have a check are
// not recognised, so a second run would plant the checks again.
void plantNilChecks(BlockInstructionMap& map, qi::Arena& memory, OptimizationResult& statistics) {
  for (std::size_t block = 0; block < map.BlockCount(); ++block) {
    InstructionSequence* sequence = map.Find(static_cast<std::int64_t>(block));
    if (!sequence) continue;
    InstructionSequence planted;
    std::int64_t count = 0;
    for (qi::Instruction* instruction : *sequence) {
      for (qi::Address* pointer : dereferencedNamedPointers(*instruction, memory)) {
        qi::Instruction* check = memory.MakeInstruction(
            qi::Quadruple{pointer, qi::EmptyAddress(), qi::EmptyAddress(), Operation::NilCheck});
        check->TokenStreamIndex = instruction->TokenStreamIndex;
        planted.push_back(check);
        ++count;
      }
      planted.push_back(instruction);
    }
    if (count == 0) continue;
    *sequence = std::move(planted);
    statistics.NilChecksPlanted += count;
  }
}

// Collects what nilCheckKey needs to decide whether a name keeps its value. A name is unstable if
// it is shared or absolute, under its full or its base name, if its address is taken, or if it is
// used at another depth, since it could then change without a write listed here. Write positions
// are indexes into the present sequences, so they hold only until a block is changed.
NilCheckStability nilCheckStabilityOf(FunctionOrder blocks, const BlockInstructionMap& map, const NameSet& shared,
                                      const NameSet& absolute) {
  NilCheckStability stability;
  for (std::int64_t block : blocks) {
    const InstructionSequence& instructions = map.Of(block);
    for (std::size_t index = 0; index < instructions.size(); ++index) {
      const qi::Quadruple& q = instructions[index]->Quadruple;
      for (const qi::Address* operand : {q.Arg1, q.Arg2, q.Result}) {
        if (!NamedVariable(operand)) continue;
        if (shared.contains(operand->Name) || absolute.contains(BaseName(operand->Name)) ||
            shared.contains(BaseName(operand->Name)) || absolute.contains(operand->Name) ||
            operand->Modifier == qi::MemoryModifier::Address || operand->DepthDifference != 0) {
          stability.Unstable.emplace(operand->Name);
        }
      }
      if (NamedVariable(q.Result) && q.Result->Modifier == qi::MemoryModifier::Value && !q.Result->Projection) {
        stability.Writes[q.Result->Name].push_back({block, static_cast<std::int64_t>(index)});
      }
    }
  }
  return stability;
}

// Gives the key under which a non-nil value is remembered, or nothing if the name may hold
// different values. A temporary needs a single definition; a variable or parameter needs to be
// stable and have no write, or one that comes before the position asked about.
std::optional<std::string> nilCheckKey(const qi::Address* operand, std::int64_t block, std::int64_t index,
                                       const Dominance& dominance, const TemporaryDefinitions& definitions,
                                       const NilCheckStability& stability) {
  if (!operand || operand->Name.empty()) return std::nullopt;
  if (operand->Variant == qi::Variant::Temporary) {
    if (!definitions.Once(operand->Name)) return std::nullopt;
    return "n:" + operand->Name;
  }
  if (!NamedVariable(operand) || operand->DepthDifference != 0 || stability.Unstable.contains(operand->Name)) {
    return std::nullopt;
  }
  auto writes = stability.Writes.find(operand->Name);
  if (writes != stability.Writes.end()) {
    if (writes->second.size() != 1) return std::nullopt;
    const NilCheckStability::Write& write = writes->second.front();
    if (!dominance.Dominates(write.Block, block)) return std::nullopt;
    // Inside one block the index decides: with the write at 3, positions up to 3 get no key and
    // position 4 does.
    if (write.Block == block && write.Index >= index) return std::nullopt;
  }
  return "n:" + operand->Name;
}

void dedupNilChecks(const Dominance& dominance, const Versioning& versioning, BlockInstructionMap& map,
                    OptimizationResult& statistics) {
  ForEachFunction(versioning, dominance, [&](std::string_view, FunctionOrder blocks) -> Error {
    const TemporaryDefinitions definitions(blocks, map);
    // A later definition overwrites an earlier one here, which does no harm because entries are
    // used only for temporaries defined once.
    std::unordered_map<std::string_view, Operation> defining;
    for (std::int64_t block : blocks) {
      for (const qi::Instruction* instruction : map.Of(block)) {
        if (IsPlainTemporary(instruction->Quadruple.Result)) {
          defining[instruction->Quadruple.Result->Name] = instruction->Quadruple.Operation;
        }
      }
    }
    const NilCheckStability stability =
        nilCheckStabilityOf(blocks, map, versioning.Shared(), versioning.Absolute());
    // Holds one block per key. A check in a block that the recorded one does not dominate replaces
    // the entry, which at worst leaves a later check in place.
    std::unordered_map<std::string, std::int64_t> known;
    auto knownBefore = [&](const std::string& key, std::int64_t block) {
      auto found = known.find(key);
      return found != known.end() && dominance.Dominates(found->second, block);
    };
    for (std::int64_t block : blocks) {
      InstructionSequence* sequence = map.Find(block);
      if (!sequence) continue;
      InstructionSequence kept;
      bool dropped = false;
      for (std::size_t k = 0; k < sequence->size(); ++k) {
        qi::Instruction* instruction = (*sequence)[k];
        const qi::Quadruple& q = instruction->Quadruple;
        const auto index = static_cast<std::int64_t>(k);
        if (q.Operation == Operation::StoreVariable && IsPlainTemporary(q.Arg1) && definitions.Once(q.Arg1->Name)) {
          auto made = defining.find(q.Arg1->Name);
          if (made != defining.end() && IsAllocation(made->second)) {
            // The store is itself the single write of its target, so the key is asked for one
            // position later; at the store's own index it would be refused.
            if (auto key = nilCheckKey(q.Result, block, index + 1, dominance, definitions, stability)) {
              known[*key] = block;
            }
          }
        } else if (IsAllocation(q.Operation) && IsPlainTemporary(q.Result) && definitions.Once(q.Result->Name)) {
          // This must match the form nilCheckKey builds for temporaries, or later checks of the
          // allocated pointer would not find it.
          known["n:" + q.Result->Name] = block;
        } else if (q.Operation == Operation::NilCheck) {
          if (auto key = nilCheckKey(q.Arg1, block, index, dominance, definitions, stability)) {
            if (knownBefore(*key, block)) {
              ++statistics.RedundantNilChecksErased;
              dropped = true;
              continue;
            }
            known[*key] = block;
          }
        }
        kept.push_back(instruction);
      }
      // The sequence is replaced only after the whole block is scanned, so k keeps matching the
      // write indexes gathered beforehand.
      if (dropped) *sequence = std::move(kept);
    }
    return nullptr;
  });
}

}  // namespace holvet::ssa
