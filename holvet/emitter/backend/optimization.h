// The assembly peephole optimizer's statistics: one table of counters gives the fields of
// `OptimizationResult` (the form the emitter returns and the driver keeps) and of the framework's
// `Result`, their export keys and the labels of the verbose report, so the two records can never
// drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "ostel/support/error.h"
#include "ostel/support/json.h"

namespace holvet::emitter::backend {

// X(field, export key, report label). The first 39 count rewrites; the two instruction counts are
// set once per unit around the optimizer and are never printed in the report.
#define HOLVET_PEEPHOLE_REWRITE_COUNTERS(X)                                                                 \
  X(RedundantLoadsRemoved, "redundant_loads_removed", "Redundant loads removed")                            \
  X(RedundantLoadEliminations, "redundant_loads_eliminations", "Redundant load eliminations")               \
  X(RedundantStoresRemoved, "redundant_stores_removed", "Redundant stores removed")                         \
  X(DeadStoresRemoved, "dead_stores_removed", "Dead stores removed")                                        \
  X(UnusedCalleeSavedSavesPruned, "unused_callee_saved_saves_pruned", "Unused callee-saved saves pruned")   \
  X(RedundantComparisonsRemoved, "redundant_comparisons_removed", "Redundant comparisons removed")          \
  X(StackAdjustmentsFolded, "stack_adjustments_folded", "Stack adjustments folded")                         \
  X(RedundantPushPopRemoved, "redundant_push_pop_removed", "Redundant push and pop instructions removed")   \
  X(RedundantMovsRemoved, "redundant_movs_removed", "Redundant move instructions removed")                  \
  X(WindowedLoadsOptimized, "windowed_loads_optimized", "Windowed loads optimized")                         \
  X(LiteralPropagationsOptimized, "literal_propagations_optimized", "Literal propagations optimized")       \
  X(MemoryCopiesEliminated, "memory_copies_eliminated", "Memory copies eliminated")                         \
  X(ArithmeticTempLoadsOptimized, "arithmetic_temp_loads_optimized", "Arithmetic temporary loads optimized") \
  X(ConstPoolTempFoldsOptimized, "const_pool_temp_folds_optimized", "Const-pool temporary folds optimized") \
  X(CallArgTempsEliminated, "call_arg_temps_eliminated", "Call argument temporary stores eliminated")       \
  X(CallArgSseLoadsOptimized, "call_arg_sse_loads_optimized", "Call argument SSE loads optimized")          \
  X(CallReturnTempLoadsOptimized, "call_return_temp_loads_optimized", "Call return temporary loads optimized") \
  X(CallSaveRestoresEliminated, "call_save_restores_eliminated", "Call save and restore pairs eliminated")  \
  X(CallPreStoresEliminated, "call_pre_stores_eliminated", "Pre-call stores eliminated")                    \
  X(CompareTempLoadsOptimized, "compare_temp_loads_optimized", "Compare temporary loads optimized")         \
  X(BooleanTempLoadsOptimized, "boolean_temp_loads_optimized", "Boolean temporary loads optimized")         \
  X(DeadSourceRegisterMovesEliminated, "dead_source_register_moves_eliminated",                             \
    "Dead-source register moves eliminated")                                                                \
  X(PhiStagingMovesEliminated, "phi_staging_moves_eliminated", "Phi-head staging moves eliminated")         \
  X(RegisterTempForwardsEliminated, "register_temp_forwards_eliminated", "Register temp forwards eliminated") \
  X(ConstantImmediateFusions, "constant_immediate_fusions", "Constant immediate fusions")                   \
  X(ShiftStrengthReductions, "shift_strength_reductions", "Shift strength reductions")                      \
  X(ShiftStrengthRetargets, "shift_strength_retargets", "Shift strength retargets")                         \
  X(BlockExitDeadnessProofs, "block_exit_deadness_proofs", "Block-exit deadness proofs")                    \
  X(CompareBranchFusions, "compare_branch_fusions", "Compare-branch fusions")                               \
  X(IndexedAddressingFusions, "indexed_addressing_fusions", "Indexed addressing fusions")                   \
  X(IndexedAddressingRetargets, "indexed_addressing_retargets", "Indexed addressing retargets")             \
  X(FloatContractions, "float_contractions", "Floating-point contractions")                                 \
  X(SqrtIntrinsics, "sqrt_intrinsics", "Square-root intrinsics")                                            \
  X(DivisionStrengthReductions, "division_strength_reductions", "Division strength reductions")             \
  X(FrameAddressRecomputesEliminated, "frame_address_recomputes_eliminated",                                \
    "Frame-address recomputes eliminated")                                                                  \
  X(StaticLinkReloadsElided, "static_link_reloads_elided", "Static-link reloads elided")                    \
  X(DuplicateArithmeticCopies, "duplicate_arithmetic_copies", "Duplicate arithmetic copies")                \
  X(BooleanTestWideningsRemoved, "boolean_test_widenings_removed", "Boolean test widenings removed")        \
  X(MovAddLeaFusions, "mov_add_lea_fusions", "Mov-add lea fusions")

#define HOLVET_PEEPHOLE_COUNTERS(X)                          \
  HOLVET_PEEPHOLE_REWRITE_COUNTERS(X)                        \
  X(InstructionCount, "instruction_count", "")               \
  X(OptimizedInstructionCount, "optimized_instruction_count", "")

// The peephole statistics of one assembly unit.
struct OptimizationResult {
#define HOLVET_PEEPHOLE_COUNTER_FIELD(field, key, label) std::int64_t field = 0;
  HOLVET_PEEPHOLE_COUNTERS(HOLVET_PEEPHOLE_COUNTER_FIELD)
#undef HOLVET_PEEPHOLE_COUNTER_FIELD

  // How often the optimizer stopped at one of its caps (a pattern reporting changes without end)
  // and kept the list as it stood. Outside the counter table: not exported, not reported.
  std::int64_t CapHits = 0;

  // The 41 counters under their export keys, in field order.
  ostel::support::Json ExportJson() const;

  bool operator==(const OptimizationResult&) const = default;
};

// One counter: its export key, its report label (empty for the instruction counts) and where it
// lives in either record.
struct OptimizationCounter {
  std::string_view Key;
  std::string_view Label;
  std::int64_t OptimizationResult::*Field;
};

inline constexpr std::size_t kRewriteCounterCount = 39;
inline constexpr std::size_t kOptimizationCounterCount = 41;

// Every counter, in field order.
const std::array<OptimizationCounter, kOptimizationCounterCount>& OptimizationCounters();

// Writes the verbose report of a unit's record: the heading naming the source, then one line per
// non-zero rewrite counter in table order; nothing at all when no rewrite was counted.
ostel::support::Error ReportOptimization(std::ostream& writer, std::string_view sourcePath,
                                         const OptimizationResult& record);

}  // namespace holvet::emitter::backend
