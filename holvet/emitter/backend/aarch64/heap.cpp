// Heap cells, regions and the cleanup registries become calls of the runtime's routines, the
// checked variants under the checked heap; allocation results and checked statuses end in
// runtime-failure guards. Operands go in x0 … x3 and a result comes back in x0; no scratch register
// is taken.
#include "holvet/emitter/backend/aarch64/operations.h"
#include "ostel/platform/runtime.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

using ostel::platform::RuntimeFunction;

// The routine is reached by a bare bl to its label; nothing here saves or moves a register, so
// every operand must already sit in its argument register when this is appended.
void Call(boundaryEmitter& e, RuntimeFunction function) { e.Append(Op::Bl, {LabelOp(RuntimeRoutine(function))}); }

// x0 equal to k fails with the reason.
void FailWhen(OperationContext& context, boundaryEmitter& e, std::int64_t k, FailureReason reason) {
  // The guard takes the condition that must hold for execution to go on, which is why failing on
  // "equal to k" is written as b.ne. The callers below read x0 again after the guard, for a second
  // comparison or to store the result, so x0 has to keep its value on the passing path.
  e.Append(Op::Cmp, {RegOp(AReg::X0), ImmOp(k)});
  context.RuntimeFailureIfConditionNotMet(OperationCode("b.ne"), reason, e.Index());
}

// Shared tail of the allocations: a zero in x0 fails before anything is stored, so the result
// temporary receives only a non-zero address.
void Allocated(OperationContext& context, boundaryEmitter& e, const std::string& result) {
  FailWhen(context, e, 0, FailureReason::AllocationFailure);
  storeTemporaryWord(context, e, result, AReg::X0);
}

}  // namespace

void lowerAllocate(OperationContext& context, std::int64_t size, const std::string& result, const Labels& labels,
                   std::int64_t index) {
  boundaryEmitter e = operationEmitter(context, labels, "allocate", index);
  loadImmediateIntegerLiteral(e, AReg::X0, size);
  // Both variants take the size in x0 and are read the same way afterwards, with zero meaning
  // failure, so the choice changes nothing but the label called.
  Call(e, context.CheckedHeap() ? RuntimeFunction::HeapAllocateChecked : RuntimeFunction::HeapAllocate);
  Allocated(context, e, result);
}

void lowerDeallocate(OperationContext& context, const std::string& pointer, const Labels& labels, std::int64_t index) {
  boundaryEmitter e = operationEmitter(context, labels, "deallocate", index);
  loadTemporaryWord(context, e, AReg::X0, pointer);
  if (!context.CheckedHeap()) {
    // The plain routine's x0 is not inspected; only the checked one is read as giving a status.
    Call(e, RuntimeFunction::HeapDeallocate);
    return;
  }
  Call(e, RuntimeFunction::HeapDeallocateChecked);
  // Status 0 means a double dispose and 2 a foreign pointer; any other value, such as 1, passes
  // both guards. Both comparisons read the x0 left by the one call, so no call may be put between
  // them.
  FailWhen(context, e, 0, FailureReason::DoubleDispose);
  FailWhen(context, e, 2, FailureReason::ForeignPointerRelease);
}

void lowerRegisterProgramOwned(OperationContext& context, const std::string& pointer, const Labels& labels,
                               std::int64_t index) {
  boundaryEmitter e = operationEmitter(context, labels, "registerProgramOwned", index);
  loadTemporaryWord(context, e, AReg::X0, pointer);
  Call(e, RuntimeFunction::DeferProgram);
}

void lowerRegisterActivationOwned(OperationContext& context, const std::string& head, const std::string& pointer,
                                  const Labels& labels, std::int64_t index) {
  boundaryEmitter e = operationEmitter(context, labels, "registerActivationOwned", index);
  loadTemporaryWord(context, e, AReg::X0, head);
  // From here on x0 already holds the head, so whatever fills a later argument register must leave
  // the earlier ones alone.
  loadTemporaryWord(context, e, AReg::X1, pointer);
  Call(e, RuntimeFunction::DeferPushCell);
}

void lowerRegisterActivationMarker(OperationContext& context, const std::string& head, std::int64_t marker,
                                   const Labels& labels, std::int64_t index) {
  boundaryEmitter e = operationEmitter(context, labels, "registerActivationMarker", index);
  loadTemporaryWord(context, e, AReg::X0, head);
  loadImmediateIntegerLiteral(e, AReg::X1, marker);
  // The head and the marker occupy x0 and x1, so the position arguments start at register number
  // 2.
  appendFailurePositionArguments(context, e, 2);
  Call(e, RuntimeFunction::DeferPushMarker);
}

void lowerRegisterActivationTyped(OperationContext& context, const std::string& head, const std::string& pointer,
                                  std::int64_t marker, const Labels& labels, std::int64_t index) {
  boundaryEmitter e = operationEmitter(context, labels, "registerActivationTyped", index);
  loadTemporaryWord(context, e, AReg::X0, head);
  // The marker goes in x1 and the pointer in x2, whereas the untyped registration passes its
  // pointer in x1; swapping the two would hand the routine a marker as an address.
  loadImmediateIntegerLiteral(e, AReg::X1, marker);
  loadTemporaryWord(context, e, AReg::X2, pointer);
  Call(e, RuntimeFunction::DeferPushTyped);
}

void lowerPopActivationCleanup(OperationContext& context, const std::string& head, const std::string& slot,
                               const std::string& result, const Labels& labels, std::int64_t index) {
  boundaryEmitter e = operationEmitter(context, labels, "popActivationCleanup", index);
  loadTemporaryWord(context, e, AReg::X0, head);
  loadTemporaryWord(context, e, AReg::X1, slot);
  Call(e, RuntimeFunction::DeferPop);
  // The popped value is stored as it comes, zero included; unlike an allocation result, it passes
  // through no failure guard.
  storeTemporaryWord(context, e, result, AReg::X0);
}

void lowerAllocateActivationRegion(OperationContext& context, std::int64_t size, const std::string& region,
                                   const std::string& result, const Labels& labels, std::int64_t index) {
  boundaryEmitter e = operationEmitter(context, labels, "allocateActivationRegion", index);
  loadTemporaryWord(context, e, AReg::X0, region);
  // The region takes x0 here, which moves the size to x1; the program-region variant passes no
  // region and keeps the size in x0.
  loadImmediateIntegerLiteral(e, AReg::X1, size);
  Call(e, context.CheckedHeap() ? RuntimeFunction::RegionAllocateChecked : RuntimeFunction::RegionAllocate);
  Allocated(context, e, result);
}

void lowerAllocateProgramRegion(OperationContext& context, std::int64_t size, const std::string& result,
                                const Labels& labels, std::int64_t index) {
  boundaryEmitter e = operationEmitter(context, labels, "allocateProgramRegion", index);
  loadImmediateIntegerLiteral(e, AReg::X0, size);
  Call(e, context.CheckedHeap() ? RuntimeFunction::RegionAllocateProgramChecked
                                : RuntimeFunction::RegionAllocateProgram);
  Allocated(context, e, result);
}

void lowerLoadProgramHead(OperationContext& context, const std::string& result, const Labels& labels,
                          std::int64_t index) {
  boundaryEmitter e = operationEmitter(context, labels, "loadProgramHead", index);
  Call(e, RuntimeFunction::ProgramHead);
  storeTemporaryWord(context, e, result, AReg::X0);
}

void lowerRegisterProgramTyped(OperationContext& context, const std::string& pointer, const std::string& routine,
                               const Labels& labels, std::int64_t index) {
  boundaryEmitter e = operationEmitter(context, labels, "registerProgramTyped", index);
  loadTemporaryWord(context, e, AReg::X0, pointer);
  // The routine is a code label and not a temporary, so its address is formed with adrp and add
  // instead of being loaded from a home.
  emitLabelAddressLoad(e, AReg::X1, routine);
  Call(e, RuntimeFunction::DeferProgramTyped);
}

void lowerBeginDisposeSubtree(OperationContext& context, const std::string& pointer, const Labels& labels,
                              std::int64_t index) {
  boundaryEmitter e = operationEmitter(context, labels, "beginDisposeSubtree", index);
  if (!context.CheckedHeap()) {
    // There is nothing to call without the checked heap, yet the labels and the location directive
    // go out only with a first instruction. The nop carries them; without it a branch to one of
    // these labels would have no target.
    e.Append(Op::Nop, {});
    return;
  }
  loadTemporaryWord(context, e, AReg::X0, pointer);
  Call(e, RuntimeFunction::HeapEnterSubtreeChecked);
  // The statuses are this routine's own: 0 is a cycle here, while the checked deallocation uses 0
  // for a double dispose, which is 2 here. Any other value lets the disposal go on.
  FailWhen(context, e, 0, FailureReason::CyclicOwnership);
  FailWhen(context, e, 2, FailureReason::DoubleDispose);
}

}  // namespace holvet::emitter::backend::aarch64
