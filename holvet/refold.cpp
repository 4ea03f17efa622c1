// Hoisted-literal refolding: the SSA optimizer hoists literal copies out of loops, which costs a
// register across the whole loop; where the target encodes the literal in the using
// instruction anyway, each use gets its own copy back right before it.
#include <charconv>
#include <limits>
#include <unordered_map>

#include "holvet/holvet.h"
#include "ostel/support/format.h"

namespace holvet {

namespace {

using quarvel::intermediate::Address;
using quarvel::intermediate::Instruction;
using quarvel::intermediate::Operation;
using quarvel::intermediate::Variant;

// The block number of a temporary's name "t<block>.<n>": 0 when it cannot be read.
std::int64_t BlockNumberOf(std::string_view name) {
  if (name.starts_with('t')) name.remove_prefix(1);
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0) return 0;
  std::int64_t block = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + dot, block);
  if (ec != std::errc() || end != name.data() + dot) return 0;
  return block;
}

// The literal's value as a signed 64-bit integer, when it is one of the integer kinds that fold.
std::optional<std::int64_t> FoldableValue(const Address* literal) {
  if (!literal || literal->Variant != Variant::Literal) return std::nullopt;
  if (auto* v = std::get_if<std::int64_t>(&literal->Value.data())) return *v;
  if (auto* u = std::get_if<std::uint64_t>(&literal->Value.data())) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

bool IsTemporary(const Address* operand) {
  return operand && operand->Variant == Variant::Temporary && !operand->Name.empty();
}

struct Candidate {
  const Instruction* Copy = nullptr;
  std::int64_t Uses = 0;
};

}  // namespace

std::int64_t RefoldHoistedLiterals(IntermediateCodeUnit* unit, const std::map<std::string, bool, std::less<>>& hoisted,
                                   const LiteralFoldsInPlace& literalFoldsInPlace) {
  if (!unit || !literalFoldsInPlace || hoisted.empty()) return 0;
  auto isHoisted = [&](std::string_view name) {
    auto found = hoisted.find(name);
    return found != hoisted.end() && found->second;
  };
  const std::vector<Instruction*>& old = unit->Instructions();

  // A hoisted name written anywhere but by its one copy could hold another value at a use, so
  // only names with a single write take part.
  std::unordered_map<std::string_view, std::int64_t> writes;
  for (const Instruction* instruction : old) {
    dataflow::SlotUse use = dataflow::InstructionSlotUse(*instruction);
    const auto& q = instruction->Quadruple;
    const Address* written = use.Writes & dataflow::kArg1     ? q.Arg1
                             : use.Writes & dataflow::kArg2   ? q.Arg2
                             : use.Writes & dataflow::kResult ? q.Result
                                                              : nullptr;
    if (written && isHoisted(written->Name)) ++writes[written->Name];
  }
  std::unordered_map<std::string_view, Candidate> candidates;
  for (const Instruction* instruction : old) {
    const auto& q = instruction->Quadruple;
    if (q.Operation != Operation::CopyLiteral || !IsTemporary(q.Result) || !isHoisted(q.Result->Name)) continue;
    if (writes[q.Result->Name] != 1) continue;
    if (!q.Result->DataType || q.Result->DataType->IsFractional()) continue;
    std::optional<std::int64_t> value = FoldableValue(q.Arg1);
    if (!value || !literalFoldsInPlace(*value)) continue;
    candidates[q.Result->Name] = Candidate{instruction, 0};
  }
  if (candidates.empty()) return 0;

  std::vector<Instruction*> list;
  list.reserve(old.size() + candidates.size());
  // The position of the open run of arguments in the new list; -1 when none is open.
  std::ptrdiff_t runStart = -1;
  std::int64_t removed = 0;
  std::int64_t newNames = 0;
  quarvel::intermediate::Arena& memory = unit->Memory();
  for (Instruction* x : old) {
    auto& q = x->Quadruple;
    if (IsTemporary(q.Result)) {
      auto found = candidates.find(q.Result->Name);
      if (found != candidates.end() && found->second.Copy == x) {
        ++removed;
        continue;
      }
    }
    if (q.Operation == Operation::Argument) {
      if (runStart < 0) runStart = static_cast<std::ptrdiff_t>(list.size());
    } else {
      runStart = -1;
    }
    // Every slot the instruction reads that names a candidate reads a planted copy; slots reading
    // the same candidate share one.
    dataflow::SlotUse use = dataflow::InstructionSlotUse(*x);
    const Address** slots[3] = {&q.Arg1, &q.Arg2, &q.Result};
    const std::uint8_t bits[3] = {dataflow::kArg1, dataflow::kArg2, dataflow::kResult};
    std::pair<std::string_view, const Address*> planted[3];
    std::size_t plantedCount = 0;
    for (int s = 0; s < 3; ++s) {
      const Address* operand = *slots[s];
      if (!(use.Reads & bits[s]) || !IsTemporary(operand)) continue;
      auto found = candidates.find(operand->Name);
      if (found == candidates.end()) continue;
      const Address* replacement = nullptr;
      for (std::size_t p = 0; p < plantedCount; ++p) {
        if (planted[p].first == operand->Name) replacement = planted[p].second;
      }
      if (!replacement) {
        Candidate& c = found->second;
        const Address* result = c.Copy->Quadruple.Result;
        if (c.Uses > 0) {
          ++newNames;
          std::int64_t block = BlockNumberOf(result->Name);
          Address* fresh = quarvel::intermediate::NewTemporaryAddress(
              memory, ostel::support::Format("t%d.rf%d", block, newNames), result->DataType);
          unit->AppendTemporaryAddress(block, fresh);
          result = fresh;
        }
        ++c.Uses;
        Instruction* copy =
            quarvel::intermediate::NewInstruction(memory, Operation::CopyLiteral, c.Copy->Quadruple.Arg1,
                                                  c.Copy->Quadruple.Arg2, result, c.Copy->TokenStreamIndex);
        copy->ProgramPoint = x->ProgramPoint;
        copy->SourceFileIdentifier = c.Copy->SourceFileIdentifier;
        if (runStart >= 0) {
          list.insert(list.begin() + runStart, copy);
          ++runStart;
        } else {
          list.push_back(copy);
        }
        replacement = result;
        planted[plantedCount++] = {operand->Name, replacement};
      }
      *slots[s] = replacement;
    }
    list.push_back(x);
  }
  unit->ReplaceInstructions(std::move(list));
  return removed;
}

}  // namespace holvet
