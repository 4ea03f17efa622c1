// The working state of one analysis: the sites' facts, the unit-wide scans and the per-function
// flow. Internal to the package.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "holvet/cfg/cfg.h"
#include "ostel/support/identity_table.h"
#include "quarvel/intermediate/code.h"
#include "vorn/obligation/obligation.h"
#include "vorn/obligation/state.h"
#include "vorn/obligation/text_index.h"

namespace vorn::obligation {

namespace qi = quarvel::intermediate;
using holvet::cfg::BasicBlock;
using holvet::cfg::ControlFlowGraph;

// The texts a site's reason takes; each is the only copy, so facts hold views of them.
namespace reasons {
inline constexpr std::string_view kStoredIntoParameter = "the pointer is stored into a parameter";
inline constexpr std::string_view kAddressTaken = "the pointer is stored into a variable whose address is taken";
inline constexpr std::string_view kSharedAcrossFunctions = "the pointer is stored into a variable shared across functions";
inline constexpr std::string_view kCast = "the pointer value is converted by a cast";
inline constexpr std::string_view kPassedToCall = "the pointer is passed to a call";
inline constexpr std::string_view kMerges = "the pointer merges with other values before its discharge";
inline constexpr std::string_view kExitDrain =
    "the function's exit drain dispatches deferred cleanup the analysis does not follow";
inline constexpr std::string_view kThroughPointer = "the pointer is stored through another pointer";
inline constexpr std::string_view kIntoAggregate = "the pointer is stored into an aggregate";
inline constexpr std::string_view kLeavesInAggregate = "the pointer leaves the function inside an aggregate value";
inline constexpr std::string_view kAbsorbedByOwner = "the pointer is absorbed by an owner-bound container";
inline constexpr std::string_view kUndischarged = "the obligation reaches a function exit undischarged on some path";
inline constexpr std::string_view kUnsettled = "the analysis of the function does not settle within its sweep bound";
}  // namespace reasons

// The working record of one site. Every flag, once set, stays set; a token field is written when
// its flag is first set, but lastUseToken (raised to the largest) and leavingToken (lowered to
// the smallest).
struct siteFacts {
  const qi::Instruction* instruction = nullptr;
  std::int64_t tokenStreamIndex = 0;
  std::string parameterName;
  bool registered = false;
  bool transferred = false;
  bool absorbed = false;
  bool doubleTransferred = false;
  std::int64_t doubleTransferToken = 0;
  std::int32_t doubleTransferOwner = -1;
  std::int32_t absorbedInto = -1;
  AbsorbedField absorbedField;
  bool disposed = false;
  bool degraded = false;
  std::string_view reason;
  bool undischarged = false;
  bool loopFinding = false;
  std::int64_t lastUseToken = 0;
  std::int64_t leavingToken = 0;
  bool autoExitSeen = false;
  std::string autoDisposeCarrier;
  bool doubleDisposed = false;
  std::int64_t doubleDisposeToken = 0;
  bool usedAfterDispose = false;
  std::int64_t useAfterDisposeToken = 0;
  bool borrowedReturnAfterDispose = false;
  std::int64_t borrowedReturnToken = 0;
  bool owningReturnAfterDispose = false;
  std::int64_t owningReturnToken = 0;
  std::vector<AbsorbedField> absorbedFields;
};

struct analyzer {
  const ControlFlowGraph& graph;
  std::int64_t sweepBound;
  Statistics statistics;

  std::vector<siteFacts> siteRecords;
  ostel::support::IdentityMap<qi::Instruction, std::int32_t> siteOfInstruction;
  ostel::support::IdentityMap<qi::Instruction, std::vector<std::int32_t>> seedSitesOfPrologue;
  // The sites of each function, by index, in the order the scan numbers the functions.
  std::vector<std::vector<std::int32_t>> sitesOfFunction;
  // What the scan found of a name: why pointers stored into it cannot be followed (the first
  // reason recorded stays; empty when they can), and whether it is an aggregate variable or
  // parameter used whole, other than by a plain load or store. The index holds the names of the
  // unit's operands, by their number in marks.
  struct nameMark {
    std::string_view untrackable;
    bool wholeAggregate = false;
  };
  TextIndex markIndex;
  std::vector<nameMark> marks;
  // The names of one function's flow, cleared for each.
  TextIndex flowNames;

  // The number a function's flow gives a name, found by the name's operand number (the unit
  // numbers its temporaries and variables, one number to one name) without hashing its text;
  // valid while the stamp is the function's.
  struct numberedName {
    std::uint32_t stamp = 0;
    std::int32_t id = -1;
  };
  std::vector<numberedName> byNumber;
  std::uint32_t functionStamp = 0;

  analyzer(const ControlFlowGraph& g, std::int64_t bound) : graph(g), sweepBound(bound) {}

  // A function to analyse, by its name and its number in sitesOfFunction.
  struct function {
    std::string name;
    std::int32_t number = 0;
  };
  // The sites (allocations, then the seeds of owning parameters) and the marks of the names
  // whose pointers cannot be followed; the functions to analyse, those with allocations in the
  // order of their first one, then those with seeds only.
  std::vector<function> collect();
  void analyzeFunction(const function& f);
  void resolveAbsorptions();
  Result aggregate() const;

  void degradeSite(std::int32_t site, std::string_view reason) {
    siteFacts& facts = siteRecords[static_cast<std::size_t>(site)];
    if (facts.degraded) return;
    facts.degraded = true;
    facts.reason = reason;
  }
  // The marks of a name; none for a name the scan did not mark.
  const nameMark* markOf(std::string_view name, std::uint64_t hash) const {
    const std::int32_t id = markIndex.Find(name, hash);
    return id >= 0 ? &marks[static_cast<std::size_t>(id)] : nullptr;
  }
  std::string_view untrackableReason(std::string_view name) const {
    const nameMark* mark = markOf(name, TextIndex::Hash(name));
    return mark ? mark->untrackable : std::string_view();
  }
  bool wholeAggregate(std::string_view name) const {
    const nameMark* mark = markOf(name, TextIndex::Hash(name));
    return mark && mark->wholeAggregate;
  }
};

// ---- Operand tests ------------------------------------------------------------------------------

inline bool Present(const qi::Address* address) { return address != nullptr && !address->IsEmpty(); }

inline bool IsPointerType(const ostel::typesystem::TypeDescriptor* type) { return type != nullptr && type->IsPointer(); }

// A by-value parameter of an owning pointer type.
bool isOwnedPointerParameter(const qi::Address* address);
// A caller's receipt of a call's result into one of the language's own owning pointers.
bool inboundTransferResult(const qi::Quadruple& quadruple);
// The operand is reached through the pointer it holds, or its place lies behind a pointer.
bool reachesThroughPointee(const qi::Address* address);
// A pointer whose type marks it borrowed.
bool borrowedResultValue(const qi::Address* address);

}  // namespace vorn::obligation
