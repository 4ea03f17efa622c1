// SSA form of a unit and the way back: the versionable variables of each function, pruned phi
// placement and renaming into per-block instruction sequences, the checks of the form, its
// destruction without copies, and the two new units made of the sequences.
//
// Every stage works on copies: the input unit, its graph and its liveness are only read. The
// copies of instructions and operands live in the arena of the unit that will hold them, so a
// pass may overwrite an operand record in place (the process-wide empty address excepted, which
// no pass writes). A variable's version is named "<variable>#<version>".
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "holvet/cfg/cfg.h"
#include "holvet/dataflow/dataflow.h"
#include "holvet/ssa/names.h"
#include "holvet/ssa/ssa.h"
#include "quarvel/intermediate/unit.h"

namespace holvet::ssa {

namespace qi = quarvel::intermediate;

// ---- Block instruction maps ---------------------------------------------------------------------

using InstructionSequence = std::vector<qi::Instruction*>;

// Block id to the sequence of instructions that form the block. Made with an entry for every
// block of a graph; a pass may drop entries (a dead block) or edit sequences in place.
class BlockInstructionMap {
 public:
  BlockInstructionMap() = default;
  // An empty entry for every block id below the count.
  explicit BlockInstructionMap(std::size_t blockCount) : sequences_(blockCount), present_(blockCount, 1) {}

  // One more than the highest block id that may have an entry.
  std::size_t BlockCount() const { return sequences_.size(); }
  bool Has(std::int64_t block) const {
    return block >= 0 && static_cast<std::size_t>(block) < present_.size() && present_[static_cast<std::size_t>(block)];
  }
  // The block's sequence, or none without an entry.
  InstructionSequence* Find(std::int64_t block) { return Has(block) ? &sequences_[static_cast<std::size_t>(block)] : nullptr; }
  const InstructionSequence* Find(std::int64_t block) const {
    return Has(block) ? &sequences_[static_cast<std::size_t>(block)] : nullptr;
  }
  // The block's sequence; empty without an entry.
  const InstructionSequence& Of(std::int64_t block) const {
    static const InstructionSequence none;
    const InstructionSequence* found = Find(block);
    return found ? *found : none;
  }
  // The block's entry, made empty when it had none (a negative id is refused by the caller).
  InstructionSequence& Entry(std::int64_t block);
  void Erase(std::int64_t block);

 private:
  std::vector<InstructionSequence> sequences_;
  std::vector<std::uint8_t> present_;
};

// ---- Version names ------------------------------------------------------------------------------

struct VersionedName {
  std::string_view Base;
  std::int64_t Version = 0;
};

// The base and version of a name whose text after its last "#" is a decimal integer (an optional
// sign and digits that fit 64 bits); none otherwise.
std::optional<VersionedName> splitVersionedName(std::string_view name);
// The base of a versioned name, or the whole name.
std::string_view BaseName(std::string_view name);
// "<base>#<version>".
std::string VersionName(std::string_view base, std::int64_t version);
// The name of a present operand whose name contains "#", or none.
std::optional<std::string_view> versionedOperandName(const qi::Address* address);
// The versioned name a storeVariable or phi defines in its result, or none.
std::optional<std::string_view> definedVersion(const qi::Instruction& instruction);

// ---- Versionable variables ----------------------------------------------------------------------

// A present parameter or variable operand with a name: only such operands are ever versioned.
inline bool IsNamedParameterOrVariable(const qi::Address* address) {
  return address && !address->Name.empty() &&
         (address->Variant == qi::Variant::Parameter || address->Variant == qi::Variant::Variable);
}

using NameSet = std::set<std::string, std::less<>>;

// Hashes a name given as any text, so that tables keyed by names are searched without a copy.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
template <class T>
using NameTable = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

// The variables of the unit's symbols that live at an absolute address, in static storage or in a
// channel slot.
NameSet absoluteVariableNames(const qi::IntermediateCodeUnit& unit);
// The parameters and variables named in the blocks of more than one function (code outside every
// function counts as one function of its own).
NameSet sharedVariableNames(const cfg::ControlFlowGraph& graph);
// The parameters and variables of the function's blocks that behave like registers: read as
// operands and written only by whole-variable stores, never used through the address or indirect
// modifier, neither shared nor absolute.
NameSet versionableVariables(const cfg::BlockList& blocks, const NameSet& shared, const NameSet& absolute);

// The versionable variables of every function of a unit, computed once and shared by placement,
// renaming, the checks and the passes (each recomputation would give the same sets).
class Versioning {
 public:
  struct Function {
    std::string Name;
    const cfg::BlockList* Blocks = nullptr;
    NameSet Versionable;
    // The versionable names to dense ids, in ascending name order.
    NameIndex Ids;
    // The id of a versionable name, or -1.
    std::int32_t IdOf(std::string_view name) const { return Ids.Find(name); }
  };

  Versioning(const qi::IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph);
  Versioning(const Versioning&) = delete;
  Versioning& operator=(const Versioning&) = delete;

  const NameSet& Absolute() const { return absolute_; }
  const NameSet& Shared() const { return shared_; }
  // The functions with blocks, in the graph's order of first appearance.
  const std::vector<Function>& Functions() const { return functions_; }
  // The number (Address::TemporaryNumber) the input's operands of a variable carry; 0 for none.
  std::uint32_t NumberOf(std::string_view name) const;

 private:
  NameSet absolute_;
  NameSet shared_;
  std::vector<Function> functions_;
  NameTable<std::uint32_t> numbers_;
};

// ---- Construction -------------------------------------------------------------------------------

// Block id to the phis placed at the head of the block, in ascending variable name order.
using PhiPlacement = std::vector<InstructionSequence>;

// The block's distinct predecessor ids, ascending; empty for an id the graph does not have.
std::vector<std::int64_t> sortedPredecessors(const cfg::ControlFlowGraph& graph, std::int64_t block);
// The iterated dominance frontier of the blocks, ascending.
std::vector<std::int64_t> iteratedDominanceFrontier(const Dominance& dominance, std::span<const std::int64_t> blocks);
// A phi for the variable whose first store wrote the address: one input per distinct predecessor
// of the block, ascending, each with a copy of the address, and a copy as its result.
qi::Instruction* buildPhi(const cfg::ControlFlowGraph& graph, std::int64_t block, const qi::Address& address,
                          qi::Arena& memory);
// Per function, a phi for each stored versionable variable in every block of its stores'
// iterated dominance frontier where the variable is live on entry.
PhiPlacement placePrunedPhis(const cfg::ControlFlowGraph& graph, const Dominance& dominance,
                             const dataflow::LivenessResult& liveness, const Versioning& versioning, qi::Arena& memory);

// A copy of an operand, made in the arena (the process-wide empty address stays itself).
qi::Address* MirrorAddress(qi::Arena& memory, const qi::Address* address);
// A copy of the instruction with every field, its operands and phi input values copied too.
qi::Instruction* mirrorInstruction(const qi::Instruction& instruction, qi::Arena& memory);
// The block's instructions as copies with its phis in front (behind a leading branch target).
InstructionSequence blockForm(const cfg::BasicBlock& block, std::span<qi::Instruction* const> phis, qi::Arena& memory);
// The block form of every block of the graph.
BlockInstructionMap buildBlockInstructions(const cfg::ControlFlowGraph& graph, const PhiPlacement& phis,
                                           qi::Arena& memory);
// Gives every definition and use of a versionable variable, walking each function's dominator
// tree from its entry, the name of the version that reaches it.
void renameVersions(const cfg::ControlFlowGraph& graph, const Dominance& dominance, BlockInstructionMap& map,
                    const Versioning& versioning);

// ---- Checks of the form -------------------------------------------------------------------------

// No versionable variable has its address taken or is written other than by a whole-variable
// store.
Error verifyVersionableSafety(const Versioning& versioning);
Error checkFunctionVersionableSafety(std::string_view functionName, const cfg::BlockList& blocks,
                                     const NameSet& versionable);
// Every version is defined once, phis match their blocks' predecessors, every definition dominates
// its uses and no version is read in its block before it is defined.
Error verifyForm(const cfg::ControlFlowGraph& graph, const Dominance& dominance, const BlockInstructionMap& map);

// ---- Destruction --------------------------------------------------------------------------------

struct Destruction {
  BlockInstructionMap Map;
  Error Err;
};

// The form without phis and with every version named by its variable again, as copies made in the
// arena; operands renamed back carry their variable's number again. The first failure ends it with
// no map.
Destruction destructForm(const cfg::ControlFlowGraph& graph, const BlockInstructionMap& map, qi::Arena& memory,
                         const Versioning& versioning);
// A phi whose inputs are versions of another variable than its result.
Error checkPhiSingleBaseName(const cfg::BasicBlock& block, const qi::Instruction& phi);
// Without optimization, destruction gave back exactly the input's instructions, block by block.
Error verifyDestruct(const cfg::ControlFlowGraph& graph, const BlockInstructionMap& out);

// No two versions of one variable are ever live at the same point of the form; without
// optimization, the form's liveness also agrees with the dataflow liveness of the input.
Error verifyConventionalForm(const cfg::ControlFlowGraph& graph, const Dominance& dominance,
                             const BlockInstructionMap& map, const dataflow::LivenessResult& liveness, bool optimized,
                             const Versioning& versioning);

// ---- Units --------------------------------------------------------------------------------------

// Makes the unit hand out temporary numbers above those of the input, which copies of the input's
// operands carry: a pass that keeps something per number sizes its table by the unit's count.
void CarryTemporaryNumbers(const qi::IntermediateCodeUnit& input, qi::IntermediateCodeUnit& unit);
// Appends the map's instructions to the unit, block by block in the graph's order (a block
// without an entry gives nothing), numbering the value-defining ones.
void flattenForm(const cfg::ControlFlowGraph& graph, const BlockInstructionMap& map, qi::IntermediateCodeUnit& unit);
// Fills the unit with the map's instructions and everything else of the input: its symbols
// (shared), copies of its address tables, its enum, constant and data-object tables, its
// initializer label and inline sites.
void buildOutOfSSAUnit(const cfg::ControlFlowGraph& graph, const qi::IntermediateCodeUnit& input,
                       const BlockInstructionMap& map, qi::IntermediateCodeUnit& unit);
// Every symbol of the input is keyed by its own name in both units, as the same object.
Error verifyOutOfSSAUnit(const qi::IntermediateCodeUnit& input, const qi::IntermediateCodeUnit& clone);

}  // namespace holvet::ssa
