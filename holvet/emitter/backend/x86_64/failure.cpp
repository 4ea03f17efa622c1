// The runtime-failure lowering: a test and one conditional jump on the hot path, a cold stub
// that loads the source reference (and the value to classify) after the function or in a guard
// island, and one trampoline per failure reason at the end of the unit that enters the runtime.
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "holvet/emitter/backend/x86_64/internal.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"
#include "ostel/platform/runtime.h"

namespace holvet::emitter::backend::x86_64 {

namespace {

using ostel::platform::GetRuntimeLabel;
using ostel::platform::RuntimeFunction;

inline constexpr ostel::errors::Failure kUnsupportedScratchOrSize = 22011;

// The named failure reasons, numbered from 0 without gaps.
#define HOLVET_X86_64_COUNT_REASON(name, value, text) +1
constexpr std::size_t kNamedReasons = 0 HOLVET_BACKEND_FAILURE_REASONS(HOLVET_X86_64_COUNT_REASON);
#undef HOLVET_X86_64_COUNT_REASON

// The trampoline labels of the named reasons, by number, made once: every stub jumps to one.
const std::vector<std::string>& NamedHandlerLabels() {
  static const std::vector<std::string> named = [] {
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < kNamedReasons; ++i) labels.push_back(HandlerLabel(static_cast<FailureReason>(i)));
    return labels;
  }();
  return named;
}

// The trampoline label of a reason.
const std::string& ReasonHandlerLabel(FailureReason reason) {
  const auto value = static_cast<std::int64_t>(reason);
  if (value >= 0 && static_cast<std::size_t>(value) < kNamedReasons) {
    return NamedHandlerLabels()[static_cast<std::size_t>(value)];
  }
  thread_local std::string other;
  other = HandlerLabel(reason);
  return other;
}

// The label operand of a reason's trampoline: one operand for each named reason, kept for the
// process's life and handed out as a pointer that owns nothing (every stub jumps to one).
OperandPtr ReasonHandlerOperand(FailureReason reason) {
  static const std::vector<OperandPtr>* const named = [] {
    auto* operands = new std::vector<OperandPtr>();  // never freed: units may outlive static destruction
    for (std::size_t i = 0; i < kNamedReasons; ++i) {
      operands->push_back(freshLabelOperand(ReasonHandlerLabel(static_cast<FailureReason>(i))));
    }
    return operands;
  }();
  const auto value = static_cast<std::int64_t>(reason);
  if (value >= 0 && static_cast<std::size_t>(value) < kNamedReasons) {
    const OperandPtr& operand = (*named)[static_cast<std::size_t>(value)];
    return OperandPtr(OperandPtr(), operand.get());
  }
  return Lbl(ReasonHandlerLabel(reason));
}

// A register of the wrong class is refused before anything is emitted, through the emitter's
// refusal when the context offers it.
[[noreturn]] void RefuseRegister(RuntimeContext& context, const Register& reg, OperandSize size) {
  if (auto* transport = dynamic_cast<TransportContext*>(&context)) {
    transport->FailUnsupportedScratchRegisterOrOperandSizeSelection(reg, size);
  }
  static const ostel::errors::FailureMap kFallback = {
      {kUnsupportedScratchOrSize, "unsupported scratch register or operand size selection: %v and %v"}};
  ostel::errors::RaiseFatal(ostel::errors::Component::Emitter, kFallback, kUnsupportedScratchOrSize, nullptr,
                            reg.String(), String(size));
}

std::int64_t SourceReference(RuntimeContext& context, std::int64_t index) {
  if (!context.IncludeSourceContextMap()) return -1;
  return context.RegisterRuntimeFailureSourceContext(index);
}

Mnemonic RequireInverse(const OperationCode& condition) {
  const model::OperationCode inverse = InverseBranchCode(condition);
  if (inverse == model::OperationCode::None) RaiseSelectorFailure(kNoInverseConditionalJump, condition.String());
  return Mnemonic::Of(inverse);
}

class runtimeFailureLowering final : public RuntimeFailureLowering {
 public:
  void Failure(RuntimeContext& context, FailureReason reason, std::int64_t index) override {
    context.RegisterRuntimeFailureReason(reason);
    std::int64_t reference = SourceReference(context, index);
    Emission e(context.AssemblyCodeUnit(), {}, std::nullopt, index);
    e.Append("movabs", {Reg("rsi"), SourceReferenceImm(reference)});
    // The report of an assertion or an explicit panic reads a message address in rcx; only a
    // failure with a message sets one.
    if (CarriesMessage(reason)) e.Append("xor", {Reg("rcx"), Reg("rcx")});
    e.AppendToFreshLabel("jmp", HandlerLabel(reason));
  }

  void FailureIfConditionNotMet(RuntimeContext& context, const OperationCode& branch, FailureReason reason,
                                std::int64_t index) override {
    GuardWithInverse(context, RequireInverse(branch), reason, index);
  }

  void FailureIfFloatingDivisorIsZero(RuntimeContext& context, const Register& reg, OperandSize size,
                                      std::int64_t index) override {
    if (!IsXmmName(reg) || (size != OperandSize::Dword && size != OperandSize::Qword))
      RefuseRegister(context, reg, size);
    auto [a, b] = context.AcquireScratchRegisterPair(OperandSize::Qword, RegisterClass::GeneralPurpose);
    Emission e(context.AssemblyCodeUnit(), {}, std::nullopt, index);
    if (size == OperandSize::Dword) {
      Register b32 = *View(b, 32);
      e.Append("movq", {Reg(b), Reg(reg)});
      e.Append("and", {Reg(b32), Imm32(0x7fffffff)});
      e.Append("cmp", {Reg(b32), Imm32(0)});
    } else {
      e.Append("movq", {Reg(b), Reg(reg)});
      e.Append("movabs", {Reg(a), Imm(0x7fffffffffffffffLL)});
      e.Append("and", {Reg(b), Reg(a)});
      e.Append("cmp", {Reg(b), Imm32(0)});
    }
    FailureIfConditionNotMet(context, GuardBranchName("jne"), FailureReason::DivisionByZero, index);
  }

  void FailureIfFloatingResultNonFinite(RuntimeContext& context, const Register& reg, OperandSize size,
                                        std::int64_t index) override {
    if (!IsXmmName(reg) || (size != OperandSize::Dword && size != OperandSize::Qword))
      RefuseRegister(context, reg, size);
    Register f = context.AcquireScratchRegisterExcluding(size, RegisterClass::FloatingPoint, {reg});
    Emission e(context.AssemblyCodeUnit(), {}, std::nullopt, index);
    e.Append("movapd", {Reg(f), Reg(reg)});
    if (size == OperandSize::Dword) {
      e.Append("subss", {Reg(f), Reg(reg)});
      e.Append("ucomiss", {Reg(f), Reg(f)});
    } else {
      e.Append("subsd", {Reg(f), Reg(reg)});
      e.Append("ucomisd", {Reg(f), Reg(f)});
    }
    // A finite value minus itself is zero; an infinity or a NaN gives a NaN, which compares
    // unordered and sets the carry flag.
    const Mnemonic inverse = RequireInverse(GuardBranchName("jae"));
    context.RegisterRuntimeFailureReason(FailureReason::FloatingArithmeticInvalid);
    context.RegisterRuntimeFailureReason(FailureReason::FloatingArithmeticOverflow);
    GuardStub stub;
    stub.SourceReference = SourceReference(context, index);
    stub.ColdSequence = context.AssemblyCodeUnit().NextLabelSequence();
    stub.Reason = FailureReason::FloatingArithmeticInvalid;
    stub.Index = index;
    stub.Classifier = GuardClassifier::Floating;
    stub.Value = reg;
    stub.ValueSize = size;
    e.AppendToFreshLabel(inverse, GuardColdLabel(stub.ColdSequence));
    context.DeferGuardStub(std::move(stub));
  }

  void FailureIfSignedResultOutOfRange(RuntimeContext& context, const Register& reg, OperandSize size,
                                       FailureReason reason, std::int64_t index) override {
    RangeCheck(context, reg, size, reason, index, true);
  }

  void FailureIfUnsignedResultOutOfRange(RuntimeContext& context, const Register& reg, OperandSize size,
                                         FailureReason reason, std::int64_t index) override {
    RangeCheck(context, reg, size, reason, index, false);
  }

  void FailureWithMessage(RuntimeContext& context, FailureReason reason, const Labels& labels,
                          const std::string& messageLabel, const std::string& messageText,
                          std::int64_t index) override {
    context.RegisterRuntimeFailureReason(reason);
    std::int64_t reference = SourceReference(context, index);
    Emission e(context.AssemblyCodeUnit(), labels, std::nullopt, index);
    e.Append("movabs", {Reg("rsi"), SourceReferenceImm(reference)});
    if (!messageLabel.empty()) {
      // The runtime reads the message as a C string: the UTF-8 section ends every item with a
      // zero byte, whatever the unit's string encoding.
      context.AssemblyCodeUnit().AppendReadOnlyDataItem(elf::ReadOnlyDataKind::ReadOnlyUtf8String, false,
                                                        {messageLabel}, elf::Value(messageText));
      e.Append("lea", {Reg("rcx"), RipSymbol(elf::ToLocalLabel(messageLabel))});
    } else {
      e.Append("xor", {Reg("rcx"), Reg("rcx")});
    }
    e.AppendToFreshLabel("jmp", HandlerLabel(reason));
  }

  void InsertPendingGuardStubIsland(RuntimeContext& context) override {
    std::string island = "guard.island." + std::to_string(context.AssemblyCodeUnit().NextLabelSequence());
    Emission jump(context.AssemblyCodeUnit(), {}, std::nullopt, 0);
    jump.AppendToFreshLabel("jmp", island);
    InsertPendingGuardStubs(context);
    Emission end(context.AssemblyCodeUnit(), {island}, std::nullopt, 0);
    end.Append("nop");
  }

  void InsertPendingGuardStubs(RuntimeContext& context) override {
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    AssemblyCodeUnitAdapter* adapter = AdapterOf(unit);
    const std::vector<std::string>& handlers = NamedHandlerLabels();
    // One label list for all the stubs: an append takes its labels and leaves the room.
    Labels labels;
    for (GuardStub& stub : context.TakePendingGuardStubs()) {
      labels.push_back(GuardColdLabel(stub.ColdSequence));
      if (stub.Classifier != GuardClassifier::Floating) {
        // Two instructions without a directive: appended as they stand, without a lowering's frame.
        const SelectorOperand load[] = {Reg("rsi"), SourceReferenceImm(stub.SourceReference)};
        AppendOperation(unit, adapter, model::OperationCode::None, Mnemonic("movabs").Code(), labels, stub.Index,
                        load);
        if (CarriesMessage(stub.Reason)) {
          const SelectorOperand clear[] = {Reg("rcx"), Reg("rcx")};
          AppendOperation(unit, adapter, model::OperationCode::None, Mnemonic("xor").Code(), labels, stub.Index,
                          clear);
        }
        const auto reason = static_cast<std::size_t>(stub.Reason);
        if (adapter && reason < kNamedReasons) {
          // The trampoline's label operand is the unit's one for the reason, found by its number.
          adapter->AppendSelectedToKeptLabel(Mnemonic("jmp").Code(), labels, stub.Index, reason, handlers[reason]);
          continue;
        }
        const SelectorOperand jump[] = {ReasonHandlerOperand(stub.Reason)};
        AppendOperation(unit, adapter, model::OperationCode::None, Mnemonic("jmp").Code(), labels, stub.Index, jump);
        continue;
      }
      Emission e(unit, std::exchange(labels, Labels()), std::nullopt, stub.Index);
      if (stub.ValueSize == OperandSize::Dword) {
        e.Append("cvtss2sd", {Reg("xmm0"), Reg(stub.Value)});
      } else if (ModelRegister(stub.Value) != model::Register::Xmm0) {
        e.Append("movapd", {Reg("xmm0"), Reg(stub.Value)});
      }
      e.Append("movabs", {Reg("rsi"), SourceReferenceImm(stub.SourceReference)});
      e.AppendToFreshLabel("jmp", std::string(kFloatingClassifierLabel));
    }
  }

  void InsertReasonTrampolines(RuntimeContext& context) override {
    std::vector<FailureReason> reasons = context.RuntimeFailureReasons();
    if (reasons.empty()) return;
    const std::string report(GetRuntimeLabel(RuntimeFunction::RuntimeFailure));
    const std::string reportMessage(GetRuntimeLabel(RuntimeFunction::RuntimeFailureReportMessage));
    for (FailureReason reason : reasons) {
      Emission e(context.AssemblyCodeUnit(), {HandlerLabel(reason)}, std::nullopt, 0);
      e.Append("mov", {Reg("edi"), Imm32(static_cast<std::int32_t>(reason))});
      if (context.IncludeSourceContextMap()) {
        e.Append("lea", {Reg("rdx"), RipSymbol(elf::ToLocalLabel(kSourceContextMapLabel))});
      } else {
        e.Append("xor", {Reg("rdx"), Reg("rdx")});
      }
      // Stubs jump here with the stack as the function body keeps it, a multiple of 16, so the
      // call enters the runtime with the System V alignment; nothing is pushed first.
      if (reason == FailureReason::AssertionFailed || reason == FailureReason::ExplicitPanic) {
        e.AppendToFreshLabel("call", reportMessage);
      } else {
        e.AppendToFreshLabel("call", report);
      }
      e.Append("ud2");
    }
    if (context.FloatingClassifierRequired()) {
      Emission e(context.AssemblyCodeUnit(), {std::string(kFloatingClassifierLabel)}, std::nullopt, 0);
      e.Append("ucomisd", {Reg("xmm0"), Reg("xmm0")});
      e.AppendToFreshLabel("jb", HandlerLabel(FailureReason::FloatingArithmeticInvalid));
      e.AppendToFreshLabel("jmp", HandlerLabel(FailureReason::FloatingArithmeticOverflow));
    }
  }

 private:
  void RangeCheck(RuntimeContext& context, const Register& reg, OperandSize size, FailureReason reason,
                  std::int64_t index, bool signedCheck) {
    // The name is looked up once; its views are the model's.
    const model::Register found = ModelRegister(reg);
    if (!model::IsGeneralPurpose(found)) RefuseRegister(context, reg, size);
    if (size == OperandSize::Qword) return;
    if (size != OperandSize::Byte && size != OperandSize::Word && size != OperandSize::Dword) {
      RefuseRegister(context, reg, size);
    }
    const model::Register narrow = ModelView(found, static_cast<std::int64_t>(size));
    if (narrow == model::Register::None) RefuseRegister(context, reg, size);
    const model::Register value = ModelView(found, 64);
    // One exclusion list per thread, refilled: the check runs for most narrow results.
    thread_local std::vector<Register> excluded(1);
    excluded[0] = value != model::Register::None ? toBackendRegister(value) : reg;
    Register s = context.AcquireScratchRegisterExcluding(OperandSize::Qword, RegisterClass::GeneralPurpose, excluded);
    Emission e(context.AssemblyCodeUnit(), {}, std::nullopt, index);
    if (signedCheck) {
      e.Append(size == OperandSize::Dword ? Mnemonic("movsxd") : Mnemonic("movsx"), {Reg(s), Reg(narrow)});
    } else if (size == OperandSize::Dword) {
      e.Append("mov", {RegView(s, 32), Reg(narrow)});
    } else {
      e.Append("movzx", {Reg(s), Reg(narrow)});
    }
    e.Append("cmp", {Reg(s), value != model::Register::None ? Reg(value) : Reg(reg)});
    GuardWithInverse(context, Mnemonic("jne"), reason, index);
  }

  // The guard of a branch whose inverse is already known.
  // The jump carries no labels and no directive, so it is appended without a lowering's frame.
  void GuardWithInverse(RuntimeContext& context, Mnemonic inverse, FailureReason reason, std::int64_t index) {
    context.RegisterRuntimeFailureReason(reason);
    GuardStub stub;
    stub.SourceReference = SourceReference(context, index);
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    stub.ColdSequence = unit.NextLabelSequence();
    stub.Reason = reason;
    stub.Index = index;
    Labels none;
    AppendToFreshLabel(unit, AdapterOf(unit), inverse.Code(), none, index, GuardColdLabel(stub.ColdSequence));
    context.DeferGuardStub(std::move(stub));
  }
};

}  // namespace

std::unique_ptr<RuntimeFailureLowering> NewRuntimeFailureLowering() {
  return std::make_unique<runtimeFailureLowering>();
}

}  // namespace holvet::emitter::backend::x86_64
