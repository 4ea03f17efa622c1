// The explicit index and nil checks end in one guard each; a dynamic array's storage comes from its
// region, after its size is known to be representable, and its descriptor is filled around the
// call; one word of a descriptor is read through its home or through a pointer to it.
#include "holvet/emitter/backend/aarch64/operations.h"
#include "holvet/emitter/backend/aarch64/storage.h"
#include "ostel/platform/runtime.h"
#include "ostel/typesystem/typesystem.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

using ostel::platform::RuntimeFunction;
constexpr auto kGeneral = RegisterClass::GeneralPurpose;

// The home as the walk leaves it: a frame slot on x0 at the same offset when the storage belongs
// to an activation further out.
Home Reached(boundaryEmitter& e, Home home, std::int32_t depth) {
  if (depth == 0) return home;
  emitInlineStaticLinkWalk(e, depth);
  home.Kind = HomeKind::StackSlot;
  home.Register = Register("x0");
  return home;
}

// The base register and offset of the home's storage: a frame slot as it stands, an absolute or a
// static address through the scratch register.
std::pair<AReg, std::int64_t> StorageOf(boundaryEmitter& e, const Home& home, AReg scratch) {
  switch (home.Kind) {
    case HomeKind::AbsoluteAddress:
      loadImmediateIntegerLiteral(e, X(scratch), static_cast<std::int64_t>(home.Address));
      return {X(scratch), 0};
    case HomeKind::StaticLabel:
      loadReadOnlyDataAddress(e, X(scratch), std::string(home.Label));
      return {X(scratch), 0};
    default: {
      auto [offset, base] = requireStackHome(home);
      return {base, offset};
    }
  }
}

// The pointer the home holds: its own register for a register home, else loaded into a scratch
// register other than those excluded.
AReg PointerOf(OperationContext& context, boundaryEmitter& e, const Home& home, std::initializer_list<AReg> excluded) {
  if (home.Kind == HomeKind::Register) return X(requireRegister(home.Register));
  const AReg p = X(acquireScratchExcluding(context, 64, kGeneral, excluded));
  auto [base, offset] = StorageOf(e, home, p);
  emitLoadRawIntegerChunk(e, 8, p, base, offset, {p});
  return p;
}

}  // namespace

void lowerBoundsCheck(OperationContext& context, const std::string& indexTemporary, std::int64_t literalBound,
                      const std::string& boundTemporary, const Labels& labels, std::int64_t index) {
  boundaryEmitter e = operationEmitter(context, labels, "boundsCheck", index);
  const Home home = context.ResolveTemporaryHome(indexTemporary);
  const TypeDescriptor* scalar = ScalarPrimitive(context.TemporaryDataType(indexTemporary));
  const bool narrow = scalar && scalar->Size() > 0 && scalar->Size() < 8;
  AReg i;
  if (home.Kind == HomeKind::Register && !narrow) {
    i = X(requireRegister(home.Register));
  } else {
    // A narrower index is extended by its signedness first, so a negative one compares above every
    // bound, and nothing beyond its slot is read.
    i = X(acquireScratch(context, 64, kGeneral));
    if (!narrow || !loadExtendedIndex(e, scalar->Size(), scalar->IsSigned() && !scalar->IsLogical(), home, i)) {
      auto [offset, base] = requireStackHome(home);
      emitLoadRawIntegerChunk(e, 8, i, base, offset, {i});
    }
  }
  if (!boundTemporary.empty() || static_cast<std::uint64_t>(literalBound) > 4095) {
    const AReg b = X(acquireScratchExcluding(context, 64, kGeneral, {i}));
    if (!boundTemporary.empty()) {
      loadTemporaryWord(context, e, b, boundTemporary);
    } else {
      loadImmediateIntegerLiteral(e, b, literalBound);
    }
    e.Append(Op::Cmp, {RegOp(i), RegOp(b)});
  } else {
    e.Append(Op::Cmp, {RegOp(i), ImmOp(literalBound)});
  }
  context.RuntimeFailureIfConditionNotMet(OperationCode("b.lo"), FailureReason::IndexOutOfRange, index);
}

void lowerNilCheck(OperationContext& context, const Home& pointer, std::int32_t depthDifference, const Labels& labels,
                   std::int64_t index) {
  boundaryEmitter e = operationEmitter(context, labels, "nilCheck", index);
  const Home home = Reached(e, pointer, depthDifference);
  const AReg p = PointerOf(context, e, home, {AReg::X0});
  emitNilDereferenceGuard(context, e, p, index);
}

void lowerAllocateDynamicArray(OperationContext& context, const TypeDescriptor* type, const std::string& count,
                               const std::string& region, const std::string& descriptor, const Labels& internal,
                               const Labels& labels, std::int64_t index) {
  const auto* array = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(type);
  const std::int64_t elementSize = array && array->ElementType() ? array->ElementType()->Size() : 0;
  const std::string& skip = internal.at(0);
  auto [offset, base] = requireStackHome(context.ResolveTemporaryHome(descriptor));
  boundaryEmitter e = operationEmitter(context, labels, "allocateDynamicArray", index);
  const AReg size = X(acquireScratch(context, 64, kGeneral));
  const AReg other = X(acquireScratchExcluding(context, 64, kGeneral, {size}));
  loadTemporaryWord(context, e, size, count);
  // A negative count, or a byte size beyond 64 bits, would leave a descriptor whose length the
  // index checks trust over a smaller allocation: both fail before anything is written.
  e.Append(Op::Cmp, {RegOp(size), ImmOp(0)});
  context.RuntimeFailureIfConditionNotMet(OperationCode("b.ge"), FailureReason::AllocationFailure, index);
  if (elementSize == 0) {
    loadImmediateIntegerLiteral(e, size, 0);
  } else if (elementSize > 1) {
    loadImmediateIntegerLiteral(e, other, elementSize);
    e.Append(Op::Umulh, {RegOp(AReg::X0), RegOp(size), RegOp(other)});
    e.Append(Op::Mul, {RegOp(size), RegOp(size), RegOp(other)});
    e.Append(Op::Cmp, {RegOp(AReg::X0), ImmOp(0)});
    context.RuntimeFailureIfConditionNotMet(OperationCode("b.eq"), FailureReason::AllocationFailure, index);
  }
  // The count and the region head may live in caller-saved registers the call clobbers, so every
  // word that comes from them is written before it; only the data pointer follows the call.
  loadTemporaryWord(context, e, other, count);
  emitStoreIntegerChunk(e, 8, other, base, offset + 8, {size, other});
  emitStoreIntegerChunk(e, 8, other, base, offset + 16, {size, other});
  if (!region.empty()) {
    loadTemporaryWord(context, e, other, region);
  } else {
    loadImmediateIntegerLiteral(e, other, 0);
  }
  emitStoreIntegerChunk(e, 8, other, base, offset + 24, {size, other});
  loadImmediateIntegerLiteral(e, AReg::X0, 0);
  e.Append(Op::Cmp, {RegOp(size), ImmOp(0)});
  e.Append(Op::BEq, {LabelOp(skip)});
  if (!region.empty()) {
    loadTemporaryWord(context, e, AReg::X0, region);
    e.Append(Op::Mov, {RegOp(AReg::X1), RegOp(size)});
    e.Append(Op::Bl, {LabelOp(RuntimeRoutine(context.CheckedHeap() ? RuntimeFunction::RegionAllocateChecked
                                                                    : RuntimeFunction::RegionAllocate))});
  } else {
    e.Append(Op::Mov, {RegOp(AReg::X0), RegOp(size)});
    e.Append(Op::Bl, {LabelOp(RuntimeRoutine(context.CheckedHeap() ? RuntimeFunction::RegionAllocateProgramChecked
                                                                    : RuntimeFunction::RegionAllocateProgram))});
  }
  e.Append(Op::Cmp, {RegOp(AReg::X0), ImmOp(0)});
  context.RuntimeFailureIfConditionNotMet(OperationCode("b.ne"), FailureReason::AllocationFailure, index);
  boundaryEmitter joined(context.AssemblyCodeUnit(), &context, {skip}, nullptr, index);
  emitStoreIntegerChunk(joined, 8, AReg::X0, base, offset, {AReg::X0});
}

void lowerLoadDynamicArrayField(OperationContext& context, const Home& descriptor, std::int32_t depthDifference,
                                bool indirect, std::int64_t fieldOffset, const std::string& result,
                                const Labels& labels, std::int64_t index) {
  boundaryEmitter e = operationEmitter(context, labels, "loadDynamicArrayField", index);
  const AReg word = X(acquireScratchExcluding(context, 64, kGeneral, {AReg::X0}));
  const Home home = Reached(e, descriptor, depthDifference);
  if (indirect) {
    const AReg address = PointerOf(context, e, home, {AReg::X0, word});
    if (!context.NilChecksExplicit()) emitNilDereferenceGuard(context, e, address, index);
    emitLoadRawIntegerChunk(e, 8, word, address, fieldOffset, {word, address});
  } else {
    auto [base, offset] = StorageOf(e, home, word);
    emitLoadRawIntegerChunk(e, 8, word, base, offset + fieldOffset, {word});
  }
  storeTemporaryWord(context, e, result, word);
}

}  // namespace holvet::emitter::backend::aarch64
