// The runtime-failure lowering: one conditional branch on the hot path, a cold stub after the
// function (or in a guard island) that loads the source reference, and one trampoline per reason
// at the end of the unit that enters the runtime's report.
#include "holvet/emitter/backend/aarch64/internal.h"
#include "ostel/platform/runtime.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

using ostel::platform::GetRuntimeLabel;
using ostel::platform::RuntimeFunction;

// Without the map nothing is registered and -1 stands for "no source reference". The value goes
// into a 64-bit register, where it takes four moves.
std::int64_t SourceReference(RuntimeContext& context, std::int64_t index) {
  if (!context.IncludeSourceContextMap()) return -1;
  return context.RegisterRuntimeFailureSourceContext(index);
}

// Callers name the condition under which the code goes on, while the jump to the cold stub needs
// the opposite: "b.lo" becomes "b.hs". A branch such as "cbz" has no entry and raises a failure.
Op RequireInverse(const OperationCode& branch) {
  auto [inverse, found] = InverseConditionalBranch(branch);
  if (!found) RaiseSelectorFailure(kNoInverseConditionalBranch, branch.String());
  return model::OperationCodeFromString(inverse.String());
}

// The report of an assertion or an explicit panic reads a message address in x3; only a failure
// with a message sets one, so every other way there gives 0.
void ClearMessage(boundaryEmitter& e, FailureReason reason) {
  if (CarriesMessage(reason)) e.Append(Op::Mov, {RegOp(AReg::X3), ImmOp(0)});
}

// The class has no fields: the reasons and the waiting stubs live in the RuntimeContext. A way to
// the report fills the registers in two steps. The failing site or its stub sets x1 to the source
// reference, and x3 for reasons with a message; the trampoline adds the reason in w0 and the map
// address in x2. So nothing between the two may change x1 or x3. Stubs have to be written after
// their guards, and the trampolines after the last reason is registered.
class runtimeFailureLowering final : public RuntimeFailureLowering {
 public:
  void Failure(RuntimeContext& context, FailureReason reason, std::int64_t index) override {
    // InsertReasonTrampolines writes a label for registered reasons only, so without this the
    // branch at the end would have no target.
    context.RegisterRuntimeFailureReason(reason);
    const std::int64_t reference = SourceReference(context, index);
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, {}, nullptr, index);
    loadImmediateIntegerLiteral(e, AReg::X1, reference);
    ClearMessage(e, reason);
    e.Append(Op::B, {LabelOp(HandlerLabel(reason))});
  }

  // The labels are given to the emitter that writes the x1 load, so a jump to one of them runs the
  // whole sequence. Nothing falls through: the code ends in an unconditional branch. An empty
  // message label means no text, and the runtime then gets 0 in x3.
  void FailureWithMessage(RuntimeContext& context, FailureReason reason, const Labels& labels,
                          const std::string& messageLabel, const std::string& messageText, std::int64_t index) override {
    context.RegisterRuntimeFailureReason(reason);
    const std::int64_t reference = SourceReference(context, index);
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, labels, nullptr, index);
    loadImmediateIntegerLiteral(e, AReg::X1, reference);
    if (!messageLabel.empty()) {
      // The runtime reads the message as a C string: the UTF-8 section ends every item with a zero
      // byte, whatever the unit's string encoding.
      context.AssemblyCodeUnit().AppendReadOnlyDataItem(elf::ReadOnlyDataKind::ReadOnlyUtf8String, false,
                                                        {messageLabel}, elf::Value(messageText));
      loadReadOnlyDataAddress(e, AReg::X3, messageLabel);
    } else {
      e.Append(Op::Mov, {RegOp(AReg::X3), ImmOp(0)});
    }
    e.Append(Op::B, {LabelOp(HandlerLabel(reason))});
  }

  void FailureIfConditionNotMet(RuntimeContext& context, const OperationCode& branch, FailureReason reason,
                                std::int64_t index) override {
    // The inverse is worked out before Guard is entered. A branch without one therefore raises
    // while no reason is registered and no instruction is written.
    Guard(context, RequireInverse(branch), reason, index);
  }

  void FailureIfSignedResultOutOfRange(RuntimeContext& context, const Register& reg, OperandSize size,
                                       FailureReason reason, std::int64_t index) override {
    RangeCheck(context, reg, size, reason, index, true);
  }

  void FailureIfUnsignedResultOutOfRange(RuntimeContext& context, const Register& reg, OperandSize size,
                                         FailureReason reason, std::int64_t index) override {
    RangeCheck(context, reg, size, reason, index, false);
  }

  // The test is done on the bits in general registers. For a double, -0.0 is 0x8000000000000000,
  // and the mask 0x7fffffffffffffff leaves 0, so it counts as zero; a NaN keeps bits set and
  // passes.
  void FailureIfFloatingDivisorIsZero(RuntimeContext& context, const Register& reg, OperandSize size,
                                      std::int64_t index) override {
    const AReg r = requireRegister(reg);
    auto [mask, bits] = acquireScratchPair(context, 64, RegisterClass::GeneralPurpose);
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, {}, nullptr, index);
    if (size == OperandSize::Dword) {
      // Every bit but the sign: +0.0 and -0.0 alike.
      e.Append(Op::Fmov, {RegOp(W(bits)), RegOp(registerWithSize(r, 32))});
      loadImmediateIntegerLiteral(e, W(mask), 0x7fffffff);
      e.Append(Op::And, {RegOp(W(bits)), RegOp(W(bits)), RegOp(W(mask))});
      e.Append(Op::Cmp, {RegOp(W(bits)), ImmOp(0)});
    } else {
      e.Append(Op::Fmov, {RegOp(X(bits)), RegOp(registerWithSize(r, 64))});
      loadImmediateIntegerLiteral(e, X(mask), 0x7fffffffffffffffLL);
      e.Append(Op::And, {RegOp(X(bits)), RegOp(X(bits)), RegOp(X(mask))});
      e.Append(Op::Cmp, {RegOp(X(bits)), ImmOp(0)});
    }
    // The condition for going on is given, so the branch written is "b.eq". It uses the flags of
    // the comparison above, and Guard writes no instruction before that branch.
    FailureIfConditionNotMet(context, OperationCode("b.ne"), FailureReason::DivisionByZero, index);
  }

  // The guard finds out only that the result is not finite. Telling a NaN from an infinity is left
  // to the cold path, which keeps the hot path at three instructions.
  void FailureIfFloatingResultNonFinite(RuntimeContext& context, const Register& reg, OperandSize size,
                                        std::int64_t index) override {
    const AReg r = requireRegister(reg);
    const std::int64_t bits = static_cast<std::int64_t>(size);
    // The scratch must differ from the value's own register, because the stub reads the value
    // again to classify it.
    const AReg f = acquireScratchExcluding(context, bits, RegisterClass::FloatingPoint, {r});
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, {}, nullptr, index);
    const AReg value = registerWithSize(r, bits);
    // A finite value minus itself is zero; an infinity or a NaN gives a NaN, which compares
    // unordered with itself.
    e.Append(Op::Fsub, {RegOp(f), RegOp(value), RegOp(value)});
    e.Append(Op::Fcmp, {RegOp(f), RegOp(f)});
    // The code goes on while the comparison is ordered, so the branch written is "b.vs".
    const Op inverse = RequireInverse(OperationCode("b.vc"));
    // Both reasons are registered because the classifier can branch to either trampoline, and
    // which one is not known until the program runs.
    context.RegisterRuntimeFailureReason(FailureReason::FloatingArithmeticInvalid);
    context.RegisterRuntimeFailureReason(FailureReason::FloatingArithmeticOverflow);
    // The stub is filled in here and not by Guard, since it also has to carry the value's register
    // and size. The Reason set below does not choose its target: a stub with the Floating
    // classifier goes to the classifier label.
    GuardStub stub;
    stub.SourceReference = SourceReference(context, index);
    stub.ColdSequence = context.AssemblyCodeUnit().NextLabelSequence();
    stub.Reason = FailureReason::FloatingArithmeticInvalid;
    stub.Index = index;
    stub.Classifier = GuardClassifier::Floating;
    stub.Value = reg;
    stub.ValueSize = size;
    e.Append(inverse, {LabelOp(GuardColdLabel(stub.ColdSequence))});
    context.DeferGuardStub(std::move(stub));
  }

  // An island brings stubs within reach of their guards in the middle of a function. The code
  // before it has to jump over it, or it would run into the first stub and report a failure that
  // did not happen.
  void InsertPendingGuardStubIsland(RuntimeContext& context) override {
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    const std::string island = "guard.island." + std::to_string(unit.NextLabelSequence());
    {
      boundaryEmitter jump(unit, &context, {}, nullptr, 0);
      jump.Append(Op::B, {LabelOp(island)});
    }
    InsertPendingGuardStubs(context);
    boundaryEmitter end(unit, &context, {island}, nullptr, 0);
    // The island's end label needs an instruction to stand on, and what follows is not known here,
    // so a nop carries it.
    end.Append(Op::Nop, {});
  }

  void InsertPendingGuardStubs(RuntimeContext& context) override {
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    // Taking the stubs empties the queue, so one written in an island is not written again after
    // the function.
    for (const GuardStub& stub : context.TakePendingGuardStubs()) {
      boundaryEmitter e(unit, &context, {GuardColdLabel(stub.ColdSequence)}, nullptr, stub.Index);
      // The classifier is shared by both sizes and reads a double in d0. A single is widened,
      // which keeps an infinity infinite and a NaN a NaN; a double is copied unless it is in d0
      // already. For s1 this gives "fcvt d0, s1".
      if (stub.Classifier == GuardClassifier::Floating) {
        const AReg value = requireRegister(stub.Value);
        if (stub.ValueSize == OperandSize::Dword) {
          e.Append(Op::Fcvt, {RegOp(AReg::D0), RegOp(registerWithSize(value, 32))});
        } else if (registerWithSize(value, 64) != AReg::D0) {
          e.Append(Op::Fmov, {RegOp(AReg::D0), RegOp(registerWithSize(value, 64))});
        }
        loadImmediateIntegerLiteral(e, AReg::X1, stub.SourceReference);
        e.Append(Op::B, {LabelOp(std::string(kFloatingClassifierLabel))});
        continue;
      }
      loadImmediateIntegerLiteral(e, AReg::X1, stub.SourceReference);
      ClearMessage(e, stub.Reason);
      e.Append(Op::B, {LabelOp(HandlerLabel(stub.Reason))});
    }
  }

  // A trampoline exists once per reason, however many guards lead to it. It leaves x1 and x3 as
  // the stub set them.
  void InsertReasonTrampolines(RuntimeContext& context) override {
    const std::vector<FailureReason> reasons = context.RuntimeFailureReasons();
    // The classifier below is not lost by this return: a floating guard registers its two reasons
    // when it is made, so the list is not empty then.
    if (reasons.empty()) return;
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    const std::string report(GetRuntimeLabel(RuntimeFunction::RuntimeFailure));
    const std::string reportMessage(GetRuntimeLabel(RuntimeFunction::RuntimeFailureReportMessage));
    for (FailureReason reason : reasons) {
      boundaryEmitter e(unit, &context, {HandlerLabel(reason)}, nullptr, 0);
      loadImmediateIntegerLiteral(e, AReg::W0, static_cast<std::int32_t>(reason));
      if (context.IncludeSourceContextMap()) {
        loadReadOnlyDataAddress(e, AReg::X2, std::string(kSourceContextMapLabel));
      } else {
        e.Append(Op::Mov, {RegOp(AReg::X2), ImmOp(0)});
      }
      e.Append(Op::Bl, {LabelOp(CarriesMessage(reason) ? reportMessage : report)});
      // The brk stops the program if the report should return; otherwise control would run on into
      // the next trampoline.
      e.Append(Op::Brk, {ImmOp(0)});
    }
    if (context.FloatingClassifierRequired()) {
      boundaryEmitter e(unit, &context, {std::string(kFloatingClassifierLabel)}, nullptr, 0);
      // A value compares unordered with itself only if it is a NaN. Guards send nothing finite
      // here, so what is left after the first branch is an infinity and is reported as overflow.
      e.Append(Op::Fcmp, {RegOp(AReg::D0), RegOp(AReg::D0)});
      e.Append(Op::BVs, {LabelOp(HandlerLabel(FailureReason::FloatingArithmeticInvalid))});
      e.Append(Op::B, {LabelOp(HandlerLabel(FailureReason::FloatingArithmeticOverflow))});
    }
  }

 private:
  // The low part is extended again to 64 bits and compared with the whole register, so the
  // operation must have been computed in 64 bits. An int32 sum of 0x80000000 becomes
  // 0xffffffff80000000 by sxtw and differs; an unsigned byte of 256 becomes 0 and differs.
  void RangeCheck(RuntimeContext& context, const Register& reg, OperandSize size, FailureReason reason,
                  std::int64_t index, bool signedCheck) {
    // A 64-bit result has nothing wider to be compared with. No scratch is taken, no reason
    // registered and no code written.
    if (size == OperandSize::Qword) return;
    const AReg r = requireRegister(reg);
    const AReg t = X(acquireScratchExcluding(context, 64, RegisterClass::GeneralPurpose, {r}));
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, {}, nullptr, index);
    const AReg narrow = W(r);
    switch (size) {
      case OperandSize::Byte:
        e.Append(signedCheck ? Op::Sxtb : Op::Uxtb, {RegOp(signedCheck ? t : W(t)), RegOp(narrow)});
        break;
      case OperandSize::Word:
        e.Append(signedCheck ? Op::Sxth : Op::Uxth, {RegOp(signedCheck ? t : W(t)), RegOp(narrow)});
        break;
      default:
        // The unsigned forms write a W register, which clears the upper half of the X register.
        // For 32 bits a plain mov therefore does the extension.
        e.Append(signedCheck ? Op::Sxtw : Op::Mov, {RegOp(signedCheck ? t : W(t)), RegOp(narrow)});
        break;
    }
    e.Append(Op::Cmp, {RegOp(t), RegOp(X(r))});
    // This is already the failing condition, so it is passed on without being inverted.
    Guard(context, Op::BNe, reason, index);
  }

  // The branch to a new cold stub, which is queued for after the function.
  void Guard(RuntimeContext& context, Op inverse, FailureReason reason, std::int64_t index) {
    context.RegisterRuntimeFailureReason(reason);
    GuardStub stub;
    stub.SourceReference = SourceReference(context, index);
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    // The number comes from the unit and makes the cold label unique, so two guards with the same
    // reason still reach stubs with their own source references.
    stub.ColdSequence = unit.NextLabelSequence();
    stub.Reason = reason;
    stub.Index = index;
    boundaryEmitter e(unit, &context, {}, nullptr, index);
    e.Append(inverse, {LabelOp(GuardColdLabel(stub.ColdSequence))});
    context.DeferGuardStub(std::move(stub));
  }
};

}  // namespace

std::unique_ptr<RuntimeFailureLowering> NewRuntimeFailureLowering() {
  return std::make_unique<runtimeFailureLowering>();
}

}  // namespace holvet::emitter::backend::aarch64
