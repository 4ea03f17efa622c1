// The emitter record: one object behind the Emitter interface and all eight backend contexts.
// Only the emitter package and its tests include this header; the selectors see the contexts.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "holvet/emitter/emitter.h"
#include "holvet/emitter/location_index.h"

namespace holvet::emitter {

namespace qi = quarvel::intermediate;
using backend::BitSequenceType;
using backend::FailureReason;
using backend::GuardStub;
using backend::Home;
using backend::Labels;
using backend::OperandSize;
using backend::OperationCode;
using backend::Register;
using backend::RegisterClass;
using backend::ResolvedNamedBaseAddress;
using ostel::typesystem::TypeDescriptor;

struct RuntimeFailureSite {
  std::int64_t File = 0;
  std::int64_t Index = 0;
  friend auto operator<=>(const RuntimeFailureSite&, const RuntimeFailureSite&) = default;
};

// The failure sites, reasons and queued guard stubs of one unit. The reasons are ordered, so
// they come out ascending; the sites are kept as they come (mostly in the stream's order, an
// instruction's guards one after another) and sorted once, repeats dropped, for the table by
// (file, token).
struct RuntimeFailureContext {
  std::string SourcePath;
  bool Required = false;
  std::vector<RuntimeFailureSite> Sites;
  // The reasons from 0 to 63 are kept as bits alone: nearly every guard registers one of a few
  // reasons again, which then needs no search. The set holds any other reason.
  std::uint64_t ReasonsSeen = 0;
  std::set<FailureReason> Reasons;
  std::vector<GuardStub> PendingStubs;
  bool FloatingClassifier = false;
};

// Built on first use from the unit's instructions; see StaticLinkSeedNeeded.
struct staticLinkSeedTable {
  std::map<std::string, std::int32_t> depth;
  std::set<std::string> upLevelOperand;
  std::map<std::string, std::string> referrer;
  // The functions that head the chain of first referrers of some nested function: asked at every
  // prologue, so made once with the table rather than by a walk over all functions each time.
  std::set<std::string> chainHeads;
  // The level-1 (or outer) function heading the chain of first referrers, or none.
  std::optional<std::string> enclosingGlobal(const std::string& name) const;
};
staticLinkSeedTable buildStaticLinkSeedTable(const std::vector<qi::Instruction*>& instructions);

// Whether a register name's text has capitals, kept by the name's number: 2 for none, 1 for some,
// 0 while nobody asked. The answer for a name never changes, so threads that race to write it
// write the same byte.
inline constexpr std::uint32_t kLowerCaseKnownNames = 4096;
extern std::uint8_t lowerCaseOfNameNumber[kLowerCaseKnownNames];
// BackendRegisterOf for a name not known to be lower case (the text is read).
Register LearnBackendRegister(const placement::RegisterName& name);
// Whether the name is known to have no capitals, so that it is the back end's register itself.
inline bool KnownLowerCase(const placement::RegisterName& name) {
  const std::uint32_t number = name.Number();
  return number < kLowerCaseKnownNames && __atomic_load_n(&lowerCaseOfNameNumber[number], __ATOMIC_RELAXED) == 2;
}
// The back end's register for a placement's register name (the same interned name unless its
// text has capitals). Placement names its registers in lower case already, and the back end's
// register is the same interned name, so the common case is the name itself, answered inline: a
// home is made for nearly every operand, and after a name's first use its text is not read again.
inline Register BackendRegisterOf(const placement::RegisterName& name) {
  if (KnownLowerCase(name)) [[likely]] return name;
  return LearnBackendRegister(name);
}

// More guard stubs than this many instructions behind their check go into an island.
inline constexpr std::int64_t kGuardIslandThreshold = 100000;

class emitter final : public Emitter,
                      public backend::OperationContext,
                      public backend::BitSequenceContext,
                      public backend::ControlContext,
                      public backend::LiteralContext,
                      public backend::RuntimeContext {
 public:
  emitter(const BackendInput& input, const backendTarget& target);

  // Emitter.
  void Emit() override;
  backend::AssemblyCodeUnit& GetAssemblyCodeUnit() override { return *assemblyCode; }
  std::optional<OptimizationResult> Optimize() override;
  // The assembly_peephole bit is set and the target's pass reads the unit.
  bool peepholeReadsUnit() const;

  // Scratch registers (every context).
  Register AcquireScratchRegister(OperandSize size, RegisterClass registerClass) override;
  Register AcquireScratchRegisterExcluding(OperandSize size, RegisterClass registerClass,
                                           const std::vector<Register>& excluded) override;
  std::pair<Register, Register> AcquireScratchRegisterPair(OperandSize size, RegisterClass registerClass) override;
  std::pair<Register, Register> AcquireScratchRegisterPairExcluding(OperandSize size, RegisterClass registerClass,
                                                                    const std::vector<Register>& excluded) override;
  backend::AssemblyCodeUnit& AssemblyCodeUnit() override { return *assemblyCode; }

  // Plain accessors.
  const placement::FunctionPlacement* CurrentFunctionPlacement() const override { return currentFunctionPlacement; }
  ostel::platform::OutputKind OutputBinaryKind() const override { return outputBinaryKind; }
  const qi::SymbolTable& SymbolTable() const override { return *intermediateCode; }
  const TypeDescriptor* TemporaryDataType(const std::string& temporary) const override;
  const qi::AddressTable& AddressTable() const override { return *intermediateCode; }
  const ostel::typesystem::TypeRegistry& TypeRegistry() const override { return *typeRegistry; }
  ostel::platform::StringEncoding StringEncoding() const override { return stringEncoding; }
  bool CheckedArithmetic() const override { return runtimeSafety.CheckedArithmetic; }
  bool CheckedCasts() const override { return runtimeSafety.CheckedCasts; }
  bool CheckedHeap() const override { return runtimeSafety.CheckedHeap; }
  bool IncludeSourceContextMap() const override { return runtimeSafety.IncludeSourceContextMap; }
  bool NilChecksExplicit() const override { return runtimeSafety.NilChecksExplicit; }
  bool DivisorProvenSafe() const override { return currentInstruction && currentInstruction->DivisorProvenSafe; }
  std::int64_t NonNegativeDividendShift() const override {
    return currentInstruction ? currentInstruction->NonNegativeDividendShift : 0;
  }

  // Forwarding to the storage lowering.
  void LoadArrayIndexToRegister(const TypeDescriptor* indexType, const Home& home, const Register& reg,
                                std::int64_t index) override;
  void NormalizeArrayIndexLowerBound(const Register& reg, std::int64_t lowerBound, std::int64_t index) override;

  // Runtime failures.
  void ClearPendingGuardStubs() override { failureContext.PendingStubs.clear(); }
  void DeferGuardStub(GuardStub stub) override;
  bool FloatingClassifierRequired() const override { return failureContext.FloatingClassifier; }
  std::vector<GuardStub> PendingGuardStubs() const override { return failureContext.PendingStubs; }
  // The next function's stubs start with the room these took, instead of growing to it again.
  std::vector<GuardStub> TakePendingGuardStubs() override {
    std::vector<GuardStub> taken = std::exchange(failureContext.PendingStubs, {});
    failureContext.PendingStubs.reserve(taken.capacity());
    return taken;
  }
  std::int64_t RegisterRuntimeFailureSourceContext(std::int64_t index) override;
  void RegisterRuntimeFailureReason(FailureReason reason) override;
  std::vector<FailureReason> RuntimeFailureReasons() const override;
  void RuntimeFailure(FailureReason reason, std::int64_t index) override;
  void RuntimeFailureIfConditionNotMet(const OperationCode& branch, FailureReason reason,
                                       std::int64_t index) override;
  void RuntimeFailureIfFloatingDivisorIsZero(const Register& reg, OperandSize size, std::int64_t index) override;
  void RuntimeFailureIfFloatingResultNonFinite(const Register& reg, OperandSize size, std::int64_t index) override;
  void RuntimeFailureIfSignedResultOutOfRange(const Register& reg, OperandSize size, FailureReason reason,
                                              std::int64_t index) override;
  void RuntimeFailureIfUnsignedResultOutOfRange(const Register& reg, OperandSize size, FailureReason reason,
                                                std::int64_t index) override;

  // Homes and placements.
  const placement::FunctionPlacement& ResolveFunctionPlacement(const std::string& function) override;
  Home ResolveTemporaryHome(const std::string& temporary) override;
  Home ResolveOperandHome(const qi::Address& operand) override;
  Home ResolveVariableHome(const std::string& variable) override;
  std::pair<std::int64_t, Register> ResolveVariableLocation(const std::string& variable) override;
  const placement::VariadicCallPlacement& ResolveVariadicCallPlacement(const std::string& call) override;
  ResolvedNamedBaseAddress ResolveNamedBaseAddress(const qi::Address& address) override;
  bool StaticLinkSeedNeeded(const std::string& function) override;
  std::int32_t GeneratorFrameLinks(const std::string& generator) override;

  // Reporting: each raises its coded fatal diagnostic.
  [[noreturn]] void FailInvalidAggregateSizeForAggregateCopyOperation(std::int64_t size) override;
  [[noreturn]] void FailInvalidDestinationRegisterForAggregateCopyOperation(const Register& reg) override;
  [[noreturn]] void FailInvalidSourceRegisterForAggregateCopyOperation(const Register& reg) override;
  [[noreturn]] void FailUnsupportedScratchRegisterOrOperandSizeSelection(const Register& reg,
                                                                         OperandSize size) override;
  [[noreturn]] void FailDataTypeNotSupportedActivationRecordPassingInCallOperation(const std::string& callee,
                                                                                   const TypeDescriptor* type) override;
  [[noreturn]] void FailDataTypeNotSupportedDoubleRegisterPassingInCallOperation(const std::string& callee,
                                                                                 const TypeDescriptor* type) override;
  [[noreturn]] void FailDataTypeNotSupportedForLoadReturnVariableOperation(const TypeDescriptor* type) override;
  [[noreturn]] void FailDataTypeNotSupportedForStoreReturnVariableOperation(const TypeDescriptor* type) override;
  [[noreturn]] void FailDataTypeNotSupportedRegisterPassingInCallOperation(const std::string& callee,
                                                                           const TypeDescriptor* type) override;
  [[noreturn]] void FailExpectedActivationRecordLocationForRegisterPassedParameter(
      const placement::StackSlot& slot) override;
  [[noreturn]] void FailExpectedRegisterLocationForRegisterPassedParameter(
      const placement::ParameterCallerLocation& location) override;
  [[noreturn]] void FailUnsupportedDataTypeForRegisterPassedParameterSpilling(const TypeDescriptor* type) override;
  [[noreturn]] void FailComparisonOperationNotSupportedForDataType(qi::Operation operation,
                                                                   const TypeDescriptor* type) override;
  [[noreturn]] void FailDataTypeNotSupportedForArithmeticOperation(const TypeDescriptor* type) override;
  [[noreturn]] void FailDataTypeNotSupportedForComparisonOperation(const TypeDescriptor* type) override;
  [[noreturn]] void FailDataTypeNotSupportedForUnaryArithmeticOperation(const TypeDescriptor* type) override;
  [[noreturn]] void FailDataTypesNotSupportedForConversionOperation(const TypeDescriptor* from,
                                                                    const TypeDescriptor* to) override;
  [[noreturn]] void FailInvalidSetByteSizeForComparisonOperation(std::int64_t size) override;
  [[noreturn]] void FailUnrecognizedIntermediateCodeOperation(qi::Operation operation) override;
  [[noreturn]] void FailDataTypeNotSupportedForLoadArrayElementOperation(const TypeDescriptor* type) override;
  [[noreturn]] void FailDataTypeNotSupportedForLoadVariableOperation(const TypeDescriptor* type) override;
  [[noreturn]] void FailDataTypeNotSupportedForStoreArrayElementOperation(const TypeDescriptor* type) override;
  [[noreturn]] void FailDataTypeNotSupportedForStoreVariableOperation(const TypeDescriptor* type) override;
  [[noreturn]] void FailIncompatibleDataTypesForMemoryOperation(const TypeDescriptor* a,
                                                                const TypeDescriptor* b) override;
  [[noreturn]] void FailInvalidBitSequenceByteSize(std::int64_t size, BitSequenceType type) override;
  [[noreturn]] void FailUnsupportedJumpOperationForConditionalJump(qi::Operation operation) override;
  [[noreturn]] void FailDataTypeNotSupportedForCopyLiteralOperation(const TypeDescriptor* type) override;
  [[noreturn]] void FailLiteralValueNotRepresentableForCopyLiteralOperation(const qi::Value& value,
                                                                            const TypeDescriptor* type) override;
  [[noreturn]] void FailUnexpectedLiteralOrLabelAddressForReadOnlyDataSection(const qi::Address* literal,
                                                                              const qi::Address* label) override;

  // ---- Internal services of the emission driver ----
  void dispatch(qi::Instruction* instruction, const qi::AddressesContract& row, Labels& labels,
                std::vector<const qi::Address*>& arguments);
  // An island is due once a function with queued stubs has grown since its last flush, with the
  // stubs counted at the target's bound each, by more than the threshold: then every guard lies
  // within the threshold and one stub of its own stub. The emission loop asks with the count it
  // already read.
  bool guardStubIslandDue(std::int64_t emitted) const {
    return !failureContext.PendingStubs.empty() &&
           emitted - guardStubFlushMark + guardStubSizeBound * static_cast<std::int64_t>(failureContext.PendingStubs.size()) >
               kGuardIslandThreshold;
  }
  // The emission loop asks guardStubIslandDue with the count it already read; this form, which
  // reads the count itself, serves the tests.
  void insertPendingGuardStubIslandWhenDue() {
    if (!failureContext.PendingStubs.empty() && guardStubIslandDue(assemblyCode->InstructionCount())) {
      insertGuardStubIsland();
    }
  }
  void insertGuardStubIsland();
  void insertRuntimeFailureSourceContextMapIntoReadOnlyDataSections();
  void insertEnumNameTablesIntoReadOnlyDataSections();
  void insertConstantTablesIntoReadOnlyDataSections();
  void insertStaticCellsIntoBssSection();
  void insertDataObjectsIntoDataSection();
  void forwardInlineSites();
  // Asked for every instruction; only a change of inline site does anything.
  void markInlineRunBoundary(const qi::Instruction* instruction) {
    if (instruction->InlineSite != inlineRunSite) markChangedInlineRun(instruction);
  }
  void markChangedInlineRun(const qi::Instruction* instruction);
  std::tuple<Home, const TypeDescriptor*, std::int32_t> resolveNamedBaseAddress(const qi::Address& address);
  // The temporary's home in the current function (or, outside one, in its owner); an unknown
  // name raises the placement's 14001.
  placement::TemporaryHome currentTemporaryHome(const std::string& temporary);
  // The backend home of a temporary operand, by its number when it has one; name is the text the
  // lowering asked with (for the diagnostic of an undefined home).
  Home operandHome(const qi::Address& temporary, const std::string& name);
  // The same for a temporary without a placed record (see operandHome).
  Home unplacedOperandHome(const qi::Address& temporary, const std::string& name);
  // The record of a temporary placed in the current function under its number whose register is
  // known to be the back end's own, so that its home is made without a call; none for any other,
  // which the askers hand to their general paths.
  const placement::placedTemporary* plainPlacedTemporary(const qi::Address& temporary) const;
  Home plainPlacedHome(const placement::placedTemporary& placed) const;
  // ResolveTemporaryHome and ResolveOperandHome past that common case.
  Home temporaryHomeByText(const std::string& temporary, const qi::Address* found);
  Home otherOperandHome(const qi::Address& operand);
  // The same for a variable of the current function (or, outside one, of its owner).
  const placement::VariableStorageLocation& currentVariableLocation(const std::string& variable);
  // The same for a variable operand of the current function (no level difference): by its
  // number when it has one the placement knows.
  const placement::VariableStorageLocation& currentVariableLocation(const qi::Address& variable);
  Register anchorRegisterOf(const qi::Address* address) const;
  std::tuple<Home, std::int64_t, std::int32_t> resolveDynamicArrayDescriptorHome(const qi::Address& address,
                                                                                 bool throughPointer);
  void nilCheck(const qi::Address& address, const Labels& labels, std::int64_t index);
  // The registers reserved at the current point followed by `excluded`, in a list kept for the
  // purpose (valid until the next call), or `excluded` itself when nothing is reserved there.
  const std::vector<Register>& scratchExclusions(const std::vector<Register>& excluded) {
    if (!currentFunctionPlacement || !currentFunctionPlacement->registerReservations) return excluded;
    return reservedAndExcluded(excluded);
  }
  const std::vector<Register>& reservedAndExcluded(const std::vector<Register>& excluded);
  // The registers are viewed, not copied: an acquisition is made for most operands.
  void recordScratchAcquisition(RegisterClass registerClass, std::initializer_list<const Register*> registers);
  // The placement's scratch demand of the current operation (floating-point or general-purpose).
  // It depends on the operation alone, so it is asked once per operation and kept.
  std::int64_t scratchDemand(bool floatingPoint);
  std::int64_t* knownScratchDemandSlot(bool floatingPoint);
  static bool holdScratch(std::vector<Register>& list, const Register& reg, bool mayGrow);
  // What the supplier gave a request without exclusions, by class and size: a supplier keeps no
  // record, so the same request gets the same registers, and most requests exclude nothing.
  struct unexcludedScratch {
    std::optional<Register> one;
    std::optional<std::pair<Register, Register>> two;
  };
  // None for a class or size outside the table (asked of the supplier every time).
  unexcludedScratch* unexcludedScratchOf(OperandSize size, RegisterClass registerClass);
  // See AcquireScratchRegister: the common case, and the general path behind it.
  unexcludedScratch* quickScratchOf(OperandSize size, RegisterClass registerClass);
  bool quickScratchRecord(RegisterClass registerClass, std::initializer_list<const Register*> registers);
  Register acquireScratchRegister(OperandSize size, RegisterClass registerClass, const std::vector<Register>& excluded);
  std::pair<Register, Register> acquireScratchRegisterPair(OperandSize size, RegisterClass registerClass,
                                                           const std::vector<Register>& excluded);

  // ---- Fields ----
  IntermediateCodeUnit* intermediateCode;
  const cfg::ControlFlowGraph* controlFlowGraph;
  std::unique_ptr<backend::Transport> transport;
  std::unique_ptr<backend::FunctionLowering> functionLowering;
  std::unique_ptr<backend::StorageLowering> storageLowering;
  std::unique_ptr<backend::BitSequenceLowering> bitSequenceLowering;
  std::unique_ptr<backend::WideIntegerLowering> wideIntegerLowering;
  std::unique_ptr<backend::OperationLowering> operationLowering;
  std::unique_ptr<backend::ControlLowering> controlLowering;
  std::unique_ptr<backend::LiteralLowering> literalLowering;
  std::unique_ptr<backend::RuntimeFailureLowering> runtimeFailureLowering;
  std::unique_ptr<backend::ScratchSupplier> scratchSupplier;
  std::unique_ptr<backend::Optimizer> optimizer;
  const backendTarget* target;
  backend::LiveOutOracle liveOut;
  backend::LiveHullOracle liveHull;
  std::function<void()> controlFlowGraphRead;
  std::function<void(const placement::FunctionPlacement&)> functionEmitted;
  // The function whose epilogue was emitted last, until the next prologue hands it to
  // functionEmitted.
  const placement::FunctionPlacement* leftFunctionPlacement = nullptr;
  std::function<void(std::size_t)> instructionsLowered;
  bool formatAsEmitted = false;
  const placement::Result* placementResult;
  const placement::FunctionPlacement* currentFunctionPlacement = nullptr;
  // Where the last look into currentFunctionPlacement's reservations ended: the points are
  // asked in ascending order, so the next look steps on from it. Only a hint: any cursor gives
  // the same answer.
  std::size_t reservationCursor = 0;
  // The temporaries and variables of currentFunctionPlacement by name; see
  // currentTemporaryHome and currentVariableLocation.
  locationIndex<placement::TemporaryStorageLocation> currentTemporaries;
  locationIndex<placement::VariableStorageLocation> currentVariables;
  std::int64_t currentProgramPoint = 0;
  qi::Operation currentOperation{};
  // The variadic call site of the last call (empty for none): the result receipt right after the
  // call releases the argument area that call reserved.
  std::string lastCallVariadicSite;
  const qi::Instruction* currentInstruction = nullptr;
  // The arguments gathered for the next call, while Emit walks the instructions.
  const std::vector<const qi::Address*>* pendingArguments = nullptr;
  std::vector<Register> currentScratchRegisters;
  std::vector<Register> currentFloatingPointScratchRegisters;
  std::vector<Register> exclusionStorage;
  // By class (general-purpose, floating-point) and size (8 to 512 bits).
  std::array<unexcludedScratch, 14> unexcludedScratchKept{};
  // See scratchDemand: by class (general-purpose, floating-point) and operation, -1 until asked.
  std::array<std::array<std::int64_t, qi::kLastOperation + 1>, 2> knownScratchDemand = [] {
    std::array<std::array<std::int64_t, qi::kLastOperation + 1>, 2> unknown{};
    for (auto& row : unknown) row.fill(-1);
    return unknown;
  }();
  std::unique_ptr<backend::AssemblyCodeUnit> assemblyCode;
  ostel::platform::StringEncoding stringEncoding;
  ostel::platform::OutputKind outputBinaryKind;
  ostel::platform::Optimization optimization;
  std::optional<staticLinkSeedTable> staticLinkSeeds;
  RuntimeSafetyConfiguration runtimeSafety;
  RuntimeFailureContext failureContext;
  std::int64_t guardStubFlushMark = 0;
  // The target's bound of one stub's size (see backendTarget::GuardStubSizeBound).
  std::int64_t guardStubSizeBound = 0;
  std::string currentFunctionName;
  std::int64_t inlineRunSite = 0;
  std::string inlineRunBegin;
  std::int64_t inlineRunSequence = 0;
  const ostel::typesystem::TypeRegistry* typeRegistry;
  debugging::DebugInformation* debugInformation;
};

}  // namespace holvet::emitter
