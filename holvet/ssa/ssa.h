// What the SSA optimizer shares with the rest of the back end: the dominance of a unit's
// control-flow graph, and the records the back end's entry points hand to SSA construction or
// receive from it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "holvet/cfg/cfg.h"
#include "ostel/export/export.h"
#include "ostel/support/error.h"
#include "ostel/support/json.h"
#include "ostel/typesystem/descriptor.h"
#include "quarvel/intermediate/unit.h"

namespace holvet::cfg {
class LoopNestingBuilder;
}  // namespace holvet::cfg

namespace holvet::ssa {

using ostel::exporting::ExportFormat;
using ostel::support::Error;

// ---- Dominance ----------------------------------------------------------------------------------

// Per function of a graph (block ids are unique in the unit, so one record serves all): the
// reverse postorder of the reachable blocks, immediate dominators, the dominator tree and the
// dominance frontiers.
class Dominance {
 public:
  virtual ~Dominance() = default;
  // The block's dominator-tree children, ascending; empty when it has none.
  virtual const std::vector<std::int64_t>& DomTreeChildren(std::int64_t block) const = 0;
  // The block's dominance frontier, ascending; empty when it has none.
  virtual const std::vector<std::int64_t>& DominanceFrontier(std::int64_t block) const = 0;
  // Whether a dominates b: false when b is unreachable or in no function, true for a == b
  // otherwise; blocks of different functions never dominate each other.
  virtual bool Dominates(std::int64_t a, std::int64_t b) const = 0;
  // Format 0 writes the export document, format 1 the text print; any other format raises an
  // internal error.
  virtual Error Export(ExportFormat format, std::ostream& writer) const = 0;
  // The immediate dominator (an entry block's is itself), or none for an unreachable block.
  virtual std::optional<std::int64_t> Idom(std::int64_t block) const = 0;
  // The self-check line, then per function its order and per block its dominators; a failed
  // write is returned as it is.
  virtual Error Print(std::ostream& writer) const = 0;
  // The function's reachable blocks in reverse postorder; empty for an unknown function.
  virtual const std::vector<std::int64_t>& ReversePostorder(std::string_view functionName) const = 0;
  virtual bool StrictlyDominates(std::int64_t a, std::int64_t b) const = 0;
};

struct DominanceOutcome {
  std::shared_ptr<const ssa::Dominance> Dominance;
  // The first failed cross-check of the immediate dominators against dominator sets computed the
  // slow way (on functions of at most 512 reachable blocks), or none.
  Error SelfCheck;
};

// A fault a test plants in the immediate dominators before they are cross-checked, to see a failed
// check end a compilation: the block's immediate dominator is taken to be the other block (one the
// block does not dominate, so that the tree stays a tree). Never set in a compilation.
struct DominanceFault {
  std::int64_t Block = -1;
  std::int64_t Idom = -1;
};

// The dominance of every function of the graph. With a builder of the graph's loop nesting, each
// function's loops are added to it from the same dominators (checked by the dominance's own
// cross-check, not the loop nesting's).
DominanceOutcome ComputeDominance(const cfg::ControlFlowGraph& graph, cfg::LoopNestingBuilder* loops = nullptr,
                                  const DominanceFault* fault = nullptr);

// ---- Records handed to and received from SSA construction ---------------------------------------

// The runtime function ids through which SSA code indexes UTF-8 strings.
struct Utf8IndexRewrite {
  std::int64_t CodePointAt = 0;
  std::int64_t OffsetOf = 0;
  std::int64_t DecodeAt = 0;
  std::int64_t Advance = 0;
  std::int64_t PartWindow = 0;
  std::int64_t PartWindowAt = 0;
  std::int64_t PartWindowAdvance = 0;
  friend bool operator==(const Utf8IndexRewrite&, const Utf8IndexRewrite&) = default;
};

// Folds an operation over constant operands at compile time, as the language defines it.
class ConstantFolder {
 public:
  virtual ~ConstantFolder() = default;
  // The folded value, and whether it may be used.
  virtual std::pair<quarvel::intermediate::Value, bool> Fold(
      quarvel::intermediate::Operation operation, std::span<const quarvel::intermediate::Address* const> operands,
      const ostel::typesystem::TypeDescriptor* resultType) const = 0;
};

#define HOLVET_SSA_COUNTERS(X)                                             \
  X(StoreToLoadForwards, "store_to_load_forwards")                         \
  X(LoadToLoadForwards, "load_to_load_forwards")                           \
  X(DeadLoadsEliminated, "dead_loads_eliminated")                          \
  X(DeadStoresEliminated, "dead_stores_eliminated")                        \
  X(ConstantsFolded, "constants_folded")                                   \
  X(CastConstantsFolded, "cast_constants_folded")                          \
  X(ArithmeticConstantsFolded, "arithmetic_constants_folded")              \
  X(ComparisonConstantsFolded, "comparison_constants_folded")              \
  X(LogicalConstantsFolded, "logical_constants_folded")                    \
  X(NonNegativeDividends, "non_negative_dividends")                        \
  X(BoundsChecksElided, "bounds_checks_elided")                            \
  X(SymbolicLengthBoundsElided, "symbolic_length_bounds_elided")           \
  X(DivisionGuardsElided, "division_guards_elided")                        \
  X(InductionExpressionsReduced, "induction_expressions_reduced")          \
  X(DeadInductionComputationsErased, "dead_induction_computations_erased") \
  X(RedundantComputationsNumbered, "redundant_computations_numbered")      \
  X(RedundantBoundsChecksErased, "redundant_bounds_checks_erased")         \
  X(NilChecksPlanted, "nil_checks_planted")                                \
  X(RedundantNilChecksErased, "redundant_nil_checks_erased")               \
  X(DeadLiteralsEliminated, "dead_literals_eliminated")                    \
  X(ConstantBranchesResolved, "constant_branches_resolved")                \
  X(DeadBlocksEliminated, "dead_blocks_eliminated")                        \
  X(RedundantJumpsEliminated, "redundant_jumps_eliminated")                \
  X(NaturalLoopsDetected, "natural_loops_detected")                        \
  X(LoopPreheadersDetected, "loop_preheaders_detected")                    \
  X(LoopInvariantLiteralsHoisted, "loop_invariant_literals_hoisted")       \
  X(LoopInvariantLoadsHoisted, "loop_invariant_loads_hoisted")             \
  X(LoopRotationCandidates, "loop_rotation_candidates")                    \
  X(LoopsRotated, "loops_rotated")                                         \
  X(Utf8IndexCursors, "utf8_index_cursors")                                \
  X(Utf8PartWindows, "utf8_part_windows")

// The SSA optimizer's statistics.
struct OptimizationResult {
#define HOLVET_SSA_COUNTER_FIELD(field, key) std::int64_t field = 0;
  HOLVET_SSA_COUNTERS(HOLVET_SSA_COUNTER_FIELD)
#undef HOLVET_SSA_COUNTER_FIELD
  // The temporaries whose literal copies were hoisted out of loops (not exported).
  std::map<std::string, bool, std::less<>> HoistedLiteralTemporaries;

  // The counters under their export keys, in field order (the hoisted temporaries left out).
  ostel::support::Json ExportJson() const;
};

// The counters' export keys, in field order.
std::span<const std::string_view> OptimizationCounterKeys();

}  // namespace holvet::ssa
