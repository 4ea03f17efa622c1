// The flow over one function's blocks: the function read once into numbered names and steps,
// the states and their joins, the fixed point and the reporting pass, and the transfer of each
// instruction. Internal to the package.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorn/obligation/analyzer.h"
#include "vorn/obligation/state.h"

namespace vorn::obligation {

// What a name may point to at one program point: `live` the sites whose obligation is open on
// this path, `disposed` the sites released on every path reaching here, `nilHere` the sites that
// owe nothing on this path (known nil, or discharged or absorbed here).
struct flowState {
  Carriers carriers;
  SetId live = SiteSets::kEmpty;
  SetId disposed = SiteSets::kEmpty;
  SetId nilHere = SiteSets::kEmpty;

  friend bool operator==(const flowState& a, const flowState& b) {
    return a.live == b.live && a.disposed == b.disposed && a.nilHere == b.nilHere && a.carriers == b.carriers;
  }
};

// A carrier name: a name of the code, or a slot key (a name, "#" and a field name or "[n]").
struct carrierName {
  // Held by the unit's operands or by the flow's own texts.
  std::string_view text;
  // For a slot key, the name it is a slot of; -1 for a name.
  std::int32_t base = -1;
  std::string_view slot;
  // For a name, its slot keys.
  std::vector<std::int32_t> slotKeys;
  // For a name, why pointers stored into it cannot be followed (empty when they can).
  std::string_view untrackable;
  bool wholeAggregate = false;
};

// The operations whose only effect on the flow is that their result holds no pointer any more.
inline bool KillsResultOnly(qi::Operation operation) {
  using O = qi::Operation;
  switch (operation) {
    case O::Add: case O::Subtract: case O::Multiply: case O::Divide: case O::Modulo: case O::Odd:
    case O::Negate: case O::Equal: case O::NotEqual: case O::Less: case O::LessEqual: case O::Greater:
    case O::GreaterEqual: case O::BitClearAll: case O::BitTestOne: case O::And: case O::Or: case O::Not:
    case O::Xor: case O::ShiftLeft: case O::ShiftRight: case O::BitLoadRange: case O::CopyLiteral:
    case O::PopActivationCleanup: case O::LoadProgramHead: case O::CallRuntime: case O::StoreFailureChannel:
    case O::LoadFunctionAddress: case O::PointerOffset:
      return true;
    default:
      return false;
  }
}

// The operations that change nothing in the flow: jumps, branch targets and calls (their
// arguments are instructions of their own).
inline bool LeavesFlowAlone(qi::Operation operation) {
  using O = qi::Operation;
  switch (operation) {
    case O::Jump: case O::JumpEqual: case O::JumpNotEqual: case O::JumpLess: case O::JumpLessEqual:
    case O::JumpGreater: case O::JumpGreaterEqual: case O::BranchTarget: case O::Call: case O::CallIndirect:
      return true;
    default:
      return false;
  }
}

// One instruction with its names numbered and its slot keys found.
struct step {
  const qi::Instruction* instruction = nullptr;
  std::span<qi::Instruction* const> block;
  qi::Operation operation{};
  std::int32_t arg1 = -1;
  std::int32_t arg2 = -1;
  std::int32_t result = -1;
  // The function's site of an allocation or an inbound transfer.
  std::int32_t site = -1;
  // A store into a slot: the key of the slot of a local aggregate; a field or element load: the
  // key of the slot read.
  std::int32_t localKey = -1;
  // A store into a slot declared as a borrowed pointer.
  bool borrowedSlot = false;
  // A store into a borrowed slot behind a pointer: the key of that pointer's field.
  std::int32_t pointeeKey = -1;
  // A field or element load through a pointer held in a field: that field's key.
  std::int32_t derefKey = -1;
  // A deferred disposal's carrier.
  std::int32_t deferred = -1;
  // An aggregate copied whole: its list of (source slot key, destination slot key).
  std::int32_t propagation = -1;
  // A prologue's seeds, as a range of seedSites.
  std::uint32_t seedsBegin = 0;
  std::uint32_t seedsEnd = 0;
  // The names the step only reads are found when it is first applied, once the names every
  // instruction of the function may give a carrier are known.
  bool sourcesRead = false;
};

struct blockFlow {
  const BasicBlock* block = nullptr;
  std::uint32_t stepsBegin = 0;
  std::uint32_t stepsEnd = 0;
  // The predecessors (as the function's block numbers, -1 for one outside the function) with how
  // a nil guard ending each refines its edge into this block, and the successors: ranges of the
  // flow's lists.
  enum class edge : std::uint8_t { Jump, Fallthrough, Unrefined };
  std::uint32_t predecessorsBegin = 0;
  std::uint32_t predecessorsEnd = 0;
  std::uint32_t successorsBegin = 0;
  std::uint32_t successorsEnd = 0;
  // A nil guard ending the block: the compared pointer's name (-1 for none) and whether the
  // jump is taken when the pointer is nil.
  std::int32_t guard = -1;
  bool takenWhenNil = false;
};

class functionFlow {
 public:
  // The function's sites are its allocations and its seeds, by index.
  functionFlow(analyzer& owner, const std::string& function, std::vector<std::int32_t> sites);
  // The fixed point and the reporting pass.
  void run();

 private:
  // ---- Reading the function ----
  void read();
  // The number of the operand's name, made when asked to create it (else -1 for a name not
  // known). A text that does not live as long as the unit is copied first.
  std::int32_t nameOf(const qi::Address* address, bool create);
  std::int32_t internName(std::string_view text, bool lasting, bool create);
  std::int32_t slotKey(std::int32_t base, std::string_view slot, bool create);
  // First the names an instruction may give a carrier to, then the names it only reads.
  void readTargets(step& s, std::span<qi::Instruction* const> block);
  void readSources(step& s);
  void readGuard(blockFlow& flow);
  void closeAggregateCopies();

  // ---- Slots of projected places ----
  struct slot {
    std::string name;
    std::int64_t byteOffset = 0;
  };
  slot accessSlot(const qi::Address* address, const qi::Address* index, std::span<qi::Instruction* const> block) const;
  std::int32_t localSlotCarrierKey(const qi::Address* address, const slot& at, bool create);
  std::int32_t dereferencedSlotCarrierKey(const qi::Address* address);

  // ---- The fixed point ----
  bool sweep();
  flowState joinPredecessors(std::size_t block);
  SetId refineNilForEdge(const flowState& out, std::int32_t predecessor, blockFlow::edge edge);
  void reportingPass();
  void giveUp();

  // ---- Transfer ----
  // Reads the names the step only reads on its first application.
  void apply(flowState& state, step& s);
  void applyArgument(flowState& state, const step& s);
  void applyLoadReturnVariable(flowState& state, const step& s);
  void applyEpilogue(flowState& state, const step& s);
  void applyLoadVariable(flowState& state, const step& s);
  void applyFieldLoad(flowState& state, const step& s);
  void applyStoreVariable(flowState& state, const step& s);
  void applyContainerStore(flowState& state, const step& s);
  void recordAbsorption(flowState& state, std::int32_t value, std::int32_t container, std::string_view field,
                        std::int64_t byteOffset);
  std::int32_t absorbedSiteInSlot(const flowState& state, const step& s) const;
  void propagateAggregateSlots(flowState& state, const step& s, std::int32_t source, std::int32_t destination);
  void degradeAggregateSlots(const flowState& state, std::int32_t name, std::string_view reason);
  void dropSlotKeys(flowState& state, std::int32_t name);
  void dischargeEvent(flowState& state, std::int32_t name, bool release, bool siteFacts::*mark);
  void checkUseAfterDispose(const flowState& state, std::int32_t name);

  // The steps of the table: use, kill, set, copy, open, degrade.
  void use(const flowState& state, std::int32_t name);
  void useSite(std::int32_t site);
  void kill(flowState& state, std::int32_t name) { eraseCarrier(state, name); }
  void set(flowState& state, std::int32_t name, std::int32_t site) {
    setCarrier(state, name, Carrier{sets_->Single(site), true});
  }
  // A name's carrier in a state. The states key their carriers not by the names' numbers but in
  // the order the names first get one, so that the names a loop or a branch gives cells lie
  // together, in subtrees the states share or lack as a whole.
  const Carrier* findCarrier(const flowState& state, std::int32_t name) const {
    if (name < 0) return nullptr;
    const std::int32_t key = keyOfName_[static_cast<std::size_t>(name)];
    return key < 0 ? nullptr : state.carriers.Find(key);
  }
  void setCarrier(flowState& state, std::int32_t name, Carrier carrier) {
    if (name < 0) return;
    std::int32_t& key = keyOfName_[static_cast<std::size_t>(name)];
    if (key < 0) {
      key = static_cast<std::int32_t>(nameOfKey_.size());
      nameOfKey_.push_back(name);
    }
    state.carriers.Set(key, carrier);
  }
  void eraseCarrier(flowState& state, std::int32_t name) {
    if (name < 0) return;
    const std::int32_t key = keyOfName_[static_cast<std::size_t>(name)];
    if (key >= 0) state.carriers.Erase(key);
  }
  void copy(flowState& state, std::int32_t from, std::int32_t to);
  void open(flowState& state, std::int32_t site);
  void degrade(const flowState& state, std::int32_t name, std::string_view reason);
  // The one site of a pure carrier of exactly one site, else -1.
  std::int32_t pureSingleCarrier(const flowState& state, std::int32_t name) const;

  siteFacts& facts(std::int32_t site) { return owner_.siteRecords[static_cast<std::size_t>(sites_[site])]; }
  const siteFacts& facts(std::int32_t site) const {
    return owner_.siteRecords[static_cast<std::size_t>(sites_[site])];
  }
  std::int64_t token() const { return current_->TokenStreamIndex; }

  analyzer& owner_;
  const std::string& function_;
  const holvet::cfg::BlockList& blocks_;
  // The function's sites in index order, as the analyzer numbers them.
  std::vector<std::int32_t> sites_;
  std::vector<std::int32_t> seedSites_;
  // The parameter each seed is carried by.
  std::vector<std::int32_t> seedNames_;
  std::vector<carrierName> names_;
  std::vector<std::int32_t> keyOfName_;
  std::vector<std::int32_t> nameOfKey_;
  // The texts of the names no operand holds: slot keys and the names instructions give as text.
  std::deque<std::string> texts_;
  std::vector<step> steps_;
  std::vector<blockFlow> flows_;
  std::vector<std::int32_t> predecessors_;
  std::vector<blockFlow::edge> edges_;
  std::vector<std::int32_t> successors_;
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> propagations_;
  // The aggregate copies read, for finding every slot key.
  struct aggregateCopy {
    const qi::Address* source;
    std::int32_t destination;
  };
  std::vector<aggregateCopy> aggregateCopies_;
  bool exitDrainPresent_ = false;

  // Made once the function's sites and names are known.
  std::unique_ptr<SiteSets> sets_;
  std::unique_ptr<carriers_detail::Pool> pool_;
  std::vector<flowState> in_;
  std::vector<flowState> out_;
  std::vector<bool> visited_;
  std::vector<bool> dirty_;

  // During the reporting pass: the instruction applied, and the sites absorbed into each
  // container, by the function's numbers.
  bool reporting_ = false;
  const qi::Instruction* current_ = nullptr;
  std::vector<std::vector<std::int32_t>> absorbedInto_;
};

}  // namespace vorn::obligation
