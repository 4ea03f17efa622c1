/*
 * Turns a target platform and a link request into GNU assembler, linker and archiver command
 * lines, and runs them. A fixed table maps each supported platform to a descriptor holding tool
 * names, flags and start file paths, and building one searches the file system for the GCC support
 * library. `PlanAssembleLink` resolves that descriptor and lists the commands without running
 * them: assembler calls first, then one link or archive step that reads their objects.
 * `AssembleLink` runs the plan in order and stops at the first failure. `ValidateHostEnvironment`
 * resolves the same descriptor, so its check looks for the tools and paths a later link would
 * name.
 */
#include "vorn/compiler/link/gnu.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "ostel/support/format.h"
#include "vorn/compiler/link/process.h"

namespace vorn::compiler::link {

using ostel::support::Format;
using ostel::support::MakeError;
using ostel::support::TrimSpace;

namespace {

bool IsBlank(std::string_view text) { return TrimSpace(text).empty(); }

// A blank argument would reach a tool as an empty file name, so optional parts such as an unset
// runtime object can be passed as empty strings and simply vanish.
void Keep(std::vector<std::string>& out, const std::string& item) {
  if (!IsBlank(item)) out.push_back(item);
}

// Works on the text alone: "/usr/lib/crt1.o" gives "/usr/lib", a bare "crt1.o" gives "." and
// "/crt1.o" gives "/".
std::string DirectoryOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Trailing slashes are dropped first, so "out/lib/" gives "lib"; the path "/" gives an empty name.
std::string BaseNameOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string JoinWords(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

bool StatusReadable(const std::string& path) {
  struct stat info{};
  // Success means that the path exists and can be reached, following symbolic links. It does not
  // test read permission, and a directory passes too.
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// The parts of a descriptor that differ by architecture but not by host. The views point at string
// literals, so they stay valid for the whole run.
struct TargetStrings {
  std::string_view Triple;
  std::string_view AssemblerFlagsDebug;
  std::string_view AssemblerFlagsRelease;
  std::string_view LinkerFlags;
  // The loader's path as seen on the target system; it is written into the linked program, so it
  // is the same for native and cross builds.
  std::string_view DynamicLinker;
};

constexpr TargetStrings kAmd64{
    "x86_64-linux-gnu", "--64 -g", "--64",
    "--hash-style=gnu --build-id --eh-frame-hdr -m elf_x86_64 -z relro", "/lib64/ld-linux-x86-64.so.2"};
// The release assembler flags are empty here, which `flagWords` turns into no argument at all.
constexpr TargetStrings kAarch64{
    "aarch64-linux-gnu", "-g", "",
    "--hash-style=gnu --build-id --eh-frame-hdr -m aarch64linux -z relro", "/lib/ld-linux-aarch64.so.1"};

// Combines the fixed strings of a target with paths that depend on native or cross use. For a
// cross AArch64 build the linker becomes "aarch64-linux-gnu-ld" and the start file
// "/usr/aarch64-linux-gnu/lib/crt1.o".
gnuBinUtilsTargetDescriptor BuildDescriptor(const TargetStrings& target, bool cross) {
  ToolchainRoots roots = gnuToolchainRoots(target.Triple, cross);
  gnuBinUtilsTargetDescriptor d;
  d.AssemblerProgram = roots.ToolPrefix + "as";
  d.LinkerProgram = roots.ToolPrefix + "ld";
  d.ArchiverProgram = roots.ToolPrefix + "ar";
  d.AssemblerFlagsDebug = target.AssemblerFlagsDebug;
  // Debug and release links use the same flags; only the assembler flags differ between the two.
  d.LinkerFlagsDebug = target.LinkerFlags;
  d.ArchiverFlagsDebug = "rcs";
  d.AssemblerFlagsRelease = target.AssemblerFlagsRelease;
  d.LinkerFlagsRelease = target.LinkerFlags;
  d.ArchiverFlagsRelease = "rcs";
  d.PieFlag = "-pie";
  d.SharedFlag = "-shared";
  d.SonameFlag = "-soname";
  d.CLibraryFlag = "-lc";
  d.StartObject = roots.CLibraryDirectory + "/crt1.o";
  d.InitObject = roots.CLibraryDirectory + "/crti.o";
  d.FiniObject = roots.CLibraryDirectory + "/crtn.o";
  d.PieStartObject = roots.CLibraryDirectory + "/Scrt1.o";
  d.DynamicLinkerFlag = "-dynamic-linker";
  d.DynamicLinker = target.DynamicLinker;
  d.StaticFlag = "-static";
  d.StripFlag = "-s";
  // This searches the disk each time a descriptor is built, so the result reflects the GCC
  // directories installed at that moment. It may be empty, which matters only for static programs.
  d.CompilerSupportRoot = gnuCompilerSupportRoot(target.Triple, cross);
  d.Cross = cross;
  // Must stay the same pattern that `gnuCompilerSupportRootIn` searches, because error messages
  // show it as the place where the library was looked for.
  d.CompilerSupportPattern = gnuCompilerSupportBase(target.Triple, cross) + "/*/libgcc.a";
  return d;
}

bool SupportsEncoding(StringEncoding encoding) {
  return encoding == StringEncoding::Utf8 || encoding == StringEncoding::Utf32;
}

// Appends one addition to a flag string, trimming the result.
void Extend(std::string& flags, std::string_view addition) {
  // The trim removes the joining space when one side is empty: "" extended by "-s" gives "-s", not
  // " -s".
  flags = std::string(TrimSpace(flags + " " + std::string(addition)));
}

}  // namespace

std::vector<std::string> commandArgv(const std::vector<CommandItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    // A null result means the item holds the other alternative, the list, so the `std::get` below
    // cannot throw.
    if (const auto* text = std::get_if<std::string>(&item)) {
      Keep(out, *text);
    } else {
      for (const auto& element : std::get<std::vector<std::string>>(item)) Keep(out, element);
    }
  }
  return out;
}

std::vector<std::string> commandArgv(std::initializer_list<CommandItem> items) {
  // The explicit vector selects the other overload; passing the initializer list on as it is would
  // call this function again.
  return commandArgv(std::vector<CommandItem>(items));
}

// There is no quoting or escaping: "-z relro" becomes "-z" and "relro", and quote marks stay part
// of their word. An argument that contains a space has to travel as its own list item instead.
std::vector<std::string> flagWords(std::string_view flags) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < flags.size()) {
    while (i < flags.size() && std::isspace(static_cast<unsigned char>(flags[i]))) ++i;
    std::size_t start = i;
    while (i < flags.size() && !std::isspace(static_cast<unsigned char>(flags[i]))) ++i;
    // White space at the end of the string leaves an empty range on the last round, which must not
    // become a word.
    if (i > start) words.emplace_back(flags.substr(start, i - start));
  }
  return words;
}

// Derived from the start file's path, so the C library archive is looked for beside crt1.o.
std::string gnuBinUtilsTargetDescriptor::libraryRoot() const { return DirectoryOf(StartObject); }

std::vector<std::string> gnuBinUtilsTargetDescriptor::assemblerRuntimeCommand(std::string_view flags,
                                                                             std::string_view object,
                                                                             std::string_view assembly) const {
  return commandArgv({AssemblerProgram, flagWords(flags), "-o", std::string(object), std::string(assembly)});
}

std::vector<std::string> gnuBinUtilsTargetDescriptor::assemblerTargetCommand(std::string_view flags,
                                                                            std::string_view object,
                                                                            std::string_view assembly) const {
  // The same command form serves the runtime and the compiled files; only the paths differ.
  return assemblerRuntimeCommand(flags, object, assembly);
}

// Builds the link line of an executable. Order matters: the start object and crti.o come before
// the program's objects and crtn.o after them, since the latter two hold the opening and closing
// pieces of the init and fini sections. Libraries follow the objects because the linker takes from
// an archive only what is still undefined when it reaches it.
std::vector<std::string> gnuBinUtilsTargetDescriptor::linkerProgramCommand(
    std::string_view flags, bool staticLink, std::string_view output, std::string_view startObject,
    const std::vector<std::string>& objects, std::string_view runtimeObject,
    const std::vector<std::string>& linkerFlags, std::string_view standardLibrary,
    std::string_view holvetRuntime) const {
  if (staticLink) {
    // The C library and the GCC support libraries can need each other's symbols, so the group
    // makes the linker search them repeatedly until nothing new is resolved. No dynamic linker is
    // named, as a static program is loaded without one.
    return commandArgv({LinkerProgram, flagWords(flags), StaticFlag, "-o", std::string(output),
                        std::string(startObject), InitObject, objects, std::string(runtimeObject), linkerFlags,
                        std::string(standardLibrary), std::string(holvetRuntime), "--start-group", CLibraryFlag,
                        "-lm", "-L" + CompilerSupportRoot, "-lgcc", "-lgcc_eh", "--end-group", FiniObject});
  }
  return commandArgv({LinkerProgram, flagWords(flags), "-o", std::string(output), std::string(startObject),
                      InitObject, objects, std::string(runtimeObject), linkerFlags, std::string(standardLibrary),
                      std::string(holvetRuntime), CLibraryFlag, FiniObject, DynamicLinkerFlag, DynamicLinker});
}

// Unlike a program, a shared object gets no start, init or fini file here and no dynamic linker.
// The "-shared" and "-soname" options are expected to be in the flags already, put there by
// `PlanAssembleLink`.
std::vector<std::string> gnuBinUtilsTargetDescriptor::linkerSharedObjectCommand(
    std::string_view flags, std::string_view output, const std::vector<std::string>& objects,
    std::string_view runtimeObject, const std::vector<std::string>& linkerFlags, std::string_view standardLibrary,
    std::string_view holvetRuntime) const {
  return commandArgv({LinkerProgram, flagWords(flags), "-o", std::string(output), objects,
                      std::string(runtimeObject), linkerFlags, std::string(standardLibrary),
                      std::string(holvetRuntime), CLibraryFlag});
}

std::vector<std::string> gnuBinUtilsTargetDescriptor::archiverStaticArchiveCommand(
    std::string_view flags, std::string_view output, const std::vector<std::string>& objects,
    std::string_view runtimeObject) const {
  // The archiver reads its operation letters first, then the archive name, then the members, so
  // the flags must stay ahead of the output path.
  return commandArgv({ArchiverProgram, flagWords(flags), std::string(output), objects, std::string(runtimeObject)});
}

// Lists the paths without checking them; `ValidateHostEnvironment` does that. The static and
// dynamic lists differ because the two kinds of link read different files.
std::vector<std::string> gnuBinUtilsTargetDescriptor::requiredFiles(std::string_view standardLibrary,
                                                                   std::string_view holvetRuntime, bool noPie,
                                                                   bool staticLink) const {
  std::vector<std::string> files{std::string(standardLibrary), std::string(holvetRuntime), InitObject, FiniObject};
  if (staticLink) {
    files.push_back(libraryRoot() + "/libc.a");
    // Without a support directory the search pattern stands in its place: a bare "libgcc.a"
    // would be looked for in the working directory.
    files.push_back(CompilerSupportRoot.empty() ? CompilerSupportPattern : CompilerSupportRoot + "/libgcc.a");
    files.push_back(StartObject);
  } else {
    // In a cross build this path belongs to the target's file system and need not exist on the
    // host. The linker only records it, so its absence does not stop the link.
    if (!Cross) files.push_back(DynamicLinker);
    // Yields crt1.o with `noPie` and Scrt1.o without it, the same choice the link itself makes.
    // The second argument can be fixed because this branch is never static.
    files.push_back(runtimeStartObject(noPie, false));
  }
  return files;
}

bool supportsLinuxSystemVAmd64GnuBinUtilsTarget(OperatingSystem os, InstructionSetArchitecture isa,
                                                InstructionProfile profile, StringEncoding encoding,
                                                ApplicationBinaryInterface abi) {
  // All five properties must match, so a known architecture with another profile or ABI is still
  // refused.
  return os == OperatingSystem::Linux && isa == InstructionSetArchitecture::Amd64 &&
         profile == InstructionProfile::X86_64_SSE2 && SupportsEncoding(encoding) &&
         abi == ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV;
}

bool supportsLinuxAapcs64GnuBinUtilsTarget(OperatingSystem os, InstructionSetArchitecture isa,
                                           InstructionProfile profile, StringEncoding encoding,
                                           ApplicationBinaryInterface abi) {
  return os == OperatingSystem::Linux && isa == InstructionSetArchitecture::Arm64 &&
         profile == InstructionProfile::AArch64_V8 && SupportsEncoding(encoding) &&
         abi == ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64;
}

gnuBinUtilsTargetRegistration buildLinuxSystemVAmd64GnuBinUtilsTargetRegistration() {
  // The entry stores only functions. The disk search in `BuildDescriptor` therefore waits until
  // the entry is chosen and does not happen when the table is made.
  return {supportsLinuxSystemVAmd64GnuBinUtilsTarget, [](bool cross) { return BuildDescriptor(kAmd64, cross); }};
}

gnuBinUtilsTargetRegistration buildLinuxAapcs64GnuBinUtilsTargetRegistration() {
  return {supportsLinuxAapcs64GnuBinUtilsTarget, [](bool cross) { return BuildDescriptor(kAarch64, cross); }};
}

std::span<const gnuBinUtilsTargetRegistration> gnuBinUtilsTargetRegistrations() {
  // Static storage keeps the returned span valid after the call; the table is filled once, on
  // first use.
  static const gnuBinUtilsTargetRegistration table[] = {
      buildLinuxSystemVAmd64GnuBinUtilsTargetRegistration(),
      buildLinuxAapcs64GnuBinUtilsTargetRegistration(),
  };
  return table;
}

bool hostMatchesTargetArchitecture(InstructionSetArchitecture isa) {
  // Compares names, so this works only while both functions spell an architecture the same way.
  return ostel::platform::String(isa) == ostel::platform::HostArchitectureName();
}

Result<gnuBinUtilsTargetDescriptor> resolveGnuBinUtilsTargetDescriptor(OperatingSystem os,
                                                                      InstructionSetArchitecture isa,
                                                                      InstructionProfile profile,
                                                                      StringEncoding encoding,
                                                                      ApplicationBinaryInterface abi) {
  // Only the architecture decides between native and cross tools; the operating system plays no
  // part here.
  const bool cross = !hostMatchesTargetArchitecture(isa);
  // The predicates require different architectures, so at most one entry can match and the order
  // does not affect the result.
  for (const auto& entry : gnuBinUtilsTargetRegistrations()) {
    if (entry.Supports(os, isa, profile, encoding, abi)) return entry.Build(cross);
  }
  TargetPlatform platform{os, isa, profile, encoding, abi};
  return MakeError("GNU binutils integration does not support target platform '%v'", platform.String());
}

ToolchainRoots gnuToolchainRoots(std::string_view triple, bool cross) {
  // For "aarch64-linux-gnu" this gives "/usr/aarch64-linux-gnu/lib" and the prefix
  // "aarch64-linux-gnu-", whose last hyphen lets the tool name be appended directly.
  if (cross) return {"/usr/" + std::string(triple) + "/lib", std::string(triple) + "-"};
  return {"/usr/lib/" + std::string(triple), ""};
}

std::string gnuCompilerSupportBase(std::string_view triple, bool cross) {
  return (cross ? "/usr/lib/gcc-cross/" : "/usr/lib/gcc/") + std::string(triple);
}

// "/usr/lib/gcc/x86_64-linux-gnu/13/libgcc.a" gives 13. A directory named "13.2.0" gives 0, since
// the whole name must be a number.
long long gnuCompilerSupportVersion(std::string_view libgccPath) {
  std::string name = BaseNameOf(DirectoryOf(libgccPath));
  std::string_view digits = name;
  // `std::from_chars` does not accept a leading plus sign, so it is removed beforehand.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long long value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check rejects a number followed by other text, and the error check catches a value too
  // large for `long long`; both count as version 0.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

std::string gnuCompilerSupportRootIn(std::string_view base) {
  std::string pattern = std::string(base) + "/*/libgcc.a";
  glob_t matches{};
  // No match is reported as a nonzero result too, so a missing compiler and an unreadable
  // directory both end in an empty string.
  if (::glob(pattern.c_str(), 0, nullptr, &matches) != 0) {
    ::globfree(&matches);
    return "";
  }
  std::string best;
  long long bestVersion = 0;
  for (std::size_t i = 0; i < matches.gl_pathc; ++i) {
    std::string match = matches.gl_pathv[i];
    // Comparing numbers is needed because text order puts "13" before "9". With both installed, 13
    // is taken first and 9 fails the test below.
    long long version = gnuCompilerSupportVersion(match);
    // The matches come in lexical order, so a later one with the same number wins.
    if (best.empty() || version >= bestVersion) {
      best = match;
      bestVersion = version;
    }
  }
  ::globfree(&matches);
  // Cuts "/libgcc.a" off the winning match, leaving the version directory that "-L" needs.
  return best.empty() ? "" : DirectoryOf(best);
}

std::string gnuCompilerSupportRoot(std::string_view triple, bool cross) {
  return gnuCompilerSupportRootIn(gnuCompilerSupportBase(triple, cross));
}

// Works out the complete command list and starts no process, so a request refused at any point
// here leaves the output files untouched. The platform is resolved first, because every command
// depends on the descriptor.
Result<LinkPlan> PlanAssembleLink(OperatingSystem os, InstructionSetArchitecture isa, InstructionProfile profile,
                                  StringEncoding encoding, ApplicationBinaryInterface abi, bool debug,
                                  const LinkRequest& request) {
  auto resolved = resolveGnuBinUtilsTargetDescriptor(os, isa, profile, encoding, abi);
  if (!resolved.Ok()) return resolved.Err();
  LinkPlan plan;
  plan.Descriptor = std::move(resolved.Value());
  // Refers to the descriptor inside the plan, since the one in `resolved` has been moved from.
  const auto& d = plan.Descriptor;

  const std::string assemblerFlags = d.assemblerFlags(debug);
  // A copy, because options that depend on the request are added to it below; the descriptor keeps
  // its original flags.
  std::string linkerFlags = d.linkerFlags(debug);
  const std::string archiverFlags = d.archiverFlags(debug);
  const std::string& startObject = d.runtimeStartObject(request.NoPie, request.Static);

  using ostel::platform::OutputKind;
  using ostel::platform::OutputModifier;
  const bool program = request.OutputBinaryKind == OutputKind::Program;
  const bool sharedObject =
      request.OutputBinaryKind == OutputKind::Library && request.OutputModifier == OutputModifier::Object;
  if (request.Strip) Extend(linkerFlags, d.StripFlag);
  // This condition must agree with `runtimeStartObject`: "-pie" goes with Scrt1.o, while no-PIE
  // and static programs get crt1.o and no such flag.
  if (program && !request.NoPie && !request.Static) Extend(linkerFlags, d.PieFlag);
  if (sharedObject) {
    // The recorded name is the file name without its directory: "out/libdemo.so" adds "-shared
    // -soname libdemo.so". Programs linked against it then do not carry the build path.
    Extend(linkerFlags, d.SharedFlag + " " + d.SonameFlag + " " + BaseNameOf(request.OutputBinaryFilePath));
  }

  // The two lists are paired by index in the loop below, so unequal lengths would read past the
  // end of one or leave a file out.
  if (request.TargetAssemblySet.size() != request.TargetObjectSet.size()) {
    return MakeError("the link request names %d assembly files but %d object files",
                     request.TargetAssemblySet.size(), request.TargetObjectSet.size());
  }

  auto& commands = plan.Commands;
  commands.push_back(d.assemblerRuntimeCommand(assemblerFlags, request.RuntimeObject, request.RuntimeAssembly));
  // The arena and stack files are optional; an empty assembly path means there is nothing to
  // assemble for them.
  if (!request.ArenaAssembly.empty()) {
    commands.push_back(d.assemblerTargetCommand(assemblerFlags, request.ArenaObject, request.ArenaAssembly));
  }
  if (!request.StackAssembly.empty()) {
    commands.push_back(d.assemblerTargetCommand(assemblerFlags, request.StackObject, request.StackAssembly));
  }
  for (std::size_t i = 0; i < request.TargetAssemblySet.size(); ++i) {
    commands.push_back(
        d.assemblerTargetCommand(assemblerFlags, request.TargetObjectSet[i], request.TargetAssemblySet[i]));
  }

  std::vector<std::string> objects = request.TargetObjectSet;
  // Both inserts go to the front, so the stack object ends up first: a.o and b.o become stack,
  // arena, a.o, b.o. The runtime object is not in this list; the command builders place it after
  // these.
  if (!request.ArenaObject.empty()) objects.insert(objects.begin(), request.ArenaObject);
  if (!request.StackObject.empty()) objects.insert(objects.begin(), request.StackObject);

  if (program) {
    // Only the static link line uses the support directory, so a dynamic program can be planned
    // without it.
    if (request.Static && d.CompilerSupportRoot.empty()) {
      // "-L" alone would take the next argument, "-lgcc", as its directory.
      return MakeError("a static program needs the GCC support library, but no '%v' exists",
                       d.CompilerSupportPattern);
    }
    commands.push_back(d.linkerProgramCommand(linkerFlags, request.Static, request.OutputBinaryFilePath, startObject,
                                              objects, request.RuntimeObject, request.LinkerFlags,
                                              request.StandardLibraryPath, request.HolvetRuntimePath));
  } else if (sharedObject) {
    commands.push_back(d.linkerSharedObjectCommand(linkerFlags, request.OutputBinaryFilePath, objects,
                                                   request.RuntimeObject, request.LinkerFlags,
                                                   request.StandardLibraryPath, request.HolvetRuntimePath));
  } else if (request.OutputBinaryKind == OutputKind::Library) {
    commands.push_back(
        d.archiverStaticArchiveCommand(archiverFlags, request.OutputBinaryFilePath, objects, request.RuntimeObject));
  } else {
    // Reached for a kind that is neither a program nor a library. The assembler commands already
    // collected are dropped with the plan.
    return MakeError("output binary kind '%v' is not supported", ostel::platform::String(request.OutputBinaryKind));
  }
  return plan;
}

// Runs the planned commands one at a time, as the last one reads what the earlier ones wrote.
// After a failure the remaining commands are skipped, and files already written stay on disk.
Error AssembleLink(OperatingSystem os, InstructionSetArchitecture isa, InstructionProfile profile,
                   StringEncoding encoding, ApplicationBinaryInterface abi, bool debug, const LinkRequest& request) {
  auto plan = PlanAssembleLink(os, isa, profile, encoding, abi, debug, request);
  if (!plan.Ok()) return plan.Err();
  // Must select the same requests as the archiver branch of `PlanAssembleLink`: a library without
  // the object modifier.
  const bool archive = request.OutputBinaryKind == ostel::platform::OutputKind::Library &&
                       request.OutputModifier != ostel::platform::OutputModifier::Object;
  const auto& commands = plan.Value().Commands;
  // The archive step is last in the plan, so the old archive is deleted only after every assembler
  // call has succeeded. A failed assembly leaves it in place.
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const auto& argv = commands[i];
    if (argv.empty()) continue;
    // The archiver adds to an archive that already exists, so an archive of an earlier build
    // would keep members this build no longer has.
    if (archive && i + 1 == commands.size() && !request.OutputBinaryFilePath.empty()) {
      ::unlink(request.OutputBinaryFilePath.c_str());
    }
    CommandOutcome outcome = RunCommand(argv);
    if (outcome.Err) {
      std::string output = outcome.Output;
      // Line breaks are removed so that the tool's output fits into a single-line message; nothing
      // replaces them, so the lines run together.
      output.erase(std::remove(output.begin(), output.end(), '\n'), output.end());
      return MakeError("failed to execute command '%v': %v (%v)", argv.front(), output, outcome.Err);
    }
  }
  return nullptr;
}

// Checks in stages and returns at the first stage that fails, but within a stage it collects every
// missing item so that one message names them all.
Error ValidateHostEnvironment(const TargetPlatform& platform, std::string_view standardLibraryPath,
                              std::string_view holvetRuntimePath, bool noPie, bool staticLink) {
  // Tested before the descriptor is resolved, so a foreign operating system gets a message naming
  // the expected platform rather than the general binutils one.
  if (platform.OperatingSystem != OperatingSystem::Linux) {
    return MakeError("target platform '%v %v' is not supported, expected '%v %v'",
                     ostel::platform::String(platform.OperatingSystem),
                     ostel::platform::String(platform.InstructionSetArchitecture), "linux",
                     ostel::platform::HostArchitectureName());
  }
  auto resolved = resolveGnuBinUtilsTargetDescriptor(platform.OperatingSystem, platform.InstructionSetArchitecture,
                                                     platform.InstructionProfile, platform.StringEncoding,
                                                     platform.ApplicationBinaryInterface);
  if (!resolved.Ok()) return resolved.Err();
  const auto& d = resolved.Value();

  std::vector<std::string> missingTools;
  // The names carry the cross prefix where one applies, so a cross build looks for the prefixed
  // tools and not the host's own.
  for (const auto& tool : d.toolCommands()) {
    if (!LookPath(tool).Ok()) missingTools.push_back(tool);
  }
  if (!missingTools.empty()) {
    return MakeError("required toolchain components for the compiler are missing: %v", JoinWords(missingTools, ", "));
  }

  std::vector<std::string> missingFiles;
  for (const auto& file : d.requiredFiles(standardLibraryPath, holvetRuntimePath, noPie, staticLink)) {
    bool present = StatusReadable(file);
    // With no support directory, `requiredFiles` lists the search pattern in its place. That is
    // not a real path, so it counts as missing whatever the file check said, and the message shows
    // where the library was sought.
    if (staticLink && file == d.CompilerSupportPattern && d.CompilerSupportRoot.empty()) present = false;
    if (!present) missingFiles.push_back(file);
  }
  if (!missingFiles.empty()) {
    return MakeError("required libraries for the compiler are missing or have path related issues: %v",
                     JoinWords(missingFiles, ", "));
  }
  return nullptr;
}

}  // namespace vorn::compiler::link
