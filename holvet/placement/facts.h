// The facts of a unit that placement reads from the middle-end analyses, through one small view:
// the instructions in block order (all of them, or one function's), a name's live range and a
// block's loop depth. The back end's entry builds the view over the control-flow graph, the
// liveness result and the loop nesting; tests and tools may build it over a plain instruction
// stream.
//
// The helpers below compute the unit-wide facts of the placement driver once per unit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "holvet/cfg/cfg.h"
#include "holvet/placement/flat_map.h"
#include "holvet/dataflow/dataflow.h"
#include "holvet/placement/policy.h"
#include "quarvel/intermediate/unit.h"

namespace holvet::placement {

// A half-open range [Start, End) of program points: the liveness result's own record, so a
// name's range can be read where the result keeps it.
using LiveSegment = holvet::dataflow::LiveSegment;

// For each name live out of some of one function's blocks, the last program points of those
// blocks: (name id, point) pairs sorted by id, then point, without repeats. The ids are the
// view's (UnitFacts::LiveNameId), so no name's text is copied or compared.
class LiveOutPoints {
 public:
  struct entry {
    std::int32_t name = 0;
    std::int64_t point = 0;
    friend auto operator<=>(const entry&, const entry&) = default;
  };
  // Pairs in any order, repeats allowed; Finish sorts them.
  void Add(std::int32_t name, std::int64_t point) {
    pointsAscend_ = pointsAscend_ && (entries_.empty() || point >= entries_.back().point);
    entries_.push_back({name, point});
  }
  void Finish();
  bool Empty() const { return entries_.empty(); }
  // The name's points, ascending; none for -1 or a name not live out of any block.
  std::span<const entry> Of(std::int32_t name) const {
    if (!starts_.empty()) {
      if (name < least_ || static_cast<std::size_t>(name - least_) + 1 >= starts_.size()) return {};
      const auto k = static_cast<std::size_t>(name - least_);
      return {entries_.data() + starts_[k], starts_[k + 1] - starts_[k]};
    }
    struct byName {
      bool operator()(const entry& e, std::int32_t n) const { return e.name < n; }
      bool operator()(std::int32_t n, const entry& e) const { return n < e.name; }
    };
    const auto [first, last] = std::equal_range(entries_.begin(), entries_.end(), name, byName{});
    return {first, last};
  }

 private:
  std::vector<entry> entries_;
  bool pointsAscend_ = true;
  // When the names span few ids: per id from least_ on, where its points begin in entries_ (one
  // more entry at the end).
  std::int32_t least_ = 0;
  std::vector<std::uint32_t> starts_;
};

class UnitFacts {
 public:
  virtual ~UnitFacts() = default;
  // Every instruction of the unit, the blocks in the graph's order.
  virtual std::span<const quarvel::intermediate::Instruction* const> UnitInstructions() const = 0;
  // The instructions of the function's blocks, in block order; empty for an unknown function.
  // Valid until the next call for another function.
  virtual const std::vector<const quarvel::intermediate::Instruction*>& FunctionInstructions(
      const std::string& function) const = 0;
  // Whether a liveness result exists; without one no live ranges are known.
  virtual bool HasLiveness() const = 0;
  // The name's live range, sorted segments; empty when the name is not live anywhere.
  virtual std::vector<LiveSegment> LiveRange(const std::string& name) const = 0;
  // Appends the live range of the name (of the operand when given: a view that knows temporaries
  // by number finds a numbered one without hashing its name) to `out`. A view over a liveness
  // result reads the segments where the result keeps them, so no range is made and kept for the
  // name; by default it is LiveRange's.
  virtual void AppendLiveRange(const std::string& name, const quarvel::intermediate::Address* operand,
                               std::vector<LiveSegment>& out) const;
  // Whether a loop nesting exists (none in debug builds: every block is at depth 0).
  virtual bool HasLoopNesting() const = 0;
  // The loop depth of the block holding the instruction at the program point; 0 without a
  // loop nesting.
  virtual std::int64_t ProgramPointDepth(std::int64_t point) const = 0;
  // Whether the function has instructions, and the smallest program point among them (0 when it
  // has none); views that know them per block answer without listing the function's instructions.
  virtual bool HasFunctionInstructions(const std::string& function) const {
    return !FunctionInstructions(function).empty();
  }
  virtual std::int64_t FunctionEntryProgramPoint(const std::string& function) const;
  // Whether FunctionAt answers; otherwise a function's instructions are found only through
  // FunctionInstructions.
  virtual bool KnowsFunctionAt() const { return false; }
  // The name of the function whose instructions hold the unit instruction at the position (an
  // index into UnitInstructions); none or the empty name outside every function.
  virtual const std::string* FunctionAt(std::size_t position) const { return nullptr; }
  // The id the view gives a name for LiveOutLastPoints (an operand's, by its temporary number
  // when it has one), or -1 for a name it does not know.
  virtual std::int32_t LiveNameId(const std::string& name, const quarvel::intermediate::Address* operand) const {
    return -1;
  }
  // For each name live out of one of the function's blocks, the last program points of those
  // blocks; empty without liveness.
  virtual LiveOutPoints LiveOutLastPoints(const std::string& function) const { return {}; }
};

// A view over the unit's instruction stream in stream order: a function's instructions run from
// its definition (the branch target that begins it) to its first epilogue after it. It has no
// liveness and no loop nesting. The unit must outlive the view.
std::unique_ptr<UnitFacts> NewStreamUnitFacts(const quarvel::intermediate::IntermediateCodeUnit& unit);

// The view over the middle-end analyses: the graph's blocks, the liveness result (may be absent)
// and the loop nesting (absent in debug builds). All must outlive the view.
std::unique_ptr<UnitFacts> NewAnalysisUnitFacts(const holvet::cfg::ControlFlowGraph& graph,
                                                const holvet::dataflow::LivenessResult* liveness,
                                                const holvet::cfg::LoopNesting* loopNesting);

// Whether the operation is lowered as a call (the call program points).
bool operationIsCallPoint(quarvel::intermediate::Operation operation);

using Instructions = std::vector<const quarvel::intermediate::Instruction*>;
// A run of instructions viewed where they are listed (a unit's list, a block's run or a copy).
using InstructionSpan = std::span<const quarvel::intermediate::Instruction* const>;

// A small direct-mapped table over operand addresses, for the walks over every operand of the
// unit: a function names the same few operands over and over, so remembering the last ones by
// address spares hashing their names again.
inline constexpr std::size_t kRecentOperandSlots = 1024;
inline std::size_t recentOperandSlot(const quarvel::intermediate::Address* a) {
  return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(a) * 0x9E3779B97F4A7C15ULL) >> 54);
}

// The facts of the instruction list, gathered in one walk: the names used by address or named
// from a nested function, the temporaries named anywhere, the scratch demand by program point
// (only with a policy) and the sorted call and argument points.
struct instructionFacts;

// Names viewed in the unit's operands and symbols, which outlive placement.
using NameSet = std::unordered_set<std::string_view>;

// A set of names viewed elsewhere, sized for one function's names: the name index's open
// addressing, so adding a name allocates no node (the unit makes hundreds of thousands of these
// additions).
class localNameSet {
 public:
  explicit localNameSet(std::size_t expected = 0) { index_.reserve(expected); }
  // Whether the name was new.
  bool insert(std::string_view name) {
    const std::size_t before = index_.size();
    index_[name];
    const unsigned lead = Lead(name);
    leads_[lead / 64] |= std::uint64_t{1} << (lead % 64);
    return index_.size() != before;
  }
  // A name whose first byte no member has is refused unhashed: the sets asked most (the escaped
  // and pinned names, variables all) are asked mostly for temporaries, which the IR names with
  // another letter.
  bool contains(std::string_view name) const {
    const unsigned lead = Lead(name);
    if ((leads_[lead / 64] >> (lead % 64) & 1) == 0) return false;
    return index_.find(name) != index_.end();
  }
  std::size_t size() const { return index_.size(); }
  // Every name, in no particular order.
  NameSet Names() const;

 private:
  static unsigned Lead(std::string_view name) { return name.empty() ? 0 : static_cast<unsigned char>(name.front()); }
  NameIndex<char> index_;
  // Per first byte of the members (the empty name counts as byte 0), one bit.
  std::uint64_t leads_[4] = {};
};

// Per temporary number of the unit, a value owned by the first name met under the number: the IR
// numbers its temporaries, so a walk finds most names in an array instead of hashing them. A number
// met under a second name, one above the limit and an operand without a number are the caller's
// to keep by name. The limit is the unit's highest number, the array then made for all of them at
// the first claim; UINT32_MAX when the count is not known, the array then grown to the numbers
// met. The names are viewed in the operands.
template <class T>
class NumberedSlots {
 public:
  explicit NumberedSlots(std::uint32_t limit = UINT32_MAX) : limit_(limit) {}
  // The slot the operand's name owns under its number, claimed when the number is free (fresh
  // tells); none when the operand goes by name.
  T* Claim(const quarvel::intermediate::Address& temporary, bool& fresh) {
    fresh = false;
    const std::uint32_t n = temporary.TemporaryNumber;
    if (!Numbered(n)) return nullptr;
    if (n >= slots_.size()) {
      slots_.resize(limit_ < UINT32_MAX ? std::size_t{limit_} + 1 : std::max<std::size_t>(n + 1, 2 * slots_.size()));
    }
    entry& e = slots_[n];
    if (e.name == nullptr) {
      e.name = &temporary.Name;
      fresh = true;
      return &e.value;
    }
    return SameText(*e.name, temporary.Name) ? &e.value : nullptr;
  }
  // Whether the number is one the slots keep (a second name under it then goes by name).
  bool Numbered(std::uint32_t number) const { return number != 0 && number <= limit_; }
  // The slot the name owns under the number, or none.
  const T* Find(std::uint32_t number, std::string_view name) const {
    if (number == 0 || number >= slots_.size()) return nullptr;
    const entry& e = slots_[number];
    return e.name != nullptr && SameText(*e.name, name) ? &e.value : nullptr;
  }
  // The same for the operand itself. A function's list names nearly every temporary by the very
  // operand record that claimed its slot in the walk, which its text's address tells alone.
  const T* Find(const quarvel::intermediate::Address& temporary) const {
    const std::uint32_t n = temporary.TemporaryNumber;
    if (n == 0 || n >= slots_.size()) return nullptr;
    const entry& e = slots_[n];
    return e.name != nullptr && (e.name == &temporary.Name || SameText(*e.name, temporary.Name)) ? &e.value : nullptr;
  }
  // Every claimed slot's name and value, by number.
  template <class F>
  void ForEach(F&& visit) const {
    for (const entry& e : slots_) {
      if (e.name != nullptr) visit(*e.name, e.value);
    }
  }

 private:
  struct entry {
    const std::string* name = nullptr;
    [[no_unique_address]] T value{};
  };
  std::uint32_t limit_;
  std::vector<entry> slots_;
};

// A set of temporaries: those the IR numbers are kept by their number, the rest (and any whose
// number another name holds) by name, so that a numbered temporary is never hashed. The operands
// outlive the set, which views their names.
class temporarySet {
 public:
  explicit temporarySet(std::size_t expected = 0, std::uint32_t limit = UINT32_MAX)
      : byNumber_(limit), names_(expected / 16) {}
  // Whether the temporary was new.
  bool insert(const quarvel::intermediate::Address& temporary) {
    bool fresh = false;
    if (byNumber_.Claim(temporary, fresh)) {
      numbered_ += fresh ? 1 : 0;
      return fresh;
    }
    secondNames_ = secondNames_ || byNumber_.Numbered(temporary.TemporaryNumber);
    return names_.insert(temporary.Name);
  }
  // Asked for every listed temporary of the unit, so kept inline.
  [[gnu::always_inline]] bool contains(const quarvel::intermediate::Address& temporary) const {
    return containsByNumber(temporary) || containsByName(temporary);
  }
  // Whether the temporary is kept under its own number.
  bool containsByNumber(const quarvel::intermediate::Address& temporary) const {
    return byNumber_.Find(temporary) != nullptr;
  }
  // Whether the temporary's name is kept by name.
  bool containsByName(const quarvel::intermediate::Address& temporary) const { return names_.contains(temporary.Name); }
  // Whether some number kept here was inserted under a second name.
  bool SecondNames() const { return secondNames_; }
  // Whether the number is one kept here by number.
  bool Numbered(std::uint32_t number) const { return byNumber_.Numbered(number); }
  std::size_t size() const { return numbered_ + names_.size(); }
  // Every name, in no particular order.
  NameSet Names() const;

 private:
  struct none {};
  NumberedSlots<none> byNumber_;
  std::size_t numbered_ = 0;
  bool secondNames_ = false;
  localNameSet names_;
};

// Program point to the general-purpose scratch demand of the instruction there (0 at a point
// without an instruction): a count of registers, kept in 32 bits, as the table has an entry for
// every point of the unit and lives through the whole placement.
using ScratchDemandByProgramPoint = std::vector<std::int32_t>;

// Spill weight per name over the unit (names viewed in the unit's operands). The temporaries the
// IR numbers are summed in an array by their number, so that adding a use hashes nothing; the
// other names (and a number met under a second name) go by name. A name's weight is the sum of
// both, so a numbered temporary is asked for with its operand.
class SpillWeights {
 public:
  explicit SpillWeights(std::size_t expectedNames = 0, std::uint32_t limit = 0) : byNumber_(limit) {
    byName_.reserve(expectedNames);
  }
  void Add(const quarvel::intermediate::Address& operand, std::int64_t weight) {
    bool fresh = false;
    if (operand.Variant == quarvel::intermediate::Variant::Temporary) {
      if (std::int64_t* slot = byNumber_.Claim(operand, fresh)) {
        *slot += weight;
        return;
      }
    }
    byName_[operand.Name] += weight;
  }
  // The weight by name alone, to be set or read (hand-made weights).
  std::int64_t& operator[](std::string_view name) { return byName_[name]; }
  // The weight of the name (of the operand, when given).
  std::int64_t Of(std::string_view name, const quarvel::intermediate::Address* operand) const {
    std::int64_t weight = 0;
    if (operand && operand->Variant == quarvel::intermediate::Variant::Temporary) {
      if (const std::int64_t* slot = byNumber_.Find(operand->TemporaryNumber, name)) weight += *slot;
    }
    if (auto it = byName_.find(name); it != byName_.end()) weight += it->second;
    return weight;
  }

 private:
  NumberedSlots<std::int64_t> byNumber_;
  NameIndex<std::int64_t> byName_;
};

// 10 to the loop depth, at most 10,000.
std::int64_t loopFactor(std::int64_t depth);
// Whether the operand names a variable, temporary or parameter (asked for every operand of the
// unit walk, so it is inline).
inline bool namedStorage(const quarvel::intermediate::Address* a) {
  if (!a || a->IsEmpty() || a->Name.empty()) return false;
  return a->Variant == quarvel::intermediate::Variant::Variable ||
         a->Variant == quarvel::intermediate::Variant::Temporary ||
         a->Variant == quarvel::intermediate::Variant::Parameter;
}

// A named operand used by address or from another nesting depth, and the position of its
// instruction in the walked list.
struct addressedOperand {
  std::size_t position = 0;
  const quarvel::intermediate::Address* operand = nullptr;
};

struct instructionFacts {
  NameSet pinned;
  // Whether a named operand is used by address or from another nesting depth, and every such use
  // in the order of the instructions.
  bool addressedOperands = false;
  std::vector<addressedOperand> addressed;
  // One entry per temporary of the unit: mostly an array by number, so that adding one hashes
  // nothing.
  temporarySet referencedTemporaries;
  ScratchDemandByProgramPoint scratchDemand;
  std::vector<std::int64_t> callPoints;
  std::vector<std::int64_t> argumentPoints;
  // Only with the analyses: every named operand's uses, each weighted by its loop factor.
  SpillWeights spillWeights;
};
// Every walk over the unit's instructions is one pass over memory much larger than the caches,
// so all these facts come from the same walk. The expected number of temporaries sizes their set
// (0: a guess from the number of instructions); temporary numbers above the unit's count are
// taken for none. Without the allocator's facts, the pinned names and the call and argument
// points, which only the register allocator reads, are left empty.
instructionFacts collectInstructionFacts(InstructionSpan instructions, const layoutABI* layout,
                                         const UnitFacts* analyses = nullptr, std::size_t expectedTemporaries = 0,
                                         std::uint32_t temporaryNumbers = UINT32_MAX, bool allocatorFacts = true);

// Names used by address or named from a nested function, anywhere in the unit.
NameSet memoryPinnedNames(InstructionSpan instructions);
// Adds the names of every variable marked absolute or static.
void addAbsoluteVariableNames(NameSet& pinned, const quarvel::intermediate::SymbolTable& symbols);
// Whether the symbol is a variable marked absolute or static.
bool isAbsoluteOrStaticVariable(const quarvel::intermediate::Symbol& symbol);
// Adds the variables live on entry to their function: read before any write, they rely on the
// zeroed frame. Needs live ranges. The functions' entry points may be given, by position.
void addZeroInitReliantVariables(NameSet& pinned, const UnitFacts& facts,
                                 const quarvel::intermediate::AddressTable& addresses,
                                 const std::vector<quarvel::intermediate::SymbolPtr>& functions,
                                 const std::vector<std::int64_t>* entries = nullptr);
// The names of all temporary operands of the unit.
NameSet referencedTemporaryNames(InstructionSpan instructions);
// The smallest program point among the function's instructions; 0 when it has none.
std::int64_t functionEntryProgramPoint(const UnitFacts& facts, const std::string& function);
ScratchDemandByProgramPoint generalPurposeScratchDemandByProgramPoint(InstructionSpan instructions,
                                                                      const layoutABI& layout);
std::vector<std::int64_t> callProgramPointsOf(InstructionSpan instructions);
std::vector<std::int64_t> argumentProgramPointsOf(InstructionSpan instructions);

}  // namespace holvet::placement
