// What every ISA optimizer record holds beside its own caches, and the parts of its driver that no
// ISA changes: the fields the framework drives, the ABI's register lists as sets, the worker copy,
// the accessors and the run over one unit. An ISA's record derives from Record and gives its
// register model, its anchor constructor and its pruning of unused callee-saved saves.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "holvet/emitter/backend/backend.h"
#include "holvet/emitter/backend/optimizer/framework.h"
#include "holvet/emitter/backend/seam.h"
#include "ostel/platform/abi.h"
#include "ostel/platform/platform.h"
#include "ostel/support/text.h"

namespace holvet::emitter::backend::optimizer {

// How the shared parts read an ISA's registers: a register's name (empty for none), the register
// of a name, and its family.
template <class Register>
struct RegisterModel {
  std::string_view (*name)(Register) = nullptr;
  Register (*fromString)(std::string_view) = nullptr;
  Register (*family)(Register) = nullptr;
};

// The ABI's register lists, read once when the optimizer is made; Count is the number of the
// ISA's registers.
template <std::size_t Count>
struct AbiRegisters {
  using Set = std::bitset<Count>;
  // By the register's own name (the ABI names every view of each).
  Set callerSaved;
  Set calleeSaved;
  // By family: what every call reads (at least the parameter registers), and the result
  // registers.
  Set callArguments;
  Set results;
};

// Sets the family of each named register the model knows.
template <class Register, std::size_t Count>
void SetFamilies(std::bitset<Count>& set, const std::vector<std::string>& names, const RegisterModel<Register>& model) {
  for (const std::string& name : names) {
    const Register r = model.fromString(ostel::support::AsciiLower(name));
    if (r != Register::None) set.set(static_cast<std::size_t>(model.family(r)));
  }
}

// The caller- and callee-saved registers, the parameter registers and the result registers of the
// ABI; what else a target's calls read it adds itself.
template <class Register, std::size_t Count>
void ReadAbiRegisters(const ostel::platform::Abi& abi, const RegisterModel<Register>& model,
                      AbiRegisters<Count>& sets) {
  for (std::size_t k = 0; k < Count; ++k) {
    const std::string_view name = model.name(static_cast<Register>(k));
    if (name.empty()) continue;
    if (abi.IsCallerSavedRegister(name)) sets.callerSaved.set(k);
    if (abi.IsCalleeSavedRegister(name)) sets.calleeSaved.set(k);
  }
  SetFamilies(sets.callArguments, abi.GeneralPurposeParameterRegisters(), model);
  SetFamilies(sets.callArguments, abi.FloatingPointParameterRegisters(), model);
  SetFamilies(sets.results, abi.GeneralPurposeReturnRegisters(), model);
  SetFamilies(sets.results, abi.FloatingPointReturnRegisters(), model);
}

// The back end's name of a register, made once for every register of the ISA (the first register's
// for a value out of range).
template <class Register, std::size_t Count>
const backend::Register& BackendName(Register r, const RegisterModel<Register>& model) {
  static const std::vector<backend::Register> names = [&] {
    std::vector<backend::Register> all;
    for (std::size_t k = 0; k < Count; ++k) all.emplace_back(std::string(model.name(static_cast<Register>(k))));
    return all;
  }();
  const auto index = static_cast<std::size_t>(r);
  return names[index < names.size() ? index : 0];
}

// The fields of an ISA optimizer record that the framework drives and the workers share. O is the
// ISA's record, which derives from this one.
template <class O, class I, class OpCode, class Unit, class Registers>
struct Record {
  using RecordInstruction = I;
  using RecordOperation = OpCode;
  using RecordUnit = Unit;

  ListCursor<I>* cursor = nullptr;
  Result result;
  const ostel::platform::Abi* abi = nullptr;
  ostel::platform::Optimization optimization{};
  const OptimizationFacts* facts = nullptr;
  std::shared_ptr<const PatternTable<O, OpCode>> patterns;
  std::int64_t currentBlockID = -1;
  const FunctionEntry<I>* currentFunction = nullptr;

  // Beside the fields the framework drives: the ABI's lists as sets (shared with the workers) and
  // the unit that holds the anchors and the inserted instructions.
  std::shared_ptr<const Registers> registers;
  Unit* unit = nullptr;
  // The library functions' names the unit defines as labels, read once per run: a call of one of
  // them is a call of the unit's own function.
  std::shared_ptr<const std::unordered_set<std::string>> definedLabels;
};

// The library functions whose calls the patterns rewrite, and so ask whether the unit defines them.
inline constexpr std::string_view kAskedLibraryLabels[] = {"sqrt", "sqrtf"};

// A record for the ABI (which must outlive it; none: the target's own, of the kind Default) and the
// optimization bits, with the register sets and the pattern table made for them.
template <class O, ostel::platform::ApplicationBinaryInterface Default>
std::unique_ptr<O> NewRecord(const ostel::platform::Abi* abi, ostel::platform::Optimization optimization,
                             decltype(O::registers) (*readRegisters)(const ostel::platform::Abi&),
                             decltype(O::patterns) (*buildTable)(ostel::platform::Optimization)) {
  static const std::shared_ptr<const ostel::platform::Abi> targetAbi = ostel::platform::NewAbi(Default);
  auto record = std::make_unique<O>();
  record->abi = abi ? abi : targetAbi.get();
  record->optimization = optimization;
  record->currentBlockID = -1;
  record->registers = readRegisters(*record->abi);
  record->patterns = buildTable(optimization);
  return record;
}

// A record for a worker thread: the same ABI, facts, pattern table, register sets, unit and defined
// labels, block -1, a zeroed result and nothing else.
template <class O>
std::unique_ptr<O> spawnWorker(const O& main) {
  auto worker = std::make_unique<O>();
  worker->abi = main.abi;
  worker->facts = main.facts;
  worker->patterns = main.patterns;
  worker->registers = main.registers;
  worker->unit = main.unit;
  worker->definedLabels = main.definedLabels;
  worker->currentBlockID = -1;
  return worker;
}

template <class O>
ListCursor<typename O::RecordInstruction>*& cursorFieldOf(O& o) {
  return o.cursor;
}
template <class O>
Result& resultFieldOf(O& o) {
  return o.result;
}
template <class O>
std::int64_t& blockIDFieldOf(O& o) {
  return o.currentBlockID;
}
template <class O>
const FunctionEntry<typename O::RecordInstruction>*& functionFieldOf(O& o) {
  return o.currentFunction;
}

// What the framework needs of a record's ISA; NewAnchor makes a block anchor, which the unit then
// holds, so that its cursor links it like any instruction of its own.
template <class O, auto NewAnchor>
constexpr Isa<O, typename O::RecordInstruction, typename O::RecordOperation> RecordIsa() {
  using I = typename O::RecordInstruction;
  return {
      [](const I& i) { return i->Operation; },
      [](const I& i) { return i->IsBlockBoundary(); },
      [](O& o) { return o.unit->Own(NewAnchor()); },
      cursorFieldOf<O>,
      resultFieldOf<O>,
      blockIDFieldOf<O>,
      functionFieldOf<O>,
      spawnWorker<O>,
  };
}

// Runs the record over the unit's list with the framework, and each function's pruning of unused
// callee-saved saves after the function worklist. The fields the framework drives start afresh; the
// ISA's own caches are the caller's to clear.
template <class O, class Unit>
PeepholeOutcome RunRecord(O& o, Unit& unit, const BlockRanges& blockRanges, const OptimizationFacts* facts,
                          unsigned processors, PassCaps caps,
                          const Isa<O, typename O::RecordInstruction, typename O::RecordOperation>& isa) {
  using I = typename O::RecordInstruction;
  o.unit = &unit;
  o.facts = facts;
  o.result = Result{};
  o.currentBlockID = -1;
  o.currentFunction = nullptr;
  // Of the labels the unit defines only those the patterns ask about are kept.
  auto labels = std::make_shared<std::unordered_set<std::string>>();
  auto cursor = unit.Cursor();
  for (I i = cursor->First(); i; i = cursor->Next()) {
    for (const std::string& label : i->Labels) {
      for (std::string_view asked : kAskedLibraryLabels) {
        if (label == asked) labels->insert(label);
      }
    }
  }
  o.definedLabels = std::move(labels);
  cursor->First();
  const std::function<void(O&, const FunctionEntry<I>&)> prune = [](O& record, const FunctionEntry<I>& function) {
    record.pruneUnusedCalleeSavedBand(function);
  };
  PeepholeOutcome outcome =
      optimizer::Peephole(o, *cursor, blockRanges, facts, *o.patterns, isa, prune, caps, processors);
  o.cursor = nullptr;
  return outcome;
}

// The peephole optimizer of one ISA's assembly code units.
template <class Unit>
class Optimizer {
 public:
  virtual ~Optimizer() = default;
  // Optimizes the unit's list. The block ranges give the instruction indexes each block produced;
  // the facts may be absent (every safety question then gets its conservative answer). Functions
  // of four or more blocks go to at most `processors` workers. The unit holds the anchors and the
  // instructions the run inserts, and no anchor is left in the list afterwards.
  virtual PeepholeOutcome Peephole(Unit& unit, const BlockRanges& blockRanges, const OptimizationFacts* facts,
                                   unsigned processors = std::thread::hardware_concurrency()) = 0;
};

// The optimizer interface served by a record, which the ISA's runPeephole runs.
template <class O>
class RecordOptimizer final : public Optimizer<typename O::RecordUnit> {
 public:
  explicit RecordOptimizer(std::unique_ptr<O> record) : record_(std::move(record)) {}
  PeepholeOutcome Peephole(typename O::RecordUnit& unit, const BlockRanges& blockRanges,
                           const OptimizationFacts* facts, unsigned processors) override {
    return runPeephole(*record_, unit, blockRanges, facts, processors);
  }

 private:
  std::unique_ptr<O> record_;
};

template <class O>
std::unique_ptr<Optimizer<typename O::RecordUnit>> NewRecordOptimizer(std::unique_ptr<O> record) {
  return std::make_unique<RecordOptimizer<O>>(std::move(record));
}

// Counts an indexed-addressing fold: the producer goes when nothing else needs it, or stays beside
// the retargeted access.
template <class O>
bool FoldedInto(O& o, bool removable) {
  if (removable) {
    o.removeCurrent();
    ++o.result.IndexedAddressingFusions;
  } else {
    ++o.result.IndexedAddressingRetargets;
  }
  return true;
}

// A scan over the rest of the block (in-block) or of the function or list.
template <class I>
struct Scan {
  std::unique_ptr<ListCursor<I>> cursor;
  bool inBlock = false;
};

// The block cursor's clone within its block when the cursor is one, a plain clone otherwise.
template <class I>
Scan<I> BlockScan(const ListCursor<I>* cursor) {
  if (auto* block = dynamic_cast<const BlockBoundedCursor<I>*>(cursor)) return {block->CloneWithinBlock(), true};
  return {cursor->Clone(), false};
}

// Whether anything follows the scan's instruction.
template <class I>
bool ScanHasFollower(const Scan<I>& s) {
  auto probe = s.cursor->Clone();
  return probe->Next() != nullptr;
}

}  // namespace holvet::emitter::backend::optimizer
