// Version names and the variables SSA construction versions: those that behave like registers
// inside one function.
#include <charconv>
#include <unordered_set>

#include "holvet/cfg/dominators.h"
#include "holvet/ssa/form.h"

namespace holvet::ssa {

using qi::Operation;
using qi::Variant;

// Block numbers index both arrays directly, so they must not be negative. The arrays grow
// together, and the block counts as present from this call on, even if the caller leaves the
// sequence empty. A later call for a higher block may move the storage, so don't keep the
// reference across calls.
InstructionSequence& BlockInstructionMap::Entry(std::int64_t block) {
  const auto at = static_cast<std::size_t>(block);
  if (at >= sequences_.size()) {
    sequences_.resize(at + 1);
    present_.resize(at + 1, 0);
  }
  present_[at] = 1;
  return sequences_[at];
}

void BlockInstructionMap::Erase(std::int64_t block) {
  if (!Has(block)) return;
  const auto at = static_cast<std::size_t>(block);
  present_[at] = 0;
  // Swapping with a fresh sequence destroys the old contents at the end of this statement, while
  // the slot stays so that other blocks keep their indexes.
  InstructionSequence().swap(sequences_[at]);
}

// ---- Version names ------------------------------------------------------------------------------

std::optional<VersionedName> splitVersionedName(std::string_view name) {
  // The last '#' separates the version, so a base may contain one itself: "a#1#2" splits into
  // "a#1" and 2.
  const std::size_t hash = name.rfind('#');
  if (hash == std::string_view::npos) return std::nullopt;
  std::string_view digits = name.substr(hash + 1);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Nothing after the '#', a lone sign as in "x#-", and a second sign as in "x#+-3" all mean that
  // the name carries no version.
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  // Read as unsigned so that the most negative version still fits once negated.
  std::uint64_t magnitude = 0;
  auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // The end check rejects trailing characters, as in "x#12a"; the error code covers non-digits and
  // values beyond 64 bits.
  if (failure != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr std::uint64_t kLargest = static_cast<std::uint64_t>(INT64_MAX);
  // The negative range reaches one further: "x#-9223372036854775808" passes, the same digits
  // without the minus are refused.
  if (magnitude > kLargest + (negative ? 1 : 0)) return std::nullopt;
  // The subtraction wraps in unsigned arithmetic, so 5 becomes 2^64 - 5, which converts to -5.
  // Negating after the conversion would overflow for the most negative version.
  const std::int64_t version = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return VersionedName{name.substr(0, hash), version};
}

// A name whose suffix doesn't read as a version comes back whole: "x#y" stays "x#y". The result
// views the caller's characters and must not outlive them.
std::string_view BaseName(std::string_view name) {
  auto split = splitVersionedName(name);
  return split ? split->Base : name;
}

std::string VersionName(std::string_view base, std::int64_t version) {
  std::string name;
  // The eight spare characters hold the '#' and up to seven digits; a longer version merely makes
  // the string grow.
  name.reserve(base.size() + 8);
  name.append(base);
  name += '#';
  name += std::to_string(version);
  return name;
}

// Any '#' in the name is enough here; the digits are not parsed. The view points into the
// operand's own name, so it lasts only as long as that name is unchanged.
std::optional<std::string_view> versionedOperandName(const qi::Address* address) {
  if (!address || address->Name.find('#') == std::string::npos) return std::nullopt;
  return std::string_view(address->Name);
}

std::optional<std::string_view> definedVersion(const qi::Instruction& instruction) {
  const Operation operation = instruction.Quadruple.Operation;
  if (operation != Operation::StoreVariable && operation != Operation::Phi) return std::nullopt;
  return versionedOperandName(instruction.Quadruple.Result);
}

// ---- Versionable variables ----------------------------------------------------------------------

namespace {

// The operand the operation writes other than by a whole-variable store: Arg1 of the set
// operations that update it in place, nothing for a store, the result of everything else.
const qi::Address* WrittenOperand(const qi::Quadruple& q) {
  switch (q.Operation) {
    case Operation::BitSetOne:
    case Operation::BitSetRange:
      return q.Arg1;
    case Operation::StoreVariable:
      // A store's target thus remains a candidate, since a whole-variable store can define a new
      // version (see definedVersion).
      return nullptr;
    default:
      // Phi takes this path too, so a named variable that is already the result of a Phi gets
      // excluded.
      return q.Result;
  }
}

}  // namespace

// Names are gathered over the whole unit, so one marked symbol keeps its name from being versioned
// in every function.
NameSet absoluteVariableNames(const qi::IntermediateCodeUnit& unit) {
  NameSet names;
  unit.ForEachSymbol([&](const qi::SymbolPtr& symbol) {
    const auto& content = symbol->Content();
    if (!content || !content->Variable) return;
    const qi::VariableSymbol& variable = *content->Variable;
    if (variable.Absolute || variable.Static || variable.ChannelSlot) names.emplace(symbol->Name());
  });
  return names;
}

NameSet sharedVariableNames(const cfg::ControlFlowGraph& graph) {
  // The function each name was first seen in; blocks carry their function's name by reference.
  std::unordered_map<std::string_view, const std::string*> firstFunction;
  NameSet shared;
  for (const cfg::BasicBlock* block : graph.Blocks()) {
    const std::string& function = block->FunctionName();
    for (const qi::Instruction* instruction : block->Instructions()) {
      const qi::Quadruple& q = instruction->Quadruple;
      for (const qi::Address* operand : {q.Arg1, q.Arg2, q.Result}) {
        if (!IsNamedParameterOrVariable(operand)) continue;
        auto [at, added] = firstFunction.try_emplace(operand->Name, &function);
        // The names are compared as text, not by pointer, because two blocks of one function may
        // hold separate strings. With x seen in f, f and g, only the third sighting makes it
        // shared.
        if (!added && *at->second != function) shared.emplace(operand->Name);
      }
    }
  }
  return shared;
}

namespace {

// The versionable variables of the blocks and, when asked, the numbers their operands carry.
NameSet collectVersionable(const cfg::BlockList& blocks, const NameSet& shared, const NameSet& absolute,
                           NameTable<std::uint32_t>* numbers) {
  // Views of the operands' own names, which outlive the walk.
  std::unordered_map<std::string_view, std::uint32_t> candidates;
  std::unordered_set<std::string_view> excluded;
  for (const cfg::BasicBlock* block : blocks) {
    for (const qi::Instruction* instruction : block->Instructions()) {
      const qi::Quadruple& q = instruction->Quadruple;
      for (const qi::Address* operand : {q.Arg1, q.Arg2, q.Result}) {
        if (!IsNamedParameterOrVariable(operand)) continue;
        auto [at, added] = candidates.try_emplace(operand->Name, operand->TemporaryNumber);
        // Zero stands for no number, and the first nonzero one is kept: operands carrying 0, 5 and
        // 7 leave 5.
        if (!added && at->second == 0) at->second = operand->TemporaryNumber;
        // Used through its address or indirectly, it lives in memory.
        if (operand->Modifier != qi::MemoryModifier::Value) excluded.insert(operand->Name);
      }
      // An operation that writes a variable directly, without a store, defines no version that
      // renaming could track.
      if (const qi::Address* written = WrittenOperand(q); IsNamedParameterOrVariable(written)) {
        excluded.insert(written->Name);
      }
    }
  }
  NameSet versionable;
  // Filtering waits until the walk is over, since an operand in the last block can exclude a
  // variable already met in the first.
  for (const auto& [name, number] : candidates) {
    if (excluded.contains(name) || shared.contains(name) || absolute.contains(name)) continue;
    versionable.emplace(name);
    if (numbers && number != 0) numbers->try_emplace(std::string(name), number);
  }
  return versionable;
}

}  // namespace

NameSet versionableVariables(const cfg::BlockList& blocks, const NameSet& shared, const NameSet& absolute) {
  return collectVersionable(blocks, shared, absolute, nullptr);
}

Versioning::Versioning(const qi::IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph)
    : absolute_(absoluteVariableNames(unit)), shared_(sharedVariableNames(graph)) {
  for (const std::string& name : cfg::FunctionNames(graph)) {
    const cfg::BlockList& blocks = graph.BasicBlocksOfFunction(name);
    if (blocks.empty()) continue;
    // Only a pointer to the block list is kept, so the graph must outlive this object. All
    // functions fill the one number table, which works by name alone because shared names have
    // been dropped.
    functions_.push_back({name, &blocks, collectVersionable(blocks, shared_, absolute_, &numbers_), {}});
  }
  // The views are taken once the sets have their places.
  for (Function& function : functions_) {
    // Growth of functions_ in the loop above may relocate the sets, which would leave Ids with
    // views of strings that are gone.
    for (const std::string& variable : function.Versionable) function.Ids.Intern(variable);
  }
}

// Returns 0 for a variable without a number. The name is looked up as given, so a version suffix
// is not removed first.
std::uint32_t Versioning::NumberOf(std::string_view name) const {
  if (numbers_.empty()) return 0;
  auto found = numbers_.find(name);
  return found == numbers_.end() ? 0 : found->second;
}

}  // namespace holvet::ssa
