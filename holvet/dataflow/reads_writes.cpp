// The read and write table that liveness and reaching definitions share, and the interning of
// a unit's names.
#include <algorithm>
#include <array>
#include <iterator>
#include <span>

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

namespace {

// The slots holding name operands, as bits.
std::uint8_t NamedSlots(const Instruction& instruction) {
  std::uint8_t named = 0;
  for (std::uint8_t slot : {kArg1, kArg2, kResult}) {
    if (IsNameOperand(SlotOperand(instruction, slot))) named = static_cast<std::uint8_t>(named | slot);
  }
  return named;
}

[[noreturn, gnu::cold, gnu::noinline]] void RaiseUnrecognizedOperation(const Instruction& instruction) {
  // A code outside the table has no name; its number says what arrived.
  auto code = static_cast<std::int64_t>(instruction.Quadruple.Operation);
  std::string name = quarvel::intermediate::String(instruction.Quadruple.Operation);
  ostel::errors::RaiseFatal(ostel::errors::Component::Dataflow, Failures(), kUnrecognizedOperation, nullptr,
                            name.empty() ? ostel::support::Arg(code) : ostel::support::Arg(name));
}

// The table's slots for the instruction, given which of its slots hold names. The failure is out
// of line, and the rest inlined into the walk over every instruction.
[[gnu::always_inline]] inline SlotUse SlotUseOf(const Instruction& instruction, std::uint8_t named) {
  auto code = static_cast<std::int64_t>(instruction.Quadruple.Operation);
  const Row* row = code >= 1 && code <= static_cast<std::int64_t>(kTable.size())
                       ? &kTable[static_cast<std::size_t>(code - 1)]
                       : nullptr;
  if (!row || row->Kind == Rule::Invalid) RaiseUnrecognizedOperation(instruction);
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
  use.Reads &= named;
  use.Writes &= named;
  return use;
}

}  // namespace

SlotUse InstructionSlotUse(const Instruction& instruction) { return SlotUseOf(instruction, NamedSlots(instruction)); }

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

namespace {

// The slot of the name the instruction defines as a numbered value (0 for Arg1, 2 for Result),
// or -1.
std::int8_t DefinedSlot(const Instruction& instruction) {
  const auto& q = instruction.Quadruple;
  if (!quarvel::intermediate::DefinesValue(q.Operation) || instruction.ValueId == 0) return -1;
  auto code = static_cast<std::int64_t>(q.Operation);
  bool byResult = (code >= 1 && code <= 14) || (code >= 17 && code <= 25) || code == 37 || (code >= 40 && code <= 46) ||
                  code == 66 || code == 67 || code == 68 || code == 72 || code == 74;
  if (byResult) {
    return q.Result && q.Result->Modifier != MemoryModifier::Indirect && IsNameOperand(q.Result) ? 2 : -1;
  }
  if (q.Operation == Operation::BitSetOne || q.Operation == Operation::BitSetRange) {
    return IsNameOperand(q.Arg1) ? 0 : -1;
  }
  return -1;
}

}  // namespace

UnitNames InternNames(const cfg::ControlFlowGraph& graph, IntermediateCodeUnit* number, bool definitions) {
  UnitNames names;
  std::size_t total = 0;
  for (const cfg::BasicBlock* block : graph.Blocks()) total += block->Instructions().size();
  names.Instructions.reserve(total);
  names.BlockStart.reserve(graph.Blocks().size() + 1);
  // Numbered temporaries are found by number; the other names (parameters, variables, and
  // temporaries made without a number) by text. Unoptimised code brings up to about one fresh
  // name for every instruction (its temporary): sized for that, the lists are not grown on the
  // way.
  const IntermediateCodeUnit* unit = graph.Unit();
  const std::size_t numbers = unit ? std::size_t{unit->TemporaryNumberCount()} : 0;
  names.ByNumber.assign(numbers + 1, -1);
  names.Texts.Reserve(total);
  // At most the instructions less the numbered temporaries go by text (they are fewer still).
  const std::size_t byText = total > numbers ? total - numbers : 0;
  names.ByText.Reserve(byText, byText * 8);
  names.Kinds.reserve(total);
  // The walk's helpers are inlined (as GCC would not): each runs for every operand or instruction.
  auto fresh = [&](const Address* operand) __attribute__((always_inline)) {
    names.Kinds.push_back(static_cast<std::uint8_t>(operand->Variant));
    return names.Texts.Add(operand->Name);
  };
  auto intern = [&](const Address* operand, std::uint32_t number, std::uint64_t hash) -> std::int32_t {
    if (number != 0) {
      // One number is one temporary's name, so its kind never changes.
      std::int32_t& id = names.ByNumber[number];
      if (id < 0) id = fresh(operand);
      return id;
    }
    bool made = false;
    std::int32_t at = names.ByText.Intern(operand->Name, hash, made);
    if (made) {
      names.ByTextIds.push_back(fresh(operand));
      return names.ByTextIds.back();
    }
    std::int32_t id = names.ByTextIds[static_cast<std::size_t>(at)];
    names.Kinds[static_cast<std::size_t>(id)] = static_cast<std::uint8_t>(operand->Variant);
    return id;
  };
  // The instructions in block order, so that the walk can fetch records ahead across blocks:
  // they lie scattered among their operands, and waiting on each would dominate. The unit's own
  // graph covers its list in order; then the list is that order, and the walk numbers the points
  // as it goes.
  bool inOrder = number != nullptr && number->Instructions().size() == total;
  std::size_t at = 0;
  Instruction* const* unitList = number ? number->Instructions().data() : nullptr;
  for (const cfg::BasicBlock* block : graph.Blocks()) {
    names.BlockStart.push_back(at);
    for (const Instruction* instruction : block->Instructions()) {
      inOrder = inOrder && unitList[at] == instruction;
      ++at;
    }
  }
  List<const Instruction*>& copied = names.Order;
  if (!inOrder) {
    copied.reserve(total);
    for (const cfg::BasicBlock* block : graph.Blocks()) {
      const auto instructions = block->Instructions();
      copied.insert(copied.end(), instructions.begin(), instructions.end());
    }
  }
  if (definitions) names.DefinedValue.assign(total, 0);
  if (number) {
    names.PointsInOrder = inOrder;
    if (!names.PointsInOrder) {
      std::int64_t point = 0;
      for (Instruction* instruction : number->Instructions()) instruction->ProgramPoint = point++;
    }
  }
  const std::span<const Instruction* const> order =
      inOrder ? std::span<const Instruction* const>(number->Instructions().data(), total)
              : std::span<const Instruction* const>(copied.data(), copied.size());
  Instruction* const* numbered = names.PointsInOrder ? number->Instructions().data() : nullptr;
  constexpr std::size_t kAhead = 16;
  // The names' numbers or hashes a few instructions ahead, once their operands have arrived, so
  // that their table slots can be fetched in time.
  constexpr std::size_t kHashAhead = 4;
  struct Ahead {
    // Per slot the name's number, or 0 when it goes by its hash.
    std::array<std::uint32_t, 3> Number{};
    std::array<std::uint64_t, 3> Hash{};
    // The slots that hold names, as bits.
    std::uint8_t Named = 0;
  };
  std::array<Ahead, 8> hashes{};
  auto hashAhead = [&](std::size_t j) __attribute__((always_inline)) {
    Ahead& row = hashes[j & 7];
    row.Named = 0;
    if (j >= order.size()) return;
    const auto& q = order[j]->Quadruple;
    const Address* slots[3] = {q.Arg1, q.Arg2, q.Result};
    for (std::size_t s = 0; s < 3; ++s) {
      if (!IsNameOperand(slots[s])) continue;
      row.Named = static_cast<std::uint8_t>(row.Named | (1u << s));
      row.Number[s] = names.NumberOf(*slots[s]);
      if (row.Number[s] != 0) {
        __builtin_prefetch(&names.ByNumber[row.Number[s]], 1);
      } else {
        row.Hash[s] = cfg::NameTable::HashOf(slots[s]->Name);
        names.ByText.Prefetch(row.Hash[s]);
      }
    }
  };
  for (std::size_t j = 0; j < kHashAhead; ++j) hashAhead(j);
  for (std::size_t k = 0; k < order.size(); ++k) {
    hashAhead(k + kHashAhead);
    if (k + kAhead < order.size()) {
      __builtin_prefetch(&order[k + kAhead]->Quadruple);
      if (numbered) __builtin_prefetch(&order[k + kAhead]->ProgramPoint, 1);
      if (definitions) __builtin_prefetch(&order[k + kAhead]->ValueId);
    }
    // Written only when it changes, so that numbering a unit again leaves its records clean.
    if (numbered && numbered[k]->ProgramPoint != static_cast<std::int64_t>(k)) {
      numbered[k]->ProgramPoint = static_cast<std::int64_t>(k);
    }
    if (k + kAhead / 2 < order.size()) {
      const auto& ahead = order[k + kAhead / 2]->Quadruple;
      for (const Address* operand : {ahead.Arg1, ahead.Arg2, ahead.Result}) {
        if (operand) __builtin_prefetch(operand);
      }
    }
    const Instruction* instruction = order[k];
    const Ahead& known = hashes[k & 7];
    SlotUse use = SlotUseOf(*instruction, known.Named);
    InstructionNames entry;
    const auto& q = instruction->Quadruple;
    std::int32_t ids[3] = {-1, -1, -1};
    const Address* slots[3] = {q.Arg1, q.Arg2, q.Result};
    for (unsigned named = known.Named; named != 0; named &= named - 1) {
      auto s = static_cast<std::size_t>(__builtin_ctz(named));
      ids[s] = intern(slots[s], known.Number[s], known.Hash[s]);
    }
    entry.ReadSlots = use.Reads;
    for (int s = 0; s < 3; ++s) {
      if (use.Writes & (1u << s)) entry.WriteSlot = static_cast<std::int8_t>(s);
    }
    entry.Slots = {ids[0], ids[1], ids[2]};
    if (definitions) {
      entry.DefinedSlot = DefinedSlot(*instruction);
      if (entry.DefinedSlot >= 0) names.DefinedValue[k] = instruction->ValueId;
    }
    names.Instructions.push_back(entry);
  }
  names.BlockStart.push_back(names.Instructions.size());
  return names;
}

GlobalLiveness SolveGlobalLiveness(const UnitNames& names, const Adjacency& predecessors, LivenessSets sets) {
  const std::size_t blockCount = predecessors.Start.size() - 1;
  const std::size_t nameCount = names.NameCount();
  GlobalLiveness live;
  live.GlobalOf.assign(nameCount, -1);

  // Per global name the blocks that read it before writing it, and per global name the blocks
  // that write it (a block once per write). Counted in a first walk, placed in a second, so that
  // no list of pairs is collected and sorted.
  List<std::uint32_t> seen;
  // Hands firstRead every name a block reads before writing it, and written every name a block
  // writes, each with the block.
  auto walk = [&](auto&& firstRead, auto&& written) {
    seen.assign(nameCount, 0);
    for (std::size_t b = 0; b < blockCount; ++b) {
      auto stamp = static_cast<std::uint32_t>(b + 1);
      auto block = static_cast<std::int32_t>(b);
      for (std::size_t i = names.BlockStart[b]; i < names.BlockStart[b + 1]; ++i) {
        const auto& entry = names.Instructions[i];
        entry.ForEachRead([&](std::int32_t read) {
          auto id = static_cast<std::size_t>(read);
          if (seen[id] == stamp) return;
          seen[id] = stamp;
          firstRead(id, block);
        });
        if (std::int32_t w = entry.Write(); w >= 0) {
          seen[static_cast<std::size_t>(w)] = stamp;
          written(static_cast<std::size_t>(w), block);
        }
      }
    }
  };
  List<std::uint32_t> useCount;
  List<std::uint32_t> writeCount(nameCount, 0);
  walk(
      [&](std::size_t id, std::int32_t) {
        if (live.GlobalOf[id] < 0) {
          live.GlobalOf[id] = static_cast<std::int32_t>(live.Globals.size());
          live.Globals.push_back(static_cast<std::int32_t>(id));
          useCount.push_back(0);
        }
        ++useCount[static_cast<std::size_t>(live.GlobalOf[id])];
      },
      [&](std::size_t w, std::int32_t) { ++writeCount[w]; });
  const std::size_t globalCount = live.Globals.size();
  IdSets usedBy = IdSets::Sized(globalCount, [&](std::size_t g) { return useCount[g]; });
  IdSets writtenBy = IdSets::Sized(
      globalCount, [&](std::size_t g) { return writeCount[static_cast<std::size_t>(live.Globals[g])]; });
  useCount = {};
  writeCount = {};
  walk([&](std::size_t id, std::int32_t block) { usedBy.Place(static_cast<std::size_t>(live.GlobalOf[id]), block); },
       [&](std::size_t w, std::int32_t block) {
         if (std::int32_t g = live.GlobalOf[w]; g >= 0) writtenBy.Place(static_cast<std::size_t>(g), block);
       });
  seen = {};
  usedBy.Finish();
  writtenBy.Finish();

  // Name by name, each flooding up through predecessors from the blocks that read it first,
  // until blocks that write it. The result is every global's live-in blocks.
  List<std::size_t> inStart(globalCount + 1, 0);
  List<std::int32_t> inBlocks;
  List<std::uint32_t> inMark(blockCount, 0), writtenMark(blockCount, 0);
  List<std::int32_t> stack;
  for (std::size_t g = 0; g < globalCount; ++g) {
    auto stamp = static_cast<std::uint32_t>(g + 1);
    inStart[g] = inBlocks.size();
    for (std::int32_t b : writtenBy[g]) writtenMark[static_cast<std::size_t>(b)] = stamp;
    for (std::int32_t b : usedBy[g]) {
      inMark[static_cast<std::size_t>(b)] = stamp;
      inBlocks.push_back(b);
      stack.push_back(b);
    }
    while (!stack.empty()) {
      auto b = static_cast<std::size_t>(stack.back());
      stack.pop_back();
      for (std::int32_t p : predecessors[b]) {
        auto at = static_cast<std::size_t>(p);
        // A block that writes the name and reads it first was seeded above.
        if (inMark[at] == stamp || writtenMark[at] == stamp) continue;
        inMark[at] = stamp;
        inBlocks.push_back(p);
        stack.push_back(p);
      }
    }
  }
  inStart[globalCount] = inBlocks.size();
  IdSets byName = IdSets::FromLists(std::move(inStart), std::move(inBlocks));
  if (sets == LivenessSets::ByName) {
    live.LiveInBlocks = std::move(byName);
    live.WritingBlocks = std::move(writtenBy);
    live.ReadingBlocks = std::move(usedBy);
    return live;
  }
  // Turned around, names ascending, so that every block's set comes out ascending.
  List<std::uint32_t> inCount(blockCount, 0);
  for (std::size_t g = 0; g < globalCount; ++g) {
    for (std::int32_t b : byName[g]) ++inCount[static_cast<std::size_t>(b)];
  }
  live.LiveIn = IdSets::Sized(blockCount, [&](std::size_t b) { return inCount[b]; });
  for (std::size_t g = 0; g < globalCount; ++g) {
    for (std::int32_t b : byName[g]) live.LiveIn.Place(static_cast<std::size_t>(b), static_cast<std::int32_t>(g));
  }
  live.LiveIn.Finish();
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
