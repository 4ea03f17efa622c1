// The GNU binutils targets: the assembler, linker and archiver command lines for x86-64 System V
// and AArch64 AAPCS64 Linux, native or cross-prefixed, with the host's C start files, C library
// and GCC support library; the runner that assembles and links a request (`AssembleLink`); and
// the host check made before compiling when linking is asked for (`ValidateHostEnvironment`).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostel/platform/platform.h"
#include "ostel/support/error.h"
#include "vorn/compiler/link/request.h"

namespace vorn::compiler::link {

using ostel::platform::ApplicationBinaryInterface;
using ostel::platform::InstructionProfile;
using ostel::platform::InstructionSetArchitecture;
using ostel::platform::OperatingSystem;
using ostel::platform::StringEncoding;
using ostel::platform::TargetPlatform;
using ostel::support::Error;
using ostel::support::Result;

// One item of a command line: a single argument or a list of them.
using CommandItem = std::variant<std::string, std::vector<std::string>>;

// The items in order as one argument list; empty and all-blank strings are dropped, the others
// are kept untrimmed.
std::vector<std::string> commandArgv(std::initializer_list<CommandItem> items);
std::vector<std::string> commandArgv(const std::vector<CommandItem>& items);
// A flag string split into its words at white space; an empty string gives no word.
std::vector<std::string> flagWords(std::string_view flags);

// Everything about one GNU binutils target for one build, native or cross.
struct gnuBinUtilsTargetDescriptor {
  std::string AssemblerProgram;
  std::string LinkerProgram;
  std::string ArchiverProgram;
  std::string AssemblerFlagsDebug;
  std::string LinkerFlagsDebug;
  std::string ArchiverFlagsDebug;
  std::string AssemblerFlagsRelease;
  std::string LinkerFlagsRelease;
  std::string ArchiverFlagsRelease;
  std::string PieFlag;
  std::string SharedFlag;
  std::string SonameFlag;
  std::string CLibraryFlag;
  std::string StartObject;
  std::string InitObject;
  std::string FiniObject;
  std::string PieStartObject;
  std::string DynamicLinkerFlag;
  std::string DynamicLinker;
  std::string StaticFlag;
  std::string StripFlag;
  // The directory holding libgcc.a; empty when none was found.
  std::string CompilerSupportRoot;
  // The target architecture differs from the compiler's own.
  bool Cross = false;
  // The pattern that was searched for libgcc.a, named when none was found.
  std::string CompilerSupportPattern;

  const std::string& assemblerFlags(bool debug) const { return debug ? AssemblerFlagsDebug : AssemblerFlagsRelease; }
  const std::string& linkerFlags(bool debug) const { return debug ? LinkerFlagsDebug : LinkerFlagsRelease; }
  const std::string& archiverFlags(bool debug) const { return debug ? ArchiverFlagsDebug : ArchiverFlagsRelease; }
  // crt1.o for a program that is not position independent (no-PIE or static), else Scrt1.o.
  const std::string& runtimeStartObject(bool noPie, bool staticLink) const {
    return noPie || staticLink ? StartObject : PieStartObject;
  }
  // The C library directory.
  std::string libraryRoot() const;
  std::vector<std::string> toolCommands() const { return {AssemblerProgram, LinkerProgram, ArchiverProgram}; }

  // The argument lists, program name first. The flag strings are the chosen (and, for the
  // linker, extended) strings; they are split into words here.
  std::vector<std::string> assemblerRuntimeCommand(std::string_view flags, std::string_view object,
                                                   std::string_view assembly) const;
  std::vector<std::string> assemblerTargetCommand(std::string_view flags, std::string_view object,
                                                  std::string_view assembly) const;
  std::vector<std::string> linkerProgramCommand(std::string_view flags, bool staticLink, std::string_view output,
                                                std::string_view startObject, const std::vector<std::string>& objects,
                                                std::string_view runtimeObject,
                                                const std::vector<std::string>& linkerFlags,
                                                std::string_view standardLibrary,
                                                std::string_view holvetRuntime) const;
  std::vector<std::string> linkerSharedObjectCommand(std::string_view flags, std::string_view output,
                                                     const std::vector<std::string>& objects,
                                                     std::string_view runtimeObject,
                                                     const std::vector<std::string>& linkerFlags,
                                                     std::string_view standardLibrary,
                                                     std::string_view holvetRuntime) const;
  std::vector<std::string> archiverStaticArchiveCommand(std::string_view flags, std::string_view output,
                                                        const std::vector<std::string>& objects,
                                                        std::string_view runtimeObject) const;

  // The host files a link needs, in the order they are checked.
  std::vector<std::string> requiredFiles(std::string_view standardLibrary, std::string_view holvetRuntime, bool noPie,
                                         bool staticLink) const;
};

using TargetSupportPredicate = bool (*)(OperatingSystem, InstructionSetArchitecture, InstructionProfile,
                                        StringEncoding, ApplicationBinaryInterface);

// One entry of the target table.
struct gnuBinUtilsTargetRegistration {
  TargetSupportPredicate Supports = nullptr;
  gnuBinUtilsTargetDescriptor (*Build)(bool cross) = nullptr;
};

bool supportsLinuxSystemVAmd64GnuBinUtilsTarget(OperatingSystem os, InstructionSetArchitecture isa,
                                                InstructionProfile profile, StringEncoding encoding,
                                                ApplicationBinaryInterface abi);
bool supportsLinuxAapcs64GnuBinUtilsTarget(OperatingSystem os, InstructionSetArchitecture isa,
                                           InstructionProfile profile, StringEncoding encoding,
                                           ApplicationBinaryInterface abi);
gnuBinUtilsTargetRegistration buildLinuxSystemVAmd64GnuBinUtilsTargetRegistration();
gnuBinUtilsTargetRegistration buildLinuxAapcs64GnuBinUtilsTargetRegistration();

// The fixed table: x86-64 first, then AArch64.
std::span<const gnuBinUtilsTargetRegistration> gnuBinUtilsTargetRegistrations();

// Whether the architecture is the one the compiler itself runs on.
bool hostMatchesTargetArchitecture(InstructionSetArchitecture isa);

// The descriptor of the first table entry that supports the platform, or the error
// "GNU binutils integration does not support target platform '...'".
Result<gnuBinUtilsTargetDescriptor> resolveGnuBinUtilsTargetDescriptor(OperatingSystem os,
                                                                      InstructionSetArchitecture isa,
                                                                      InstructionProfile profile,
                                                                      StringEncoding encoding,
                                                                      ApplicationBinaryInterface abi);

struct ToolchainRoots {
  std::string CLibraryDirectory;
  std::string ToolPrefix;
};
// "/usr/<triple>/lib" and "<triple>-" for a cross build; "/usr/lib/<triple>" and no prefix
// natively.
ToolchainRoots gnuToolchainRoots(std::string_view triple, bool cross);

// The directory under which the GCC version directories of the triple lie.
std::string gnuCompilerSupportBase(std::string_view triple, bool cross);
// The version directory below the base holding libgcc.a with the highest number (the later in
// lexical order among equal numbers); empty when there is none.
std::string gnuCompilerSupportRootIn(std::string_view base);
std::string gnuCompilerSupportRoot(std::string_view triple, bool cross);
// The name of the directory holding the libgcc.a as a decimal number; 0 when it is not one.
long long gnuCompilerSupportVersion(std::string_view libgccPath);

// Assembles every file of the request and links or archives the output, each tool as its own
// child process, one after another.
Error AssembleLink(OperatingSystem os, InstructionSetArchitecture isa, InstructionProfile profile,
                   StringEncoding encoding, ApplicationBinaryInterface abi, bool debug, const LinkRequest& request);

// The whole list of commands AssembleLink would run for the request, in order, each an
// argument list, with the descriptor it used.
struct LinkPlan {
  gnuBinUtilsTargetDescriptor Descriptor;
  std::vector<std::vector<std::string>> Commands;
};
Result<LinkPlan> PlanAssembleLink(OperatingSystem os, InstructionSetArchitecture isa, InstructionProfile profile,
                                  StringEncoding encoding, ApplicationBinaryInterface abi, bool debug,
                                  const LinkRequest& request);

// Whether the host can link for the target: the operating system, the target's tools on the
// search path, then the archives, start files and libraries.
Error ValidateHostEnvironment(const TargetPlatform& platform, std::string_view standardLibraryPath,
                              std::string_view holvetRuntimePath, bool noPie, bool staticLink);

}  // namespace vorn::compiler::link
