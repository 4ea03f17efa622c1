// The heap obligation analysis: for one intermediate code unit, a forward dataflow over its
// control-flow graph, function by function, that follows every heap cell the code allocates (and
// every cell an owning pointer parameter hands in) until it is released, handed to an owner or
// transferred out of the function, and then gives each allocation site one lifetime class and
// its findings: leaks, repeated allocations while the previous cell is owed, double disposal,
// a second owner, uses and returns after disposal.
//
// The analysis reads only the unit and the graph it is given; a unit is analysed on one thread,
// and analysing it again gives an equal result.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "holvet/cfg/cfg.h"
#include "quarvel/intermediate/unit.h"

namespace vorn::obligation {

#define VORN_OBLIGATION_LIFETIME_CLASSES(X) \
  X(ManualUnverified, 0, "manual-unverified") \
  X(Transferred, 1, "transferred")            \
  X(ManualVerified, 2, "manual-verified")     \
  X(OwnerBound, 3, "owner-bound")

// The verdict on one allocation site; a lower value is a weaker verdict.
//   manual-unverified: the analysis does not prove the cell discharged (it gave up tracking it,
//                      or a path leaves the function with the cell still owed)
//   transferred:       ownership leaves the function (returned, passed to an owning parameter,
//                      absorbed by an owner-bound container)
//   manual-verified:   released by code on every path the analysis followed
//   owner-bound:       an owner releases it (regions, dynamic arrays, registered cells)
enum class LifetimeClass : std::int64_t {
#define VORN_OBLIGATION_CLASS_ENUM(name, value, text) name = value,
  VORN_OBLIGATION_LIFETIME_CLASSES(VORN_OBLIGATION_CLASS_ENUM)
#undef VORN_OBLIGATION_CLASS_ENUM
};

// The display name; the empty text for a value outside the table.
std::string String(LifetimeClass lifetimeClass);

// One owning slot of a container cell that received another cell.
struct AbsorbedField {
  // The last field step of the store's place; empty for a slot reached without one (an element).
  std::string Name;
  // That field's byte offset, else the place's total byte offset.
  std::int64_t ByteOffset = 0;

  friend bool operator==(const AbsorbedField&, const AbsorbedField&) = default;
};

// The verdict and findings of one allocation token. Token indexes are instructions' token
// indexes, in the unit's token numbering.
struct Site {
  // The allocation's token (for an owning-parameter seed the smallest token of an instruction
  // of the function naming the parameter); the key of the site.
  std::int64_t TokenStreamIndex = 0;
  LifetimeClass Class = LifetimeClass::ManualUnverified;
  // Why a manual-unverified cell is not verified; for a transferred one empty or the absorption
  // by an owner-bound container; empty otherwise.
  std::string Reason;
  // A path reaches a function exit with the cell still owed, or the allocation runs again while
  // its previous cell is owed (LoopFinding).
  bool Undischarged = false;
  bool LoopFinding = false;
  // For an undischarged site: the largest token of an instruction that used the cell, and the
  // smallest token of a function exit reached with the cell owed.
  std::int64_t LastUseTokenIndex = 0;
  std::int64_t LeavingTokenIndex = 0;
  // The owning slots of this cell that absorbed other cells, one per byte offset, by offset.
  std::vector<AbsorbedField> AbsorbedFields;
  // The only fault is being owed at exit, and one name carries the cell at every such exit.
  bool AutoDisposable = false;
  std::string AutoDisposeCarrier;
  bool DoubleDisposed = false;
  std::int64_t DoubleDisposeTokenIndex = 0;
  bool UsedAfterDispose = false;
  std::int64_t UseAfterDisposeTokenIndex = 0;
  // Stored into a second owning slot of an owner-bound container while it belonged to one.
  bool DoubleTransferred = false;
  std::int64_t DoubleTransferTokenIndex = 0;
  bool BorrowedReturnAfterDispose = false;
  std::int64_t BorrowedReturnTokenIndex = 0;
  bool OwningReturnAfterDispose = false;
  std::int64_t OwningReturnTokenIndex = 0;

  friend bool operator==(const Site&, const Site&) = default;
};

struct Result {
  // One site per distinct token, by token ascending; empty (never absent) without sites.
  std::vector<Site> Sites;

  std::int64_t AllocationSites() const { return static_cast<std::int64_t>(Sites.size()); }
  std::int64_t ClassCount(LifetimeClass lifetimeClass) const;
  // The sites whose validity the analysis tracked: all but the manual-unverified ones.
  std::int64_t FlowTrackedCount() const;
  std::int64_t UndischargedCount() const;
  std::int64_t AutoDisposableCount() const;
  // The first site of the token and true, else an all-zero site and false.
  std::pair<Site, bool> SiteByToken(std::int64_t tokenStreamIndex) const;

  friend bool operator==(const Result&, const Result&) = default;
};

// How many sweeps over a function's blocks may still change its states. Real code settles in
// about its loop depth plus two sweeps, plus one per step of a copy chain that runs against the
// block order inside a loop; a function still changing at the bound is given up on (its sites
// are degraded) rather than followed without end, because termination is not guaranteed.
inline constexpr std::int64_t kDefaultSweepBound = 100;

struct Options {
  // The number of sweeps that may change something; the sweep that finds nothing changed comes
  // on top.
  std::int64_t SweepBound = kDefaultSweepBound;
};

// What one analysis did, for measurements.
struct Statistics {
  std::int64_t FunctionsAnalyzed = 0;
  // The most sweeps one function took, the last one (which changed nothing) included.
  std::int64_t LargestSweepCount = 0;
  std::int64_t UnsettledFunctions = 0;
};

// The unit's result over its graph (the graph must be built from the unit as it stands). An
// operation the analysis does not know (a phi, a number outside the table) raises 13101.
Result Analyze(const quarvel::intermediate::IntermediateCodeUnit& unit, const holvet::cfg::ControlFlowGraph& graph,
               const Options& options = {}, Statistics* statistics = nullptr);

}  // namespace vorn::obligation
