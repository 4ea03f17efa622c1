// The vocabulary of targets and build options: operating systems, instruction set architectures,
// instruction profiles, string encodings and ABIs, the target platform that combines them, the
// output kinds and modifiers, assembly syntaxes, quality gates and the optimization bit set, each
// with its name table; and the naming helpers for linkage symbols.
//
// Every table is a constant, so every operation here may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ostel/errors/errors.h"
#include "ostel/support/json.h"
#include "ostel/support/names.h"

namespace ostel::platform {

enum class OperatingSystem : std::int32_t {
  Darwin = 0,
  Linux = 1,
};

enum class InstructionSetArchitecture : std::int32_t {
  Amd64 = 0,
  Arm64 = 1,
};

// 0 is "no profile" and has no name.
enum class InstructionProfile : std::int32_t {
  Unspecified = 0,
  X86_64_SSE2 = 1,
  X86_64_SSE4_2 = 2,
  X86_64_AVX = 3,
  X86_64_AVX2 = 4,
  X86_64_AVX512 = 5,
  AArch64_V8 = 6,
  AArch64_V8_2 = 7,
  AArch64_V9 = 8,
  AArch64_V9_2 = 9,
};

// 0 is "no encoding" and has no name.
enum class StringEncoding : std::int32_t {
  Unspecified = 0,
  Utf8 = 1,
  Utf32 = 2,
};

// 0 is "no ABI": it has no name and no specification.
enum class ApplicationBinaryInterface : std::int32_t {
  Unspecified = 0,
  X86_64_ELF_GNU_SystemV = 1,
  AArch64_ELF_GNU_AAPCS64 = 2,
};

enum class OutputKind : std::int32_t {
  None = 0,
  Program = 1,
  Library = 2,
  Object = 3,
  Runtime = 4,
};

enum class OutputModifier : std::int32_t {
  None = 0,
  Archive = 1,
  Object = 2,
};

enum class AssemblySyntax : std::int32_t {
  Intel = 0,
  Att = 1,
};

// A bit set; 0 means no gate.
enum class QualityGate : std::uint32_t {
  NoQualityGates = 0,
  SemanticAnalysis = 1,
  IntermediateCode = 2,
};
OSTEL_BITSET_OPERATORS(QualityGate)

// A bit set of what the optimizer and the code generator may do.
enum class Optimization : std::uint64_t {
  Debug = 0x1,
  Checked = 0x2,
  Release = 0x4,
  Profiling = 0x8,
  ConstantFolding = 0x10,
  AssemblyPeephole = 0x20,
  StubAllocator = 0x40,
  GraphAllocator = 0x80,
  IlStaticSingleAssignment = 0x100,
  IlDirectLowering = 0x200,
  FunctionInlining = 0x400,
  LoopOptimization = 0x800,
  FpContract = 0x1000,
  HeapContract = 0x2000,
  CompilerCrash = 0x4000,
};
OSTEL_BITSET_OPERATORS(Optimization)

// The optimization levels: fixed sets of optimization bits.
inline constexpr Optimization kOptimizationO0 = Optimization::Debug;
inline constexpr Optimization kOptimizationO1 =
    Optimization::Release | Optimization::ConstantFolding | Optimization::AssemblyPeephole;
inline constexpr Optimization kOptimizationO2 = kOptimizationO1 | Optimization::GraphAllocator |
                                                Optimization::FunctionInlining |
                                                Optimization::LoopOptimization;

// The name of a value; the empty text for a value without a name. Bit sets print the names of
// their set bits in ascending bit order joined with "|" (QualityGate 0 prints "no_quality_gates").
std::string String(OperatingSystem value);
std::string String(InstructionSetArchitecture value);
std::string String(InstructionProfile value);
std::string String(StringEncoding value);
std::string String(ApplicationBinaryInterface value);
std::string String(OutputKind value);
std::string String(OutputModifier value);
std::string String(AssemblySyntax value);
std::string String(QualityGate value);
std::string String(Optimization value);

// The name tables themselves, for readers of names (the command line, project files).
std::span<const support::NameEntry<OperatingSystem>> OperatingSystemNames();
std::span<const support::NameEntry<InstructionSetArchitecture>> InstructionSetArchitectureNames();
std::span<const support::NameEntry<InstructionProfile>> InstructionProfileNames();
std::span<const support::NameEntry<StringEncoding>> StringEncodingNames();
std::span<const support::NameEntry<ApplicationBinaryInterface>> ApplicationBinaryInterfaceNames();
std::span<const support::NameEntry<OutputKind>> OutputKindNames();
std::span<const support::NameEntry<OutputModifier>> OutputModifierNames();
std::span<const support::NameEntry<AssemblySyntax>> AssemblySyntaxNames();
std::span<const support::NameEntry<QualityGate>> QualityGateNames();
std::span<const support::NameEntry<Optimization>> OptimizationNames();

// True when the value and the gate share a bit.
constexpr bool Has(QualityGate value, QualityGate gate) { return Any(value & gate); }
// True when the value and the bits share a bit.
constexpr bool Has(Optimization value, Optimization bits) { return Any(value & bits); }

// The target of a build.
struct TargetPlatform {
  platform::OperatingSystem OperatingSystem{};
  platform::InstructionSetArchitecture InstructionSetArchitecture{};
  platform::InstructionProfile InstructionProfile{};
  platform::StringEncoding StringEncoding{};
  platform::ApplicationBinaryInterface ApplicationBinaryInterface{};

  // The five names separated by single blanks.
  std::string String() const;
  // The export form: the five fields as plain numbers, in field order.
  support::Json MarshalJSON() const;

  friend bool operator==(const TargetPlatform&, const TargetPlatform&) = default;
};

// The name of the processor architecture the compiler itself was built for, in the names of
// InstructionSetArchitecture where it is one of them ("amd64", "arm64").
std::string_view HostArchitectureName();

// The default target for the machine the compiler runs on, and whether there is one; on an
// unsupported architecture the all-zero record and false.
std::pair<TargetPlatform, bool> HostPlatform();

// Settles the two code-generation bits: debug builds lower directly; otherwise static single
// assignment is the route unless direct lowering alone was asked for. The result never has both
// bits set.
Optimization ResolveCodegenMode(Optimization optimization);

// The name rewritten for use as an assembler symbol: letters, decimal digits, "_" and "." stay;
// every other character becomes its code point in lower-case hexadecimal between dollar signs.
std::string LinkageSafeName(std::string_view name);

// The published symbol name of a declaration of the output: "<output>__<name>", with "__utf8"
// appended under the utf-8 encoding.
std::string GlobalSymbolName(std::string_view outputName, std::string_view name, StringEncoding encoding);

// The platform package's messages.
const errors::FailureMap& Failures();
inline constexpr errors::Failure kAbiNotSpecified = 301;
inline constexpr errors::Failure kAbiUnsupportedDataType = 302;
inline constexpr errors::Failure kAbiIndexOutOfRange = 303;
inline constexpr errors::Failure kUnsupportedStringEncoding = 304;

}  // namespace ostel::platform
