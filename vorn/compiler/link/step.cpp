/*
 * Carries out one link from a LinkUnit: Link checks the options, writes the generated assembly
 * files, chooses the output path, prints progress, and runs the assembler and linker. The unit is
 * input and output at once, because the arena, stack and output paths that Link stores in it are
 * what linkRequest then copies into the LinkRequest. The order therefore matters: paths first,
 * request next, tools after that, and the library contract last. A failure prints one line to the
 * writer and ends the step with an error, leaving files already written in place.
 */
#include "vorn/compiler/link/step.h"

#include <filesystem>

#include "ostel/profiling/profiling.h"
#include "ostel/support/format.h"
#include "vorn/compiler/link/gnu.h"

namespace vorn::compiler::link {

using ostel::platform::OutputKind;
using ostel::platform::OutputModifier;
using ostel::support::Format;
using ostel::support::NewError;

namespace {

// Serves both as the tail of the printed line and as the text of the returned error, so the two
// agree.
constexpr std::string_view kAborted = "linking aborted";

// The separator goes between items only, and an empty item keeps its place: "a", "" and "" joined
// with "," give "a,,".
std::string Join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// The build directory joined with a base name and suffix.
std::string BuildPath(const std::string& directory, std::string_view name, std::string_view suffix) {
  // An empty directory must not add the slash, or the bare name would turn into a path at the file
  // system root. Normalising works on the text alone, without touching the disk: "out/." with "m1"
  // and ".a" becomes "out/m1.a".
  std::string joined = directory.empty() ? std::string(name) : directory + "/" + std::string(name);
  return std::filesystem::path(joined + std::string(suffix)).lexically_normal().string();
}

// Runs the function when the scope ends.
class Finally {
 public:
  explicit Finally(std::function<void()> run) : run_(std::move(run)) {}
  ~Finally() {
    // Calling an empty std::function throws, and an exception leaving a destructor would end the
    // process.
    if (run_) run_();
  }
  // A copy would run the function a second time when its own scope ended.
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

 private:
  std::function<void()> run_;
};

}  // namespace

const Error& LibraryOutputRequiresModifier() {
  // A function-local static is built once, on the first call, so every caller gets the same object
  // and can compare by identity.
  static const Error value = NewError("a library output requires one output modifier");
  return value;
}

// Copies the state as it is at the call; later changes to the unit do not reach the request, so
// Link calls this only after setting its paths.
LinkRequest linkRequest(const LinkUnit& unit) {
  LinkRequest request;
  request.NoPie = unit.NoPie;
  request.Static = unit.Static;
  request.Strip = unit.Strip;
  request.OutputModifier = unit.OutputModifier;
  for (const auto* list : {&unit.FlagsLinkerExternal, &unit.FlagsLinkerSdk, &unit.DeviceLinkFlags,
                           &unit.FlagsLinkerFloor}) {
    // Compares the address of the list, not its contents, so another list that happens to hold
    // equal flags is still added.
    if (list == &unit.DeviceLinkFlags && !unit.UsesDeviceFloor) continue;
    request.LinkerFlags.insert(request.LinkerFlags.end(), list->begin(), list->end());
  }
  request.RuntimeAssembly = unit.RuntimeAssembly;
  request.RuntimeObject = unit.RuntimeObject;
  request.ArenaAssembly = unit.ArenaAssembly;
  request.ArenaObject = unit.ArenaObject;
  request.StackAssembly = unit.StackAssembly;
  request.StackObject = unit.StackObject;
  request.StandardLibraryPath = unit.StandardLibraryPath;
  request.HolvetRuntimePath = unit.HolvetRuntimePath;
  request.TargetAssemblySet = unit.TargetAssemblySet;
  request.TargetObjectSet = unit.TargetObjectSet;
  request.OutputBinaryKind = unit.OutputBinaryKind;
  request.OutputBinaryName = unit.OutputBinaryName;
  request.OutputBinaryFilePath = unit.OutputBinaryFilePath;
  return request;
}

Error Link(LinkUnit& unit, const LinkServices& services, std::ostream& writer) {
  // Being tied to the scope, the measurement also ends on the early error returns below.
  Finally lap(ostel::profiling::Measure(unit.Timings, "link"));
  auto aborted = [&](std::string_view line) {
    // The line must hold one %v, which takes the abort text.
    writer << Format(line, kAborted);
    return NewError(std::string(kAborted));
  };

  // These checks come before the first file is written, so a configuration refused here leaves the
  // build directory untouched.
  if (unit.UnitsHaveErrors || unit.CompilationUnitCount == 0 || unit.OutputBinaryName.empty()) {
    return aborted("Unexpected link configuration; cannot link output binary: %v\n");
  }

  const bool program = unit.OutputBinaryKind == OutputKind::Program;
  const bool library = unit.OutputBinaryKind == OutputKind::Library;
  if (unit.NoPie && !program) {
    return aborted("Position independent executable flags require a program as output binary: %v\n");
  }
  if (unit.Static && !program) return aborted("Static linking requires a program as output binary: %v\n");
  if (unit.Strip && unit.OutputModifier == OutputModifier::Archive) {
    return aborted("Stripping applies to a linked program or shared object, not to an archive: %v\n");
  }
  if (unit.OutputModifier != OutputModifier::None && !library) {
    return aborted("Output modifier flags require a library as output binary: %v\n");
  }
  // The returned error differs from the printed text: callers need the shared object, while the
  // user sees the usual abort wording.
  if (unit.OutputModifier == OutputModifier::None && library) {
    writer << Format("A library as output binary requires one output modifier of 'archive' or 'object': %v\n",
                     kAborted);
    return LibraryOutputRequiresModifier();
  }

  // Optimization is a set of bits, so the flag is masked out instead of comparing the whole value;
  // Debug and Checked can both be set.
  const bool checked = Any(unit.Optimization & ostel::platform::Optimization::Checked);
  if (Error err = PersistRuntime(services.Runtime, unit.TargetPlatform, unit.AssemblySyntax, unit.RuntimeAssembly,
                                 unit.DriverDisplayName, checked)) {
    writer << Format("Failed to persist runtime assembly code unit: %v\n", err);
    return err;
  }

  // Tested without regard to the output kind, so a library is refused as well, and before an arena
  // path is set.
  if (unit.FixedArena && unit.UsesDeviceFloor) {
    writer << "A device placement needs the hosted memory class: the fixed-arena class is the embedded story, and "
              "nothing device-side links into it - drop the '--memory-class fixed-arena' selection, or keep every "
              "tensor host-resident\n";
    return NewError(std::string(kAborted));
  }

  if (program && unit.FixedArena) {
    unit.ArenaAssembly = BuildPath(unit.BuildDirectory, "vorn-arena", ".s");
    unit.ArenaObject = BuildPath(unit.BuildDirectory, "vorn-arena", ".o");
    // Zero stands for "no budget given" and selects the default of 1048576 bytes.
    std::int64_t bytes = unit.ArenaBytes == 0 ? kDefaultArenaBytes : unit.ArenaBytes;
    if (Error err = WriteFixedArenaObject(unit.ArenaAssembly, bytes)) {
      writer << Format("Failed to persist fixed-arena object: %v\n", err);
      return err;
    }
  }

  // A size of zero means no request: both paths are left alone here, and an empty object path is
  // left out of the printed list below.
  if (program && unit.StackSizeBytes > 0) {
    unit.StackAssembly = BuildPath(unit.BuildDirectory, "vorn-stack", ".s");
    unit.StackObject = BuildPath(unit.BuildDirectory, "vorn-stack", ".o");
    if (Error err = WriteStackRequestObject(unit.StackAssembly, unit.StackSizeBytes)) {
      writer << Format("Failed to persist stack-request object: %v\n", err);
      return err;
    }
  }

  // The suffix follows the kind and modifier: "m1" stays "m1" for a program, becomes "m1.a" for an
  // archive and "m1.so" for an object library.
  if (program) {
    unit.OutputBinaryFilePath = BuildPath(unit.BuildDirectory, unit.OutputBinaryName, "");
  } else if (library && unit.OutputModifier == OutputModifier::Archive) {
    unit.OutputBinaryFilePath = BuildPath(unit.BuildDirectory, unit.OutputBinaryName, ".a");
  } else if (library && unit.OutputModifier == OutputModifier::Object) {
    unit.OutputBinaryFilePath = BuildPath(unit.BuildDirectory, unit.OutputBinaryName, ".so");
  } else {
    // Reached by a kind that is neither program nor library, such as Object, when no option check
    // above has stopped it.
    return aborted("Unexpected link configuration; cannot link output binary: %v\n");
  }

  if (!unit.StandardLibraryPath.empty()) writer << Format("Using standard library '%v'\n", unit.StandardLibraryPath);
  if (!unit.HolvetRuntimePath.empty()) writer << Format("Using Holvet runtime '%v'\n", unit.HolvetRuntimePath);
  std::vector<std::string> printed{unit.RuntimeObject};
  if (!unit.ArenaObject.empty()) printed.push_back(unit.ArenaObject);
  if (!unit.StackObject.empty()) printed.push_back(unit.StackObject);
  printed.insert(printed.end(), unit.TargetObjectSet.begin(), unit.TargetObjectSet.end());
  // Both library paths are added even when empty, so the printed list can end in a comma.
  printed.push_back(unit.StandardLibraryPath);
  printed.push_back(unit.HolvetRuntimePath);
  writer << Format("Linking output '%v' from object files '%v'\n", unit.OutputBinaryFilePath, Join(printed, ","));

  // Must follow the path assignments above, since the request is a snapshot of the unit.
  LinkRequest request = linkRequest(unit);
  const bool debug = Any(unit.Optimization & ostel::platform::Optimization::Debug);
  Error err;
  if (services.Assemble) {
    err = services.Assemble(unit.TargetPlatform, debug, request);
  } else {
    const auto& p = unit.TargetPlatform;
    err = AssembleLink(p.OperatingSystem, p.InstructionSetArchitecture, p.InstructionProfile, p.StringEncoding,
                       p.ApplicationBinaryInterface, debug, request);
  }
  if (err) {
    writer << Format("Failed to link output '%v': %v\n", unit.OutputBinaryFilePath, err);
    return err;
  }

  // Runs only after a successful link, when the output path that the emission reads is set.
  if (library && unit.EmitContract) {
    Error contract = services.EmitLibraryContract
                         ? services.EmitLibraryContract()
                         : NewError("library contract emission is not part of this build");
    // The contract was asked for: a build without it is a failed build, whatever an earlier build
    // left in its place. The linked library stays.
    if (contract) {
      writer << Format("Failed to emit interop contract for library '%v': %v\n", unit.OutputBinaryName, contract);
      return contract;
    }
    writer << Format("Emitted interop contract '%v' for library '%v'\n",
                     BuildPath(unit.BuildDirectory, "vorn.external", ""), unit.OutputBinaryName);
  }
  return nullptr;
}

}  // namespace vorn::compiler::link
