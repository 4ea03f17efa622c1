// Heap cells, regions and the cleanup registries become calls of the runtime's routines, the
// checked variants under the checked heap; allocation results and checked statuses end in
// runtime-failure guards. The bounds and nil checks end in one guard each, and a dynamic array's
// descriptor is filled after its elements are allocated.
#include "holvet/emitter/backend/x86_64/heap.h"

#include "holvet/emitter/backend/x86_64/internal.h"
#include "holvet/emitter/backend/x86_64/runtime_call.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"
#include "ostel/platform/runtime.h"
#include "ostel/typesystem/descriptor.h"

namespace holvet::emitter::backend::x86_64 {

namespace {

namespace ts = ostel::typesystem;
using ostel::platform::GetRuntimeLabel;
using ostel::platform::RuntimeFunction;

std::string Routine(RuntimeFunction function) { return std::string(GetRuntimeLabel(function)); }

SelectorOperand HomeOf(OperationContext& context, const std::string& temporary) {
  return HomeOperand(context.ResolveTemporaryHome(temporary), OperandSize::Qword);
}

// test rax, rax; a null result fails with allocation_failure.
void GuardAllocation(OperationContext& context, Emission& e) {
  e.Append("test", {Reg("rax"), Reg("rax")});
  context.RuntimeFailureIfConditionNotMet(GuardBranchName("jne"), FailureReason::AllocationFailure, e.Index());
}

// Status 0 and then status 2 in rax fail with the two reasons.
void GuardStatus(OperationContext& context, Emission& e, FailureReason zero, FailureReason two) {
  e.Append("test", {Reg("rax"), Reg("rax")});
  context.RuntimeFailureIfConditionNotMet(GuardBranchName("jne"), zero, e.Index());
  e.Append("cmp", {Reg("rax"), Imm32(2)});
  context.RuntimeFailureIfConditionNotMet(GuardBranchName("jne"), two, e.Index());
}

// The frame pointer `depth` frames up the static-link chain, in rax.
void WalkStaticLinks(Emission& e, std::int32_t depth) {
  e.Append("mov", {Reg("rax"), Mem("rbp", 64, -8)});
  for (std::int32_t i = 1; i < depth; ++i) e.Append("mov", {Reg("rax"), Mem("rax", 64, -8)});
}

Home ReachedHome(Emission& e, Home home, std::int32_t depth) {
  if (depth <= 0) return home;
  WalkStaticLinks(e, depth);
  home.Kind = HomeKind::StackSlot;
  home.Register = Named("rax");
  return home;
}

// The 64-bit value of a pointer-sized home in P (P is the home's register for a register home).
Register LoadPointer(OperationContext& context, Emission& e, const Home& home, const std::vector<Register>& excluded) {
  if (home.Kind == HomeKind::Register) return Family64(home.Register);
  Register p = context.AcquireScratchRegisterExcluding(OperandSize::Qword, RegisterClass::GeneralPurpose, excluded);
  switch (home.Kind) {
    case HomeKind::AbsoluteAddress:
      e.Append("movabs", {Reg(p), Imm(static_cast<std::int64_t>(home.Address))});
      e.Append("mov", {Reg(p), Mem(p, 64, 0)});
      break;
    case HomeKind::StaticLabel:
      e.Append("lea", {Reg(p), RipSymbol(elf::ToLocalLabel(home.Label))});
      e.Append("mov", {Reg(p), Mem(p, 64, 0)});
      break;
    default:
      e.Append("mov", {Reg(p), HomeOperand(home, OperandSize::Qword)});
      break;
  }
  return p;
}

// Moves an index into the 64-bit register I, extended by its type's signedness when narrower.
void ExtendIndex(Emission& e, const Register& target, const Home& home, const TypeDescriptor* type) {
  std::int64_t bytes = type && type->IsOrdinal() ? type->Size() : 8;
  bool isSigned = type && type->IsSigned();
  if (bytes >= 8 || bytes <= 0) {
    e.Append("mov", {Reg(target), HomeOperand(home, OperandSize::Qword)});
    return;
  }
  SelectorOperand source = HomeOperand(home, static_cast<OperandSize>(bytes * 8));
  if (bytes == 4) {
    if (isSigned) {
      e.Append("movsxd", {Reg(target), source});
    } else {
      e.Append("mov", {RegView(target, 32), source});
    }
    return;
  }
  e.Append(isSigned ? Mnemonic("movsx") : Mnemonic("movzx"), {Reg(target), source});
}

}  // namespace

void LowerAllocate(OperationContext& context, std::int64_t size, const std::string& destination, const Labels& labels,
                   std::int64_t index) {
  Emission e = BeginOperation(context, "allocate", labels, index);
  e.Append("mov", {Reg("rdi"), Imm(size)});
  e.AppendToFreshLabel("call",
                       Routine(context.CheckedHeap() ? RuntimeFunction::HeapAllocateChecked : RuntimeFunction::HeapAllocate));
  GuardAllocation(context, e);
  e.Append("mov", {HomeOf(context, destination), Reg("rax")});
}

void LowerDeallocate(OperationContext& context, const std::string& pointer, const Labels& labels, std::int64_t index) {
  Emission e = BeginOperation(context, "deallocate", labels, index);
  e.Append("mov", {Reg("rdi"), HomeOf(context, pointer)});
  if (!context.CheckedHeap()) {
    e.AppendToFreshLabel("call", Routine(RuntimeFunction::HeapDeallocate));
    return;
  }
  e.AppendToFreshLabel("call", Routine(RuntimeFunction::HeapDeallocateChecked));
  GuardStatus(context, e, FailureReason::DoubleDispose, FailureReason::ForeignPointerRelease);
}

void LowerRegisterProgramOwned(OperationContext& context, const std::string& value, const Labels& labels,
                               std::int64_t index) {
  Emission e = BeginOperation(context, "registerProgramOwned", labels, index);
  e.Append("mov", {Reg("rdi"), HomeOf(context, value)});
  e.AppendToFreshLabel("call", Routine(RuntimeFunction::DeferProgram));
}

void LowerRegisterActivationOwned(OperationContext& context, const std::string& first, const std::string& second,
                                  const Labels& labels, std::int64_t index) {
  Emission e = BeginOperation(context, "registerActivationOwned", labels, index);
  e.Append("mov", {Reg("rdi"), HomeOf(context, first)});
  e.Append("mov", {Reg("rsi"), HomeOf(context, second)});
  e.AppendToFreshLabel("call", Routine(RuntimeFunction::DeferPushCell));
}

void LowerRegisterActivationMarker(OperationContext& context, const std::string& value, std::int64_t marker,
                                   const Labels& labels, std::int64_t index) {
  Emission e = BeginOperation(context, "registerActivationMarker", labels, index);
  e.Append("mov", {Reg("rdi"), HomeOf(context, value)});
  e.Append("mov", {Reg("rsi"), Imm(marker)});
  AppendFailurePositionArguments(context, e, 2);
  e.AppendToFreshLabel("call", Routine(RuntimeFunction::DeferPushMarker));
}

void LowerRegisterActivationTyped(OperationContext& context, const std::string& first, const std::string& second,
                                  std::int64_t value, const Labels& labels, std::int64_t index) {
  Emission e = BeginOperation(context, "registerActivationTyped", labels, index);
  e.Append("mov", {Reg("rdi"), HomeOf(context, first)});
  e.Append("mov", {Reg("rsi"), Imm(value)});
  e.Append("mov", {Reg("rdx"), HomeOf(context, second)});
  e.AppendToFreshLabel("call", Routine(RuntimeFunction::DeferPushTyped));
}

void LowerPopActivationCleanup(OperationContext& context, const std::string& first, const std::string& second,
                               const std::string& destination, const Labels& labels, std::int64_t index) {
  Emission e = BeginOperation(context, "popActivationCleanup", labels, index);
  e.Append("mov", {Reg("rdi"), HomeOf(context, first)});
  e.Append("mov", {Reg("rsi"), HomeOf(context, second)});
  e.AppendToFreshLabel("call", Routine(RuntimeFunction::DeferPop));
  e.Append("mov", {HomeOf(context, destination), Reg("rax")});
}

void LowerAllocateActivationRegion(OperationContext& context, std::int64_t size, const std::string& region,
                                   const std::string& destination, const Labels& labels, std::int64_t index) {
  Emission e = BeginOperation(context, "allocateActivationRegion", labels, index);
  e.Append("mov", {Reg("rdi"), HomeOf(context, region)});
  e.Append("mov", {Reg("rsi"), Imm(size)});
  e.AppendToFreshLabel("call", Routine(context.CheckedHeap() ? RuntimeFunction::RegionAllocateChecked
                                                             : RuntimeFunction::RegionAllocate));
  GuardAllocation(context, e);
  e.Append("mov", {HomeOf(context, destination), Reg("rax")});
}

void LowerAllocateProgramRegion(OperationContext& context, std::int64_t size, const std::string& destination,
                                const Labels& labels, std::int64_t index) {
  Emission e = BeginOperation(context, "allocateProgramRegion", labels, index);
  e.Append("mov", {Reg("rdi"), Imm(size)});
  e.AppendToFreshLabel("call", Routine(context.CheckedHeap() ? RuntimeFunction::RegionAllocateProgramChecked
                                                             : RuntimeFunction::RegionAllocateProgram));
  GuardAllocation(context, e);
  e.Append("mov", {HomeOf(context, destination), Reg("rax")});
}

void LowerLoadProgramHead(OperationContext& context, const std::string& destination, const Labels& labels,
                          std::int64_t index) {
  Emission e = BeginOperation(context, "loadProgramHead", labels, index);
  e.AppendToFreshLabel("call", Routine(RuntimeFunction::ProgramHead));
  e.Append("mov", {HomeOf(context, destination), Reg("rax")});
}

void LowerRegisterProgramTyped(OperationContext& context, const std::string& value, const std::string& label,
                               const Labels& labels, std::int64_t index) {
  Emission e = BeginOperation(context, "registerProgramTyped", labels, index);
  e.Append("mov", {Reg("rdi"), HomeOf(context, value)});
  e.Append("lea", {Reg("rsi"), RipSymbol(label)});
  e.AppendToFreshLabel("call", Routine(RuntimeFunction::DeferProgramTyped));
}

void LowerBeginDisposeSubtree(OperationContext& context, const std::string& pointer, const Labels& labels,
                              std::int64_t index) {
  Emission e = BeginOperation(context, "beginDisposeSubtree", labels, index);
  if (!context.CheckedHeap()) {
    e.Append("nop");
    return;
  }
  e.Append("mov", {Reg("rdi"), HomeOf(context, pointer)});
  e.AppendToFreshLabel("call", Routine(RuntimeFunction::HeapEnterSubtreeChecked));
  GuardStatus(context, e, FailureReason::CyclicOwnership, FailureReason::DoubleDispose);
}

void LowerBoundsCheck(OperationContext& context, const std::string& indexName, std::int64_t constantBound,
                      const std::string& boundName, const Labels& labels, std::int64_t index) {
  Emission e = BeginOperation(context, "boundsCheck", labels, index);
  Home home = context.ResolveTemporaryHome(indexName);
  const TypeDescriptor* type = context.TemporaryDataType(indexName);
  bool narrow = type && type->IsOrdinal() && type->Size() > 0 && type->Size() < 8;
  Register i;
  if (home.Kind == HomeKind::Register && !narrow) {
    i = Family64(home.Register);
  } else {
    // A narrower index is extended first, so a negative one compares above every bound.
    i = context.AcquireScratchRegister(OperandSize::Qword, RegisterClass::GeneralPurpose);
    ExtendIndex(e, i, home, type);
  }
  if (!boundName.empty()) {
    e.Append("cmp", {Reg(i), HomeOf(context, boundName)});
  } else if (!FitsImmediate32(constantBound)) {
    Register j = context.AcquireScratchRegisterExcluding(OperandSize::Qword, RegisterClass::GeneralPurpose, {i});
    e.Append("mov", {Reg(j), Imm(constantBound)});
    e.Append("cmp", {Reg(i), Reg(j)});
  } else {
    e.Append("cmp", {Reg(i), Imm32(constantBound)});
  }
  context.RuntimeFailureIfConditionNotMet(GuardBranchName("jb"), FailureReason::IndexOutOfRange, index);
}

void LowerNilCheck(OperationContext& context, const Home& pointer, std::int32_t depthDifference, const Labels& labels,
                   std::int64_t index) {
  Emission e = BeginOperation(context, "nilCheck", labels, index);
  Home home = ReachedHome(e, pointer, depthDifference);
  Register p = LoadPointer(context, e, home, {Named("rax")});
  e.Append("test", {Reg(p), Reg(p)});
  context.RuntimeFailureIfConditionNotMet(GuardBranchName("jne"), FailureReason::NilDereference, index);
}

void LowerAllocateDynamicArray(OperationContext& context, const TypeDescriptor* type, const std::string& length,
                               const std::string& region, const std::string& destination,
                               const Labels& internalLabels, const Labels& labels, std::int64_t index) {
  const auto* array = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(type);
  std::int64_t elementSize = array && array->ElementType() ? array->ElementType()->Size() : 0;
  const std::string& joined = internalLabels.at(0);
  auto [offset, base] = requireStackHome(context.ResolveTemporaryHome(destination));
  Emission e = BeginOperation(context, "allocateDynamicArray", labels, index);
  Register g = context.AcquireScratchRegisterExcluding(OperandSize::Qword, RegisterClass::GeneralPurpose,
                                                       {Named("rax"), Named("rdi"), Named("rsi")});
  e.Append("mov", {Reg(g), HomeOf(context, length)});
  // A negative length or a byte count that does not fit 64 bits would leave a descriptor whose
  // length the index checks trust over a smaller allocation: both fail before anything is written.
  e.Append("test", {Reg(g), Reg(g)});
  context.RuntimeFailureIfConditionNotMet(GuardBranchName("jge"), FailureReason::AllocationFailure, index);
  if (FitsImmediate32(elementSize)) {
    e.Append("imul", {Reg(g), Reg(g), Imm32(elementSize)});
  } else {
    e.Append("mov", {Reg("rax"), Imm(elementSize)});
    e.Append("imul", {Reg(g), Reg("rax")});
  }
  context.RuntimeFailureIfConditionNotMet(GuardBranchName("jno"), FailureReason::AllocationFailure, index);
  // The operands may live in caller-saved registers the runtime call clobbers, so every word that
  // comes from them is written before the call; only the elements' address follows it.
  e.Append("mov", {Reg("rax"), HomeOf(context, length)});
  e.Append("mov", {Mem(base, 64, offset + 8), Reg("rax")});
  e.Append("mov", {Mem(base, 64, offset + 16), Reg("rax")});
  if (!region.empty()) {
    e.Append("mov", {Reg("rax"), HomeOf(context, region)});
  } else {
    e.Append("mov", {Reg("rax"), Imm32(0)});
  }
  e.Append("mov", {Mem(base, 64, offset + 24), Reg("rax")});
  e.Append("mov", {Reg("rax"), Imm32(0)});
  e.Append("test", {Reg(g), Reg(g)});
  e.AppendToFreshLabel("je", joined);
  if (!region.empty()) {
    e.Append("mov", {Reg("rdi"), HomeOf(context, region)});
    e.Append("mov", {Reg("rsi"), Reg(g)});
    e.AppendToFreshLabel("call", Routine(context.CheckedHeap() ? RuntimeFunction::RegionAllocateChecked
                                                               : RuntimeFunction::RegionAllocate));
  } else {
    e.Append("mov", {Reg("rdi"), Reg(g)});
    e.AppendToFreshLabel("call", Routine(context.CheckedHeap() ? RuntimeFunction::RegionAllocateProgramChecked
                                                               : RuntimeFunction::RegionAllocateProgram));
  }
  GuardAllocation(context, e);
  e.AppendLabelled("mov", joined, {Mem(base, 64, offset), Reg("rax")});
}

void LowerLoadDynamicArrayField(OperationContext& context, const Home& descriptor, std::int32_t depthDifference,
                                bool indirect, std::int64_t wordOffset, const std::string& destination,
                                const Labels& labels, std::int64_t index) {
  SelectorOperand result = HomeOf(context, destination);
  Emission e = BeginOperation(context, "loadDynamicArrayField", labels, index);
  Register s = context.AcquireScratchRegisterExcluding(OperandSize::Qword, RegisterClass::GeneralPurpose,
                                                       {Named("rax")});
  Home home = ReachedHome(e, descriptor, depthDifference);
  if (!indirect) {
    switch (home.Kind) {
      case HomeKind::AbsoluteAddress:
        e.Append("movabs", {Reg(s), Imm(static_cast<std::int64_t>(home.Address))});
        e.Append("mov", {Reg(s), Mem(s, 64, wordOffset)});
        break;
      case HomeKind::StaticLabel:
        e.Append("lea", {Reg(s), RipSymbol(elf::ToLocalLabel(home.Label))});
        e.Append("mov", {Reg(s), Mem(s, 64, wordOffset)});
        break;
      default: {
        auto [offset, base] = requireStackHome(home);
        e.Append("mov", {Reg(s), Mem(base, 64, offset + wordOffset)});
        break;
      }
    }
  } else {
    Register d = LoadPointer(context, e, home, {s, Named("rax")});
    if (!context.NilChecksExplicit()) {
      e.Append("test", {Reg(d), Reg(d)});
      context.RuntimeFailureIfConditionNotMet(GuardBranchName("jne"), FailureReason::NilDereference, index);
    }
    e.Append("mov", {Reg(s), Mem(d, 64, wordOffset)});
  }
  e.Append("mov", {result, Reg(s)});
}

}  // namespace holvet::emitter::backend::x86_64
