// The pattern table, the ABI's register sets, the record's construction and the driver; the
// record's shared fields, its worker copies and the run itself are the framework's.
#include <algorithm>
#include <cctype>
#include <functional>

#include "holvet/emitter/backend/x86_64/optimizer/internal.h"
#include "ostel/support/text.h"

namespace holvet::emitter::backend::x86_64::optimizer {

namespace {

// A pattern's routine: on the current instruction, or on it with the operation the row binds.
struct routine {
  // Set for a row that needs nothing beyond the instruction at the cursor. At most one of the two
  // pointers is set, and both null marks a row that buildPatternTable skips.
  bool (optimizer::*plain)(Instruction*) = nullptr;
  // The second argument comes from the row's bound list, so one routine can serve several
  // operations: optimizeBinaryTempLoadFolding is listed for Add, Sub, Imul, And, Or and Xor.
  bool (optimizer::*bound)(Instruction*, OperationCode) = nullptr;
};

// The position of nullptr picks the field. The two member-pointer types do not convert into each
// other, so a routine wrapped with the wrong one of these two macros does not compile.
#define HOLVET_PEEPHOLE_PLAIN(fn) routine{&optimizer::fn, nullptr}
#define HOLVET_PEEPHOLE_BOUND(fn) routine{nullptr, &optimizer::fn}
// A row whose pattern is not built: it registers nothing.
#define HOLVET_PEEPHOLE_ABSENT routine{}

// Each row: number, name, trigger operations, the operations bound to the routine (the row is
// registered once for each, in order; none registers it once), routine, textbook mark, and the
// optimization bit the row needs (none: always). The table is registered row by row; a row with
// several triggers registers its pattern under each, in the order given.
#define HOLVET_X86_64_PEEPHOLE_ROWS(X)                                                                               \
  X(1, "literal-propagation-integer", (Mov), (), HOLVET_PEEPHOLE_PLAIN(optimizeIntegerLiteralPattern), false, None)  \
  X(2, "literal-propagation-sse", (Movsd, Movss), (),                                                                \
    HOLVET_PEEPHOLE_PLAIN(optimizeSseRegisterPattern), false, None)                                                  \
  X(3, "memory-copy-propagation-integer", (Mov), (), HOLVET_PEEPHOLE_PLAIN(optimizeIntegerCopyPattern), true, None)  \
  X(4, "memory-copy-propagation-sse", (Movsd, Movss), (), HOLVET_PEEPHOLE_PLAIN(optimizeSseCopyPattern), true, None) \
  X(5, "string-descriptor-copy", (Mov), (), HOLVET_PEEPHOLE_PLAIN(optimizeStringDescriptorSequence), false, None)    \
  X(6, "arithmetic-add-temp-load-folding", (Mov), (Add), HOLVET_PEEPHOLE_BOUND(optimizeBinaryTempLoadFolding), false, None)                           \
  X(7, "arithmetic-sub-temp-load-folding", (Mov), (Sub), HOLVET_PEEPHOLE_BOUND(optimizeBinaryTempLoadFolding), false, None)                           \
  X(8, "arithmetic-imul-temp-load-folding", (Mov), (Imul), HOLVET_PEEPHOLE_BOUND(optimizeBinaryTempLoadFolding), false, None)                          \
  X(9, "arithmetic-and-temp-load-folding", (Mov), (And), HOLVET_PEEPHOLE_BOUND(optimizeBinaryTempLoadFolding), false, None)                           \
  X(10, "arithmetic-or-temp-load-folding", (Mov), (Or), HOLVET_PEEPHOLE_BOUND(optimizeBinaryTempLoadFolding), false, None)                           \
  X(11, "arithmetic-xor-temp-load-folding", (Mov), (Xor), HOLVET_PEEPHOLE_BOUND(optimizeBinaryTempLoadFolding), false, None)                          \
  X(12, "arithmetic-float-literal-temp-folding", (Mov, Movsd, Movss), (), HOLVET_PEEPHOLE_PLAIN(optimizeFloatLiteralTempFolding), false, None)       \
  X(13, "arithmetic-float-temp-load-folding", (Movsd, Movss), (), HOLVET_PEEPHOLE_PLAIN(optimizeFloatTempLoadFolding), false, None)               \
  X(14, "boolean-immediate-op-folding", (Mov), (And, Or, Xor), HOLVET_PEEPHOLE_BOUND(optimizeBooleanImmediateOpFolding), false, None)                  \
  X(15, "boolean-literal-single-temp-folding", (Mov), (And, Or, Xor), HOLVET_PEEPHOLE_BOUND(optimizeBooleanLiteralSingleTempFolding), false, None)           \
  X(16, "boolean-literal-temp-folding", (Mov), (And, Or, Xor), HOLVET_PEEPHOLE_BOUND(optimizeBooleanLiteralTempFolding), false, None)                  \
  X(17, "boolean-binary-temp-load-folding", (Movzx), (And, Or, Xor), HOLVET_PEEPHOLE_BOUND(optimizeBooleanBinaryTempLoadFolding), false, None)            \
  X(18, "duplicate-arithmetic-copy", (Add, Sub, Imul, And, Or, Xor), (),                                             \
    HOLVET_PEEPHOLE_PLAIN(optimizeDuplicateArithmetic), true, None)                                                  \
  X(19, "duplicate-lea-copy", (Lea), (), HOLVET_PEEPHOLE_PLAIN(optimizeDuplicateLea), true, None)                    \
  X(20, "redundant-register-move", (Mov, Movsd, Movss), (),                                                          \
    HOLVET_PEEPHOLE_PLAIN(removeRedundantRegisterMove), true, None)                                                  \
  X(21, "back-copy-elimination", (Mov, Movsd, Movss), (), HOLVET_PEEPHOLE_PLAIN(optimizeBackCopy), true, None)       \
  X(22, "redundant-register-move-dead-source", (Mov, Movsd, Movss), (), HOLVET_PEEPHOLE_PLAIN(optimizeRedundantRegisterMoveDeadSource), false, None)         \
  X(23, "phi-head-staging-elimination", (Mov, Movsd, Movss), (), HOLVET_PEEPHOLE_PLAIN(optimizePhiHeadStagingElimination), false, None)                \
  X(24, "register-temp-forwarding", (Mov, Movsd, Movss), (),                                                         \
    HOLVET_PEEPHOLE_PLAIN(optimizeRegisterTempForwarding), false, None)                                              \
  X(25, "constant-immediate-fusion", (Mov), (), HOLVET_PEEPHOLE_PLAIN(optimizeConstantImmediateFusion), false, None) \
  X(26, "mov-add-lea-fusion", (Add, Sub), (), HOLVET_PEEPHOLE_PLAIN(optimizeMovAddLea), true, None)                  \
  X(27, "lea-constant-index-collapse", (Lea), (),                                                                    \
    HOLVET_PEEPHOLE_PLAIN(optimizeLeaConstantIndexCollapse), true, None)                                             \
  X(28, "compare-branch-fusion", (Sete, Setne, Setl, Setle, Setg, Setge, Setb, Setbe, Seta, Setae, Setz, Setnz), (), \
    HOLVET_PEEPHOLE_PLAIN(optimizeCompareBranchFusion), true, None)                                                  \
  X(29, "boolean-test-widening", (Movzx), (), HOLVET_PEEPHOLE_PLAIN(optimizeBooleanTestWidening), true, None)        \
  X(30, "indexed-addressing-base-add-fusion", (Add), (), HOLVET_PEEPHOLE_PLAIN(optimizeBaseAddFusion), true, None)   \
  X(31, "indexed-addressing-scale-fold", (Imul), (), HOLVET_PEEPHOLE_PLAIN(optimizeIndexScaleFold), true, None)      \
  X(32, "indexed-addressing-lea-fold", (Lea), (), HOLVET_PEEPHOLE_PLAIN(optimizeLeaBaseFold), true, None)            \
  X(33, "sqrt-intrinsic", (Call), (), HOLVET_PEEPHOLE_PLAIN(optimizeSqrtIntrinsic), true, None)                      \
  X(34, "division-strength-reduction", (Mov), (),                                                                    \
    HOLVET_PEEPHOLE_PLAIN(optimizeDivisionStrengthReduction), true, None)                                            \
  X(35, "float-contraction", (Mulsd, Mulss), (), HOLVET_PEEPHOLE_PLAIN(optimizeFloatContraction), true, FpContract)  \
  X(36, "float-contraction-vex", (Vmulsd, Vmulss), (),                                                               \
    HOLVET_PEEPHOLE_PLAIN(optimizeVexFloatContraction), true, FpContract)                                            \
  X(37, "call-argument-immediate-bypass", (Mov, Movsd, Movss), (),                                                   \
    HOLVET_PEEPHOLE_PLAIN(optimizeCallArgumentImmediateBypassAt), false, None)                                       \
  X(38, "call-argument-sse-direct-load", (Mov, Movsd, Movss), (),                                                    \
    HOLVET_PEEPHOLE_PLAIN(optimizeCallArgumentSseDirectLoadAt), false, None)                                         \
  X(39, "call-argument-immediate-forwarding", (Mov, Movsd, Movss), (),                                               \
    HOLVET_PEEPHOLE_PLAIN(optimizeCallArgumentImmediateForwardingAt), false, None)                                   \
  X(40, "call-argument-forwarding", (Mov, Movsd, Movss), (),                                                         \
    HOLVET_PEEPHOLE_PLAIN(optimizeCallArgumentForwardingAt), false, None)                                            \
  X(41, "call-save-restore-elimination", (Mov, Movsd, Movss), (),                                                    \
    HOLVET_PEEPHOLE_PLAIN(optimizeCallSaveRestoreEliminationAt), false, None)                                        \
  X(42, "call-pre-store-elimination", (Mov, Movsd, Movss), (),                                                       \
    HOLVET_PEEPHOLE_PLAIN(optimizeCallPreStoreEliminationAt), false, None)                                           \
  X(43, "call-return-forwarding", (Mov, Movsd, Movss), (),                                                           \
    HOLVET_PEEPHOLE_PLAIN(optimizeCallReturnForwardingAt), false, None)                                              \
  X(44, "adjacent-store-load-forwarding", (Mov, Movss, Movsd), (),                                                   \
    HOLVET_PEEPHOLE_PLAIN(tryAdjacentStoreLoadForwarding), true, None)                                               \
  X(45, "windowed-store-load-forwarding", (Mov, Movsd, Movss), (),                                                   \
    HOLVET_PEEPHOLE_PLAIN(tryWindowedStoreLoadForwarding), true, None)                                               \
  X(46, "redundant-load-forwarding", (Mov, Movsxd, Movsx, Movzx, Movss, Movsd), (),                                  \
    HOLVET_PEEPHOLE_PLAIN(forwardRedundantLoads), true, None)                                                        \
  X(47, "static-link-reload-elision", (Mov), (), HOLVET_PEEPHOLE_PLAIN(optimizeStaticLinkReload), false, None)       \
  X(48, "load-store-forwarding", (Mov, Movsxd, Movsx, Movzx, Movss, Movsd), (),                                      \
    HOLVET_PEEPHOLE_PLAIN(forwardRedundantStores), true, None)                                                       \
  X(49, "dead-store-elimination", (Mov, Movsd, Movss), (), HOLVET_PEEPHOLE_PLAIN(removeDeadStore), true, None)       \
  X(50, "compare-temp-load-folding", (Mov, Movsxd, Movsx, Movzx), (), HOLVET_PEEPHOLE_PLAIN(optimizeCmpTempLoadFolding), false, None)                         \
  X(51, "compare-immediate-temp-load-folding", (Mov, Movsxd), (), HOLVET_PEEPHOLE_PLAIN(optimizeCmpImmediateTempLoadFolding), false, None)               \
  X(52, "compare-single-temp-load-folding", (Mov, Movsxd), (), HOLVET_PEEPHOLE_PLAIN(optimizeCmpSingleTempLoadFolding), false, None)                  \
  X(53, "test-temp-load-folding", (Mov, Movsxd), (), HOLVET_PEEPHOLE_PLAIN(optimizeTestTempLoadFolding), false, None)                            \
  X(54, "redundant-flag-producer", (Cmp, Test), (), HOLVET_PEEPHOLE_PLAIN(removeRedundantFlagProducer), true, None)  \
  X(55, "stack-adjust-folding", (Add, Sub), (), HOLVET_PEEPHOLE_PLAIN(foldStackAdjustments), true, None)             \
  X(56, "push-pop-elimination", (Push), (), HOLVET_PEEPHOLE_PLAIN(removePushPop), true, None)

// Placed directly before a parenthesised column of a row, it swaps the parentheses for braces:
// (Add, Sub) becomes {Add, Sub} and () becomes {}, an empty vector. The parentheses in the table
// keep the commas of a list from splitting it into further macro arguments.
#define HOLVET_PEEPHOLE_LIST(...) {__VA_ARGS__}
// The last column of a row is pasted onto this prefix, so None there is only a piece of a macro
// name and not an enumerator. A row that needs another optimization bit needs a macro of its own
// here.
#define HOLVET_PEEPHOLE_NEEDS_None Optimization{}
#define HOLVET_PEEPHOLE_NEEDS_FpContract Optimization::FpContract

// One expanded table row. It is filled by position, so the order of the fields must stay that of
// the initializer in HOLVET_PEEPHOLE_ROW.
struct row {
  // A label for the reader of the table: registration follows the position of the row, not this
  // value.
  int number;
  // Shared by all registrations of the row, so the three made for row 14 (And, Or, Xor) carry one
  // name.
  const char* name;
  std::vector<OperationCode> triggers;
  // Empty for a plain routine. The triggers say where the pattern is looked up, while these values
  // are only handed to the routine: row 6 is registered under Mov and passes Add.
  std::vector<OperationCode> bound;
  routine apply;
  bool textbook;
  // The value-initialized Optimization means no condition. Any other value must be present in the
  // optimization set given to buildPatternTable.
  ostel::platform::Optimization needs;
};

// Builds the rows on the first call and returns the same vector afterwards. The two using
// declarations are what let the table write bare operation names and the needs macros write
// Optimization.
const std::vector<row>& Rows() {
  using enum OperationCode;
  using ostel::platform::Optimization;
  // A function-local static is initialized once even when several threads arrive together, and the
  // returned reference stays valid between calls. The order of the expanded rows is the order of
  // registration, so moving a row changes its place among the patterns that share a trigger.
  static const std::vector<row> rows = {
#define HOLVET_PEEPHOLE_ROW(number, name, triggers, bound, apply, textbook, needs) \
  row{number, name, HOLVET_PEEPHOLE_LIST triggers, HOLVET_PEEPHOLE_LIST bound, apply, textbook,         \
      HOLVET_PEEPHOLE_NEEDS_##needs},
      HOLVET_X86_64_PEEPHOLE_ROWS(HOLVET_PEEPHOLE_ROW)
#undef HOLVET_PEEPHOLE_ROW
  };
  return rows;
}

// Ties the generic framework to this record, its instruction type and its operation codes. The
// block anchor factory is a template argument, so the whole binding is fixed at compile time and
// holds nothing that belongs to a single run.
constexpr framework::Isa<optimizer, I, OperationCode> kIsa =
    framework::RecordIsa<optimizer, &model::NewBlockAnchor>();

}  // namespace

// Registers each enabled row once per pair of trigger and bound operation. Row 14 has one trigger
// and three bound operations and gives three entries; row 18 has six triggers and no bound
// operation and gives six. The table is handed out as const, so it is complete before a record
// sees it.
std::shared_ptr<const PatternTable> buildPatternTable(ostel::platform::Optimization optimization) {
  auto table = std::make_shared<PatternTable>();
  for (const row& r : Rows()) {
    // Rows 35 and 36 drop out here unless FpContract is on. The empty value is tested first, so
    // rows without a condition do not depend on how Has treats an empty set.
    if (r.needs != ostel::platform::Optimization{} && !ostel::platform::Has(optimization, r.needs)) continue;
    // An absent row must stop here: the else branch below would otherwise wrap a null member
    // pointer, and calling through it is undefined.
    if (!r.apply.plain && !r.apply.bound) continue;
    // A single placeholder makes the inner loop run exactly once for a row without bound
    // operations. A plain routine never receives this None.
    const std::vector<OperationCode> once = {OperationCode::None};
    for (OperationCode trigger : r.triggers) {
      // Both arms are const lvalues of the same type, so the loop walks the chosen vector itself
      // and makes no copy.
      for (OperationCode with : r.bound.empty() ? once : r.bound) {
        // Declared inside the loop because it is moved into the table below; each registration
        // starts with a fresh one.
        std::function<bool(optimizer&)> apply;
        if (r.apply.plain) {
          // Only the member pointer is captured. The record arrives as an argument and its cursor
          // is read at call time, so the entry holds no state of a particular optimizer and sees
          // the instruction current at that moment.
          apply = [fn = r.apply.plain](optimizer& o) { return (o.*fn)(o.cursor->Current()); };
        } else {
          // The operation is captured by value, since the loop variable is gone by the time the
          // pattern runs. Each entry of a bound row thereby keeps its own operation.
          apply = [fn = r.apply.bound, with](optimizer& o) { return (o.*fn)(o.cursor->Current(), with); };
        }
        // Only the trigger is given to the framework as the operation; the bound one stays hidden
        // inside the callable.
        framework::RegisterPattern<optimizer, OperationCode>(*table, trigger, r.name, std::move(apply), r.textbook);
      }
    }
  }
  return table;
}

// Collects the register sets for one ABI, using the same register model throughout. The sets are
// writable only in here; the caller gets a const view that can be shared.
std::shared_ptr<const abiRegisters> readAbiRegisters(const ostel::platform::Abi& abi) {
  auto sets = std::make_shared<abiRegisters>();
  framework::ReadAbiRegisters(abi, kRegisterModel, *sets);
  // Integer and vector arguments are kept apart because System V counts them separately: for an
  // int followed by a double, the first goes in rdi and the second in xmm0, not xmm1.
  framework::SetFamilies(sets->generalArguments, abi.GeneralPurposeParameterRegisters(), kRegisterModel);
  framework::SetFamilies(sets->floatArguments, abi.FloatingPointParameterRegisters(), kRegisterModel);
  // The count of vector arguments of a variadic call, and the static link of a direct call.
  sets->callArguments.set(static_cast<std::size_t>(Register::Rax));
  // Neither rax nor r10 is among the System V integer parameter registers (rdi, rsi, rdx, rcx, r8,
  // r9), so they have to be added by hand. The enumerator's value serves as the index into the
  // set.
  sets->callArguments.set(static_cast<std::size_t>(Register::R10));
  return sets;
}

// Creates the concrete record, which the caller owns alone. NewOptimizer wraps the same record
// behind the Optimizer interface.
std::unique_ptr<optimizer> newOptimizerRecord(const ostel::platform::Abi* abi,
                                              ostel::platform::Optimization optimization) {
  // The two builders are passed as functions and not called here, which leaves it to the framework
  // when they run.
  return framework::NewRecord<optimizer, ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV>(
      abi, optimization, readAbiRegisters, buildPatternTable);
}

// The fresh record is a temporary, so its ownership passes straight into the returned wrapper.
std::unique_ptr<Optimizer> NewOptimizer(const ostel::platform::Abi* abi, ostel::platform::Optimization optimization) {
  return framework::NewRecordOptimizer(newOptimizerRecord(abi, optimization));
}

// Runs the patterns over one unit, with the record's own lookup state cleared around the
// framework's run. That state describes a particular function's instructions, so a record used
// again must not carry it into the next unit.
framework::PeepholeOutcome runPeephole(optimizer& o, model::AssemblyCodeUnit& unit, const BlockRanges& blockRanges,
                                       const OptimizationFacts* facts, unsigned processors) {
  // Each index is cleared together with the function pointer stored beside it, so no pointer is
  // left naming a function whose index is gone. A new cached field of this kind belongs in this
  // opening group too.
  o.phiHead.reset();
  o.phiHeadIndexFunction = nullptr;
  o.labels.reset();
  o.labelsFunction = nullptr;
  o.window = {};
  o.slotAnswers = {};
  // The outcome is kept in a local so that the resets below can run before it is returned. The
  // pass caps are left at their defaults.
  framework::PeepholeOutcome outcome =
      framework::RunRecord(o, unit, blockRanges, facts, processors, framework::PassCaps{}, kIsa);
  // Labels and window are dropped again so that the record does not hold on to them between runs;
  // phiHead and slotAnswers are reset here only at the start. If the run throws, these lines are
  // skipped and the opening resets of the next run do their work.
  o.labels.reset();
  o.labelsFunction = nullptr;
  o.window = {};
  return outcome;
}

}  // namespace holvet::emitter::backend::x86_64::optimizer
