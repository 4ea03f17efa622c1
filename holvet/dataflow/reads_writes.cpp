// The read and write table that liveness and reaching definitions share, and the interning of
// a unit's names.
#include <algorithm>
#include <array>
#include <iterator>

#include "holvet/dataflow/dataflow.h"
#include "holvet/dataflow/unit_names.h"

namespace holvet::dataflow {

namespace {

using quarvel::intermediate::MemoryModifier;
using quarvel::intermediate::Operation;
using quarvel::intermediate::Variant;

// How an operation's slots are read and written.
enum class Rule : std::uint8_t {
  Plain,     // the masks as they stand
  Store,     // Arg1, Arg2 read; Result read when indirect, else written
  Epilogue,  // Arg2 read only when it is a variable
  Invalid,   // never seen by the analyses
};

struct Row {
  quarvel::intermediate::Operation Op;
  enum Rule Kind;
  std::uint8_t Reads;
  std::uint8_t Writes;
};

constexpr std::uint8_t A1 = kArg1, A2 = kArg2, R = kResult;

constexpr std::array<Row, 74> kTable = {{
    {Operation::Add, Rule::Plain, A1 | A2, R},
    {Operation::Subtract, Rule::Plain, A1 | A2, R},
    {Operation::Multiply, Rule::Plain, A1 | A2, R},
    {Operation::Divide, Rule::Plain, A1 | A2, R},
    {Operation::Modulo, Rule::Plain, A1 | A2, R},
    {Operation::Odd, Rule::Plain, A1, R},
    {Operation::Negate, Rule::Plain, A1, R},
    {Operation::Equal, Rule::Plain, A1 | A2, R},
    {Operation::NotEqual, Rule::Plain, A1 | A2, R},
    {Operation::Less, Rule::Plain, A1 | A2, R},
    {Operation::LessEqual, Rule::Plain, A1 | A2, R},
    {Operation::Greater, Rule::Plain, A1 | A2, R},
    {Operation::GreaterEqual, Rule::Plain, A1 | A2, R},
    {Operation::BitClearAll, Rule::Plain, 0, R},
    {Operation::BitSetOne, Rule::Plain, A1 | A2, A1},
    {Operation::BitSetRange, Rule::Plain, A1 | A2 | R, A1},
    {Operation::BitTestOne, Rule::Plain, A1 | A2, R},
    {Operation::BitStoreOne, Rule::Store, A1 | A2, 0},
    {Operation::And, Rule::Plain, A1 | A2, R},
    {Operation::Or, Rule::Plain, A1 | A2, R},
    {Operation::Not, Rule::Plain, A1, R},
    {Operation::Xor, Rule::Plain, A1 | A2, R},
    {Operation::ShiftLeft, Rule::Plain, A1 | A2, R},
    {Operation::ShiftRight, Rule::Plain, A1 | A2, R},
    {Operation::Cast, Rule::Plain, A1, R},
    {Operation::Jump, Rule::Plain, 0, 0},
    {Operation::JumpEqual, Rule::Plain, A1, 0},
    {Operation::JumpNotEqual, Rule::Plain, A1, 0},
    {Operation::JumpLess, Rule::Plain, A1, 0},
    {Operation::JumpLessEqual, Rule::Plain, A1, 0},
    {Operation::JumpGreater, Rule::Plain, A1, 0},
    {Operation::JumpGreaterEqual, Rule::Plain, A1, 0},
    {Operation::BranchTarget, Rule::Plain, 0, 0},
    {Operation::Argument, Rule::Plain, A1, 0},
    {Operation::Call, Rule::Plain, 0, 0},
    {Operation::LoadReturnVariable, Rule::Plain, A2, 0},
    {Operation::StoreReturnVariable, Rule::Plain, 0, R},
    {Operation::Prologue, Rule::Plain, 0, 0},
    {Operation::Epilogue, Rule::Epilogue, 0, 0},
    {Operation::CopyLiteral, Rule::Plain, 0, R},
    {Operation::LoadVariable, Rule::Plain, A1, R},
    {Operation::StoreVariable, Rule::Store, A1 | A2, 0},
    {Operation::LoadStructureField, Rule::Plain, A1 | A2, R},
    {Operation::StoreStructureField, Rule::Store, A1 | A2, 0},
    {Operation::LoadArrayElement, Rule::Plain, A1 | A2, R},
    {Operation::StoreArrayElement, Rule::Store, A1 | A2, 0},
    {Operation::Phi, Rule::Invalid, 0, 0},
    {Operation::Allocate, Rule::Plain, 0, R},
    {Operation::Deallocate, Rule::Plain, A1, 0},
    {Operation::RegisterProgramOwned, Rule::Plain, A1, 0},
    {Operation::RegisterActivationOwned, Rule::Plain, A1 | A2, 0},
    {Operation::RegisterActivationMarker, Rule::Plain, A1 | A2, 0},
    {Operation::RegisterActivationTyped, Rule::Plain, A1 | A2, 0},
    {Operation::PopActivationCleanup, Rule::Plain, A1 | A2, R},
    {Operation::AllocateActivationRegion, Rule::Plain, A1, R},
    {Operation::AllocateProgramRegion, Rule::Plain, 0, R},
    {Operation::LoadProgramHead, Rule::Plain, 0, R},
    {Operation::RegisterProgramTyped, Rule::Plain, A1, 0},
    {Operation::BoundsCheck, Rule::Plain, A1 | A2, 0},
    {Operation::AllocateDynamicArray, Rule::Plain, A1 | A2, R},
    {Operation::LoadDynamicArrayField, Rule::Plain, A1, R},
    {Operation::BeginDisposeSubtree, Rule::Plain, A1, 0},
    {Operation::CallRuntime, Rule::Plain, 0, R},
    {Operation::RuntimeFailure, Rule::Plain, 0, 0},
    {Operation::NilCheck, Rule::Plain, A1, 0},
    {Operation::BitLoadRange, Rule::Plain, A1 | A2, R},
    {Operation::BitStoreRange, Rule::Store, A1 | A2, 0},
    {Operation::StoreFailureChannel, Rule::Plain, 0, R},
    {Operation::TaskSchedule, Rule::Plain, A2 | R, 0},
    {Operation::GeneratorOpen, Rule::Plain, A2, R},
    {Operation::JumpTable, Rule::Plain, A1, 0},
    {Operation::LoadFunctionAddress, Rule::Plain, 0, R},
    {Operation::CallIndirect, Rule::Plain, A1, 0},
    {Operation::PointerOffset, Rule::Plain, A1 | A2, R},
}};

constexpr bool TableInCodeOrder() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (static_cast<std::int64_t>(kTable[i].Op) != static_cast<std::int64_t>(i) + 1) return false;
  }
  return true;
}
static_assert(TableInCodeOrder(), "the read and write table lists every operation once, in code order");

const quarvel::intermediate::Address* SlotOperand(const Instruction& instruction, std::uint8_t slot) {
  const auto& q = instruction.Quadruple;
  return slot == kArg1 ? q.Arg1 : slot == kArg2 ? q.Arg2 : q.Result;
}

}  // namespace

bool IsNameOperand(const Address* operand) {
  if (!operand || operand->Name.empty()) return false;
  return operand->Variant == Variant::Temporary || operand->Variant == Variant::Parameter ||
         operand->Variant == Variant::Variable;
}

SlotUse InstructionSlotUse(const Instruction& instruction) {
  auto code = static_cast<std::int64_t>(instruction.Quadruple.Operation);
  const Row* row = code >= 1 && code <= static_cast<std::int64_t>(kTable.size())
                       ? &kTable[static_cast<std::size_t>(code - 1)]
                       : nullptr;
  if (!row || row->Kind == Rule::Invalid) {
    // A code outside the table has no name; its number says what arrived.
    std::string name = quarvel::intermediate::String(instruction.Quadruple.Operation);
    ostel::errors::RaiseFatal(ostel::errors::Component::Dataflow, Failures(), kUnrecognizedOperation, nullptr,
                              name.empty() ? ostel::support::Arg(code) : ostel::support::Arg(name));
  }
  SlotUse use{row->Reads, row->Writes};
  const auto& q = instruction.Quadruple;
  if (row->Kind == Rule::Store) {
    if (q.Result && q.Result->Modifier == MemoryModifier::Indirect) {
      use.Reads |= kResult;
    } else {
      use.Writes = kResult;
    }
  } else if (row->Kind == Rule::Epilogue) {
    if (q.Arg2 && q.Arg2->Variant == Variant::Variable) use.Reads = kArg2;
  }
  // Only slots holding names count.
  for (std::uint8_t slot : {kArg1, kArg2, kResult}) {
    if (!IsNameOperand(SlotOperand(instruction, slot))) {
      use.Reads &= static_cast<std::uint8_t>(~slot);
      use.Writes &= static_cast<std::uint8_t>(~slot);
    }
  }
  return use;
}

void InstructionReadsWrites(const Instruction& instruction, std::vector<const Address*>& reads,
                            std::vector<const Address*>& writes) {
  reads.clear();
  writes.clear();
  SlotUse use = InstructionSlotUse(instruction);
  for (std::uint8_t slot : {kArg1, kArg2, kResult}) {
    if (use.Reads & slot) reads.push_back(SlotOperand(instruction, slot));
    if (use.Writes & slot) writes.push_back(SlotOperand(instruction, slot));
  }
}

namespace detail {

UnitNames InternNames(const cfg::ControlFlowGraph& graph) {
  UnitNames names;
  std::size_t total = 0;
  for (const cfg::BasicBlock* block : graph.Blocks()) total += block->Instructions().size();
  names.Instructions.reserve(total);
  names.BlockStart.reserve(graph.Blocks().size() + 1);
  names.Ids.reserve(total);
  auto intern = [&](const Address* operand) -> std::int32_t {
    auto [it, fresh] = names.Ids.try_emplace(operand->Name, static_cast<std::int32_t>(names.Names.size()));
    if (fresh) {
      names.Names.push_back(it->first);
      names.Kinds.push_back(operand->Variant);
    } else {
      names.Kinds[static_cast<std::size_t>(it->second)] = operand->Variant;
    }
    return it->second;
  };
  for (const cfg::BasicBlock* block : graph.Blocks()) {
    names.BlockStart.push_back(names.Instructions.size());
    for (const Instruction* instruction : block->Instructions()) {
      SlotUse use = InstructionSlotUse(*instruction);
      InstructionNames entry;
      const auto& q = instruction->Quadruple;
      std::int32_t ids[3] = {-1, -1, -1};
      const Address* slots[3] = {q.Arg1, q.Arg2, q.Result};
      for (int s = 0; s < 3; ++s) {
        if (IsNameOperand(slots[s])) ids[s] = intern(slots[s]);
      }
      for (int s = 0; s < 3; ++s) {
        auto bit = static_cast<std::uint8_t>(1u << s);
        if (use.Reads & bit) entry.Reads[entry.ReadCount++] = ids[s];
        if (use.Writes & bit) entry.Write = ids[s];
      }
      names.Instructions.push_back(entry);
    }
  }
  names.BlockStart.push_back(names.Instructions.size());
  return names;
}

namespace {

// a ∪ b into out.
void Union(const IdSet& a, const IdSet& b, IdSet& out) {
  out.clear();
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
}

}  // namespace

GlobalLiveness SolveGlobalLiveness(const UnitNames& names, const cfg::ControlFlowGraph& graph) {
  const cfg::BlockList& blocks = graph.Blocks();
  const std::size_t blockCount = blocks.size();
  const std::size_t nameCount = names.Names.size();
  GlobalLiveness live;
  live.GlobalOf.assign(nameCount, -1);
  live.LiveIn.resize(blockCount);
  live.LiveOut.resize(blockCount);
  live.Written.resize(blockCount);

  // Per block: the names read before any write (use) and those written (def is the written ones
  // not in use, which is all the fixpoint needs).
  std::vector<IdSet> use(blockCount), def(blockCount);
  std::vector<std::uint32_t> seen(nameCount, 0);
  std::vector<std::vector<std::int32_t>> writtenNames(blockCount);
  for (std::size_t b = 0; b < blockCount; ++b) {
    auto stamp = static_cast<std::uint32_t>(b + 1);
    for (std::size_t i = names.BlockStart[b]; i < names.BlockStart[b + 1]; ++i) {
      const auto& entry = names.Instructions[i];
      for (std::uint8_t r = 0; r < entry.ReadCount; ++r) {
        auto id = static_cast<std::size_t>(entry.Reads[r]);
        if (seen[id] == stamp) continue;
        seen[id] = stamp;
        if (live.GlobalOf[id] < 0) {
          live.GlobalOf[id] = static_cast<std::int32_t>(live.Globals.size());
          live.Globals.push_back(entry.Reads[r]);
        }
        use[b].push_back(live.GlobalOf[id]);
      }
      if (entry.Write >= 0) {
        writtenNames[b].push_back(entry.Write);
        seen[static_cast<std::size_t>(entry.Write)] = stamp;
      }
    }
  }
  for (std::size_t b = 0; b < blockCount; ++b) {
    std::sort(use[b].begin(), use[b].end());
    for (std::int32_t id : writtenNames[b]) {
      std::int32_t g = live.GlobalOf[static_cast<std::size_t>(id)];
      if (g >= 0) live.Written[b].push_back(g);
    }
    auto& written = live.Written[b];
    std::sort(written.begin(), written.end());
    written.erase(std::unique(written.begin(), written.end()), written.end());
    for (std::int32_t g : written) {
      if (!Contains(use[b], g)) def[b].push_back(g);
    }
  }

  // Worklist, highest block first; a changed live-in set requeues the predecessors.
  std::vector<char> queued(blockCount, 1);
  std::vector<std::int32_t> work(blockCount);
  for (std::size_t b = 0; b < blockCount; ++b) work[b] = static_cast<std::int32_t>(b);
  IdSet out, merged, in;
  while (!work.empty()) {
    auto b = static_cast<std::size_t>(work.back());
    work.pop_back();
    queued[b] = 0;
    out.clear();
    for (std::int64_t s : blocks[b]->Successors()) {
      if (s < 0 || static_cast<std::size_t>(s) >= blockCount) continue;
      Union(out, live.LiveIn[static_cast<std::size_t>(s)], merged);
      std::swap(out, merged);
    }
    live.LiveOut[b] = out;
    in.clear();
    std::set_difference(out.begin(), out.end(), def[b].begin(), def[b].end(), std::back_inserter(in));
    Union(in, use[b], merged);
    if (merged != live.LiveIn[b]) {
      std::swap(live.LiveIn[b], merged);
      for (std::int64_t p : blocks[b]->Predecessors()) {
        if (p < 0 || static_cast<std::size_t>(p) >= blockCount || queued[static_cast<std::size_t>(p)]) continue;
        queued[static_cast<std::size_t>(p)] = 1;
        work.push_back(static_cast<std::int32_t>(p));
      }
    }
  }
  return live;
}

Error ExportDocumentOrPrint(ExportFormat format, std::ostream& writer, ostel::errors::Failure failedCode,
                            const std::function<ostel::support::Json()>& document,
                            const std::function<Error()>& print) {
  using ostel::errors::Component;
  if (format == ostel::exporting::kJsonFormat) {
    ostel::exporting::ReferenceTable table;
    ostel::exporting::Encoder encoder(writer, table);
    if (Error err = encoder.Emit(document())) {
      return ostel::errors::NewGeneralError(Component::Dataflow, Failures(), ostel::errors::Severity::Error, failedCode,
                                            err);
    }
    return nullptr;
  }
  if (format == ostel::exporting::kTextFormat) return print();
  ostel::errors::RaiseFatal(Component::Dataflow, Failures(), kUnknownExportFormat, nullptr, format);
}

}  // namespace detail

const ostel::errors::FailureMap& Failures() {
  static const ostel::errors::FailureMap map = {
      {kUnrecognizedOperation, "unrecognized operation in liveness analysis: %v"},
      {kLivenessExportFailed, "failed to export liveness result"},
      {kReachingDefinitionsExportFailed, "failed to export reaching-definitions result"},
      {kUnknownExportFormat, "unknown export format: %v"},
  };
  return map;
}

}  // namespace holvet::dataflow
