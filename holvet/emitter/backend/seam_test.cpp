/*
 * Checks that separate lowering classes can work against narrow context interfaces while one
 * object stands behind them. AllContexts implements the contexts and owns a RecordingUnit, which
 * stores each appended instruction as text that the tests can compare. ToyControl lowers jumps
 * through a ControlContext reference alone: it asks for a temporary's home and a scratch register,
 * then appends to the unit. Guard requests made through different context references land in the
 * same pending stubs and reason set, which the runtime context then reads back. Requests the
 * doubles don't support throw, so an unexpected path stops the test.
 */
#include "holvet/emitter/backend/seam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>
#include <stdexcept>

namespace holvet::emitter::backend {
namespace {

// The instructions a unit was given, as text.
class RecordingUnit final : public AssemblyCodeUnit {
 public:
  // Directives are kept apart from the text, so a comparison on text doesn't depend on what was
  // attached to the instruction.
  struct Recorded final : Instruction {
    std::string text;
    std::vector<elf::Directive> directives;
    // An empty option is skipped, so callers can pass on the result of Location or
    // DeclarationLocation without testing it. Returning the instruction itself lets calls be
    // chained.
    Instruction& AppendDirective(const DirectiveOption& d) override {
      if (d) directives.push_back(*d);
      return *this;
    }
  };

  void ActivateFunctionFile(const std::string&) override {}
  void AppendExistingReadOnlyDataItem(elf::ReadOnlyDataItem) override {}
  // Builds the text as labels, opcode and operands: label "l1.1", opcode "jmp" and target "l1.2"
  // give "l1.1: jmp l1.2". The intermediate code index isn't recorded.
  Instruction& AppendInstruction(const OperationCode& op, const Labels& labels, std::int64_t,
                                 std::vector<OperandPtr> operands) override {
    auto& r = instructions.emplace_back();
    for (const auto& l : labels) r.text += l + ": ";
    r.text += op.String();
    // Operands that aren't labels are shown by their register alone. A memory operand therefore
    // appears as its base register, without offset or size, and a wrong offset wouldn't show up in
    // the text.
    for (const auto& o : operands) r.text += " " + (o->Kind == OperandKind::Label ? o->Label : o->Register.String());
    // Deferred directives belong to the next instruction appended. They are moved over before the
    // reference is returned, so they precede any directive the caller adds to it.
    for (auto& d : deferred) r.directives.push_back(std::move(d));
    // Without this the moved-from entries would be attached again to the following instruction.
    deferred.clear();
    return r;
  }
  Instruction& AppendPrefixedInstruction(const OperationCode& prefix, const OperationCode& op, const Labels& labels,
                                         std::int64_t index, std::vector<OperandPtr> operands) override {
    // Prefix and opcode are joined into one opcode, so "rep" and "movsb" count as a single
    // instruction with the text "rep movsb". Going through AppendInstruction keeps the handling of
    // labels and deferred directives the same.
    return AppendInstruction(OperationCode(prefix.String() + " " + op.String()), labels, index, std::move(operands));
  }
  void AppendReadOnlyDataItem(elf::ReadOnlyDataKind, bool, const Labels&, elf::Value) override {}
  void AppendRuntime() override {}
  DirectiveOption DeclarationLocation(const std::string&, std::int64_t, elf::Debugger,
                                      const std::vector<std::string>&) override {
    return std::nullopt;
  }
  void DeferDirective(const DirectiveOption& d) override {
    if (d) deferred.push_back(*d);
  }
  Error Export(ostel::exporting::ExportFormat, std::ostream&) override { return nullptr; }
  bool HasDebugInformation() const override { return false; }
  std::int64_t InstructionCount() const override { return static_cast<std::int64_t>(instructions.size()); }
  BlockRanges IntermediateBlockMap() const override { return blocks; }
  // The pointer is null until something has been appended, so callers have to test it.
  Instruction* LastInstruction() override { return instructions.empty() ? nullptr : &instructions.back(); }
  DirectiveOption Location(std::int64_t, elf::Debugger, const std::vector<std::string>&) override {
    return std::nullopt;
  }
  // Hands out 1, 2, 3 and so on, one number per call, so labels built from different calls within
  // one unit don't collide.
  std::uint64_t NextLabelSequence() override { return sequence++; }
  Error Print(std::ostream&, const std::vector<std::string>&) override { return nullptr; }
  void RecordInlineRun(const std::string&, std::int64_t, const std::string&, const std::string&) override {}
  void RecordInlineSite(std::int64_t, const std::string&, std::int64_t, std::int64_t) override {}
  void SetIntermediateBlockMap(BlockRanges b) override { blocks = std::move(b); }
  // Hands the waiting directives to the caller and leaves the list empty, so the next instruction
  // won't receive them as well.
  std::vector<elf::Directive> TakeDeferredDirectives() override { return std::exchange(deferred, {}); }

  // A deque because adding at the end leaves references to existing elements valid.
  // AppendInstruction returns such a reference, and a vector could invalidate it on the next
  // append.
  std::deque<Recorded> instructions;
  std::vector<elf::Directive> deferred;
  BlockRanges blocks;
  std::uint64_t sequence = 1;
};

// Being noreturn, it can end a function that must return a value or a reference, so the overrides
// below need no dummy result. The text identifies which failure was raised.
[[noreturn]] void Fail(const std::string& what) { throw std::logic_error(what); }

// One object that is every context, as the emitter is.
class AllContexts final : public OperationContext,
                          public BitSequenceContext,
                          public ControlContext,
                          public LiteralContext,
                          public RuntimeContext {
 public:
  // Scratch registers from a fixed pool, skipping the excluded ones.
  Register AcquireScratchRegister(OperandSize size, RegisterClass c) override {
    return AcquireScratchRegisterExcluding(size, c, {});
  }
  // Nothing is marked as taken: two equal calls return the same register. A caller that needs
  // distinct registers must pass the ones it already holds. Excluding r10 yields r11, and
  // excluding both makes the call throw.
  Register AcquireScratchRegisterExcluding(OperandSize, RegisterClass c,
                                           const std::vector<Register>& excluded) override {
    const std::vector<Register> pool = c == RegisterClass::GeneralPurpose ? std::vector<Register>{"r10", "r11"}
                                                                          : std::vector<Register>{"xmm14", "xmm15"};
    for (const auto& r : pool) {
      if (std::find(excluded.begin(), excluded.end(), r) == excluded.end()) return r;
    }
    Fail("no scratch register left");
  }
  std::pair<Register, Register> AcquireScratchRegisterPair(OperandSize size, RegisterClass c) override {
    return AcquireScratchRegisterPairExcluding(size, c, {});
  }
  std::pair<Register, Register> AcquireScratchRegisterPairExcluding(OperandSize size, RegisterClass c,
                                                                    const std::vector<Register>& excluded) override {
    Register first = AcquireScratchRegisterExcluding(size, c, excluded);
    auto more = excluded;
    // The first register has to join the exclusions, or the second request would return it again.
    // With no exclusions the general purpose pair is r10 and r11; if the caller already excludes
    // one of them, the second request throws.
    more.push_back(first);
    return {first, AcquireScratchRegisterExcluding(size, c, more)};
  }
  // Inside the class this name means the method, so the return type has to be qualified with its
  // namespace.
  backend::AssemblyCodeUnit& AssemblyCodeUnit() override { return unit; }

  void FailInvalidAggregateSizeForAggregateCopyOperation(std::int64_t) override { Fail("22053"); }
  void FailInvalidDestinationRegisterForAggregateCopyOperation(const Register&) override { Fail("22055"); }
  void FailInvalidSourceRegisterForAggregateCopyOperation(const Register&) override { Fail("22054"); }
  void FailUnsupportedScratchRegisterOrOperandSizeSelection(const Register&, OperandSize) override { Fail("22011"); }

  const placement::FunctionPlacement* CurrentFunctionPlacement() const override { return nullptr; }
  void FailDataTypeNotSupportedActivationRecordPassingInCallOperation(const std::string&,
                                                                      const TypeDescriptor*) override {
    Fail("22050");
  }
  void FailDataTypeNotSupportedDoubleRegisterPassingInCallOperation(const std::string&,
                                                                    const TypeDescriptor*) override {
    Fail("22049");
  }
  void FailDataTypeNotSupportedForLoadReturnVariableOperation(const TypeDescriptor*) override { Fail("22015"); }
  void FailDataTypeNotSupportedForStoreReturnVariableOperation(const TypeDescriptor*) override { Fail("22016"); }
  void FailDataTypeNotSupportedRegisterPassingInCallOperation(const std::string&, const TypeDescriptor*) override {
    Fail("22048");
  }
  void FailExpectedActivationRecordLocationForRegisterPassedParameter(const placement::StackSlot&) override {
    Fail("expected an activation record location");
  }
  void FailExpectedRegisterLocationForRegisterPassedParameter(const placement::ParameterCallerLocation&) override {
    Fail("22007");
  }
  void FailUnsupportedDataTypeForRegisterPassedParameterSpilling(const TypeDescriptor*) override { Fail("22006"); }
  ostel::platform::OutputKind OutputBinaryKind() const override { return {}; }
  const placement::FunctionPlacement& ResolveFunctionPlacement(const std::string&) override { Fail("14003"); }
  // Knows a single temporary, t1.1, which lives in the stack slot at rbp - 8. Any other name
  // throws, so a lowering that asks for the wrong temporary is noticed.
  Home ResolveTemporaryHome(const std::string& t) override {
    if (t == "t1.1") return Home{HomeKind::StackSlot, -8, "rbp", 0, ""};
    Fail("22057");
  }
  Home ResolveVariableHome(const std::string&) override { Fail("22058"); }
  std::pair<std::int64_t, Register> ResolveVariableLocation(const std::string&) override { return {0, "rbp"}; }
  const placement::VariadicCallPlacement& ResolveVariadicCallPlacement(const std::string&) override { Fail("14004"); }
  bool StaticLinkSeedNeeded(const std::string&) override { return true; }
  const qi::SymbolTable& SymbolTable() const override { Fail("no symbols"); }
  const ostel::typesystem::TypeRegistry& TypeRegistry() const override { Fail("no registry"); }

  bool CheckedArithmetic() const override { return true; }
  bool CheckedCasts() const override { return true; }
  bool CheckedHeap() const override { return false; }
  bool DivisorProvenSafe() const override { return false; }
  void FailComparisonOperationNotSupportedForDataType(qi::Operation, const TypeDescriptor*) override { Fail("22036"); }
  void FailDataTypeNotSupportedForArithmeticOperation(const TypeDescriptor*) override { Fail("22031"); }
  void FailDataTypeNotSupportedForComparisonOperation(const TypeDescriptor*) override { Fail("22035"); }
  void FailDataTypeNotSupportedForUnaryArithmeticOperation(const TypeDescriptor*) override { Fail("22033"); }
  void FailDataTypesNotSupportedForConversionOperation(const TypeDescriptor*, const TypeDescriptor*) override {
    Fail("22040");
  }
  void FailInvalidSetByteSizeForComparisonOperation(std::int64_t) override { Fail("22037"); }
  void FailUnrecognizedIntermediateCodeOperation(qi::Operation) override { Fail("22004"); }
  bool IncludeSourceContextMap() const override { return false; }
  bool NilChecksExplicit() const override { return true; }
  std::int64_t NonNegativeDividendShift() const override { return 0; }
  // A negative index stands for no source position and stays -1 instead of being packed.
  std::int64_t RegisterRuntimeFailureSourceContext(std::int64_t index) override {
    return index < 0 ? -1 : PackSourceReference(1, index);
  }
  // Leaves a trace in the reason set alone: no instruction is appended and no stub is deferred.
  void RuntimeFailure(FailureReason reason, std::int64_t) override { RegisterRuntimeFailureReason(reason); }
  // Emits the branch at once and puts the cold part off by queueing a stub. Branch and stub are
  // tied together by the sequence number drawn here, from which the cold label's name is built.
  // The opcode is used exactly as the caller passed it.
  void RuntimeFailureIfConditionNotMet(const OperationCode& branch, FailureReason reason, std::int64_t index) override {
    RegisterRuntimeFailureReason(reason);
    GuardStub stub;
    stub.ColdSequence = unit.NextLabelSequence();
    stub.Reason = reason;
    stub.Index = index;
    unit.AppendInstruction(branch, {}, index, {NewLabelOperand(GuardColdLabel(stub.ColdSequence))});
    DeferGuardStub(std::move(stub));
  }
  void RuntimeFailureIfFloatingDivisorIsZero(const Register&, OperandSize, std::int64_t) override {}
  // Queues a stub carrying the register and size to classify, but appends no branch, draws no
  // label sequence and registers no reason. The reason is found in the stub itself.
  void RuntimeFailureIfFloatingResultNonFinite(const Register& r, OperandSize s, std::int64_t index) override {
    GuardStub stub;
    stub.Reason = FailureReason::FloatingArithmeticInvalid;
    stub.Classifier = GuardClassifier::Floating;
    stub.Value = r;
    stub.ValueSize = s;
    stub.Index = index;
    DeferGuardStub(std::move(stub));
  }
  void RuntimeFailureIfSignedResultOutOfRange(const Register&, OperandSize, FailureReason, std::int64_t) override {}
  void RuntimeFailureIfUnsignedResultOutOfRange(const Register&, OperandSize, FailureReason, std::int64_t) override {}

  void FailDataTypeNotSupportedForLoadArrayElementOperation(const TypeDescriptor*) override { Fail("22025"); }
  void FailDataTypeNotSupportedForLoadVariableOperation(const TypeDescriptor*) override { Fail("22017"); }
  void FailDataTypeNotSupportedForStoreArrayElementOperation(const TypeDescriptor*) override { Fail("22026"); }
  void FailDataTypeNotSupportedForStoreVariableOperation(const TypeDescriptor*) override { Fail("22019"); }
  void FailIncompatibleDataTypesForMemoryOperation(const TypeDescriptor*, const TypeDescriptor*) override {
    Fail("22051");
  }
  ResolvedNamedBaseAddress ResolveNamedBaseAddress(const qi::Address&) override { Fail("22052"); }

  void FailInvalidBitSequenceByteSize(std::int64_t, BitSequenceType) override { Fail("22029"); }
  void LoadArrayIndexToRegister(const TypeDescriptor*, const Home&, const Register&, std::int64_t) override {}
  void NormalizeArrayIndexLowerBound(const Register&, std::int64_t, std::int64_t) override {}

  void FailUnsupportedJumpOperationForConditionalJump(qi::Operation) override { Fail("22010"); }

  const qi::AddressTable& AddressTable() const override { Fail("no address table"); }
  void FailDataTypeNotSupportedForCopyLiteralOperation(const TypeDescriptor*) override { Fail("22012"); }
  void FailLiteralValueNotRepresentableForCopyLiteralOperation(const qi::Value&, const TypeDescriptor*) override {
    Fail("22013");
  }
  void FailUnexpectedLiteralOrLabelAddressForReadOnlyDataSection(const qi::Address*, const qi::Address*) override {
    Fail("22047");
  }
  ostel::platform::StringEncoding StringEncoding() const override { return ostel::platform::StringEncoding::Utf8; }

  void ClearPendingGuardStubs() override { pending.clear(); }
  // Both kinds of guard pass through here, so the classifier flag is kept in one place. Once a
  // floating stub has been seen the flag stays set, even after the pending stubs are cleared.
  void DeferGuardStub(GuardStub stub) override {
    if (stub.Classifier == GuardClassifier::Floating) floatingClassifier = true;
    pending.push_back(std::move(stub));
  }
  bool FloatingClassifierRequired() const override { return floatingClassifier; }
  // Returns a copy, so changing the result doesn't affect the queue.
  std::vector<GuardStub> PendingGuardStubs() const override { return pending; }
  void RegisterRuntimeFailureReason(FailureReason reason) override { reasons.insert(reason); }
  std::vector<FailureReason> RuntimeFailureReasons() const override { return {reasons.begin(), reasons.end()}; }

  // Held by value, so references given out by AssemblyCodeUnit() live as long as this object. Each
  // test creates its own, and so starts with no instructions and with label sequence 1.
  RecordingUnit unit;
  std::vector<GuardStub> pending;
  // A set drops repeated reasons and lists them in enumerator order, not in the order they were
  // registered.
  std::set<FailureReason> reasons;
  bool floatingClassifier = false;
};

// A lowering of jumps that knows only its context.
class ToyControl final : public ControlLowering {
 public:
  void Jump(ControlContext& c, const std::string& target, const Labels& labels, std::int64_t index) override {
    c.AssemblyCodeUnit().AppendInstruction("jmp", labels, index, {NewLabelOperand(target)});
  }
  void JumpConditional(ControlContext& c, qi::Operation op, const std::string& condition, const std::string& target,
                       const Labels& labels, std::int64_t index) override {
    // The check has to come before anything is appended: further down, whatever isn't JumpEqual is
    // treated as JumpNotEqual. Since the context throws here, a refused operation leaves the unit
    // unchanged.
    if (op != qi::Operation::JumpEqual && op != qi::Operation::JumpNotEqual) {
      c.FailUnsupportedJumpOperationForConditionalJump(op);
    }
    const Home home = c.ResolveTemporaryHome(condition);
    const Register scratch = c.AcquireScratchRegister(OperandSize::Byte, RegisterClass::GeneralPurpose);
    // The labels go on the load, the first of the two instructions, so a jump to them runs the
    // whole sequence. The branch below gets none, as that would define them twice.
    c.AssemblyCodeUnit().AppendInstruction(
        "mov", labels, index,
        {NewRegisterOperand(scratch), NewMemoryOperand(home.Register, OperandSize::Byte, home.Offset)});
    c.AssemblyCodeUnit().AppendInstruction(op == qi::Operation::JumpEqual ? "jnz" : "jz", {}, index,
                                           {NewLabelOperand(target)});
  }
  void JumpTable(ControlContext& c, const std::string&, const std::string&, const Labels&, const Labels&,
                 std::int64_t) override {
    // Raises NotBuiltYet rather than calling the context, so a missing feature can be told apart
    // from an operation the context rejects.
    RaiseNotBuiltYet("jump tables");
  }
  void Logical(ControlContext& c, qi::Operation op, const TypeDescriptor*, const std::string&, const std::string&,
               const std::string&, const Labels&, std::int64_t) override {
    c.FailUnrecognizedIntermediateCodeOperation(op);
  }
  void UnaryLogical(ControlContext& c, qi::Operation op, const TypeDescriptor*, const std::string&, const std::string&,
                    const Labels&, std::int64_t) override {
    c.FailUnrecognizedIntermediateCodeOperation(op);
  }
};

// Drives the jumps first and compares their text, then uses other context references to the same
// object to show that the state is shared.
TEST(Seam, OneObjectServesEveryContext) {
  AllContexts emitter;
  ToyControl control;
  ControlContext& asControl = emitter;
  control.Jump(asControl, "l1.2", {"l1.1"}, 3);
  control.JumpConditional(asControl, qi::Operation::JumpEqual, "t1.1", "l1.3", {}, 4);
  // One instruction from Jump and two from JumpConditional. It is an ASSERT because the lines
  // below index into the container.
  ASSERT_EQ(emitter.unit.instructions.size(), 3u);
  EXPECT_EQ(emitter.unit.instructions[0].text, "l1.1: jmp l1.2");
  EXPECT_EQ(emitter.unit.instructions[1].text, "mov r10 rbp");
  EXPECT_EQ(emitter.unit.instructions[2].text, "jnz l1.3");
  EXPECT_THROW(control.JumpConditional(asControl, qi::Operation::JumpLess, "t1.1", "l1.3", {}, 5), std::logic_error);

  // The same object as the other contexts.
  OperationContext& asOperation = emitter;
  // StorageContext isn't named among the direct bases of AllContexts; it is reached through one of
  // them. The conversion compiles only while that base is unambiguous, so this line also checks
  // the shape of the hierarchy.
  StorageContext& asStorage = emitter;
  RuntimeContext& asRuntime = emitter;
  asOperation.RuntimeFailureIfConditionNotMet("jno", FailureReason::SignedArithmeticOverflow, 6);
  asStorage.RuntimeFailureIfConditionNotMet("jb", FailureReason::IndexOutOfRange, 7);
  asOperation.RuntimeFailureIfFloatingResultNonFinite("xmm0", OperandSize::Qword, 8);
  // Two branching guards and one floating guard, requested through two different references, all
  // wait in one queue.
  EXPECT_EQ(asRuntime.PendingGuardStubs().size(), 3u);
  // The first guard drew sequence 1, because the jumps above took no label numbers from the unit.
  EXPECT_TRUE(IsGuardStubLabel(GuardColdLabel(asRuntime.PendingGuardStubs()[0].ColdSequence)));
  EXPECT_TRUE(asRuntime.FloatingClassifierRequired());
  // Registers a reason that the first guard already added, so the list below must still hold it
  // once. The floating guard registered none, which is why three stubs go with two reasons.
  asRuntime.RegisterRuntimeFailureReason(FailureReason::SignedArithmeticOverflow);
  EXPECT_EQ(asRuntime.RuntimeFailureReasons(),
            (std::vector<FailureReason>{FailureReason::SignedArithmeticOverflow, FailureReason::IndexOutOfRange}));
  EXPECT_EQ(asOperation.RegisterRuntimeFailureSourceContext(-1), -1);
  EXPECT_EQ(asStorage.AcquireScratchRegisterPair(OperandSize::Qword, RegisterClass::GeneralPurpose),
            (std::pair<Register, Register>{"r10", "r11"}));
}

// The exception has to carry the bare name of the missing feature in Missing() and the full
// sentence in what().
TEST(Seam, NotBuiltYetNamesWhatIsMissing) {
  AllContexts emitter;
  ToyControl control;
  try {
    control.JumpTable(emitter, "t1.1", "l1.1", {}, {}, 0);
    // Reached only if JumpTable returns normally. An exception of another type would miss the
    // handler below and be reported by the test framework as a failure.
    FAIL() << "no exception";
  } catch (const NotBuiltYet& missing) {
    EXPECT_EQ(missing.Missing(), "jump tables");
    EXPECT_STREQ(missing.what(), "not built yet: jump tables");
  }
}

}  // namespace
}  // namespace holvet::emitter::backend
