// The vocabulary the emitter core and both instruction selectors share: the target-neutral
// operand a lowering hands to an assembly code unit, registers, operation codes and operand sizes
// as plain values, the resolved home of a named value, deferred runtime-failure stubs, the
// runtime failure reasons with their names and trampoline labels, the operand families of operand
// admission, the plan of an ordinal range check, and small helpers on labels and source
// references. Nothing here knows an instruction set; each selector converts these operands into
// its own instruction model.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "holvet/emitter/elf/relocation.h"
#include "holvet/emitter/elf/value.h"
#include "holvet/placement/placement.h"
#include "ostel/errors/errors.h"
#include "ostel/platform/platform.h"
#include "ostel/platform/runtime.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/registry.h"

namespace holvet::emitter::backend {

using ostel::typesystem::TypeDescriptor;

struct OperationCodeTag;
// A register's assembler name in lower case ("rax", "x19", "d8"): placement's register name, one
// interned text with a number of its own, so a copy is a pointer's and a selector can keep what
// it knows of a register in a table by the name's number.
using Register = placement::RegisterName;
// A mnemonic or pseudo-operation of the target's assembly model ("mov", "b.ne", "bl").
using OperationCode = placement::Name<OperationCodeTag>;

// The Register whose name is the text in lower case.
Register RegisterFromString(std::string_view text);

// An operand width in bits; any width is a value, the named ones are constants.
enum class OperandSize : std::int64_t {
  Byte = 8,
  Word = 16,
  Dword = 32,
  Qword = 64,
  Oword = 128,
  Ymmword = 256,
  Zmmword = 512,
};
// "byte" ... "zmmword"; any other width its decimal number and "-bit".
std::string String(OperandSize size);

enum class OperandKind : std::int64_t {
  Register = 0,
  Immediate = 1,
  Memory = 2,
  Label = 3,
};

enum class RegisterClass : std::uint8_t {
  GeneralPurpose = 1,
  FloatingPoint = 2,
};

struct MemoryDetail {
  // The access width.
  OperandSize Size{};
  // A symbol the address is relative to; empty when none.
  std::string Symbol;
  std::int32_t Offset = 0;
  friend bool operator==(const MemoryDetail&, const MemoryDetail&) = default;
};

struct Operand {
  OperandKind Kind = OperandKind::Register;
  // The register of a register operand, or the base register of a memory operand.
  backend::Register Register;
  elf::Value Immediate;
  MemoryDetail Memory;
  std::string Label;
  elf::Relocation Relocation = elf::Relocation::None;
  friend bool operator==(const Operand&, const Operand&) = default;

  // {"kind", "register", "immediate", "memory_detail", "label", "relocation"}; the relocation
  // left out when none.
  ostel::support::Json ExportJson() const;
};

// Operands are handed around by reference and never changed once made: register operands are
// shared by every thread.
using OperandPtr = std::shared_ptr<const Operand>;

// The one register operand of the name (kind register, all else zero), made on first use and kept
// for the life of the process; concurrent first calls for a name all get the same operand.
OperandPtr NewRegisterOperand(const Register& reg);
// A memory operand on the base register. Each extra in order: an absent value is skipped, a
// platform-word or 32-bit signed integer sets the offset (its low 32 bits), a text sets the
// symbol; a later extra of a kind overwrites an earlier one. Any other extra raises 23001 naming
// its type.
OperandPtr NewMemoryOperand(const Register& base, OperandSize size, std::span<const ostel::support::Arg> extras);
template <class... A>
OperandPtr NewMemoryOperand(const Register& base, OperandSize size, A&&... extras) {
  const ostel::support::Arg list[] = {ostel::support::Arg(), ostel::support::Arg(std::forward<A>(extras))...};
  return NewMemoryOperand(base, size, std::span<const ostel::support::Arg>(list).subspan(1));
}
OperandPtr NewImmediateOperand(elf::Value value);
OperandPtr NewLabelOperand(std::string label);
// A label with the page or page-offset relocation of an AArch64 address load.
OperandPtr NewRelocatedLabelOperand(std::string label, elf::Relocation relocation);

// ---- Homes ---------------------------------------------------------------------------------

enum class HomeKind : std::uint8_t {
  None = 0,
  StackSlot = 1,
  Register = 2,
  AbsoluteAddress = 3,
  StaticLabel = 4,
};

// Where a temporary, variable or parameter lives, as a lowering sees it; only the members of its
// kind are set.
struct Home {
  HomeKind Kind = HomeKind::None;
  // The displacement of a stack slot from its base register.
  std::int64_t Offset = 0;
  // The base register of a stack slot, or the register of a register home.
  backend::Register Register;
  std::uint64_t Address = 0;
  // A static home's label: the placement's own text, which outlives the lowering that asks (a
  // home is made for nearly every operand, so it holds no string of its own and copies as
  // plain words).
  std::string_view Label;
  friend bool operator==(const Home&, const Home&) = default;
};

struct ResolvedNamedBaseAddress {
  backend::Home Home;
  const TypeDescriptor* DataType = nullptr;
  // The static nesting distance between the using function and the owner; 0 in the current one.
  std::int32_t DepthDifference = 0;
  // The register holding the value's aggregate base anchor in the current function, if any.
  backend::Register AnchorRegister;
};

// ---- Runtime failures ----------------------------------------------------------------------

#define HOLVET_BACKEND_FAILURE_REASONS(X)                          \
  X(Unknown, 0, "unknown")                                         \
  X(DivisionByZero, 1, "division_by_zero")                         \
  X(SignedArithmeticOverflow, 2, "signed_arithmetic_overflow")     \
  X(UnsignedArithmeticWrap, 3, "unsigned_arithmetic_wrap")         \
  X(CastOutOfRange, 4, "cast_out_of_range")                        \
  X(CastInvalid, 5, "cast_invalid")                                \
  X(FloatingArithmeticInvalid, 6, "floating_arithmetic_invalid")   \
  X(FloatingArithmeticOverflow, 7, "floating_arithmetic_overflow") \
  X(AllocationFailure, 8, "allocation_failure")                    \
  X(NilDereference, 9, "nil_dereference")                          \
  X(DoubleDispose, 10, "double_dispose")                           \
  X(UseAfterDispose, 11, "use_after_dispose")                      \
  X(IndexOutOfRange, 12, "index_out_of_range")                     \
  X(CyclicOwnership, 13, "cyclic_ownership")                       \
  X(AssertionFailed, 14, "assertion_failed")                       \
  X(ExplicitPanic, 15, "explicit_panic")                           \
  X(MapKeyMissing, 16, "map_key_missing")                          \
  X(FileReadPastEnd, 17, "file_read_past_end")                     \
  X(FileWriteFailed, 18, "file_write_failed")                      \
  X(BitShiftOutOfRange, 19, "bit_shift_out_of_range")              \
  X(OrdinalOutOfDomain, 20, "ordinal_out_of_domain")               \
  X(StackOverflow, 21, "stack_overflow")                           \
  X(ForeignPointerRelease, 22, "foreign_pointer_release")          \
  X(TapeMisuse, 23, "tape_misuse")                                 \
  X(TensorExtentMismatch, 24, "tensor_extent_mismatch")

// Why generated code stops at run time; any 32-bit value, the named ones are the reasons.
enum class FailureReason : std::int32_t {
#define HOLVET_BACKEND_FAILURE_REASON_ENUM(name, value, text) name = value,
  HOLVET_BACKEND_FAILURE_REASONS(HOLVET_BACKEND_FAILURE_REASON_ENUM)
#undef HOLVET_BACKEND_FAILURE_REASON_ENUM
};
// The reason's name; "unknown" outside the table.
std::string String(FailureReason reason);
// Assertions and explicit panics carry a message to the runtime's report.
bool CarriesMessage(FailureReason reason);
// "rt_runtime_failure_map_reason_" and the reason's name: the trampoline every failing branch of
// the reason jumps to.
std::string HandlerLabel(FailureReason reason);

enum class GuardClassifier : std::int32_t {
  None = 0,
  // The stub first tells a NaN (reason 6) from an overflow (reason 7).
  Floating = 1,
};

// One deferred runtime-failure stub.
struct GuardStub {
  // The unit's label sequence number of the stub's cold label, which is "guard.cold." and the
  // number (GuardColdLabel): held as the number, a stub is a few words to queue and copy.
  std::uint64_t ColdSequence = 0;
  FailureReason Reason = FailureReason::Unknown;
  // The packed source reference of the failing site, -1 when source contexts are not recorded.
  std::int64_t SourceReference = -1;
  // The token-stream index of the failing quarvel instruction.
  std::int64_t Index = 0;
  GuardClassifier Classifier = GuardClassifier::None;
  // The register holding the value to classify, and its size.
  backend::Register Value;
  OperandSize ValueSize{};
};

inline constexpr std::string_view kGuardColdLabelPrefix = "guard.cold.";
inline constexpr std::string_view kFloatingClassifierLabel = "rt_runtime_failure_map_classify_floating";
inline constexpr std::string_view kSourceContextMapLabel = "rt_runtime_failure_map";

// "guard.cold." and the decimal sequence number: the cold label of a stub.
std::string GuardColdLabel(std::uint64_t sequence);
// True for a label longer than 10 characters that begins with "guard.cold.".
bool IsGuardStubLabel(std::string_view label);
// The file identifier in the upper 32 bits, the token index as an unsigned 32-bit value below.
std::int64_t PackSourceReference(std::int64_t fileIdentifier, std::int64_t tokenIndex);
// "rt_runtime_failure_files." and the decimal identifier: the label of a source file's name.
std::string RuntimeFailureSourceContextFileLabel(std::int64_t fileIdentifier);
// Whether calls of the runtime function get the failing position (the packed source reference
// and the source-context map's address) as two extra trailing arguments.
bool RuntimeFunctionCarriesFailurePosition(ostel::platform::RuntimeFunction function);

// ---- Operand admission and range checks ----------------------------------------------------

enum class OperandFamily : std::int32_t {
  Arithmetic = 0,
  Negation = 1,
  IntegralUnary = 2,
  Comparison = 3,
  Literal = 4,
  StorageValue = 5,
  ElementIndex = 6,
};
// "arithmetic operand" ... "element index"; "unknown operand family" for any other value.
std::string String(OperandFamily family);
// Whether the targets' lowerings have a form for an operand of the type in the family's role:
// both instruction sets admit the same operands, so this one table answers for each of them.
bool AdmitsOperand(OperandFamily family, const TypeDescriptor* type);

// How a checked cast into an ordinal target is range-checked.
struct OrdinalDomainCheckPlan {
  std::int64_t Lower = 0;
  std::int64_t Upper = 0;
  // The target is a character (unicode).
  bool Character = false;
  // False: no check.
  bool Check = false;
  friend bool operator==(const OrdinalDomainCheckPlan&, const OrdinalDomainCheckPlan&) = default;
};
OrdinalDomainCheckPlan OrdinalDomainCheckPlanForCastTarget(const TypeDescriptor* target);

// ---- Code units ----------------------------------------------------------------------------

// The first and last index, inclusive, of the assembly instructions one basic block produced.
struct AssemblyRange {
  std::int64_t FirstIdx = 0;
  std::int64_t LastIdx = 0;
  friend bool operator==(const AssemblyRange&, const AssemblyRange&) = default;
};

// One basic block's range, by the block's id.
struct BlockRange {
  std::int64_t Block = 0;
  AssemblyRange Range;
  friend bool operator==(const BlockRange&, const BlockRange&) = default;
};
// Each block's range once, ascending by block id. A unit has a block for every few instructions:
// a list is a third of the memory a tree of them took, in one allocation.
using BlockRanges = std::vector<BlockRange>;

// The settings an assembly code unit is made from.
struct AssemblyCodeUnitConfiguration {
  ostel::platform::OutputKind OutputBinaryKind{};
  ostel::platform::OutputKind OutputCompilationKind{};
  ostel::platform::Optimization Optimization{};
  std::vector<std::string> GlobalNames;
  std::vector<std::string> UsedExternalNames;
  ostel::platform::TargetPlatform TargetPlatform{};
  ostel::platform::AssemblySyntax AssemblySyntax{};
  const ostel::typesystem::TypeRegistry* TypeRegistry = nullptr;
  std::string SourcePath;
  std::int64_t FileIdentifier = 0;
  std::string DriverDisplayName;
  bool CheckedHeap = false;
  // Where text written as emitted may be set aside until printed; empty to keep it in memory.
  std::string TextSpillDirectory;
};

// ---- Failures ------------------------------------------------------------------------------

inline constexpr ostel::errors::Failure kIllegalMemoryOperandDisplacement = 23001;
// The package's message table (component emitter).
const ostel::errors::FailureMap& Failures();

}  // namespace holvet::emitter::backend
