/*
 * Runs one compilation from arguments to result. The driver builds the unit from the settings,
 * runs the phases in a fixed order in which the first returned error ends the run, and turns
 * exceptions, returned errors and recorded diagnostics into one result. Path checks and the
 * optional purge come first, since the target paths are set up inside the build directory. Errors
 * recorded in the unit skip the link and turn an otherwise successful result into an aborted one.
 * On its way out the driver settles whether the unit is freed or left to the process.
 */
#include "vorn/compiler/driver.h"

#include <atomic>
#include <memory>

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "ostel/support/format.h"
#include "vorn/compiler/crash.h"
#include "vorn/compiler/link/archives.h"
#include "vorn/compiler/paths.h"

namespace vorn::compiler {

using ostel::platform::Optimization;
using ostel::support::Format;
using ostel::support::MakeError;
using ostel::support::NewError;

const Error& InternalCompilerError() {
  static const Error sentinel = NewError("internal compiler error");
  return sentinel;
}

// Only multicore needs the check; every other tasking class passes at once. The archive name
// depends on architecture, memory class and tasking together, so finding one multicore archive
// says nothing about another memory class. On failure the error names the path that was looked up.
Error VerifyMulticoreArchive(std::string_view standardLibrary, std::string_view architecture, MemoryClass memory,
                             TaskingClass tasking) {
  if (tasking != TaskingClass::Multicore) return nullptr;
  auto [path, found] =
      link::ResolveSdkArchive(HolvetRuntimeArchiveName(architecture, memory, tasking), standardLibrary);
  if (found) return nullptr;
  return MakeError(
      "the multicore tasking flavor requires the Holvet runtime archive '%v', which is missing from this installation; "
      "install the current 'vorn' package, or pass --stdlib naming an archive with the multicore Holvet runtime "
      "beside it",
      path);
}

namespace {

const char kAborted[] = "compilation aborted";

// The path with every symbolic link resolved; the lexical form when it cannot be resolved.
std::string RealPath(const std::string& path) {
  // A path that does not exist has nothing to resolve, so only its text is cleaned.
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) != nullptr) return buffer;
  return CleanPath(path);
}

// True when both are equal or inner lies below outer. The added slash keeps siblings apart:
// "/work/build2" is not inside "/work/build", since it does not start with "/work/build/". The
// root already ends in a slash and gets none. Only text is compared, so both paths must be
// absolute and normalized beforehand.
bool Within(const std::string& inner, const std::string& outer) {
  if (inner == outer) return true;
  std::string prefix = outer == "/" ? outer : outer + "/";
  return inner.compare(0, prefix.size(), prefix) == 0;
}

// HOME comes first, and an empty value counts as unset; then the password database is asked. An
// empty result means neither is known, and the purge check then passes over the home rule.
std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "";
}

// Purging removes everything inside the build directory. A directory whose loss would take the
// user's own files with it is refused: the working directory or one of its parents, the home
// directory or one of its parents, and any directory that holds one of the sources being compiled.
Error refusePurge(const BinaryUnit& unit) {
  // Needs the build and source paths set already. Both sides of each comparison are resolved,
  // because a link to the project folder would otherwise look unrelated to it. With the working
  // directory "/home/u/app", purging "/home/u/app" or "/home/u" is refused, while
  // "/home/u/app/out" passes this first test.
  std::string directory = RealPath(unit.FilePathSet.BuildAbsoluteDirectory);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) != nullptr && Within(RealPath(cwd), directory)) {
    return NewError("it is the current directory or one of its parents");
  }
  if (std::string home = HomeDirectory(); !home.empty() && Within(RealPath(home), directory)) {
    return NewError("it is the home directory or one of its parents");
  }
  const auto& sources = unit.FilePathSet.SourceAbsolutePathSet;
  const auto& given = unit.FilePathSet.SourcePathSet;
  for (std::size_t i = 0; sources && i < sources->size(); ++i) {
    if (Within(RealPath((*sources)[i]), directory)) {
      return MakeError("it holds the source file '%v'", given && i < given->size() ? (*given)[i] : (*sources)[i]);
    }
  }
  return nullptr;
}

// Removes the directory's contents and keeps the directory itself.
Error purgeContents(const std::string& directory) {
  std::error_code ec;
  std::vector<std::filesystem::path> entries;
  // Entries are gathered before any is removed, because it is unspecified what an iterator returns
  // once its directory changes. The error_code forms report failures without throwing; a failed
  // step ends the loop, and the check after it returns the cause.
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return SystemError("open", directory, ec.value());
  for (const auto& entry : entries) {
    // Removes a symbolic link itself, not what it points to. The first failure ends the purge,
    // with earlier entries already gone.
    std::filesystem::remove_all(entry, ec);
    if (ec) return SystemError("remove", entry.string(), ec.value());
  }
  return nullptr;
}

std::string JoinList(const TextList& list) {
  std::string out;
  if (!list) return out;
  for (std::size_t i = 0; i < list->size(); ++i) out += (i > 0 ? "," : "") + (*list)[i];
  return out;
}

// The steps of one compilation, in order; the first that fails ends it.
DriverResult runPhases(BinaryUnit& unit, const DriverArguments& arguments, std::ostream& writer,
                       Subsystems& subsystems) {
  const DriverOption options = arguments.Options;
  auto& paths = unit.FilePathSet;
  auto stop = [](Error err) { return DriverResult{"", std::move(err)}; };

  if (Error err = unit.setSourcePathSet(arguments.Sources)) {
    writer << Format("Failed to read source files: %v\n", err);
    return stop(err);
  }
  if (!arguments.ExternalContracts.empty()) {
    if (Error err = unit.setExternalContractPaths(arguments.ExternalContracts)) {
      writer << Format("Failed to resolve external contract: %v\n", err);
      return stop(err);
    }
  }
  // Called a second time after a purge when compiling goes on; the path fields are set only on
  // success.
  auto setBuildPath = [&]() -> Error {
    auto build = ensureBuildPath(arguments.Build);
    if (build.err) {
      writer << Format("Failed to ensure write access to build path '%v': %v\n", arguments.Build, build.err);
      return build.err;
    }
    paths.BuildDirectory = build.directory;
    paths.BuildAbsoluteDirectory = build.absoluteDirectory;
    return nullptr;
  };
  if (Error err = setBuildPath()) return stop(err);
  if (Has(options, DriverOption::Purge)) {
    // Checked before anything is deleted and after the build path is set, since the refusal
    // compares the absolute directory.
    if (Error err = refusePurge(unit)) {
      writer << Format("Refusing to purge build directory '%v': %v\n", arguments.Build, err);
      return stop(MakeError("refusing to purge build directory '%v': %w", arguments.Build, err));
    }
    writer << Format("Cleaning build directory '%v'\n", arguments.Build);
    if (Error err = purgeContents(paths.BuildDirectory)) {
      writer << Format("Failed to ensure write access to build path '%v': %v\n", arguments.Build, err);
      return stop(err);
    }
    if (Has(options, DriverOption::Compile)) {
      if (Error err = setBuildPath()) return stop(err);
    }
  }
  if (Error err = unit.setTargetPathSet()) {
    writer << Format("Failed to ensure write access to build path '%v': %v\n", paths.BuildDirectory, err);
    return stop(err);
  }
  if (Has(options, DriverOption::Link)) {
    // Done before parsing, so an unfit host toolchain is reported before time goes into compiling.
    if (Error err = subsystems.ValidateHostEnvironment(unit, Has(options, DriverOption::NoPie),
                                                       Has(options, DriverOption::Static))) {
      writer << Format("Host toolchain validation failed: %v\n", err);
      return stop(err);
    }
  }
  // A run without compiling, such as a mere purge, ends here as a success with no output path.
  if (!Has(options, DriverOption::Compile)) return {};

  if (Error err = unit.prepare(subsystems, options, arguments.Sources, writer)) return stop(err);
  if (Error err = subsystems.Parse(unit, writer)) return stop(err);
  if (Error err = subsystems.ImportContracts(unit, writer)) return stop(err);
  if (Error err = subsystems.Synthesize(unit, writer)) return stop(err);
  // Analysis is split into three calls because settling the imported surfaces and the first
  // quality checkpoint sit between them.
  if (Error err = subsystems.Analyze(unit, writer, 1)) return stop(err);
  if (Error err = subsystems.SettleImportedSurfaces(unit, writer)) return stop(err);
  if (Error err = subsystems.Analyze(unit, writer, 4)) return stop(err);
  if (Error err = subsystems.Quality(unit, writer, 0)) return stop(err);
  if (Error err = subsystems.Analyze(unit, writer, 8)) return stop(err);
  if (Error err = subsystems.Generate(unit, writer)) return stop(err);
  if (Error err = subsystems.Quality(unit, writer, 1)) return stop(err);
  subsystems.Obligations(unit);
  if (Error err = subsystems.ReportObligations(unit, writer)) return stop(err);
  subsystems.Inline(unit);
  subsystems.ControlFlow(unit, Has(options, DriverOption::Export),
                         Any(unit.Optimization & Optimization::IlStaticSingleAssignment));
  subsystems.Placement(unit);
  // Frame sizes are known only once placement has run, so the budgets cannot be checked earlier.
  if (Error err = subsystems.ReportFrameBudgets(unit, writer)) return stop(err);
  if (Error err = subsystems.Quality(unit, writer, 2)) return stop(err);
  if (Error err = subsystems.Collect(unit, writer)) return stop(err);
  if (Error err = unit.emit(subsystems, writer, Has(options, DriverOption::Verbose))) return stop(err);
  if (Error err = subsystems.Persist(unit, writer)) return stop(err);
  // The memory only matters while the assembler and the linker run. Without a link step the
  // compilation ends here, and freeing every instruction one by one first cost a tenth of the run.
  if (Has(options, DriverOption::Link)) unit.releaseWrittenAssembly();
  if (Has(options, DriverOption::Export)) {
    if (Error err = subsystems.Export(unit, writer)) return stop(err);
  }
  const bool link = Has(options, DriverOption::Link);
  // A unit with recorded errors is not linked. The link error is held back until the release has
  // been awaited; returning it here would skip that wait.
  Error linkErr = link && !unit.hasErrors() ? subsystems.Link(unit, writer) : nullptr;
  // What the release frees is gone before anything after the link (an export on failure among
  // them) can read the unit.
  unit.awaitRelease();
  if (linkErr) return stop(linkErr);
  if (Has(options, DriverOption::Profile)) {
    if (Error err = subsystems.ReportTimings(unit, writer)) {
      writer << Format("Failed to ensure write access to build path '%v': %v\n",
                       JoinPath({paths.BuildDirectory, "profile.json"}), err);
      return stop(err);
    }
  }

  // A build whose phases are still placeholders wrote no assembly code; saying it completed
  // would claim work that nothing did. The phases that only check and make no code (the quality
  // checkpoints and the heap-obligation analysis) never stop a compilation, so they are never the
  // phase named here.
  if (auto missing = FirstMissingProducingPhase(subsystems.Missing()); !missing.empty()) {
    writer << Format(
        "Compiler driver stopped with source '%v': no assembly code was written, because the "
        "compiler's %v phase is not built yet\n",
        JoinList(paths.SourcePathSet), missing);
    return stop(MakeError("no assembly code was written: the compiler's %v phase is not built yet", missing));
  }

  std::string assembly = JoinList(paths.TargetPathSet);
  if (link) {
    const auto& config = unit.LinkConfiguration;
    writer << Format("Compiler driver completed with source '%v', assembly code '%v', and %v '%v'\n",
                     JoinList(paths.SourcePathSet), assembly, ostel::platform::String(config.OutputBinaryKind),
                     config.OutputBinaryFilePath);
    // Recorded errors withhold the path although no error is returned; the calling driver then
    // makes that into an aborted result.
    return {unit.hasErrors() ? std::string() : config.OutputBinaryFilePath, nullptr};
  }
  writer << Format("Compiler driver completed with source '%v' and assembly code '%v'\n", JoinList(paths.SourcePathSet),
                   assembly);
  return {};
}

// A forced export never adds a failure of its own to the run.
void forceExport(BinaryUnit& unit, std::ostream& writer, Subsystems& subsystems) {
  if (unit.exported) return;
  // This also runs while a crash is being handled. An exception let out here would leave the
  // driver before the crash report is written, so errors and exceptions are both dropped.
  try {
    (void)subsystems.Export(unit, writer);
  } catch (...) {
  }
}

std::atomic<bool> unitsLeftToProcessExit{false};

// Keeps the unit alive until the process ends when the process asked for it.
void settle(std::unique_ptr<BinaryUnit>& unit) {
  // Letting go of the pointer without deleting it skips the destructor; the memory goes back when
  // the process ends. With the flag off, the unit is freed when the driver returns.
  if (unitsLeftToProcessExit.load(std::memory_order_relaxed)) static_cast<void>(unit.release());
}

// One compilation: the binary unit, the phases, and the exit handler that runs on every way out.
DriverResult driver(const DriverArguments& arguments, std::ostream& writer, Subsystems& subsystems) {
  BinaryUnitSettings settings;
  settings.OutputModifier = arguments.OutputModifier;
  settings.ExternalProfile = arguments.ExternalLinkProfile;
  settings.Optimization = ostel::platform::ResolveCodegenMode(arguments.Optimization);
  settings.QualityGate = arguments.QualityGate;
  settings.TargetPlatform = arguments.TargetPlatform;
  settings.AssemblySyntax = arguments.AssemblySyntax;
  settings.StandardLibrary = arguments.StandardLibrary;
  settings.MemoryClass = arguments.MemoryClass;
  settings.ArenaBytes = arguments.ArenaBytes;
  settings.TaskingClass = arguments.TaskingClass;
  settings.CarrierCount = arguments.CarrierCount;
  settings.FrameBudget = arguments.FrameBudget;
  settings.StackSize = arguments.StackSize;
  settings.DisplayName = arguments.DisplayName;
  auto unit = newBinaryUnit(settings);
  unit->Remarks = Has(arguments.Options, DriverOption::Remarks);
  if (Has(arguments.Options, DriverOption::Profile)) unit->timings = subsystems.NewTimings();

  DriverResult result;
  try {
    result = runPhases(*unit, arguments, writer, subsystems);
  } catch (...) {
    // Must be read inside the handler, where the current exception is still set.
    auto [failure, stack] = CurrentFailure(std::current_exception());
    // The export comes before the report, because the report's bundle is made from the exported
    // files.
    if (unit->canExportIntermediateRepresentations()) forceExport(*unit, writer, subsystems);
    reportInternalCompilerError(unit.get(), writer, "compiling your program", failure, stack);
    settle(unit);
    return {"", MakeError("%w: %v", InternalCompilerError(), failure)};
  }
  // Fatal errors recorded without an exception still get their representations exported.
  if (unit->hasFatalErrors() && unit->canExportIntermediateRepresentations()) forceExport(*unit, writer, subsystems);
  // A phase may record errors in the unit and return none; the run must still fail. An error
  // already returned is kept.
  if (!result.Err && unit->hasErrors()) result = {"", NewError(kAborted)};
  settle(unit);
  return result;
}

}  // namespace

// Rethrows to learn the type, so the pointer must not be null. A panic is tried first because it
// carries its own diagnostic and trace. For the others the stack is taken here, after unwinding,
// and so shows the handling code, not the place of the throw.
std::pair<Error, std::string> CurrentFailure(std::exception_ptr raised) {
  try {
    std::rethrow_exception(raised);
  } catch (const ostel::support::Panic& panic) {
    Error failure = panic.Diagnostic() ? panic.Diagnostic() : NewError(panic.what());
    return {failure, panic.StackTrace()};
  } catch (const std::exception& e) {
    return {NewError(e.what()), ostel::support::CaptureStackTrace(2)};
  } catch (...) {
    return {NewError("unknown failure"), ostel::support::CaptureStackTrace(2)};
  }
}

void LeaveUnitsToProcessExit() { unitsLeftToProcessExit.store(true, std::memory_order_relaxed); }

// The first entry in the given order that makes code wins: {"quality", "placement"} gives
// "placement". An empty result means no such phase is missing.
std::string FirstMissingProducingPhase(const std::vector<std::string>& missing) {
  for (const auto& phase : missing) {
    if (phase != "quality" && phase != "obligation") return phase;
  }
  return {};
}

DriverResult Driver(const DriverArguments& arguments, std::ostream& writer) {
  return driver(arguments, writer, DefaultSubsystems());
}

DriverResult Driver(const DriverArguments& arguments, std::ostream& writer, Subsystems& subsystems) {
  return driver(arguments, writer, subsystems);
}

}  // namespace vorn::compiler
