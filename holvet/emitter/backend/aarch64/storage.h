// Named storage and the address helpers the other lowerings share: the nil-dereference and
// use-after-dispose guards, the inline static-link walk, the index load and its extension, the
// lower-bound adjustment and the index scaling.
#pragma once

#include <cstdint>

#include "holvet/emitter/backend/aarch64/internal.h"

namespace holvet::emitter::backend::aarch64 {

// The 64-bit word the runtime leaves 16 bytes below a disposed cell's address: the letters
// "VornDead" from the most significant byte down.
inline constexpr std::uint64_t kUseAfterDisposeMarker = 0x566F726E44656164ULL;

// Whether a pointer of the type points into the generator's compile-time constant tables, which
// are never guarded.
bool PointsIntoConstantTables(const TypeDescriptor* pointerType);

// cmp Xp, #0; a null pointer fails with nil_dereference. Any context with the guard queue serves
// (the storage and the operation lowerings both guard).
template <class GuardContext>
void emitNilDereferenceGuard(GuardContext& context, boundaryEmitter& e, AReg pointer, std::int64_t index) {
  e.Append(Op::Cmp, {RegOp(X(pointer)), ImmOp(0)});
  context.RuntimeFailureIfConditionNotMet(OperationCode("b.ne"), FailureReason::NilDereference, index);
}

// Under the checked heap, for a pointer of the language's own (not a C pointer): the cell's header
// word compared with the marker, through two scratch registers other than the pointer; a disposed
// cell fails with use_after_dispose.
template <class GuardContext>
void emitUseAfterDisposeGuard(GuardContext& context, boundaryEmitter& e, AReg pointer,
                              const TypeDescriptor* pointerType, std::int64_t index) {
  if (!context.CheckedHeap() || !pointerType || !pointerType->HasOrigin(ts::DataTypeOrigin::Vorn) ||
      pointerType->HasOrigin(ts::DataTypeOrigin::C)) {
    return;
  }
  const AReg p = X(pointer);
  const AReg d = X(acquireScratchExcluding(context, 64, RegisterClass::GeneralPurpose, {p}));
  const AReg m = X(acquireScratchExcluding(context, 64, RegisterClass::GeneralPurpose, {p, d}));
  e.Append(Op::Ldr, {RegOp(d), MemOp(p, 64, -16)});
  loadImmediateIntegerLiteral(e, m, static_cast<std::int64_t>(kUseAfterDisposeMarker));
  e.Append(Op::Cmp, {RegOp(d), RegOp(m)});
  context.RuntimeFailureIfConditionNotMet(OperationCode("b.ne"), FailureReason::UseAfterDispose, index);
}

// ldr x0, [x29, #-8], then depth - 1 times ldr x0, [x0, #-8]: x0 ends holding the frame pointer
// of the activation `depth` levels out. Nothing for a depth below 1.
void emitInlineStaticLinkWalk(boundaryEmitter& e, std::int32_t depth);

// The index widened to 64 bits into the register by its storage type's size and signedness (an
// ordinal by its storage primitive); a type that is not an integer or a boolean is 22025.
void loadArrayIndexToRegister(StorageContext& context, boundaryEmitter& e, const TypeDescriptor* indexType,
                              const Home& home, AReg destination);
// The same for a size and signedness: 1, 2, 4 or 8 bytes from a frame slot or a register home;
// false for any other size, nothing appended. The bounds check extends its index through it.
bool loadExtendedIndex(boundaryEmitter& e, std::int64_t size, bool isSigned, const Home& home, AReg destination);
// register -= lowerBound; nothing for 0.
void normalizeArrayIndexLowerBound(boundaryEmitter& e, AReg reg, std::int64_t lowerBound);
// index *= elementSize through the scratch register; nothing for a size of 1 or less.
void scaleIndexedAddress(boundaryEmitter& e, std::int64_t elementSize, AReg index, AReg scratch);

}  // namespace holvet::emitter::backend::aarch64
