// The pattern table, the ABI's register sets, the record's construction and the driver; the
// record's shared fields, its worker copies and the run itself are the framework's.
#include <algorithm>
#include <cctype>
#include <functional>

#include "holvet/emitter/backend/aarch64/optimizer/internal.h"
#include "ostel/support/text.h"

namespace holvet::emitter::backend::aarch64::optimizer {

namespace {

using Routine = bool (optimizer::*)(Instruction*);

// Each row: number, name, trigger operations, routine (none: the row is not built and registers
// nothing), textbook mark, and the optimization bit the row needs (None: always). A row registers
// its pattern under each trigger in the order given, so the table's order is the order of trial.
#define HOLVET_AARCH64_PEEPHOLE_ROWS(X)                                                                              \
  X(1, "literal-propagation", (Ldr), &optimizer::optimizeLiteralPropagationPattern, false, None)                     \
  X(2, "arithmetic-temp-load-folding", (Ldr, Ldur), &optimizer::optimizeArithmeticTempLoadFolding, false, None)      \
  X(3, "constant-immediate-fusion", (Movz), &optimizer::optimizeConstantImmediateFusion, false, None)                                                    \
  X(4, "shift-strength-reduction", (Movz), &optimizer::optimizeShiftStrengthReduction, false, None)                                                     \
  X(5, "indexed-addressing-base-add-fusion", (Add), &optimizer::optimizeBaseAddFusion, true, None)                                             \
  X(6, "indexed-addressing-shift-fold", (Lsl), &optimizer::optimizeIndexShiftFold, true, None)                                                  \
  X(7, "sqrt-intrinsic", (Bl), &optimizer::optimizeSqrtIntrinsic, true, None)                                                                  \
  X(8, "division-strength-reduction", (Movz), &optimizer::optimizeDivisionStrengthReduction, true, None)                                                   \
  X(9, "float-contraction", (Fmul), &optimizer::optimizeFloatContraction, true, FpContract)                                                       \
  X(10, "compare-branch-fusion", (Cset), &optimizer::optimizeCompareBranchFusion, true, None)                                                        \
  X(11, "boolean-literal-temp-folding", (Ldr), &optimizer::optimizeBooleanLiteralTempFolding, false, None)           \
  X(12, "compare-temp-load-folding", (Ldr, Ldur, Ldrb, Ldrh, Ldrsb, Ldrsh, Ldrsw),                                    \
    &optimizer::optimizeCompareTempLoadFolding, false, None)                                                         \
  X(13, "string-descriptor-copy", (Str), &optimizer::optimizeStringDescriptorSequence, false, None) \
  X(14, "call-argument-forwarding", (Str, Stur), &optimizer::optimizeCallArgumentForwardingAt, false, None) \
  X(15, "call-save-restore-elimination", (Str, Stur), &optimizer::optimizeCallSaveRestoreEliminationAt, false, None) \
  X(16, "call-return-forwarding", (Str, Stur), &optimizer::optimizeCallReturnForwardingAt, false, None) \
  X(17, "memory-copy-propagation", (Ldr, Ldur), &optimizer::optimizeMemoryCopyPattern, true, None)                   \
  X(18, "duplicate-arithmetic-copy", (Add, Sub, Mul, And, Orr, Eor), &optimizer::optimizeDuplicateArithmetic, true, None)                            \
  X(19, "redundant-register-move", (Mov, Fmov), &optimizer::removeRedundantRegisterMove, true, None)                 \
  X(20, "redundant-register-move-dead-source", (Mov, Fmov), &optimizer::optimizeRedundantRegisterMoveDeadSource, false, None) \
  X(21, "phi-head-staging-elimination", (Mov, Fmov), &optimizer::optimizePhiHeadStagingElimination, false, None) \
  X(22, "register-temp-forwarding", (Mov, Fmov), &optimizer::optimizeRegisterTempForwarding, false, None)                                               \
  X(23, "adjacent-store-load-forwarding", (Str, Strb, Strh, Stur), &optimizer::tryAdjacentStoreLoadForwarding, true,  \
    None)                                                                                                            \
  X(24, "windowed-store-load-forwarding", (Str, Strb, Strh, Stur), &optimizer::tryWindowedStoreLoadForwarding, true,  \
    None)                                                                                                            \
  X(25, "redundant-load-forwarding", (Ldr, Ldrb, Ldrh, Ldrsb, Ldrsh, Ldrsw, Ldur), &optimizer::forwardRedundantLoads, \
    true, None)                                                                                                      \
  X(26, "static-link-reload-elision", (Ldr), &optimizer::optimizeStaticLinkReload, false, None)                                                   \
  X(27, "load-store-forwarding", (Ldr, Ldrb, Ldrh, Ldrsb, Ldrsh, Ldrsw, Ldur), &optimizer::forwardRedundantStores,    \
    true, None)                                                                                                      \
  X(28, "dead-store-elimination", (Str, Strb, Strh, Stur), &optimizer::removeDeadStore, true, None)                  \
  X(29, "redundant-flag-producer", (Cmp, Fcmp, Tst), &optimizer::removeRedundantFlagProducer, true, None)            \
  X(30, "frame-address-recompute-elimination", (Sub), &optimizer::optimizeFrameAddressRecompute, true, None)                                           \
  X(31, "stack-adjust-folding", (Add, Sub), &optimizer::foldStackAdjustments, true, None)

// A row's triggers are written in parentheses so that their commas do not split the macro
// argument. Placed in front of them, this macro takes the parentheses as its own call, and (Ldr,
// Ldur) becomes {Ldr, Ldur}.
#define HOLVET_PEEPHOLE_LIST(...) {__VA_ARGS__}
// The last column of a row is pasted onto this prefix, so each word used there needs a macro of
// its own. A new requirement without one leaves an unknown name and does not compile. The empty
// value marks a row that is always built.
#define HOLVET_PEEPHOLE_NEEDS_None Optimization{}
// Used by row 9 alone, the row that listens for Fmul. Without this bit the table has no pattern
// for that operation.
#define HOLVET_PEEPHOLE_NEEDS_FpContract Optimization::FpContract

// HOLVET_PEEPHOLE_ROW fills the members by position, so their order has to follow the order of its
// braces. The number serves rowsTriedFor, while patterns are registered under the name.
struct row {
  int number;
  const char* name;
  std::vector<OperationCode> triggers;
  Routine apply;
  bool textbook;
  ostel::platform::Optimization needs;
};

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. The two using lines let the table write Ldr or Optimization without a qualifier, and the
// macros depend on them.
const std::vector<row>& Rows() {
  using enum OperationCode;
  using ostel::platform::Optimization;
  static const std::vector<row> rows = {
#define HOLVET_PEEPHOLE_ROW(number, name, triggers, apply, textbook, needs) \
  row{number, name, HOLVET_PEEPHOLE_LIST triggers, apply, textbook, HOLVET_PEEPHOLE_NEEDS_##needs},
      HOLVET_AARCH64_PEEPHOLE_ROWS(HOLVET_PEEPHOLE_ROW)
#undef HOLVET_PEEPHOLE_ROW
  };
  return rows;
}

// A compile-time constant without state of its own, so all runs can share it.
constexpr framework::Isa<optimizer, I, OperationCode> kIsa =
    framework::RecordIsa<optimizer, &model::NewBlockAnchor>();

}  // namespace

// Builds the table for one set of optimization bits. Those bits are tested here and not when a
// pattern is tried, so another set of bits needs another table.
std::shared_ptr<const PatternTable> buildPatternTable(ostel::platform::Optimization optimization) {
  auto table = std::make_shared<PatternTable>();
  for (const row& r : Rows()) {
    // An empty requirement is tested first and skips the bit test, so such rows are built whatever
    // bits are set.
    if (r.needs != ostel::platform::Optimization{} && !ostel::platform::Has(optimization, r.needs)) continue;
    if (!r.apply) continue;
    // Rows form the outer loop, so patterns under one trigger keep the table's order: Mov gets
    // rows 19, 20, 21 and 22, and Ldr gets 1, 2, 11, 12, 17, 25, 26 and 27. Moving a row changes
    // which pattern sees an instruction first.
    for (OperationCode trigger : r.triggers) {
      // The lambda copies the routine pointer and takes the optimizer as an argument when it is
      // called. The table therefore holds nothing that belongs to one run, and the routine works
      // on whatever instruction that optimizer's cursor stands at.
      framework::RegisterPattern<optimizer, OperationCode>(
          *table, trigger, r.name, [fn = r.apply](optimizer& o) { return (o.*fn)(o.cursor->Current()); },
          r.textbook);
    }
  }
  return table;
}

// Lists the row numbers for one operation in order of trial. Fcmp gives 29; Fmul gives 9 with
// FpContract and an empty list without it.
std::vector<int> rowsTriedFor(OperationCode op, ostel::platform::Optimization optimization) {
  std::vector<int> numbers;
  for (const row& r : Rows()) {
    // This is the same test as in buildPatternTable, and the two have to change together, or the
    // numbers would no longer describe the table that is built.
    if (r.needs != ostel::platform::Optimization{} && !ostel::platform::Has(optimization, r.needs)) continue;
    if (std::find(r.triggers.begin(), r.triggers.end(), op) != r.triggers.end()) numbers.push_back(r.number);
  }
  return numbers;
}

// The framework fills the sets from the ABI description first, and the two additions below extend
// the call arguments it found.
std::shared_ptr<const abiRegisters> readAbiRegisters(const ostel::platform::Abi& abi) {
  auto sets = std::make_shared<abiRegisters>();
  framework::ReadAbiRegisters(abi, kRegisterModel, *sets);
  // The hidden return register carries the address for a result returned in memory. In the AArch64
  // procedure call standard this is x8, which lies outside the ordinary argument registers x0 to
  // x7.
  framework::SetFamilies(sets->callArguments, {abi.HiddenReturnRegister()}, kRegisterModel);
  // The depth difference a call to a nested function reads.
  sets->callArguments.set(static_cast<std::size_t>(Register::X10));
  return sets;
}

// Passes the two builder functions themselves and not their results, so the framework calls them
// with the ABI and the optimization bits it settles on.
std::unique_ptr<optimizer> newOptimizerRecord(const ostel::platform::Abi* abi,
                                              ostel::platform::Optimization optimization) {
  return framework::NewRecord<optimizer, ostel::platform::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64>(
      abi, optimization, readAbiRegisters, buildPatternTable);
}

// Wraps a fresh record behind the general Optimizer interface; the caller owns the result and,
// through it, the record.
std::unique_ptr<Optimizer> NewOptimizer(const ostel::platform::Abi* abi, ostel::platform::Optimization optimization) {
  return framework::NewRecordOptimizer(newOptimizerRecord(abi, optimization));
}

framework::PeepholeOutcome runPeephole(optimizer& o, model::AssemblyCodeUnit& unit, const BlockRanges& blockRanges,
                                       const OptimizationFacts* facts, unsigned processors, framework::PassCaps caps) {
  // The index holds bare pointers to instructions of the previous unit. phiHeadJumps recognises
  // its function by address, and a new function may be placed where an old one was, so both fields
  // are cleared before the run starts.
  o.phiHeadIndex = nullptr;
  o.phiHeadIndexFunction = nullptr;
  return framework::RunRecord(o, unit, blockRanges, facts, processors, caps, kIsa);
}

}  // namespace holvet::emitter::backend::aarch64::optimizer
