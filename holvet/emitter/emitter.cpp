// The emitter's construction, its peephole step, its plain context answers, the reporting
// methods and scratch-register acquisition with the per-operation demand check.
#include <bit>
#include <cctype>

#include "holvet/emitter/emitter_impl.h"

namespace holvet::emitter {

void BackendInput::Validate() const {
  if (!IntermediateCode) RaiseEmitterFailure(kInvalidBackendInput, "intermediate code unit");
  if (!PlacementResult) RaiseEmitterFailure(kMissingPlacementResult);
  if (!ControlFlowGraph) RaiseEmitterFailure(kInvalidBackendInput, "control flow graph");
  if (!TypeRegistry) RaiseEmitterFailure(kInvalidBackendInput, "type registry");
}

namespace {

// Every answer is the conservative one.
class conservativeFacts final : public backend::OptimizationFacts {
 public:
  bool FrameSlotAddressTaken(std::int64_t, std::int64_t, std::int64_t, const Register&) const override { return true; }
  std::pair<std::string, bool> FunctionOfBlock(std::int64_t) const override { return {"", false}; }
  bool LiveOutBlock(std::int64_t, const std::string&) const override { return true; }
  bool RegisterLiveOutBlock(std::int64_t, const Register&) const override { return true; }
  std::pair<std::string, bool> TemporaryNameAtSlot(std::int64_t, std::int64_t, const Register&) const override {
    return {"", false};
  }
};

AssemblyCodeUnitConfiguration ConfigurationOf(const BackendInput& input) {
  AssemblyCodeUnitConfiguration c;
  c.OutputBinaryKind = input.OutputBinaryKind;
  c.OutputCompilationKind = input.OutputCompilationKind;
  c.Optimization = input.Optimization;
  c.GlobalNames = input.GlobalNames;
  c.UsedExternalNames = input.UsedExternalNames;
  c.TargetPlatform = input.TargetPlatform;
  c.AssemblySyntax = input.AssemblySyntax;
  c.TypeRegistry = input.TypeRegistry;
  c.SourcePath = input.SourcePath;
  c.FileIdentifier = input.FileIdentifier;
  c.DriverDisplayName = input.DriverDisplayName;
  c.CheckedHeap = input.RuntimeSafety.CheckedHeap;
  c.TextSpillDirectory = input.TextSpillDirectory;
  return c;
}

}  // namespace

emitter::emitter(const BackendInput& input, const backendTarget& resolved)
    : intermediateCode(input.IntermediateCode),
      controlFlowGraph(input.ControlFlowGraph),
      target(&resolved),
      liveOut(input.LiveOut),
      liveHull(input.LiveHull),
      controlFlowGraphRead(input.ControlFlowGraphRead),
      functionEmitted(input.FunctionEmitted),
      instructionsLowered(input.InstructionsLowered),
      placementResult(input.PlacementResult),
      stringEncoding(input.TargetPlatform.StringEncoding),
      outputBinaryKind(input.OutputBinaryKind),
      optimization(input.Optimization),
      runtimeSafety(input.RuntimeSafety),
      typeRegistry(input.TypeRegistry),
      debugInformation(input.DebugInformation) {
  assemblyCode = target->NewAssemblyCodeUnit(ConfigurationOf(input), input.DebugInformation);
  transport = target->NewTransport(*typeRegistry);
  functionLowering = target->NewFunctionLowering(*transport, *typeRegistry);
  storageLowering = target->NewStorageLowering(*transport);
  bitSequenceLowering = target->NewBitSequenceLowering();
  wideIntegerLowering = target->NewWideIntegerLowering();
  operationLowering = target->NewOperationLowering();
  controlLowering = target->NewControlLowering();
  literalLowering = target->NewLiteralLowering();
  runtimeFailureLowering = target->NewRuntimeFailureLowering();
  scratchSupplier = target->NewScratchSupplier(placementResult->CallerSavedScratchPool());
  optimizer = target->NewOptimizer(typeRegistry->Abi(), optimization);
  failureContext.SourcePath = input.SourcePath;
  guardStubSizeBound = target->GuardStubSizeBound();
  formatAsEmitted = input.FormatAsEmitted;
  // A peephole pass that reads the whole unit (its graph, placements, instructions and model)
  // after emission needs all of it kept: nothing may be released or written early.
  if (peepholeReadsUnit()) {
    controlFlowGraphRead = nullptr;
    functionEmitted = nullptr;
    instructionsLowered = nullptr;
    formatAsEmitted = false;
  }
}

std::unique_ptr<backend::OptimizationFacts> NewConservativeFacts() { return std::make_unique<conservativeFacts>(); }

std::unique_ptr<Emitter> newEmitterForTarget(const BackendInput& input, const backendTarget& target) {
  input.Validate();
  return std::make_unique<emitter>(input, target);
}

std::unique_ptr<Emitter> newEmitter(const BackendInput& input) {
  input.Validate();
  return std::make_unique<emitter>(input, resolveBackendTarget(input.TargetPlatform));
}

std::unique_ptr<AssemblyCodeUnit> TakeAssemblyCodeUnit(std::unique_ptr<Emitter> emitter) {
  auto* impl = dynamic_cast<class emitter*>(emitter.get());
  return impl ? std::move(impl->assemblyCode) : nullptr;
}

bool emitter::peepholeReadsUnit() const {
  return ostel::platform::Has(optimization, ostel::platform::Optimization::AssemblyPeephole) &&
         target->PeepholeReadsUnit();
}

std::optional<OptimizationResult> emitter::Optimize() {
  if (!ostel::platform::Has(optimization, ostel::platform::Optimization::AssemblyPeephole)) return std::nullopt;
  // A pass that reads nothing of the unit is given facts that know nothing: what the unit's
  // facts would read may be gone.
  auto facts = peepholeReadsUnit() ? target->NewOptimizationFacts(*controlFlowGraph, *placementResult, liveOut, liveHull)
                                   : NewConservativeFacts();
  const std::int64_t before = assemblyCode->InstructionCount();
  OptimizationResult result = optimizer->Peephole(*assemblyCode, *facts);
  result.InstructionCount = before;
  result.OptimizedInstructionCount = assemblyCode->InstructionCount();
  return result;
}

void emitter::LoadArrayIndexToRegister(const TypeDescriptor* indexType, const Home& home, const Register& reg,
                                       std::int64_t index) {
  storageLowering->LoadArrayIndexToRegister(*this, indexType, home, reg, index);
}

void emitter::NormalizeArrayIndexLowerBound(const Register& reg, std::int64_t lowerBound, std::int64_t index) {
  storageLowering->NormalizeArrayIndexLowerBound(*this, reg, lowerBound, index);
}

// ---- Reporting -----------------------------------------------------------------------------

namespace {

std::string TypeText(const TypeDescriptor* type) { return ostel::typesystem::OrUnknown(type)->String(); }
std::string OperationText(qi::Operation operation) { return qi::String(operation); }

}  // namespace

void emitter::FailUnrecognizedIntermediateCodeOperation(qi::Operation operation) {
  RaiseEmitterFailure(22004, OperationText(operation));
}
void emitter::FailUnsupportedDataTypeForRegisterPassedParameterSpilling(const TypeDescriptor* type) {
  RaiseEmitterFailure(22006, TypeText(type));
}
void emitter::FailExpectedRegisterLocationForRegisterPassedParameter(
    const placement::ParameterCallerLocation& location) {
  RaiseEmitterFailure(22007, location.String());
}
void emitter::FailExpectedActivationRecordLocationForRegisterPassedParameter(const placement::StackSlot& slot) {
  RaiseEmitterFailure(22008, slot.String());
}
void emitter::FailUnsupportedJumpOperationForConditionalJump(qi::Operation operation) {
  RaiseEmitterFailure(22010, OperationText(operation));
}
void emitter::FailUnsupportedScratchRegisterOrOperandSizeSelection(const Register& reg, OperandSize size) {
  RaiseEmitterFailure(22011, reg.String(), backend::String(size));
}
void emitter::FailDataTypeNotSupportedForCopyLiteralOperation(const TypeDescriptor* type) {
  RaiseEmitterFailure(22012, TypeText(type));
}
void emitter::FailLiteralValueNotRepresentableForCopyLiteralOperation(const qi::Value& value,
                                                                      const TypeDescriptor* type) {
  RaiseEmitterFailure(22013, value.String(), TypeText(type));
}
void emitter::FailDataTypeNotSupportedForLoadReturnVariableOperation(const TypeDescriptor* type) {
  RaiseEmitterFailure(22015, TypeText(type));
}
void emitter::FailDataTypeNotSupportedForStoreReturnVariableOperation(const TypeDescriptor* type) {
  RaiseEmitterFailure(22016, TypeText(type));
}
void emitter::FailDataTypeNotSupportedForLoadVariableOperation(const TypeDescriptor* type) {
  RaiseEmitterFailure(22017, TypeText(type));
}
void emitter::FailDataTypeNotSupportedForStoreVariableOperation(const TypeDescriptor* type) {
  RaiseEmitterFailure(22019, TypeText(type));
}
void emitter::FailDataTypeNotSupportedForLoadArrayElementOperation(const TypeDescriptor* type) {
  RaiseEmitterFailure(22025, TypeText(type));
}
void emitter::FailDataTypeNotSupportedForStoreArrayElementOperation(const TypeDescriptor* type) {
  RaiseEmitterFailure(22026, TypeText(type));
}
void emitter::FailInvalidBitSequenceByteSize(std::int64_t size, BitSequenceType type) {
  RaiseEmitterFailure(22029, size, TypeText(type));
}
void emitter::FailDataTypeNotSupportedForArithmeticOperation(const TypeDescriptor* type) {
  RaiseEmitterFailure(22031, TypeText(type));
}
void emitter::FailDataTypeNotSupportedForUnaryArithmeticOperation(const TypeDescriptor* type) {
  RaiseEmitterFailure(22033, TypeText(type));
}
void emitter::FailDataTypeNotSupportedForComparisonOperation(const TypeDescriptor* type) {
  RaiseEmitterFailure(22035, TypeText(type));
}
void emitter::FailComparisonOperationNotSupportedForDataType(qi::Operation operation, const TypeDescriptor* type) {
  RaiseEmitterFailure(22036, OperationText(operation), TypeText(type));
}
void emitter::FailInvalidSetByteSizeForComparisonOperation(std::int64_t size) { RaiseEmitterFailure(22037, size); }
void emitter::FailDataTypesNotSupportedForConversionOperation(const TypeDescriptor* from, const TypeDescriptor* to) {
  RaiseEmitterFailure(22040, TypeText(from), TypeText(to));
}
void emitter::FailUnexpectedLiteralOrLabelAddressForReadOnlyDataSection(const qi::Address* literal,
                                                                        const qi::Address* label) {
  RaiseEmitterFailure(22047, literal ? literal->String() : std::string("<nil>"),
                      label ? label->String() : std::string("<nil>"));
}
void emitter::FailDataTypeNotSupportedRegisterPassingInCallOperation(const std::string& callee,
                                                                     const TypeDescriptor* type) {
  RaiseEmitterFailure(22048, callee, TypeText(type));
}
void emitter::FailDataTypeNotSupportedDoubleRegisterPassingInCallOperation(const std::string& callee,
                                                                           const TypeDescriptor* type) {
  RaiseEmitterFailure(22049, callee, TypeText(type));
}
void emitter::FailDataTypeNotSupportedActivationRecordPassingInCallOperation(const std::string& callee,
                                                                             const TypeDescriptor* type) {
  RaiseEmitterFailure(22050, callee, TypeText(type));
}
void emitter::FailIncompatibleDataTypesForMemoryOperation(const TypeDescriptor* a, const TypeDescriptor* b) {
  RaiseEmitterFailure(22051, TypeText(a), TypeText(b));
}
void emitter::FailInvalidAggregateSizeForAggregateCopyOperation(std::int64_t size) {
  RaiseEmitterFailure(22053, size);
}
void emitter::FailInvalidSourceRegisterForAggregateCopyOperation(const Register& reg) {
  RaiseEmitterFailure(22054, reg.String());
}
void emitter::FailInvalidDestinationRegisterForAggregateCopyOperation(const Register& reg) {
  RaiseEmitterFailure(22055, reg.String());
}

// ---- Scratch registers ---------------------------------------------------------------------

const std::vector<Register>& emitter::reservedAndExcluded(const std::vector<Register>& excluded) {
  exclusionStorage.clear();
  currentFunctionPlacement->registerReservations->VisitFrom(
      reservationCursor, currentProgramPoint, [&](const placement::RegisterName& name) { exclusionStorage.push_back(BackendRegisterOf(name)); });
  // The reservations first, then the caller's exclusions; the caller's list itself when nothing
  // is reserved at the point.
  if (exclusionStorage.empty()) return excluded;
  exclusionStorage.insert(exclusionStorage.end(), excluded.begin(), excluded.end());
  return exclusionStorage;
}

// The kept demand of the current operation, none for an operation outside the table.
[[gnu::always_inline]] inline std::int64_t* emitter::knownScratchDemandSlot(bool floatingPoint) {
  const auto operation = static_cast<std::int64_t>(currentOperation);
  if (operation < 0 || operation > qi::kLastOperation) [[unlikely]] return nullptr;
  return &knownScratchDemand[floatingPoint ? 1 : 0][static_cast<std::size_t>(operation)];
}

// The list holds an operation's few registers: a plain scan beats a search set up for long ones.
// False when the register is not held and the list has no room left while it may not grow.
[[gnu::always_inline]] inline bool emitter::holdScratch(std::vector<Register>& list, const Register& reg,
                                                        bool mayGrow) {
  bool held = false;
  for (const Register& other : list) held = held || other == reg;
  if (held) return true;
  if (!mayGrow && list.size() == list.capacity()) return false;
  list.push_back(reg);
  return true;
}

// Compiled into the two acquisitions below, its only callers, with the demand it checks: an
// acquisition is made for most operands, and the calls cost as much as the check.
[[gnu::always_inline]] inline void emitter::recordScratchAcquisition(RegisterClass registerClass,
                                                                  std::initializer_list<const Register*> registers) {
  if (!currentFunctionPlacement) return;
  std::vector<Register>* list = nullptr;
  ostel::errors::Failure code = 0;
  if (registerClass == RegisterClass::GeneralPurpose) {
    list = &currentScratchRegisters;
    code = kGeneralScratchDemandExceeded;
  } else if (registerClass == RegisterClass::FloatingPoint) {
    list = &currentFloatingPointScratchRegisters;
    code = kFloatingScratchDemandExceeded;
  } else {
    return;
  }
  for (const Register* reg : registers) holdScratch(*list, *reg, true);
  const auto held = static_cast<std::int64_t>(list->size());
  const std::int64_t limit = scratchDemand(registerClass == RegisterClass::FloatingPoint);
  if (held > limit) RaiseEmitterFailure(code, OperationText(currentOperation), held, limit);
}

[[gnu::always_inline]] inline std::int64_t emitter::scratchDemand(bool floatingPoint) {
  auto ask = [&] {
    return floatingPoint ? placementResult->FloatingPointScratchDemand(currentOperation)
                         : placementResult->GeneralPurposeScratchDemand(currentOperation);
  };
  std::int64_t* known = knownScratchDemandSlot(floatingPoint);
  if (!known) [[unlikely]] return ask();
  if (*known < 0) *known = ask();
  return *known;
}

namespace {

// The exclusions of a plain request: one list for all of them, so that a call does not construct
// and destroy an empty list around itself.
const std::vector<Register> kNoExclusions;

// The answer kept, or the one asked for, kept when there is a place for it.
template <class Answer, class Ask>
Answer KeptOrAsked(std::optional<Answer>* kept, Ask ask) {
  if (kept && *kept) return **kept;
  Answer answer = ask();
  if (kept) *kept = answer;
  return answer;
}

// The place in the kept answers of a class (1 or 2) and a power-of-two size from 8 to 512 bits.
constexpr std::size_t ScratchSlot(std::size_t kind, std::uint64_t bits) {
  return (kind - 1) * 7 + static_cast<std::size_t>(std::countr_zero(bits)) - 3;
}

}  // namespace

emitter::unexcludedScratch* emitter::unexcludedScratchOf(OperandSize size, RegisterClass registerClass) {
  const auto bits = static_cast<std::uint64_t>(size);
  const auto kind = static_cast<std::size_t>(registerClass);
  if (kind < 1 || kind > 2 || bits < 8 || bits > 512 || (bits & (bits - 1)) != 0) return nullptr;
  return &unexcludedScratchKept[ScratchSlot(kind, bits)];
}

// An acquisition is made for most operands, and most are a request without exclusions at a point
// where nothing is reserved, answered by what the supplier gave before. That case is the whole of
// the acquiring functions below, with no call and no saved register; any other goes on to the
// general path.
[[gnu::always_inline]] inline emitter::unexcludedScratch* emitter::quickScratchOf(OperandSize size,
                                                                               RegisterClass registerClass) {
  if (!currentFunctionPlacement || currentFunctionPlacement->registerReservations) return nullptr;
  return unexcludedScratchOf(size, registerClass);
}

// recordScratchAcquisition where it needs no call: room in the operation's list and its demand
// known and met. False otherwise, and the general path records again (what was recorded here is
// then held already, so the outcome is the same).
[[gnu::always_inline]] inline bool emitter::quickScratchRecord(RegisterClass registerClass,
                                                             std::initializer_list<const Register*> registers) {
  const bool floating = registerClass == RegisterClass::FloatingPoint;
  std::vector<Register>& list = floating ? currentFloatingPointScratchRegisters : currentScratchRegisters;
  const std::int64_t* limit = knownScratchDemandSlot(floating);
  const auto asked = static_cast<std::int64_t>(registers.size());
  if (list.empty() && list.capacity() >= registers.size() && limit && *limit >= asked) [[likely]] {
    // Most acquisitions are their operation's first: nothing held is searched, and only a pair's
    // two registers (one register or a pair is asked) can be one.
    const Register& first = **registers.begin();
    const Register& last = *registers.end()[-1];
    list.push_back(first);
    if (!(last == first)) list.push_back(last);
    return true;
  }
  for (const Register* reg : registers) {
    if (!holdScratch(list, *reg, false)) return false;
  }
  return limit && *limit >= 0 && static_cast<std::int64_t>(list.size()) <= *limit;
}

Register emitter::AcquireScratchRegister(OperandSize size, RegisterClass registerClass) {
  if (unexcludedScratch* kept = quickScratchOf(size, registerClass)) {
    if (kept->one && quickScratchRecord(registerClass, {&*kept->one})) return *kept->one;
  }
  return acquireScratchRegister(size, registerClass, kNoExclusions);
}

Register emitter::AcquireScratchRegisterExcluding(OperandSize size, RegisterClass registerClass,
                                                  const std::vector<Register>& excluded) {
  if (!excluded.empty()) return acquireScratchRegister(size, registerClass, excluded);
  return AcquireScratchRegister(size, registerClass);
}

[[gnu::noinline]] Register emitter::acquireScratchRegister(OperandSize size, RegisterClass registerClass,
                                                           const std::vector<Register>& excluded) {
  const auto& exclusions = scratchExclusions(excluded);
  unexcludedScratch* kept = exclusions.empty() ? unexcludedScratchOf(size, registerClass) : nullptr;
  const Register reg = KeptOrAsked(kept ? &kept->one : nullptr, [&] {
    return scratchSupplier->AcquireScratchRegisterExcluding(size, registerClass, exclusions);
  });
  recordScratchAcquisition(registerClass, {&reg});
  return reg;
}

std::pair<Register, Register> emitter::AcquireScratchRegisterPair(OperandSize size, RegisterClass registerClass) {
  auto acquire = [this](OperandSize size, RegisterClass registerClass) __attribute__((always_inline)) {
    if (unexcludedScratch* kept = quickScratchOf(size, registerClass)) {
      if (kept->two && quickScratchRecord(registerClass, {&kept->two->first, &kept->two->second})) return *kept->two;
    }
    return acquireScratchRegisterPair(size, registerClass, kNoExclusions);
  };
  // Nearly every pair is the general-purpose quadword pair: compiled for it, its slot and list are
  // known and the size and class checks fold away.
  if (size == OperandSize::Qword && registerClass == RegisterClass::GeneralPurpose) [[likely]] {
    return acquire(OperandSize::Qword, RegisterClass::GeneralPurpose);
  }
  return acquire(size, registerClass);
}

std::pair<Register, Register> emitter::AcquireScratchRegisterPairExcluding(OperandSize size,
                                                                           RegisterClass registerClass,
                                                                           const std::vector<Register>& excluded) {
  if (!excluded.empty()) return acquireScratchRegisterPair(size, registerClass, excluded);
  return AcquireScratchRegisterPair(size, registerClass);
}

[[gnu::noinline]] std::pair<Register, Register> emitter::acquireScratchRegisterPair(
    OperandSize size, RegisterClass registerClass, const std::vector<Register>& excluded) {
  const auto& exclusions = scratchExclusions(excluded);
  unexcludedScratch* kept = exclusions.empty() ? unexcludedScratchOf(size, registerClass) : nullptr;
  const auto pair = KeptOrAsked(kept ? &kept->two : nullptr, [&] {
    return scratchSupplier->AcquireScratchRegisterPairExcluding(size, registerClass, exclusions);
  });
  recordScratchAcquisition(registerClass, {&pair.first, &pair.second});
  return pair;
}

}  // namespace holvet::emitter
