// The seams between the three pieces of code generation: the emitter core, which walks the
// quarvel instructions and owns the assembly code unit, the placement result and the
// runtime-failure bookkeeping; the instruction selectors, which turn one quarvel operation at a
// time into target instructions; and the peephole optimizers behind them.
//
// The emitter implements every context with one object; each selector implements the lowerings,
// the transport, the scratch supplier, the optimizer, the optimization facts and an adapter that
// shows its own code unit as `AssemblyCodeUnit`. A lowering sees only the context it is handed;
// the emitter sees no instruction set, only the lowerings.
//
// Conventions shared by every lowering:
//   - the context comes first; instructions go through its `AssemblyCodeUnit`;
//   - quarvel operands travel by name; homes are asked of the context;
//   - `labels`, the last list of texts, holds the labels of the branch targets met since the last
//     other instruction, for the first instruction the lowering appends;
//   - where there are two lists, the first, `internalLabels`, is the instruction's own list;
//   - `index`, the last integer, is the token-stream index of the quarvel instruction;
//   - a failure reporter (an operation named Fail...) raises its fatal emitter diagnostic and
//     does not return;
//   - transport operations give true when they moved the value, false for a type they cannot
//     move.
// Each interface lists its operations in name order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "holvet/emitter/backend/backend.h"
#include "holvet/emitter/backend/optimization.h"
#include "holvet/emitter/elf/directive.h"
#include "holvet/emitter/elf/readonly.h"
#include "holvet/placement/placement.h"
#include "ostel/export/export.h"
#include "ostel/typesystem/descriptor.h"
#include "quarvel/intermediate/unit.h"

namespace holvet::emitter::backend {

namespace qi = quarvel::intermediate;
using ostel::support::Error;
using Labels = std::vector<std::string>;
using DirectiveOption = std::optional<elf::Directive>;
using BitSequenceType = const ostel::typesystem::BitSequenceDescriptor*;
using WideIntegerType = const ostel::typesystem::WideIntegerTypeDescriptor*;

// Raised by a target factory or a lowering for a back end or a quarvel operation whose issue has
// not been built: the emitter reports it as a diagnostic naming what is missing, never as an
// internal error.
class NotBuiltYet final : public std::runtime_error {
 public:
  explicit NotBuiltYet(std::string missing);
  // The missing back end or operation, as the diagnostic names it.
  const std::string& Missing() const { return missing_; }

 private:
  std::string missing_;
};
[[noreturn]] void RaiseNotBuiltYet(std::string missing);

// Whether the named value is live on leaving the block.
using LiveOutOracle = std::function<bool(std::int64_t block, const std::string& name)>;
// The program-point hull (start, end) of the name's live range, and whether it has one.
using LiveHullOracle = std::function<std::tuple<std::int64_t, std::int64_t, bool>(const std::string& name)>;

// An appended assembly instruction.
class Instruction {
 public:
  virtual ~Instruction() = default;
  // Appends the directive (a debug location, a comment) to the instruction; none is ignored.
  virtual Instruction& AppendDirective(const DirectiveOption& directive) = 0;
};

// The assembly code unit as the emitter and the back end's entry points see it.
class AssemblyCodeUnit {
 public:
  virtual ~AssemblyCodeUnit() = default;
  virtual void ActivateFunctionFile(const std::string& sourcePath) = 0;
  virtual void AppendExistingReadOnlyDataItem(elf::ReadOnlyDataItem item) = 0;
  // Queued directives go on the instruction.
  virtual Instruction& AppendInstruction(const OperationCode& operation, const Labels& labels, std::int64_t index,
                                         std::vector<OperandPtr> operands) = 0;
  virtual Instruction& AppendPrefixedInstruction(const OperationCode& prefix, const OperationCode& operation,
                                                 const Labels& labels, std::int64_t index,
                                                 std::vector<OperandPtr> operands) = 0;
  virtual void AppendReadOnlyDataItem(elf::ReadOnlyDataKind kind, bool global, const Labels& labels,
                                      elf::Value value) = 0;
  // The target's runtime routines (for the runtime unit).
  virtual void AppendRuntime() = 0;
  virtual DirectiveOption DeclarationLocation(const std::string& name, std::int64_t index, elf::Debugger selector,
                                              const std::vector<std::string>& comments) = 0;
  // Queues a directive for the next appended instruction; none is ignored.
  virtual void DeferDirective(const DirectiveOption& directive) = 0;
  virtual Error Export(ostel::exporting::ExportFormat format, std::ostream& writer) = 0;
  // Under the debug or profiling bit, when debug information exists.
  virtual bool HasDebugInformation() const = 0;
  virtual std::int64_t InstructionCount() const = 0;
  virtual BlockRanges IntermediateBlockMap() const = 0;
  // None before the first instruction.
  virtual Instruction* LastInstruction() = 0;
  virtual DirectiveOption Location(std::int64_t index, elf::Debugger selector,
                                   const std::vector<std::string>& comments) = 0;
  virtual std::uint64_t NextLabelSequence() = 0;
  virtual Error Print(std::ostream& writer, const std::vector<std::string>& arguments) = 0;
  virtual void RecordInlineRun(const std::string& callee, std::int64_t site, const std::string& startLabel,
                               const std::string& endLabel) = 0;
  virtual void RecordInlineSite(std::int64_t site, const std::string& callee, std::int64_t tokenIndex,
                                std::int64_t fileIdentifier) = 0;
  virtual void SetIntermediateBlockMap(BlockRanges blocks) = 0;
  virtual std::vector<elf::Directive> TakeDeferredDirectives() = 0;
  // Called once a function is emitted whole, when its instructions will not be edited or exported:
  // a unit may write their text now and drop them (the last instruction is then none until the
  // next append; the instruction count still counts them). Nothing by default.
  virtual void FormatEmitted() {}
};

// ---- Contexts ------------------------------------------------------------------------------

// Scratch registers: the first register of the class's pool, in pool order, named for the size.
// A supplier keeps no record: the same call gives the same register again, so a lowering holding
// several passes them as exclusions or asks for a pair. Through a context every acquisition also
// excludes what placement reserved at the current program point.
class ScratchSupplier {
 public:
  virtual ~ScratchSupplier() = default;
  virtual Register AcquireScratchRegister(OperandSize size, RegisterClass registerClass) = 0;
  // No register left is the selector's own fatal diagnostic.
  virtual Register AcquireScratchRegisterExcluding(OperandSize size, RegisterClass registerClass,
                                                   const std::vector<Register>& excluded) = 0;
  virtual std::pair<Register, Register> AcquireScratchRegisterPair(OperandSize size, RegisterClass registerClass) = 0;
  virtual std::pair<Register, Register> AcquireScratchRegisterPairExcluding(OperandSize size,
                                                                            RegisterClass registerClass,
                                                                            const std::vector<Register>& excluded) = 0;
};

// The scratch operations and the unit: what every context offers.
class CodeUnitContext : public virtual ScratchSupplier {
 public:
  virtual backend::AssemblyCodeUnit& AssemblyCodeUnit() = 0;
};

// Handed to the transport.
class TransportContext : public virtual CodeUnitContext {
 public:
  [[noreturn]] virtual void FailInvalidAggregateSizeForAggregateCopyOperation(std::int64_t size) = 0;          // 22053
  [[noreturn]] virtual void FailInvalidDestinationRegisterForAggregateCopyOperation(const Register& reg) = 0;  // 22055
  [[noreturn]] virtual void FailInvalidSourceRegisterForAggregateCopyOperation(const Register& reg) = 0;       // 22054
  [[noreturn]] virtual void FailUnsupportedScratchRegisterOrOperandSizeSelection(const Register& reg,
                                                                                 OperandSize size) = 0;  // 22011
};

// Handed to the function lowering.
class Context : public virtual TransportContext {
 public:
  // The placement of the function between its prologue and its epilogue; none outside.
  virtual const placement::FunctionPlacement* CurrentFunctionPlacement() const = 0;
  [[noreturn]] virtual void FailDataTypeNotSupportedActivationRecordPassingInCallOperation(
      const std::string& callee, const TypeDescriptor* type) = 0;  // 22050
  [[noreturn]] virtual void FailDataTypeNotSupportedDoubleRegisterPassingInCallOperation(
      const std::string& callee, const TypeDescriptor* type) = 0;  // 22049
  [[noreturn]] virtual void FailDataTypeNotSupportedForLoadReturnVariableOperation(
      const TypeDescriptor* type) = 0;  // 22015
  [[noreturn]] virtual void FailDataTypeNotSupportedForStoreReturnVariableOperation(
      const TypeDescriptor* type) = 0;  // 22016
  [[noreturn]] virtual void FailDataTypeNotSupportedRegisterPassingInCallOperation(
      const std::string& callee,
      const TypeDescriptor* type) = 0;  // 22048
  // Nothing calls it yet.
  [[noreturn]] virtual void FailExpectedActivationRecordLocationForRegisterPassedParameter(
      const placement::StackSlot& slot) = 0;
  [[noreturn]] virtual void FailExpectedRegisterLocationForRegisterPassedParameter(
      const placement::ParameterCallerLocation& location) = 0;  // 22007
  [[noreturn]] virtual void FailUnsupportedDataTypeForRegisterPassedParameterSpilling(
      const TypeDescriptor* type) = 0;  // 22006
  virtual ostel::platform::OutputKind OutputBinaryKind() const = 0;
  // The current function's placement for its own name, else the result's (14003 when unknown).
  virtual const placement::FunctionPlacement& ResolveFunctionPlacement(const std::string& function) = 0;
  // Kind 1 (offset, lower-case base) or 2 (lower-case register); none is 22057.
  virtual Home ResolveTemporaryHome(const std::string& temporary) = 0;
  // The same home for an operand the lowering holds, asked with the operand itself, so that it
  // need not be found by its text; by default the question by its name.
  virtual Home ResolveOperandHome(const qi::Address& operand) { return ResolveTemporaryHome(operand.Name); }
  // Kinds 1 and 2, 3 for an absolute and 4 for a static variable; none is 22058.
  virtual Home ResolveVariableHome(const std::string& variable) = 0;
  // Nothing calls it yet.
  virtual std::pair<std::int64_t, Register> ResolveVariableLocation(const std::string& variable) = 0;
  // 14004 for an unknown id.
  virtual const placement::VariadicCallPlacement& ResolveVariadicCallPlacement(const std::string& call) = 0;
  // Whether the function's frame must store a static link for nested functions.
  virtual bool StaticLinkSeedNeeded(const std::string& function) = 0;
  // How many static links the current function follows from its own frame to reach the frame of
  // the generator's lexical parent, which the generator's body takes as its static link: 0 for a
  // generator declared at the root, one opened in its parent, or one the unit does not define;
  // opener depth - generator depth + 1 when the opener lies below the parent.
  virtual std::int32_t GeneratorFrameLinks(const std::string& /*generator*/) { return 0; }
  virtual const qi::SymbolTable& SymbolTable() const = 0;
  // The data type of a temporary an operand of the current instruction names, for a lowering
  // handed only the operand's text: the type of the symbol standing under the name, else (placed
  // temporaries get no symbols) the operand's own. None when neither knows the name. The operand
  // is found by its text's identity, so pass the operand's own `Name`, not a copy. By default the
  // symbol's alone.
  virtual const TypeDescriptor* TemporaryDataType(const std::string& temporary) const;
  virtual const ostel::typesystem::TypeRegistry& TypeRegistry() const = 0;
};

// Handed to the operation and wide-integer lowerings.
class OperationContext : public virtual Context {
 public:
  virtual bool CheckedArithmetic() const = 0;
  virtual bool CheckedCasts() const = 0;
  virtual bool CheckedHeap() const = 0;
  // The current instruction's flag; false without one.
  virtual bool DivisorProvenSafe() const = 0;
  [[noreturn]] virtual void FailComparisonOperationNotSupportedForDataType(qi::Operation operation,
                                                                           const TypeDescriptor* type) = 0;  // 22036
  [[noreturn]] virtual void FailDataTypeNotSupportedForArithmeticOperation(const TypeDescriptor* type) = 0;  // 22031
  [[noreturn]] virtual void FailDataTypeNotSupportedForComparisonOperation(const TypeDescriptor* type) = 0;  // 22035
  [[noreturn]] virtual void FailDataTypeNotSupportedForUnaryArithmeticOperation(
      const TypeDescriptor* type) = 0;  // 22033
  [[noreturn]] virtual void FailDataTypesNotSupportedForConversionOperation(const TypeDescriptor* from,
                                                                            const TypeDescriptor* to) = 0;  // 22040
  [[noreturn]] virtual void FailInvalidSetByteSizeForComparisonOperation(std::int64_t size) = 0;            // 22037
  [[noreturn]] virtual void FailUnrecognizedIntermediateCodeOperation(qi::Operation operation) = 0;         // 22004
  virtual bool IncludeSourceContextMap() const = 0;
  virtual bool NilChecksExplicit() const = 0;
  // The current instruction's value; 0 without one.
  virtual std::int64_t NonNegativeDividendShift() const = 0;
  // Records the failing site and gives its packed reference; -1 for a negative index.
  virtual std::int64_t RegisterRuntimeFailureSourceContext(std::int64_t index) = 0;
  virtual void RuntimeFailure(FailureReason reason, std::int64_t index) = 0;
  virtual void RuntimeFailureIfConditionNotMet(const OperationCode& branch, FailureReason reason,
                                               std::int64_t index) = 0;
  virtual void RuntimeFailureIfFloatingDivisorIsZero(const Register& reg, OperandSize size, std::int64_t index) = 0;
  virtual void RuntimeFailureIfFloatingResultNonFinite(const Register& reg, OperandSize size, std::int64_t index) = 0;
  virtual void RuntimeFailureIfSignedResultOutOfRange(const Register& reg, OperandSize size, FailureReason reason,
                                                      std::int64_t index) = 0;
  virtual void RuntimeFailureIfUnsignedResultOutOfRange(const Register& reg, OperandSize size, FailureReason reason,
                                                        std::int64_t index) = 0;
};

// Handed to the storage lowering.
class StorageContext : public virtual TransportContext {
 public:
  virtual bool CheckedHeap() const = 0;
  [[noreturn]] virtual void FailDataTypeNotSupportedForLoadArrayElementOperation(
      const TypeDescriptor* type) = 0;                                                                         // 22025
  [[noreturn]] virtual void FailDataTypeNotSupportedForLoadVariableOperation(const TypeDescriptor* type) = 0;  // 22017
  [[noreturn]] virtual void FailDataTypeNotSupportedForStoreArrayElementOperation(
      const TypeDescriptor* type) = 0;                                                                          // 22026
  [[noreturn]] virtual void FailDataTypeNotSupportedForStoreVariableOperation(const TypeDescriptor* type) = 0;  // 22019
  [[noreturn]] virtual void FailIncompatibleDataTypesForMemoryOperation(const TypeDescriptor* a,
                                                                        const TypeDescriptor* b) = 0;  // 22051
  virtual bool NilChecksExplicit() const = 0;
  // A temporary, a parameter (callee side) or a variable, in the current function or, for an
  // enclosing function's value, in the placement result; another variant is 22052.
  virtual ResolvedNamedBaseAddress ResolveNamedBaseAddress(const qi::Address& address) = 0;
  virtual Home ResolveTemporaryHome(const std::string& temporary) = 0;
  virtual void RuntimeFailureIfConditionNotMet(const OperationCode& branch, FailureReason reason,
                                               std::int64_t index) = 0;
  virtual const ostel::typesystem::TypeRegistry& TypeRegistry() const = 0;
};

// Handed to the bit-sequence lowering.
class BitSequenceContext : public virtual StorageContext {
 public:
  [[noreturn]] virtual void FailInvalidBitSequenceByteSize(std::int64_t size, BitSequenceType type) = 0;  // 22029
  // Forwarded to the storage lowering.
  virtual void LoadArrayIndexToRegister(const TypeDescriptor* indexType, const Home& home, const Register& reg,
                                        std::int64_t index) = 0;
  virtual void NormalizeArrayIndexLowerBound(const Register& reg, std::int64_t lowerBound, std::int64_t index) = 0;
};

// Handed to the control lowering.
class ControlContext : public virtual CodeUnitContext {
 public:
  [[noreturn]] virtual void FailUnrecognizedIntermediateCodeOperation(qi::Operation operation) = 0;       // 22004
  [[noreturn]] virtual void FailUnsupportedJumpOperationForConditionalJump(qi::Operation operation) = 0;  // 22010
  virtual Home ResolveTemporaryHome(const std::string& temporary) = 0;
};

// Handed to the literal lowering.
class LiteralContext : public virtual CodeUnitContext {
 public:
  virtual const qi::AddressTable& AddressTable() const = 0;
  [[noreturn]] virtual void FailDataTypeNotSupportedForCopyLiteralOperation(const TypeDescriptor* type) = 0;  // 22012
  [[noreturn]] virtual void FailLiteralValueNotRepresentableForCopyLiteralOperation(
      const qi::Value& value, const TypeDescriptor* type) = 0;  // 22013
  [[noreturn]] virtual void FailUnexpectedLiteralOrLabelAddressForReadOnlyDataSection(
      const qi::Address* literal,
      const qi::Address* label) = 0;  // 22047
  virtual Home ResolveTemporaryHome(const std::string& temporary) = 0;
  virtual ostel::platform::StringEncoding StringEncoding() const = 0;
  virtual const ostel::typesystem::TypeRegistry& TypeRegistry() const = 0;
};

// Handed to the runtime-failure lowering.
class RuntimeContext : public virtual CodeUnitContext {
 public:
  virtual void ClearPendingGuardStubs() = 0;
  // A stub with classifier 1 also marks the floating classifier as required.
  virtual void DeferGuardStub(GuardStub stub) = 0;
  virtual bool FloatingClassifierRequired() const = 0;
  virtual bool IncludeSourceContextMap() const = 0;
  // In order of deferral.
  virtual std::vector<GuardStub> PendingGuardStubs() const = 0;
  // The pending stubs, in order of deferral, leaving none pending.
  virtual std::vector<GuardStub> TakePendingGuardStubs() {
    std::vector<GuardStub> stubs = PendingGuardStubs();
    ClearPendingGuardStubs();
    return stubs;
  }
  virtual std::int64_t RegisterRuntimeFailureSourceContext(std::int64_t index) = 0;
  virtual void RegisterRuntimeFailureReason(FailureReason reason) = 0;
  // Each used reason once, ascending.
  virtual std::vector<FailureReason> RuntimeFailureReasons() const = 0;
};

// ---- Lowerings -----------------------------------------------------------------------------

class FunctionLowering {
 public:
  virtual ~FunctionLowering() = default;
  // `result` is the text of the call's result literal, empty when it is none; the arguments are
  // those of the argument instructions since the last call.
  virtual void CallFunction(Context& context, const std::string& callee, const std::string& result,
                            const std::vector<const qi::Address*>& arguments, std::int32_t depthDifference,
                            const Labels& labels, std::int64_t index) = 0;
  virtual void CallIndirect(Context& context, const qi::Address* callee, const std::string& secondOperand,
                            const std::vector<const qi::Address*>& arguments, const Labels& labels,
                            std::int64_t index) = 0;
  virtual void Epilogue(Context& context, const Labels& labels, const std::string& function,
                        const std::string& resultVariable, std::int64_t index) = 0;
  virtual void LoadFunctionAddress(Context& context, const std::string& function, const qi::Address* destination,
                                   const Labels& labels, std::int64_t index) = 0;
  virtual void LoadReturnVariable(Context& context, const std::string& callee, const std::string& destination,
                                  const Labels& labels, std::int64_t index) = 0;
  // `ordinary`: the function is neither "main" nor the unit's initializer.
  virtual void Prologue(Context& context, std::int32_t depth, const Labels& labels, const std::string& function,
                        bool ordinary, std::int64_t index) = 0;
  virtual void StoreFailureChannel(Context& context, const std::string& channel, const std::string& value,
                                   const Labels& labels, std::int64_t index) = 0;
  // `variadicCall` names the variadic call site of the call just made (empty for none): the result
  // is received, and the outgoing argument area released, as that call reserved it.
  virtual void StoreReturnVariable(Context& context, const std::string& function, const std::string& variadicCall,
                                   const qi::Address* value, const Labels& labels, std::int64_t index) = 0;
};

class StorageLowering {
 public:
  virtual ~StorageLowering() = default;
  virtual void LoadArrayIndexToRegister(StorageContext& context, const TypeDescriptor* indexType, const Home& home,
                                        const Register& reg, std::int64_t index) = 0;
  // loadVariable, loadStructureField and loadArrayElement; the index temporary and its data type
  // are set for array elements only.
  virtual void LoadNamedStorage(StorageContext& context, const qi::Address* source, const std::string& destination,
                                const std::string& indexTemporary, const TypeDescriptor* indexType,
                                const Labels& labels, std::int64_t index) = 0;
  virtual void NormalizeArrayIndexLowerBound(StorageContext& context, const Register& reg, std::int64_t lowerBound,
                                             std::int64_t index) = 0;
  // storeVariable, storeStructureField and storeArrayElement, with the index as for a load.
  virtual void StoreNamedStorage(StorageContext& context, const std::string& source, const qi::Address* destination,
                                 const std::string& indexTemporary, const TypeDescriptor* indexType,
                                 const Labels& labels, std::int64_t index) = 0;
};

class BitSequenceLowering {
 public:
  virtual ~BitSequenceLowering() = default;
  virtual void BitClearAll(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                           const Labels& labels, std::int64_t index) = 0;
  virtual void BitLoadRange(BitSequenceContext& context, BitSequenceType type, const TypeDescriptor* sourceType,
                            const std::string& source, std::int64_t bitOffset, const std::string& result,
                            const Labels& labels, std::int64_t index) = 0;
  virtual void BitSetOne(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                         const std::string& element, const Labels& labels, std::int64_t index) = 0;
  virtual void BitSetRange(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                           const TypeDescriptor* lowerType, const std::string& lower, const TypeDescriptor* upperType,
                           const std::string& upper, const Labels& internalLabels, const Labels& labels,
                           std::int64_t index) = 0;
  virtual void BitStoreOne(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                           const std::string& element, const std::string& value, const Labels& labels,
                           std::int64_t index) = 0;
  virtual void BitStoreRange(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                             std::int64_t bitOffset, const std::string& value, const Labels& labels,
                             std::int64_t index) = 0;
  virtual void BitTestOne(BitSequenceContext& context, BitSequenceType type, const std::string& set,
                          const std::string& element, const std::string& result, const Labels& labels,
                          std::int64_t index) = 0;
  virtual void BitwiseComplement(BitSequenceContext& context, BitSequenceType type, const std::string& operand,
                                 const std::string& result, const Labels& labels, std::int64_t index) = 0;
  virtual void BitwiseWords(BitSequenceContext& context, qi::Operation operation, BitSequenceType type,
                            const std::string& first, const std::string& second, const std::string& result,
                            const Labels& labels, std::int64_t index) = 0;
};

// Chosen by the emitter when the operand types are wide integers.
class WideIntegerLowering {
 public:
  virtual ~WideIntegerLowering() = default;
  virtual void Arithmetic(OperationContext& context, qi::Operation operation, WideIntegerType type,
                          const std::string& first, const std::string& second, const std::string& result,
                          const Labels& internalLabels, const Labels& labels, std::int64_t index) = 0;
  virtual void Cast(OperationContext& context, const TypeDescriptor* from, const TypeDescriptor* to,
                    const std::string& source, const std::string& destination, const Labels& internalLabels,
                    const Labels& labels, std::int64_t index) = 0;
  virtual void Comparison(OperationContext& context, qi::Operation operation, WideIntegerType type,
                          const std::string& first, const std::string& second, const std::string& result,
                          const Labels& labels, std::int64_t index) = 0;
  virtual void Complement(OperationContext& context, WideIntegerType type, const std::string& operand,
                          const std::string& result, const Labels& labels, std::int64_t index) = 0;
  virtual void Negate(OperationContext& context, WideIntegerType type, const std::string& operand,
                      const std::string& result, const Labels& internalLabels, const Labels& labels,
                      std::int64_t index) = 0;
};

// One operation per quarvel operation lowered through an OperationContext.
class OperationLowering {
 public:
  virtual ~OperationLowering() = default;
  virtual void Allocate(OperationContext& context, const TypeDescriptor* type, std::int64_t size,
                        const std::string& destination, const Labels& internalLabels, const Labels& labels,
                        std::int64_t index) = 0;
  virtual void AllocateActivationRegion(OperationContext& context, const TypeDescriptor* type, std::int64_t size,
                                        const std::string& region, const std::string& destination,
                                        const Labels& internalLabels, const Labels& labels, std::int64_t index) = 0;
  // An empty region names the program region.
  virtual void AllocateDynamicArray(OperationContext& context, const TypeDescriptor* type, const std::string& length,
                                    const std::string& region, const std::string& destination,
                                    const Labels& internalLabels, const Labels& labels, std::int64_t index) = 0;
  virtual void AllocateProgramRegion(OperationContext& context, const TypeDescriptor* type, std::int64_t size,
                                     const std::string& destination, const Labels& internalLabels, const Labels& labels,
                                     std::int64_t index) = 0;
  virtual void Arithmetic(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                          const qi::Address* first, const qi::Address* second, const qi::Address* result,
                          const Labels& internalLabels, const Labels& labels, std::int64_t index) = 0;
  virtual void BeginDisposeSubtree(OperationContext& context, const std::string& pointer, const Labels& labels,
                                   std::int64_t index) = 0;
  // An empty bound name means the bound is the constant.
  virtual void BoundsCheck(OperationContext& context, const std::string& indexName, std::int64_t constantBound,
                           const std::string& boundName, const Labels& labels, std::int64_t index) = 0;
  // No result address when the call's result is empty.
  virtual void CallRuntime(OperationContext& context, ostel::platform::RuntimeFunction function,
                           const std::vector<const qi::Address*>& arguments, const qi::Address* result,
                           const Labels& labels, std::int64_t index) = 0;
  virtual void Cast(OperationContext& context, const TypeDescriptor* from, const TypeDescriptor* to,
                    const qi::Address* source, const qi::Address* destination, const Labels& internalLabels,
                    const Labels& labels, std::int64_t index) = 0;
  virtual void Comparison(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                          const qi::Address* first, const qi::Address* second, const qi::Address* result,
                          const Labels& internalLabels, const Labels& labels, std::int64_t index) = 0;
  virtual void Deallocate(OperationContext& context, const TypeDescriptor* type, const std::string& pointer,
                          const Labels& labels, std::int64_t index) = 0;
  virtual void GeneratorOpen(OperationContext& context, const std::string& entryLabel, const std::string& argument,
                             const qi::Address* result, const Labels& labels, std::int64_t index) = 0;
  virtual void LoadDynamicArrayField(OperationContext& context, const Home& descriptor, std::int32_t depthDifference,
                                     bool indirect, std::int64_t wordOffset, const std::string& destination,
                                     const Labels& labels, std::int64_t index) = 0;
  virtual void LoadProgramHead(OperationContext& context, const std::string& destination, const Labels& labels,
                               std::int64_t index) = 0;
  virtual void NilCheck(OperationContext& context, const Home& pointer, std::int32_t depthDifference,
                        const Labels& labels, std::int64_t index) = 0;
  virtual void PointerOffset(OperationContext& context, const TypeDescriptor* pointerType,
                             const TypeDescriptor* offsetType, const std::string& pointer, const std::string& offset,
                             const std::string& destination, const Labels& labels, std::int64_t index) = 0;
  virtual void PopActivationCleanup(OperationContext& context, const std::string& first, const std::string& second,
                                    const std::string& destination, const Labels& labels, std::int64_t index) = 0;
  virtual void RegisterActivationMarker(OperationContext& context, const std::string& value, std::int64_t marker,
                                        const Labels& labels, std::int64_t index) = 0;
  virtual void RegisterActivationOwned(OperationContext& context, const std::string& first, const std::string& second,
                                       const Labels& labels, std::int64_t index) = 0;
  virtual void RegisterActivationTyped(OperationContext& context, const std::string& first, const std::string& second,
                                       std::int64_t value, const Labels& labels, std::int64_t index) = 0;
  virtual void RegisterProgramOwned(OperationContext& context, const TypeDescriptor* type, const std::string& value,
                                    const Labels& labels, std::int64_t index) = 0;
  virtual void RegisterProgramTyped(OperationContext& context, const TypeDescriptor* type, const std::string& value,
                                    const std::string& label, const Labels& labels, std::int64_t index) = 0;
  virtual void TaskSchedule(OperationContext& context, const std::string& entryLabel, const std::string& argument,
                            const std::string& result, const Labels& labels, std::int64_t index) = 0;
  virtual void UnaryArithmetic(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                               const qi::Address* operand, const qi::Address* result, const Labels& internalLabels,
                               const Labels& labels, std::int64_t index) = 0;
};

class ControlLowering {
 public:
  virtual ~ControlLowering() = default;
  virtual void Jump(ControlContext& context, const std::string& target, const Labels& labels, std::int64_t index) = 0;
  virtual void JumpConditional(ControlContext& context, qi::Operation operation, const std::string& condition,
                               const std::string& target, const Labels& labels, std::int64_t index) = 0;
  virtual void JumpTable(ControlContext& context, const std::string& selector, const std::string& firstLabel,
                         const Labels& targets, const Labels& labels, std::int64_t index) = 0;
  // and, or, xor on logical operands; anything else is 22038.
  virtual void Logical(ControlContext& context, qi::Operation operation, const TypeDescriptor* type,
                       const std::string& first, const std::string& second, const std::string& result,
                       const Labels& labels, std::int64_t index) = 0;
  virtual void UnaryLogical(ControlContext& context, qi::Operation operation, const TypeDescriptor* type,
                            const std::string& operand, const std::string& result, const Labels& labels,
                            std::int64_t index) = 0;
};

class LiteralLowering {
 public:
  virtual ~LiteralLowering() = default;
  virtual void CopyLiteral(LiteralContext& context, const TypeDescriptor* type, const qi::Value& value,
                           const std::string& destination, const std::string& literalLabel, const Labels& labels,
                           std::int64_t index) = 0;
  virtual void InsertEmptyStringIntoReadOnlyDataSections(LiteralContext& context) = 0;
  virtual void InsertLiteralsIntoReadOnlyDataSections(LiteralContext& context) = 0;
};

// Every operation registers its reason and, with source contexts on, the failing site first.
class RuntimeFailureLowering {
 public:
  virtual ~RuntimeFailureLowering() = default;
  virtual void Failure(RuntimeContext& context, FailureReason reason, std::int64_t index) = 0;
  // The code names the condition under which execution goes on.
  virtual void FailureIfConditionNotMet(RuntimeContext& context, const OperationCode& branch, FailureReason reason,
                                        std::int64_t index) = 0;
  virtual void FailureIfFloatingDivisorIsZero(RuntimeContext& context, const Register& reg, OperandSize size,
                                              std::int64_t index) = 0;
  virtual void FailureIfFloatingResultNonFinite(RuntimeContext& context, const Register& reg, OperandSize size,
                                                std::int64_t index) = 0;
  virtual void FailureIfSignedResultOutOfRange(RuntimeContext& context, const Register& reg, OperandSize size,
                                               FailureReason reason, std::int64_t index) = 0;
  virtual void FailureIfUnsignedResultOutOfRange(RuntimeContext& context, const Register& reg, OperandSize size,
                                                 FailureReason reason, std::int64_t index) = 0;
  virtual void FailureWithMessage(RuntimeContext& context, FailureReason reason, const Labels& labels,
                                  const std::string& message, const std::string& format, std::int64_t index) = 0;
  virtual void InsertPendingGuardStubIsland(RuntimeContext& context) = 0;
  virtual void InsertPendingGuardStubs(RuntimeContext& context) = 0;
  virtual void InsertReasonTrampolines(RuntimeContext& context) = 0;
};

// The directive goes on the first instruction appended.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void AggregateCopy(TransportContext& context, const Register& destinationBase, std::int64_t destinationOffset,
                             const Register& sourceBase, std::int64_t sourceOffset, std::int64_t byteSize,
                             const Labels& labels, const DirectiveOption& directive, std::int64_t index) = 0;
  // Both copies name the destination first, as a move does: [destinationBase + destinationOffset]
  // receives the scalar read from the source.
  virtual bool CopyPhysicalScalarBetweenMemoryLocations(TransportContext& context, const TypeDescriptor* type,
                                                        const Register& scratch, const Register& destinationBase,
                                                        std::int64_t destinationOffset, const Register& sourceBase,
                                                        std::int64_t sourceOffset, const Labels& labels,
                                                        const DirectiveOption& directive, std::int64_t index) = 0;
  // The source's value of `type` is converted to `transportType` on the way.
  virtual bool CopyPhysicalScalarBetweenMemoryLocationsAsTransport(
      TransportContext& context, const TypeDescriptor* type, const TypeDescriptor* transportType,
      const Register& scratch, const Register& destinationBase, std::int64_t destinationOffset, const Home& source,
      const Labels& labels, const DirectiveOption& directive, std::int64_t index) = 0;
  virtual bool LoadAggregateFromMemoryToRegisters(TransportContext& context, const TypeDescriptor* type,
                                                  const std::vector<Register>& registers, const Register& base,
                                                  std::int64_t offset, const Labels& labels,
                                                  const DirectiveOption& directive, std::int64_t index) = 0;
  virtual bool LoadPhysicalScalarToRegister(TransportContext& context, const TypeDescriptor* type, const Register& reg,
                                            const Register& base, std::int64_t offset, const Labels& labels,
                                            const DirectiveOption& directive, std::int64_t index) = 0;
  virtual bool LoadPhysicalScalarToRegisterAsTransport(TransportContext& context, const TypeDescriptor* type,
                                                       const TypeDescriptor* transportType, const Register& reg,
                                                       const Home& home, const Labels& labels,
                                                       const DirectiveOption& directive, std::int64_t index) = 0;
  virtual bool StoreAggregateFromRegistersToMemory(TransportContext& context, const TypeDescriptor* type,
                                                   const std::vector<Register>& registers, const Register& base,
                                                   std::int64_t offset, const Labels& labels,
                                                   const DirectiveOption& directive, std::int64_t index) = 0;
  virtual bool StorePhysicalScalarFromRegister(TransportContext& context, const TypeDescriptor* type,
                                               const Register& base, std::int64_t offset, const Register& reg,
                                               const Labels& labels, const DirectiveOption& directive,
                                               std::int64_t index) = 0;
};

// ---- Optimization --------------------------------------------------------------------------

// What the peephole optimizers may ask.
class OptimizationFacts {
 public:
  virtual ~OptimizationFacts() = default;
  // The block's function placement's answer; true when the block has no function.
  virtual bool FrameSlotAddressTaken(std::int64_t block, std::int64_t offset, std::int64_t size,
                                     const Register& base) const = 0;
  virtual std::pair<std::string, bool> FunctionOfBlock(std::int64_t block) const = 0;
  // Nothing calls it yet.
  virtual bool LiveOutBlock(std::int64_t block, const std::string& name) const = 0;
  // Whether a value homed in the register (any width of it) is live out of the block; true when
  // that cannot be told.
  virtual bool RegisterLiveOutBlock(std::int64_t block, const Register& reg) const = 0;
  // Nothing calls it yet.
  virtual std::pair<std::string, bool> TemporaryNameAtSlot(std::int64_t block, std::int64_t offset,
                                                           const Register& base) const = 0;
};

class Optimizer {
 public:
  virtual ~Optimizer() = default;
  virtual OptimizationResult Peephole(AssemblyCodeUnit& unit, const OptimizationFacts& facts) = 0;
};

}  // namespace holvet::emitter::backend
