// What placement asks of register allocation: spill weights, aggregate base anchors, the
// copy-coalescing input, the register homes of one function and the address-taken facts.
//
// Register homing gives long-lived temporaries, variables and register-passed parameters of one
// function a register for their whole life. Candidates carry their program-point range; the
// linear scan hands out callee-saved registers, caller-saved ones for values that cross no call
// (under the scratch-pressure test where the register belongs to the scratch pool), and evicts
// the cheapest holder when the pool is full. Copy-related names are merged into webs first. Every
// homed name's register is reserved at every point where the name is live, so the emitter never
// takes it as a scratch register there.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "holvet/placement/facts.h"
#include "holvet/placement/placement.h"
#include "holvet/placement/policy.h"
#include "ostel/typesystem/storage.h"

namespace holvet::placement {

// A frame-resident array variable of a function that is indexed inside a loop and wants its base
// address in a register up to End.
struct AnchorDemand {
  std::string VariableName;
  std::int64_t End = 0;
  std::int64_t Weight = 0;
};
using AnchorDemands = std::vector<AnchorDemand>;

// A plain copy of source into destination at a program point.
struct copyPair {
  // Viewed in the unit's operands.
  std::string_view destination;
  std::string_view source;
  std::int64_t point = 0;
  std::int64_t depth = 0;
};

// The points where each name of one function is written: an index of the names and one list of
// all points grouped by name, instead of a node and a list per name (names viewed in the unit's
// operands).
class definitionPoints {
 public:
  definitionPoints() = default;
  // Each name with its points in order, grouped.
  definitionPoints(std::initializer_list<std::pair<std::string_view, std::vector<std::int64_t>>> names);
  // Records a write of the name at the point and gives the name's id; the points of a name keep
  // the order of the calls.
  std::uint32_t Add(std::string_view name, std::int64_t point);
  // The same for the name of an id Add gave.
  void AddAgain(std::uint32_t id, std::int64_t point) { added_.emplace_back(id, point); }
  // Room for this many writes of as many names, so the lists do not grow write by write.
  void Reserve(std::size_t writes) {
    ids_.reserve(writes);
    added_.reserve(writes);
  }
  // Groups the points added so far by name; the points are read after it.
  void Group();
  // The points of the name, in the order added; empty for a name never written.
  std::span<const std::int64_t> Of(std::string_view name) const;
  bool Contains(std::string_view name) const { return ids_.find(name) != ids_.end(); }
  // Whether every name's points ascend (they do when the instructions come in program-point
  // order), so the points within a stretch are found by a search.
  bool Ascending() const { return ascending_; }

 private:
  // Name to id + 1.
  NameIndex<std::uint32_t> ids_;
  std::vector<std::pair<std::uint32_t, std::int64_t>> added_;
  // Per name id, where its points start in points_; one more entry marks the end.
  std::vector<std::uint32_t> starts_;
  std::vector<std::int64_t> points_;
  bool ascending_ = true;
};

// One function's copy pairs, deepest loop first, and the points where each name is written.
struct coalescingInput {
  std::vector<copyPair> pairs;
  definitionPoints definitions;
};

// 0 linear scan, 1 stub allocator, 2 graph colouring.
using AllocatorMode = std::int32_t;

struct classRegisters;

// Everything handed down to the placement of one function.
struct allocationContext {
  const layoutABI* layout = nullptr;
  const NameSet* memoryPinnedNames = nullptr;
  // The same names in a flat set, asked instead where given: the test runs once per candidate.
  const localNameSet* memoryPinnedIndex = nullptr;
  const std::map<VariableID, VariableStorageLocation>* staticVariableLocations = nullptr;
  std::int64_t entryProgramPoint = 0;
  const ScratchDemandByProgramPoint* scratchDemandByProgramPoint = nullptr;
  const std::vector<std::int64_t>* callProgramPoints = nullptr;
  const std::vector<std::int64_t>* argumentProgramPoints = nullptr;
  const SpillWeights* spillWeights = nullptr;
  const AnchorDemands* anchorDemands = nullptr;
  const coalescingInput* coalescing = nullptr;
  RegisterAllocationOptimization* statistics = nullptr;
  FunctionPlacement* placement = nullptr;
  const UnitFacts* facts = nullptr;
  bool registerHomingEnabled = false;
  AllocatorMode allocatorMode = 0;
  // The linear scan's general-purpose and floating-point tables for the layout and mode, made
  // once per unit (none: made per function).
  const classRegisters* linearScanTables = nullptr;
};

// A function's register homes by name, hashed: the layout asks for every temporary, variable and
// parameter of the function, and nothing reads the homes in name order but the few anchors. The
// table keeps the names' text; a walk visits the homes in the order they were first set.
class homeTable {
 public:
  homeTable() = default;
  homeTable(std::initializer_list<std::pair<std::string_view, RegisterSlot>> homes);
  // Moves keep the names where the index views them; a copy would not. The table moved from is
  // left empty, so that a name set in it afterwards does not land in the other's text.
  homeTable(homeTable&& other) noexcept { *this = std::move(other); }
  homeTable& operator=(homeTable&& other) noexcept {
    if (this != &other) {
      entries_ = std::exchange(other.entries_, {});
      index_ = std::exchange(other.index_, {});
      text_ = std::exchange(other.text_, {});
      textNext_ = std::exchange(other.textNext_, nullptr);
      textLeft_ = std::exchange(other.textLeft_, 0);
      live_ = std::exchange(other.live_, 0);
    }
    return *this;
  }
  homeTable(const homeTable&) = delete;
  homeTable& operator=(const homeTable&) = delete;

  // Room for this many names of as many bytes in all.
  void Reserve(std::size_t names, std::size_t bytes);
  // Gives the name this home, in place of any it had.
  void Set(std::string_view name, const RegisterSlot& slot);
  void Erase(std::string_view name);
  // The name's home, or none.
  const RegisterSlot* Find(std::string_view name) const {
    const auto* found = index_.find(name);
    if (!found) return nullptr;
    const entry& e = entries_[found->second];
    return e.live ? &e.slot : nullptr;
  }
  bool contains(std::string_view name) const { return Find(name) != nullptr; }
  // Throws std::out_of_range for a name without a home.
  const RegisterSlot& at(std::string_view name) const;
  bool empty() const { return live_ == 0; }
  std::size_t size() const { return live_; }
  // Visits (name, home) of every name with a home.
  template <class Visit>
  void ForEach(Visit visit) const {
    for (const entry& e : entries_) {
      if (e.live) visit(e.name, e.slot);
    }
  }

 private:
  struct entry {
    std::string_view name;  // in text_
    RegisterSlot slot;
    bool live = true;
  };
  // The names' characters, in blocks that never move once made.
  std::string_view keep(std::string_view name);

  std::vector<entry> entries_;
  // Name (viewing the entry's own) to entry number.
  NameIndex<std::uint32_t> index_;
  std::vector<std::unique_ptr<char[]>> text_;
  char* textNext_ = nullptr;
  std::size_t textLeft_ = 0;
  std::size_t live_ = 0;
};

// A function's register homes (names beginning with "anchor:" are aggregate base anchors) and
// the registers reserved per program point, or none.
struct registerHomes {
  homeTable homes;
  std::optional<RegisterReservations> reservations;
};

// ---- Candidates and the linear scan (exposed for tests) ---------------------------------------

// 0 never in a register, 1 general purpose, 2 floating point.
enum class registerClass : std::int32_t { None = 0, GeneralPurpose = 1, FloatingPoint = 2 };

registerClass registerClassOf(const TypeDescriptor* type);
bool isRegisterHomeEligible(const TypeDescriptor* type, std::string_view name, const NameSet& memoryPinnedNames);
// Whether a sorted point lies in [start, end).
bool intervalCrossesAny(std::int64_t start, std::int64_t end, const std::vector<std::int64_t>& sortedPoints);
// The same, trying first the place the last question with this hint ended at: one function's
// candidates mostly start between the same two of the unit's points, so the search over all of
// them is seldom needed.
bool intervalCrossesAny(std::int64_t start, std::int64_t end, const std::vector<std::int64_t>& sortedPoints,
                        std::size_t& hint);

struct registerCandidate {
  std::string name;
  const TypeDescriptor* dataType = nullptr;  // none for an anchor
  registerClass klass = registerClass::None;
  std::int64_t start = 0;
  std::int64_t end = 0;  // exclusive
  bool liveInFromEntry = false;
  bool crossesCall = false;
  bool crossesArgumentStaging = false;
  std::int64_t weight = 0;
  // The points the home must be kept at, sorted, disjoint: the live segments within [start, end)
  // (all of it when live in from entry) plus the last point of every block the name is live out
  // of, where the lowering of the block's last instruction must not take the home as scratch.
  std::vector<LiveSegment> occupied;
};

// The registers the linear scan hands out for one class, in one table: the callee-saved pool and
// the caller-saved eligible ones by position in the table (in the order they are tried), and
// each register's kind.
struct classRegisters {
  std::vector<RegisterName> registers;
  std::vector<std::size_t> pool;
  std::vector<std::size_t> eligible;
  std::vector<char> calleeSaved;
  std::vector<char> scratch;
  std::vector<char> staging;
  std::int64_t scratchPoolSize = 0;
};
classRegisters linearScanRegisters(const layoutABI& layout, registerClass k, AllocatorMode mode);

// The layout ABI's register lists and the function's per-point facts the allocator reads.
struct linearScanInput {
  const layoutABI* layout = nullptr;
  const ScratchDemandByProgramPoint* scratchDemand = nullptr;
  AllocatorMode mode = 0;
  // The general-purpose and floating-point tables of the layout and mode, when made once for
  // the unit; made here otherwise.
  const classRegisters* registers = nullptr;
};

// Sorts the candidates (start, then name in byte order) and gives the homes by linear scan.
std::map<std::string, RegisterSlot> assignRegistersLinearScan(std::vector<registerCandidate>& candidates,
                                                              const linearScanInput& input);
// The home register at every occupied point of every homed candidate, in candidate order.
RegisterReservations reserveCandidatePoints(
    const std::vector<registerCandidate>& candidates, const std::map<std::string, RegisterSlot>& homes);
// Raises 14008 when two candidates whose ranges overlap share a register without having been
// merged (merged: name to its web or representative; none when nothing was merged).
void checkSharedRegisters(const std::vector<registerCandidate>& candidates,
                          const std::map<std::string, RegisterSlot>& homes,
                          const std::map<std::string, std::string>* merged = nullptr);

// ---- Graph colouring (exposed for tests) --------------------------------------------------------

// Functions with more candidates than this use the linear scan even under the graph allocator:
// the pairwise graph check is quadratic.
inline constexpr std::size_t kMaximumColouredCandidates = 512;

// Each candidate's interfering candidates, by index into the candidate list, ascending.
using interferenceGraph = std::vector<std::vector<std::size_t>>;
interferenceGraph buildInterferenceGraph(const std::vector<registerCandidate>& candidates);
// Raises 14009 at the first pair whose graph answer differs from the overlap of their ranges.
void verifyInterferenceGraph(const interferenceGraph& graph, const std::vector<registerCandidate>& candidates);

struct colouringInput {
  const layoutABI* layout = nullptr;
  const ScratchDemandByProgramPoint* scratchDemand = nullptr;
  const coalescingInput* coalescing = nullptr;
  // The liveness result's segments of each candidate, by index, for the copy safety test.
  const std::vector<std::span<const LiveSegment>>* liveRanges = nullptr;
  RegisterAllocationOptimization* statistics = nullptr;
};
// Homes the sorted candidates by the caller-saved remainder step and graph colouring of each
// class; gives each merged name's representative.
std::map<std::string, std::string> colourInterferenceGraph(const interferenceGraph& graph,
                                                           const std::vector<registerCandidate>& candidates,
                                                           const colouringInput& input,
                                                           std::map<std::string, RegisterSlot>& homes);
// The distinct callee-saved registers of the homes, sorted by text.
std::vector<RegisterName> collectCalleeSavedRegistersUsed(const std::map<std::string, RegisterSlot>& homes,
                                                          const layoutABI& layout);
// The union of two sorted segment lists; touching segments join.
std::vector<LiveSegment> unionLiveRange(const std::vector<LiveSegment>& a, const std::vector<LiveSegment>& b);

// ---- The entries the driver calls ---------------------------------------------------------------

SpillWeights computeSpillWeights(const UnitFacts& facts);
AnchorDemands collectAnchorDemands(const UnitFacts& facts, const std::string& function);
// The function's copy pairs and definitions, from one walk over its instructions; the pairs' loop
// depths are the facts' (0 without them).
coalescingInput newCoalescingInput(const std::vector<const quarvel::intermediate::Instruction*>& instructions,
                                   const UnitFacts* facts);

registerHomes allocateRegisterHomes(const std::vector<const quarvel::intermediate::Address*>& temporaries,
                                    const std::vector<const quarvel::intermediate::Address*>& variables,
                                    const std::vector<registerPassedParameter>& registerPassedParameters,
                                    const allocationContext& context);

// A temporary the layout put in the frame, with its data type (see temporaryDataType); the name
// is viewed in the unit's operands.
struct frameTemporary {
  std::string_view name;
  std::int64_t offset = 0;
  const TypeDescriptor* dataType = nullptr;
};

// A temporary's data type for the address-taken facts: that of the temporary symbol standing
// under its name in `symbols` (when given), else its operand's; the unknown type for none.
const TypeDescriptor* temporaryDataType(const quarvel::intermediate::SymbolTable* symbols,
                                        const quarvel::intermediate::Address& temporary);

// What the driver already knows when it asks for the address-taken facts: whether any operand of
// the unit is used by address or from a nested function (without one no function's instructions
// need reading), and per function its frame temporaries with their types.
struct addressTakenInput {
  bool addressedOperands = true;
  // When listed: every such operand with the position of its instruction among the view's unit
  // instructions, so that a view that knows each position's function needs no second walk.
  bool addressedListed = false;
  std::vector<addressedOperand> addressed;
  // The function holding each of them (none when the facts know none), as collectEscapedNames
  // found them; empty when it did not ask. The facts then need not ask the view again.
  std::vector<const std::string*> addressedFunctions;
  // When known before the functions are laid out: the names of the listed operands that lie in
  // one of the placed functions (those the facts judge escaped). The layout then keeps only the
  // frame temporaries the facts can take an interval from (an aggregate, a string or an escaped
  // name) instead of every one of the unit's.
  bool escapedKnown = false;
  localNameSet escaped;
  // By function, the frame variables come first in its list, in the same form: the layout has each
  // one's symbol at hand, and looking every one up again by name cost more than the facts did.
  std::unordered_map<const FunctionPlacement*, std::vector<frameTemporary>> frameTemporaries;
  // The functions whose frame variables are not listed, as a name took a second entry in the
  // placement (its first slot no longer stands): their variables are read from their placements.
  std::unordered_set<const FunctionPlacement*> variablesUnlisted;
};

// Fills `escaped` and sets escapedKnown when the facts tell each listed operand's function (or no
// operand is addressed at all); the functions are the ones that are placed.
void collectEscapedNames(addressTakenInput& input, const UnitFacts* facts,
                         const std::vector<quarvel::intermediate::SymbolPtr>& functions);

// Whether the address-taken facts can take an interval from a frame-resident entity of the type
// and name: an aggregate or a string always, anything else when its name escaped.
inline bool frameIntervalPossible(const TypeDescriptor* type, std::string_view name, const localNameSet& escaped) {
  return !type || ostel::typesystem::IsAggregateType(type) || type->IsBuiltInString() || escaped.contains(name);
}

// Fills every function's address-taken intervals, base and poisoned flag. The listed operands of
// `known` are judged in their functions when collectEscapedNames could find the escaped names;
// otherwise every placed function's instructions are walked.
void computeAddressTakenFacts(Result& result, const UnitFacts* facts,
                              const quarvel::intermediate::SymbolTable& symbols,
                              const addressTakenInput* known = nullptr);

}  // namespace holvet::placement
