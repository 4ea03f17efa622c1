/*
 * Turns platform and build-option values into names, JSON numbers and linkage names, and chooses a
 * default target for the host. The tables at the top serve both the String() overloads and the
 * spans handed to callers, and HostPlatform() reads the architecture table the other way, from
 * name to value. Enumerations that hold one choice are printed through NameOf, while quality gates
 * and optimizations are treated as bit sets and go through BitNames. The symbol functions at the
 * end work on plain text and do not use the tables.
 */
#include "ostel/platform/platform.h"

#include <utf8proc.h>

#include "ostel/support/format.h"

namespace ostel::platform {

namespace {

using support::NameEntry;

constexpr NameEntry<OperatingSystem> kOperatingSystemNames[] = {
    {OperatingSystem::Darwin, "darwin"},
    {OperatingSystem::Linux, "linux"},
};

// HostArchitectureName() must spell these names in the same way, because HostPlatform() looks its
// result up here.
constexpr NameEntry<InstructionSetArchitecture> kInstructionSetArchitectureNames[] = {
    {InstructionSetArchitecture::Amd64, "amd64"},
    {InstructionSetArchitecture::Arm64, "arm64"},
};

constexpr NameEntry<InstructionProfile> kInstructionProfileNames[] = {
    {InstructionProfile::X86_64_SSE2, "X86_64_SSE2"},     {InstructionProfile::X86_64_SSE4_2, "X86_64_SSE4_2"},
    {InstructionProfile::X86_64_AVX, "X86_64_AVX"},       {InstructionProfile::X86_64_AVX2, "X86_64_AVX2"},
    {InstructionProfile::X86_64_AVX512, "X86_64_AVX512"}, {InstructionProfile::AArch64_V8, "AArch64_V8"},
    {InstructionProfile::AArch64_V8_2, "AArch64_V8_2"},   {InstructionProfile::AArch64_V9, "AArch64_V9"},
    {InstructionProfile::AArch64_V9_2, "AArch64_V9_2"},
};

constexpr NameEntry<StringEncoding> kStringEncodingNames[] = {
    {StringEncoding::Utf8, "utf-8"},
    {StringEncoding::Utf32, "utf-32"},
};

constexpr NameEntry<ApplicationBinaryInterface> kApplicationBinaryInterfaceNames[] = {
    {ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, "X86_64_ELF_GNU_SystemV"},
    {ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64, "AArch64_ELF_GNU_AAPCS64"},
};

constexpr NameEntry<OutputKind> kOutputKindNames[] = {
    {OutputKind::None, "none"},     {OutputKind::Program, "program"}, {OutputKind::Library, "library"},
    {OutputKind::Object, "object"}, {OutputKind::Runtime, "runtime"},
};

constexpr NameEntry<OutputModifier> kOutputModifierNames[] = {
    {OutputModifier::None, "none"},
    {OutputModifier::Archive, "archive"},
    {OutputModifier::Object, "object"},
};

constexpr NameEntry<AssemblySyntax> kAssemblySyntaxNames[] = {
    {AssemblySyntax::Intel, "intel"},
    {AssemblySyntax::Att, "att"},
};

constexpr NameEntry<QualityGate> kQualityGateNames[] = {
    {QualityGate::NoQualityGates, "no_quality_gates"},
    {QualityGate::SemanticAnalysis, "semantic_analysis"},
    {QualityGate::IntermediateCode, "intermediate_code"},
};

constexpr NameEntry<Optimization> kOptimizationNames[] = {
    {Optimization::Debug, "debug"},
    {Optimization::Checked, "checked"},
    {Optimization::Release, "release"},
    {Optimization::Profiling, "profiling"},
    {Optimization::ConstantFolding, "constant_folding"},
    {Optimization::AssemblyPeephole, "assembly_peephole"},
    {Optimization::StubAllocator, "stub_allocator"},
    {Optimization::GraphAllocator, "graph_allocator"},
    {Optimization::IlStaticSingleAssignment, "il_static_single_assignment"},
    {Optimization::IlDirectLowering, "il_direct_lowering"},
    {Optimization::FunctionInlining, "function_inlining"},
    {Optimization::LoopOptimization, "loop_optimization"},
    {Optimization::FpContract, "fp_contract"},
    {Optimization::HeapContract, "heap_contract"},
    {Optimization::CompilerCrash, "compiler_crash"},
};

// Keeps letters of all five Unicode letter categories, decimal digits, '_' and '.'. So U+00E9 (a
// small e with acute) is kept, while '-', spaces and combining marks are not.
bool KeepsInLinkageName(char32_t cp) {
  if (cp == U'_' || cp == U'.') return true;
  // Tested before the cast, since the library takes a signed 32-bit value and nothing above
  // 0x10FFFF is a Unicode code point.
  if (cp > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    // Covers decimal digits of any script, but not other numerals: superscript two (U+00B2)
    // belongs to another category and is not kept.
    case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string String(OperatingSystem value) { return support::NameOf<OperatingSystem>(kOperatingSystemNames, value); }
std::string String(InstructionSetArchitecture value) {
  return support::NameOf<InstructionSetArchitecture>(kInstructionSetArchitectureNames, value);
}
std::string String(InstructionProfile value) {
  return support::NameOf<InstructionProfile>(kInstructionProfileNames, value);
}
std::string String(StringEncoding value) { return support::NameOf<StringEncoding>(kStringEncodingNames, value); }
std::string String(ApplicationBinaryInterface value) {
  return support::NameOf<ApplicationBinaryInterface>(kApplicationBinaryInterfaceNames, value);
}
std::string String(OutputKind value) { return support::NameOf<OutputKind>(kOutputKindNames, value); }
std::string String(OutputModifier value) { return support::NameOf<OutputModifier>(kOutputModifierNames, value); }
std::string String(AssemblySyntax value) { return support::NameOf<AssemblySyntax>(kAssemblySyntaxNames, value); }
std::string String(QualityGate value) {
  // Having no gates is named as a whole here, before the value is broken up into single bits.
  if (value == QualityGate::NoQualityGates) return "no_quality_gates";
  return support::BitNames<QualityGate>(kQualityGateNames, value);
}
// Optimizations are combined with |, as in ResolveCodegenMode(), so one value may stand for
// several rows of the table.
std::string String(Optimization value) { return support::BitNames<Optimization>(kOptimizationNames, value); }

// The span views a constexpr table with static storage, so nothing is copied and a caller may keep
// it. The other accessors below work in the same way.
std::span<const NameEntry<OperatingSystem>> OperatingSystemNames() { return kOperatingSystemNames; }
std::span<const NameEntry<InstructionSetArchitecture>> InstructionSetArchitectureNames() {
  return kInstructionSetArchitectureNames;
}
std::span<const NameEntry<InstructionProfile>> InstructionProfileNames() { return kInstructionProfileNames; }
std::span<const NameEntry<StringEncoding>> StringEncodingNames() { return kStringEncodingNames; }
std::span<const NameEntry<ApplicationBinaryInterface>> ApplicationBinaryInterfaceNames() {
  return kApplicationBinaryInterfaceNames;
}
std::span<const NameEntry<OutputKind>> OutputKindNames() { return kOutputKindNames; }
std::span<const NameEntry<OutputModifier>> OutputModifierNames() { return kOutputModifierNames; }
std::span<const NameEntry<AssemblySyntax>> AssemblySyntaxNames() { return kAssemblySyntaxNames; }
std::span<const NameEntry<QualityGate>> QualityGateNames() { return kQualityGateNames; }
std::span<const NameEntry<Optimization>> OptimizationNames() { return kOptimizationNames; }

std::string TargetPlatform::String() const {
  return support::Format("%v %v %v %v %v", OperatingSystem, InstructionSetArchitecture, InstructionProfile,
                         StringEncoding, ApplicationBinaryInterface);
}

support::Json TargetPlatform::MarshalJSON() const {
  support::Json record = support::Json::object();
  // Values are exported as numbers, not names: renumbering an enumerator changes the exported
  // data, while a new spelling in the name tables does not.
  record["operating_system"] = static_cast<std::int32_t>(OperatingSystem);
  record["instruction_set_architecture"] = static_cast<std::int32_t>(InstructionSetArchitecture);
  record["instruction_profile"] = static_cast<std::int32_t>(InstructionProfile);
  record["string_encoding"] = static_cast<std::int32_t>(StringEncoding);
  record["application_binary_interface"] = static_cast<std::int32_t>(ApplicationBinaryInterface);
  return record;
}

// The preprocessor decides, so the answer is the architecture this code was built for, not one
// probed at run time. An amd64 build run under emulation on an arm64 machine still answers
// "amd64".
std::string_view HostArchitectureName() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  // The width is part of the test: a 32-bit RISC-V build falls through to "unknown", as does a
  // big-endian PowerPC build after the next test.
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

std::pair<TargetPlatform, bool> HostPlatform() {
  auto architecture =
      support::ValueOf<InstructionSetArchitecture>(kInstructionSetArchitectureNames, HostArchitectureName());
  // Names without a table row, such as "386" or "unknown", end here. The target is then only a
  // default value, so callers must look at the flag first.
  if (!architecture) return {TargetPlatform{}, false};
  switch (*architecture) {
    case InstructionSetArchitecture::Amd64:
      // Only the architecture comes from the host. The operating system, instruction profile and
      // string encoding are fixed choices, so newer instruction sets of the machine do not show up
      // in the result.
      return {TargetPlatform{OperatingSystem::Linux, InstructionSetArchitecture::Amd64,
                             InstructionProfile::X86_64_SSE2, StringEncoding::Utf32,
                             ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV},
              true};
    case InstructionSetArchitecture::Arm64:
      return {TargetPlatform{OperatingSystem::Linux, InstructionSetArchitecture::Arm64,
                             InstructionProfile::AArch64_V8, StringEncoding::Utf32,
                             ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64},
              true};
  }
  // Reached when an architecture has a row in the name table but no case above.
  return {TargetPlatform{}, false};
}

// Leaves exactly one of the two lowering modes set, whatever came in, and keeps the other flags.
// Resolving a result again gives the same value.
Optimization ResolveCodegenMode(Optimization optimization) {
  constexpr auto ssa = Optimization::IlStaticSingleAssignment;
  constexpr auto direct = Optimization::IlDirectLowering;
  // Debug comes first and overrides an explicit request: Debug with SSA becomes Debug with direct
  // lowering.
  if (Has(optimization, Optimization::Debug)) return (optimization | direct) & ~ssa;
  // Without Debug, SSA is the default and also wins when both modes are set. Direct lowering stays
  // only when it was requested alone.
  if (!Has(optimization, direct) || Has(optimization, ssa)) return (optimization | ssa) & ~direct;
  return optimization;
}

// Replaces each character that is not kept by its hexadecimal code point between dollar signs:
// "a-b" becomes "a$2d$b". A '$' in the name is itself replaced, by "$24$", so a dollar sign in the
// result always belongs to a replacement.
std::string LinkageSafeName(std::string_view name) {
  std::string out;
  // Enough when every character is kept; replacements are longer than what they replace, and the
  // string then grows as needed.
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    // Names are nearly always ASCII letters, digits, '_' and '.', which are kept as they stand:
    // the byte answers without decoding or asking the character tables.
    const char byte = name[i];
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '_' ||
        byte == '.') {
      out += byte;
      ++i;
      continue;
    }
    auto [cp, width] = support::DecodeRune(name, i);
    if (KeepsInLinkageName(cp)) {
      // A malformed byte decodes as U+FFFD, which is not kept, so kept characters are always
      // well-formed and can be copied as they stand.
      out.append(name.substr(i, width));
    } else {
      out += support::Format("$%x$", static_cast<std::uint32_t>(cp));
    }
    // The width counts bytes, so a two-byte character such as U+00E9 moves the index by 2.
    i += width;
  }
  return out;
}

// Output "app" and name "area" give "app__area", or "app__area__utf8" for UTF-8, so the variants
// for the two encodings have distinct symbols. Both parts are inserted as given; nothing is
// replaced here.
std::string GlobalSymbolName(std::string_view outputName, std::string_view name, StringEncoding encoding) {
  std::string symbol = support::Format("%s__%s", outputName, name);
  if (encoding == StringEncoding::Utf8) symbol += "__utf8";
  return symbol;
}

const errors::FailureMap& Failures() {
  // Static because a reference to it is returned. The three ABI messages have no placeholder, in
  // keeping with Fail() in the ABI code, which passes no arguments; the encoding message needs
  // one.
  static const errors::FailureMap map = {
      {kAbiNotSpecified, "application binary interface is not specified"},
      {kAbiUnsupportedDataType, "unsupported data type for application binary interface"},
      {kAbiIndexOutOfRange, "index out of range for application binary interface"},
      {kUnsupportedStringEncoding, "unsupported string encoding for standard library function: %v"},
  };
  return map;
}

}  // namespace ostel::platform
