// The target-neutral part of the stand-in for the emitter in the selectors' tests: one object
// serving every context the lowerings are handed, with homes and placements scripted per test,
// the runtime-safety flags, the guard-stub queue, the reason set and the floating-classifier flag,
// source references numbered as the emitter numbers them, and refusals that raise the emitter's
// fatal diagnostics with their codes and texts. Each target's fake derives from it and attaches
// its unit, its scratch supplier and the lowerings the emitter forwards to.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "holvet/emitter/backend/seam.h"
#include "holvet/placement/placement.h"
#include "ostel/typesystem/typesystem.h"
#include "quarvel/intermediate/unit.h"

namespace holvet::emitter::backend::testing {

namespace ts = ostel::typesystem;
using ostel::platform::OutputKind;

// The emitter's own message texts of the refusals the lowerings reach.
const ostel::errors::FailureMap& EmitterFailures();

class FakeContextBase : public OperationContext,
                        public RuntimeContext,
                        public ControlContext,
                        public LiteralContext,
                        public BitSequenceContext {
 public:
  FakeContextBase(const ts::TypeRegistry& registry, OutputKind binaryKind, ostel::platform::Optimization optimization,
                  ostel::platform::StringEncoding encoding);

  // ---- Scripting ----
  const ts::TypeRegistry& Types() const { return registry_; }
  const TypeDescriptor* Type(const std::string& builtIn) const { return registry_.BuiltInDataType(builtIn); }
  qi::IntermediateCodeUnit& Symbols() { return *symbols_; }
  // A function placement under the name (kept for the context's life).
  placement::FunctionPlacement& AddFunction(const std::string& name);
  placement::VariadicCallPlacement& AddVariadicCall(const std::string& name);
  void SetTemporaryHome(const std::string& name, Home home) { temporaries_[name] = std::move(home); }
  void SetVariableHome(const std::string& name, Home home) { variables_[name] = std::move(home); }
  // The register placement keeps a named aggregate's address in, by the aggregate's name.
  void SetAnchor(const std::string& name, const std::string& reg) { anchors_[name] = Register(reg); }
  // The function made current by a prologue until its epilogue; none outside.
  void SetCurrentFunction(const std::string& name) { current_ = name; }
  std::set<std::string> StaticLinkSeeds;
  // The static links an open of the generator follows, by generator; 0 for any other.
  std::map<std::string, std::int32_t> GeneratorLinks;
  // Registers the placement reserves at the current program point, added to every scratch
  // request.
  std::vector<Register> Reserved;
  bool SourceContextMap = false;
  bool Checked = false;
  // Nil checks are planted as their own instructions, so indirect accesses need no guard of their own.
  bool ExplicitNilChecks = false;
  // The source file of the current instruction (positive) and the debug registry's active file.
  std::int64_t CurrentSourceFile = 0;
  std::int64_t ActiveFile = 0;
  // The sites RegisterRuntimeFailureSourceContext recorded: file and token.
  std::vector<std::pair<std::int64_t, std::int64_t>> Sites;
  bool FailuresRequired() const { return failuresRequired_; }
  // The division facts of the current instruction, which the value-range pass sets in real builds.
  bool ProvenSafeDivisor = false;
  std::int64_t DividendShift = 0;

  // ---- CodeUnitContext / ScratchSupplier ----
  backend::AssemblyCodeUnit& AssemblyCodeUnit() override { return *unit_; }
  Register AcquireScratchRegister(OperandSize size, RegisterClass c) override;
  Register AcquireScratchRegisterExcluding(OperandSize size, RegisterClass c,
                                           const std::vector<Register>& excluded) override;
  std::pair<Register, Register> AcquireScratchRegisterPair(OperandSize size, RegisterClass c) override;
  std::pair<Register, Register> AcquireScratchRegisterPairExcluding(OperandSize size, RegisterClass c,
                                                                    const std::vector<Register>& excluded) override;

  // ---- TransportContext ----
  [[noreturn]] void FailInvalidAggregateSizeForAggregateCopyOperation(std::int64_t size) override;
  [[noreturn]] void FailInvalidDestinationRegisterForAggregateCopyOperation(const Register& reg) override;
  [[noreturn]] void FailInvalidSourceRegisterForAggregateCopyOperation(const Register& reg) override;
  [[noreturn]] void FailUnsupportedScratchRegisterOrOperandSizeSelection(const Register& reg,
                                                                         OperandSize size) override;

  // ---- Context ----
  const placement::FunctionPlacement* CurrentFunctionPlacement() const override;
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
  OutputKind OutputBinaryKind() const override { return binaryKind_; }
  const placement::FunctionPlacement& ResolveFunctionPlacement(const std::string& function) override;
  Home ResolveTemporaryHome(const std::string& temporary) override;
  Home ResolveVariableHome(const std::string& variable) override;
  std::pair<std::int64_t, Register> ResolveVariableLocation(const std::string& variable) override;
  const placement::VariadicCallPlacement& ResolveVariadicCallPlacement(const std::string& call) override;
  bool StaticLinkSeedNeeded(const std::string& function) override;
  std::int32_t GeneratorFrameLinks(const std::string& generator) override {
    auto found = GeneratorLinks.find(generator);
    return found == GeneratorLinks.end() ? 0 : found->second;
  }
  const qi::SymbolTable& SymbolTable() const override { return *symbols_; }
  const ts::TypeRegistry& TypeRegistry() const override { return registry_; }

  // ---- OperationContext ----
  bool CheckedArithmetic() const override { return Checked; }
  bool CheckedCasts() const override { return Checked; }
  bool CheckedHeap() const override { return Checked; }
  bool DivisorProvenSafe() const override { return ProvenSafeDivisor; }
  [[noreturn]] void FailComparisonOperationNotSupportedForDataType(qi::Operation operation,
                                                                   const TypeDescriptor* type) override;
  [[noreturn]] void FailDataTypeNotSupportedForArithmeticOperation(const TypeDescriptor* type) override;
  [[noreturn]] void FailDataTypeNotSupportedForComparisonOperation(const TypeDescriptor* type) override;
  [[noreturn]] void FailDataTypeNotSupportedForUnaryArithmeticOperation(const TypeDescriptor* type) override;
  [[noreturn]] void FailDataTypesNotSupportedForConversionOperation(const TypeDescriptor* from,
                                                                    const TypeDescriptor* to) override;
  [[noreturn]] void FailInvalidSetByteSizeForComparisonOperation(std::int64_t size) override;
  [[noreturn]] void FailUnrecognizedIntermediateCodeOperation(qi::Operation operation) override;
  bool IncludeSourceContextMap() const override { return SourceContextMap; }
  bool NilChecksExplicit() const override { return ExplicitNilChecks; }
  std::int64_t NonNegativeDividendShift() const override { return DividendShift; }
  std::int64_t RegisterRuntimeFailureSourceContext(std::int64_t index) override;
  void RuntimeFailure(FailureReason reason, std::int64_t index) override;
  void RuntimeFailureIfConditionNotMet(const OperationCode& branch, FailureReason reason, std::int64_t index) override;
  void RuntimeFailureIfFloatingDivisorIsZero(const Register& reg, OperandSize size, std::int64_t index) override;
  void RuntimeFailureIfFloatingResultNonFinite(const Register& reg, OperandSize size, std::int64_t index) override;
  void RuntimeFailureIfSignedResultOutOfRange(const Register& reg, OperandSize size, FailureReason reason,
                                              std::int64_t index) override;
  void RuntimeFailureIfUnsignedResultOutOfRange(const Register& reg, OperandSize size, FailureReason reason,
                                                std::int64_t index) override;

  // ---- ControlContext ----
  [[noreturn]] void FailUnsupportedJumpOperationForConditionalJump(qi::Operation operation) override;

  // ---- LiteralContext ----
  const qi::AddressTable& AddressTable() const override { return *symbols_; }
  [[noreturn]] void FailDataTypeNotSupportedForCopyLiteralOperation(const TypeDescriptor* type) override;
  [[noreturn]] void FailLiteralValueNotRepresentableForCopyLiteralOperation(const qi::Value& value,
                                                                            const TypeDescriptor* type) override;
  [[noreturn]] void FailUnexpectedLiteralOrLabelAddressForReadOnlyDataSection(const qi::Address* literal,
                                                                              const qi::Address* label) override;
  ostel::platform::StringEncoding StringEncoding() const override { return encoding_; }

  // ---- StorageContext / BitSequenceContext ----
  [[noreturn]] void FailDataTypeNotSupportedForLoadArrayElementOperation(const TypeDescriptor* type) override;
  [[noreturn]] void FailDataTypeNotSupportedForLoadVariableOperation(const TypeDescriptor* type) override;
  [[noreturn]] void FailDataTypeNotSupportedForStoreArrayElementOperation(const TypeDescriptor* type) override;
  [[noreturn]] void FailDataTypeNotSupportedForStoreVariableOperation(const TypeDescriptor* type) override;
  [[noreturn]] void FailIncompatibleDataTypesForMemoryOperation(const TypeDescriptor* a,
                                                                const TypeDescriptor* b) override;
  // Temporaries from the temporary homes at depth 0, parameters and variables from the variable
  // homes at the address's depth difference.
  ResolvedNamedBaseAddress ResolveNamedBaseAddress(const qi::Address& address) override;
  [[noreturn]] void FailInvalidBitSequenceByteSize(std::int64_t size, BitSequenceType type) override;
  // Forwarded to the target's storage lowering.
  void LoadArrayIndexToRegister(const TypeDescriptor* indexType, const Home& home, const Register& reg,
                                std::int64_t index) override;
  void NormalizeArrayIndexLowerBound(const Register& reg, std::int64_t lowerBound, std::int64_t index) override;

  // ---- RuntimeContext ----
  void ClearPendingGuardStubs() override { stubs_.clear(); }
  void DeferGuardStub(GuardStub stub) override;
  bool FloatingClassifierRequired() const override { return floatingClassifier_; }
  std::vector<GuardStub> PendingGuardStubs() const override { return stubs_; }
  std::vector<GuardStub> TakePendingGuardStubs() override { return std::exchange(stubs_, {}); }
  void RegisterRuntimeFailureReason(FailureReason reason) override;
  std::vector<FailureReason> RuntimeFailureReasons() const override;

 protected:
  // The target's pieces, owned by the derived fake, which sets them in its constructor.
  void Attach(backend::AssemblyCodeUnit* unit, ScratchSupplier* supplier, RuntimeFailureLowering* failures,
              StorageLowering* storage) {
    unit_ = unit;
    supplier_ = supplier;
    failures_ = failures;
    storage_ = storage;
  }

 private:
  const ts::TypeRegistry& registry_;
  OutputKind binaryKind_;
  ostel::platform::Optimization optimization_;
  ostel::platform::StringEncoding encoding_;
  std::unique_ptr<qi::IntermediateCodeUnit> symbols_;
  backend::AssemblyCodeUnit* unit_ = nullptr;
  ScratchSupplier* supplier_ = nullptr;
  RuntimeFailureLowering* failures_ = nullptr;
  StorageLowering* storage_ = nullptr;
  // Hashed, as the emitter's placement tables are: the lowerings ask for a home or a placement
  // for nearly every operand, and an ordered map would make the benchmark measure string
  // comparisons of the stand-in instead of the selector.
  std::unordered_map<std::string, std::unique_ptr<placement::FunctionPlacement>> functions_;
  std::unordered_map<std::string, std::unique_ptr<placement::VariadicCallPlacement>> variadicCalls_;
  std::unordered_map<std::string, Home> temporaries_;
  // The temporaries asked for lately, by the address of the asked name: the lowerings hand in the
  // same quarvel names again and again, and the stand-in should not make the benchmark measure
  // its own string hashing. A hit is checked against the entry's key, so an address reused for
  // another name finds nothing; entries are never erased, so a kept one stays valid.
  struct RecentTemporary {
    const std::string* asked = nullptr;
    const std::pair<const std::string, Home>* entry = nullptr;
  };
  std::vector<RecentTemporary> recentTemporaries_ = std::vector<RecentTemporary>(256);
  std::unordered_map<std::string, Home> variables_;
  std::unordered_map<std::string, Register> anchors_;
  std::string current_;
  std::vector<GuardStub> stubs_;
  // Reasons 0 to 63 by bit, any other value in the set.
  std::uint64_t namedReasons_ = 0;
  std::set<std::int32_t> reasons_;
  bool floatingClassifier_ = false;
  bool failuresRequired_ = false;
};

// Homes.
inline Home Slot(std::int64_t offset, const std::string& base) {
  Home h;
  h.Kind = HomeKind::StackSlot;
  h.Offset = offset;
  h.Register = Register(base);
  return h;
}
inline Home InRegister(const std::string& reg) {
  Home h;
  h.Kind = HomeKind::Register;
  h.Register = Register(reg);
  return h;
}

// The lines every harness driver begins with: the C headers, the program arena of the fixed-arena
// runtime, and CHECK(cond), which prints a failed check's text and makes the exit status 3 at
// exit. The target adds ENTRY_ALIGNED().
extern const char* const kDriverPrelude;

}  // namespace holvet::emitter::backend::testing
