// The back end's peephole statistics: what a target's optimizer returns, the emitter's
// optimization step completes with its two instruction counts, and the driver keeps. One list
// drives the fields, their order and their JSON keys.
#pragma once

#include <cstdint>

#include "holvet/emitter/backend/seam.h"
#include "ostel/support/json.h"

#define HOLVET_PEEPHOLE_COUNTERS(X)                                            \
  X(RedundantLoadsRemoved, "redundant_loads_removed")                          \
  X(RedundantLoadEliminations, "redundant_loads_eliminations")                 \
  X(RedundantStoresRemoved, "redundant_stores_removed")                        \
  X(DeadStoresRemoved, "dead_stores_removed")                                  \
  X(UnusedCalleeSavedSavesPruned, "unused_callee_saved_saves_pruned")          \
  X(RedundantComparisonsRemoved, "redundant_comparisons_removed")              \
  X(StackAdjustmentsFolded, "stack_adjustments_folded")                        \
  X(RedundantPushPopRemoved, "redundant_push_pop_removed")                     \
  X(RedundantMovsRemoved, "redundant_movs_removed")                            \
  X(WindowedLoadsOptimized, "windowed_loads_optimized")                        \
  X(LiteralPropagationsOptimized, "literal_propagations_optimized")            \
  X(MemoryCopiesEliminated, "memory_copies_eliminated")                        \
  X(ArithmeticTempLoadsOptimized, "arithmetic_temp_loads_optimized")           \
  X(ConstPoolTempFoldsOptimized, "const_pool_temp_folds_optimized")            \
  X(CallArgTempsEliminated, "call_arg_temps_eliminated")                       \
  X(CallArgSseLoadsOptimized, "call_arg_sse_loads_optimized")                  \
  X(CallReturnTempLoadsOptimized, "call_return_temp_loads_optimized")          \
  X(CallSaveRestoresEliminated, "call_save_restores_eliminated")               \
  X(CallPreStoresEliminated, "call_pre_stores_eliminated")                     \
  X(CompareTempLoadsOptimized, "compare_temp_loads_optimized")                 \
  X(BooleanTempLoadsOptimized, "boolean_temp_loads_optimized")                 \
  X(DeadSourceRegisterMovesEliminated, "dead_source_register_moves_eliminated") \
  X(PhiStagingMovesEliminated, "phi_staging_moves_eliminated")                 \
  X(RegisterTempForwardsEliminated, "register_temp_forwards_eliminated")       \
  X(ConstantImmediateFusions, "constant_immediate_fusions")                    \
  X(ShiftStrengthReductions, "shift_strength_reductions")                      \
  X(ShiftStrengthRetargets, "shift_strength_retargets")                        \
  X(BlockExitDeadnessProofs, "block_exit_deadness_proofs")                     \
  X(CompareBranchFusions, "compare_branch_fusions")                            \
  X(IndexedAddressingFusions, "indexed_addressing_fusions")                    \
  X(IndexedAddressingRetargets, "indexed_addressing_retargets")                \
  X(FloatContractions, "float_contractions")                                   \
  X(SqrtIntrinsics, "sqrt_intrinsics")                                         \
  X(DivisionStrengthReductions, "division_strength_reductions")                \
  X(FrameAddressRecomputesEliminated, "frame_address_recomputes_eliminated")   \
  X(StaticLinkReloadsElided, "static_link_reloads_elided")                     \
  X(DuplicateArithmeticCopies, "duplicate_arithmetic_copies")                  \
  X(BooleanTestWideningsRemoved, "boolean_test_widenings_removed")             \
  X(MovAddLeaFusions, "mov_add_lea_fusions")                                   \
  X(InstructionCount, "instruction_count")                                     \
  X(OptimizedInstructionCount, "optimized_instruction_count")

namespace holvet::emitter::backend {

struct OptimizationResult {
#define HOLVET_PEEPHOLE_COUNTER_FIELD(name, key) std::int64_t name = 0;
  HOLVET_PEEPHOLE_COUNTERS(HOLVET_PEEPHOLE_COUNTER_FIELD)
#undef HOLVET_PEEPHOLE_COUNTER_FIELD

  // Adds every counter of the other record.
  void MergeFrom(const OptimizationResult& other);
  // The 41 counters under their keys, in field order.
  ostel::support::Json ExportJson() const;
};

}  // namespace holvet::emitter::backend
