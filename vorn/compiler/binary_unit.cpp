/*
 * Carries one binary target from its settings to emitted assembly and frees what later steps no
 * longer read. newBinaryUnit copies the settings, the path setters fill FilePathSet, and prepare
 * loads the external contracts, builds the registries and makes one empty slot per source.
 * setLinkConfiguration derives its file lists from the target paths, so setTargetPathSet comes
 * before it. prepare also sets keepRepresentations, which decides whether emit and
 * releaseWrittenAssembly may free trees and code. The last release runs on a thread of its own,
 * which awaitRelease joins.
 */
#include "vorn/compiler/binary_unit.h"

#include <malloc.h>

#include <sys/stat.h>

#include <functional>

#include "holvet/cfg/recycled.h"
#include "ostel/profiling/profiling.h"
#include "ostel/support/format.h"
#include "quarvel/intermediate/unit.h"
#include "vorn/compiler/link/archives.h"
#include "vorn/compiler/paths.h"
#include "vorn/compiler/phases.h"

namespace vorn::compiler {

using ostel::platform::InstructionSetArchitecture;
using ostel::platform::Optimization;
using ostel::platform::StringEncoding;
using ostel::support::Format;
using ostel::support::MakeError;

std::string GetStandardLibraryContractsFileName(StringEncoding encoding) {
  return "vorn-stdlib-" + ostel::platform::String(encoding) + ".external";
}

std::string StandardLibraryArchiveName(InstructionSetArchitecture architecture) {
  return Format("vorn-stdlib-%v.a", ostel::platform::String(architecture));
}

std::string HolvetArchiveName(InstructionSetArchitecture architecture) {
  return Format("vorn-holvet-%v.a", ostel::platform::String(architecture));
}

// An absent list becomes null and an empty one [], so the output tells a list that was not set
// from one that turned out empty.
Json TextListJson(const TextList& list) {
  if (!list) return nullptr;
  Json out = Json::array();
  for (const auto& item : *list) out.push_back(item);
  return out;
}

namespace {

// Enumerations go out as their numbers, so renumbering an enumerator changes the exported JSON.
template <class E>
auto Number(E value) {
  return static_cast<std::underlying_type_t<E>>(value);
}


// True for whatever stat can reach, a directory included; a failure of stat for another reason,
// such as a denied path, also counts as absent.
bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

Json FilePathSet::MarshalJSON() const {
  Json out = Json::object();
  out["source_path_set"] = TextListJson(SourcePathSet);
  out["source_absolute_path_set"] = TextListJson(SourceAbsolutePathSet);
  out["target_path_set"] = TextListJson(TargetPathSet);
  out["target_absolute_path_set"] = TextListJson(TargetAbsolutePathSet);
  out["build_directory"] = BuildDirectory;
  out["build_absolute_directory"] = BuildAbsoluteDirectory;
  out["external_file_path"] = ExternalFilePath;
  out["external_file_path_set"] = TextListJson(ExternalFilePathSet);
  return out;
}

Json LinkConfiguration::MarshalJSON() const {
  Json out = Json::object();
  out["no_pie"] = NoPie;
  out["static"] = Static;
  out["strip"] = Strip;
  out["emit_contract"] = EmitContract;
  out["output_modifier"] = Number(OutputModifier);
  out["flags_linker_external"] = TextListJson(FlagsLinkerExternal);
  out["flags_linker_sdk"] = TextListJson(FlagsLinkerSdk);
  out["flags_linker_floor"] = TextListJson(FlagsLinkerFloor);
  out["runtime_assembly"] = RuntimeAssembly;
  out["runtime_object"] = RuntimeObject;
  out["memory_class"] = Number(MemoryClass);
  out["arena_bytes"] = ArenaBytes;
  out["tasking_class"] = Number(TaskingClass);
  out["carrier_count"] = CarrierCount;
  out["arena_assembly"] = ArenaAssembly;
  out["arena_object"] = ArenaObject;
  out["stack_size_bytes"] = StackSizeBytes;
  out["stack_assembly"] = StackAssembly;
  out["stack_object"] = StackObject;
  out["standard_library_path"] = StandardLibraryPath;
  out["standard_library_auto"] = StandardLibraryAuto;
  out["holvet_runtime_path"] = HolvetRuntimePath;
  out["target_assembly_set"] = TextListJson(TargetAssemblySet);
  out["target_object_set"] = TextListJson(TargetObjectSet);
  out["output_binary_kind"] = Number(OutputBinaryKind);
  out["output_binary_name"] = OutputBinaryName;
  out["output_binary_file_path"] = OutputBinaryFilePath;
  return out;
}

// Leaves out the compilation units, the registries and the timings: what goes out is the
// configuration of the target.
Json BinaryUnit::MarshalJSON() const {
  Json out = Json::object();
  out["driver_display_name"] = DriverDisplayName;
  out["target_platform"] = TargetPlatform.MarshalJSON();
  out["assembly_syntax"] = Number(AssemblySyntax);
  out["quality_gate"] = Number(QualityGate);
  out["external_profile"] = Number(ExternalProfile);
  out["optimization"] = Number(Optimization);
  out["remarks"] = Remarks;
  out["frame_budget_bytes"] = FrameBudgetBytes;
  Json evaluation = Json::object();
  evaluation["checked_arithmetic"] = EvaluationConfiguration.CheckedArithmetic;
  evaluation["checked_casts"] = EvaluationConfiguration.CheckedCasts;
  evaluation["nan_as_warning"] = EvaluationConfiguration.TreatNaNAsWarning;
  evaluation["inf_as_warning"] = EvaluationConfiguration.TreatInfAsWarning;
  evaluation["integer_division_mode"] = Number(EvaluationConfiguration.IntegerDivisionMode);
  out["evaluation_configuration"] = evaluation;
  out["file_path_set"] = FilePathSet.MarshalJSON();
  out["link_configuration"] = LinkConfiguration.MarshalJSON();
  return out;
}

std::unique_ptr<BinaryUnit> newBinaryUnit(const BinaryUnitSettings& settings) {
  auto unit = std::make_unique<BinaryUnit>();
  auto& link = unit->LinkConfiguration;
  std::string architecture = ostel::platform::String(settings.TargetPlatform.InstructionSetArchitecture);
  link.StandardLibraryPath = settings.StandardLibrary;
  // Without a named archive the default one is looked up and the flag is set; prepare reads that
  // flag and then uses the embedded contracts, not a file beside the archive.
  if (link.StandardLibraryPath.empty()) {
    link.StandardLibraryPath = link::ResolveStandardLibraryArchive(
        StandardLibraryArchiveName(settings.TargetPlatform.InstructionSetArchitecture));
    link.StandardLibraryAuto = true;
  }
  // The lookup takes StandardLibraryPath, so that path must be settled first. The found flag is
  // dropped: the path is stored either way.
  link.HolvetRuntimePath =
      link::ResolveSdkArchive(HolvetRuntimeArchiveName(architecture, settings.MemoryClass, settings.TaskingClass),
                              link.StandardLibraryPath)
          .first;
  unit->DriverDisplayName = settings.DisplayName;
  unit->TargetPlatform = settings.TargetPlatform;
  unit->AssemblySyntax = settings.AssemblySyntax;
  unit->Optimization = settings.Optimization;
  unit->FrameBudgetBytes = settings.FrameBudget;
  unit->QualityGate = settings.QualityGate;
  unit->ExternalProfile = settings.ExternalProfile;
  link.OutputModifier = settings.OutputModifier;
  link.MemoryClass = settings.MemoryClass;
  link.ArenaBytes = settings.ArenaBytes;
  link.TaskingClass = settings.TaskingClass;
  link.CarrierCount = settings.CarrierCount;
  link.StackSizeBytes = settings.StackSize;
  return unit;
}

Error BinaryUnit::setSourcePathSet(std::string_view sources) {
  auto check = ensureSourcePathSet(getSourcePathSet(sources));
  // On failure the three results of an earlier call are cleared, so a rejected source list does
  // not leave old paths behind.
  if (check.err) {
    FilePathSet.SourcePathSet.reset();
    FilePathSet.SourceAbsolutePathSet.reset();
    FilePathSet.ExternalFilePath.clear();
    return check.err;
  }
  FilePathSet.SourcePathSet = std::move(check.paths);
  FilePathSet.SourceAbsolutePathSet = std::move(check.absolutePaths);
  FilePathSet.ExternalFilePath = std::move(check.contractPath);
  return nullptr;
}

// Reads the source paths and the build directories, so those must be filled in first. The new sets
// are stored before the error is returned, so a failed call replaces the earlier ones too.
Error BinaryUnit::setTargetPathSet() {
  static const std::vector<std::string> none;
  auto targets =
      ensureTargetPathSet(FilePathSet.SourcePathSet.value_or(none), FilePathSet.SourceAbsolutePathSet.value_or(none),
                          FilePathSet.BuildDirectory, FilePathSet.BuildAbsoluteDirectory);
  FilePathSet.TargetPathSet = std::move(targets.paths);
  FilePathSet.TargetAbsolutePathSet = std::move(targets.absolutePaths);
  return targets.err;
}

// Resolves the whole list before touching a member, so a bad path leaves the earlier state as it
// was. A list that names at least one contract displaces the single path that setSourcePathSet
// stored; call this after that method, which would otherwise fill the single path again. An empty
// list changes nothing.
Error BinaryUnit::setExternalContractPaths(std::string_view list) {
  std::vector<std::string> resolved;
  for (const auto& piece : getSourcePathSet(list)) {
    if (piece.empty()) continue;
    auto path = resolveExternalContractPath(piece);
    if (!path.Ok()) return path.Err();
    resolved.push_back(path.Value());
  }
  if (resolved.empty()) return nullptr;
  FilePathSet.ExternalFilePath.clear();
  FilePathSet.ExternalFilePathSet = std::move(resolved);
  return nullptr;
}

std::string BinaryUnit::resolveVornStandardLibraryContractsPath() const {
  std::string path = JoinPath({DirOf(LinkConfiguration.StandardLibraryPath),
                               GetStandardLibraryContractsFileName(TargetPlatform.StringEncoding)});
  // An empty result tells prepare that there is no contract file beside the archive and that the
  // embedded contracts are to be loaded.
  return FileExists(path) ? path : std::string();
}

Result<std::vector<std::string>> BinaryUnit::holvetLinkFlags(InteroperabilityUnit& interop) const {
  if (!interop.LibraryNameExists("holvet") && !interop.RequiredLibraryExists("holvet")) {
    return std::vector<std::string>();
  }
  auto [path, found] = link::ResolveSdkArchive(HolvetArchiveName(TargetPlatform.InstructionSetArchitecture),
                                               LinkConfiguration.StandardLibraryPath);
  if (!found) {
    return MakeError(
        "importing the 'holvet' surface needs the Vorn Holvet SDK, which is not installed here: the archive '%v' is "
        "missing. Install the 'vorn' package with its Holvet SDK, or pass --stdlib naming a standard library archive "
        "with the SDK archive beside it.",
        path);
  }
  // The archive stands before -lpthread because a linker looks for an archive's unresolved symbols
  // in what follows it.
  return std::vector<std::string>{path, "-lpthread"};
}

// Needs the target paths, since the assembly and object sets are derived from them; without
// targets the assembly set is an empty list. A failure returns early, with the later fields still
// holding their previous values.
Error BinaryUnit::setLinkConfiguration(InteroperabilityUnit& interop) {
  auto flags = interop.GetLinkerFlags();
  LinkConfiguration.FlagsLinkerExternal = flags.Ok() ? flags.Value() : std::vector<std::string>();
  if (!flags.Ok()) return flags.Err();
  auto sdk = holvetLinkFlags(interop);
  if (!sdk.Ok()) return sdk.Err();
  LinkConfiguration.FlagsLinkerSdk = sdk.Value();
  LinkConfiguration.FlagsLinkerFloor = std::vector<std::string>{"-lm"};
  LinkConfiguration.RuntimeAssembly =
      getFullPath(FilePathSet.BuildDirectory, "vorn-runtime", {extension::AssemblySource});
  LinkConfiguration.RuntimeObject = getFullPath(FilePathSet.BuildDirectory, "vorn-runtime", {extension::Object});
  LinkConfiguration.TargetAssemblySet = FilePathSet.TargetPathSet.value_or(std::vector<std::string>());
  LinkConfiguration.TargetObjectSet =
      replaceFileExtensions(FilePathSet.TargetPathSet.value_or(std::vector<std::string>()), extension::Object);
  return nullptr;
}

Error BinaryUnit::prepare(Subsystems& subsystems, DriverOption options, std::string_view sources,
                          std::ostream& writer) {
  LapOnExit lap{ostel::profiling::Measure(timings.get(), "prepare")};
  writer << Format("Compiling source '%v' to assembly code for platform '%v'\n", sources, TargetPlatform.String());
  if (Has(options, DriverOption::OptimizeGiven)) {
    writer << Format("Applying optimization algorithms '%v'\n", ostel::platform::String(Optimization));
  }
  if (Has(options, DriverOption::QualityGateGiven) && QualityGate != QualityGate::NoQualityGates) {
    writer << Format("Performing quality gate test runs '%v'\n", ostel::platform::String(QualityGate));
  }
  // The one Checked token turns on both the arithmetic and the cast checks.
  bool checked = Any(Optimization & Optimization::Checked);
  EvaluationConfiguration = {checked, checked, false, false, DivisionMode::Truncating};
  subsystems.SetEvaluationConfiguration(EvaluationConfiguration);
  // Built first because the global registry below takes it; it may be replaced once that registry
  // exists.
  TypeRegistry = subsystems.NewTypeRegistry(TargetPlatform.ApplicationBinaryInterface, TargetPlatform.StringEncoding);

  // Writes the line and hands the same error back, so a loading step can fail in one return
  // statement.
  auto failImports = [&](const Error& err) {
    writer << ImportFailureLine(err);
    return err;
  };
  auto made = subsystems.NewInteroperabilityUnit(ExternalProfile);
  if (!made.Ok()) return failImports(made.Err());
  auto interop = made.Value();
  // The contract path that came with the sources is optional, and a missing file is passed over.
  // Paths from the explicit list get no such check: an error from loading one ends the
  // preparation.
  if (!FilePathSet.ExternalFilePath.empty() && FileExists(FilePathSet.ExternalFilePath)) {
    if (Error err = interop->LoadAdditionalContracts(FilePathSet.ExternalFilePath)) return failImports(err);
  }
  for (const auto& path : FilePathSet.ExternalFilePathSet.value_or(std::vector<std::string>())) {
    if (Error err = interop->LoadAdditionalContracts(path)) return failImports(err);
  }
  // With a looked-up archive this is empty and the embedded contracts are loaded. With a named
  // archive the contract file next to it wins, and the embedded ones are the fallback when there
  // is none.
  std::string beside =
      LinkConfiguration.StandardLibraryAuto ? std::string() : resolveVornStandardLibraryContractsPath();
  if (!beside.empty()) {
    if (Error err = interop->LoadAdditionalContracts(beside)) return failImports(err);
  } else if (Error err = interop->LoadEmbeddedStandardLibraryContracts(TargetPlatform.StringEncoding)) {
    return failImports(err);
  }
  if (Error err = interop->LoadContractManifest()) return failImports(err);

  LinkConfiguration.NoPie = Has(options, DriverOption::NoPie);
  LinkConfiguration.Static = Has(options, DriverOption::Static);
  LinkConfiguration.Strip = Has(options, DriverOption::Strip);
  LinkConfiguration.EmitContract = Has(options, DriverOption::EmitContract);
  // Either option makes emit and releaseWrittenAssembly keep the trees, the code and the assembly
  // that they would otherwise free, at the price of more memory.
  keepRepresentations = Has(options, DriverOption::Export) || LinkConfiguration.EmitContract;
  LinkConfiguration.OutputBinaryName.clear();
  // Stored once the contracts and the manifest have loaded; a failure above leaves the earlier
  // value in place.
  Interoperability = interop;

  GlobalRegistry = subsystems.NewGlobalRegistry(interop, TargetPlatform, TypeRegistry);
  if (Error err = GlobalRegistry ? GlobalRegistry->RegisterExternalNamespaces() : nullptr) {
    writer << Format("Failed to initialize global registry: %v\n", err);
    return err;
  }
  // A registry that holds its own type registry shares it with every unit of the target.
  if (auto* types = GlobalRegistry ? GlobalRegistry->TypeRegistry() : nullptr) {
    // This shared_ptr shares ownership of the global registry while pointing at the type registry
    // it holds, so whoever keeps the types also keeps the global registry alive, and the types are
    // not deleted on their own.
    TypeRegistry = std::shared_ptr<ostel::typesystem::TypeRegistry>(GlobalRegistry, types);
  }
  // Clearing first drops the units of an earlier run. Resizing then leaves one null pointer per
  // source, which is why the loops over units test for null.
  CompilationUnits.clear();
  CompilationUnits.resize(FilePathSet.SourcePathSet ? FilePathSet.SourcePathSet->size() : 0);
  return nullptr;
}

bool BinaryUnit::hasErrors() const {
  for (const auto& unit : CompilationUnits) {
    if (unit && unit->ErrorHandler && unit->ErrorHandler->HasErrors()) return true;
  }
  return false;
}

bool BinaryUnit::hasFatalErrors() const {
  for (const auto& unit : CompilationUnits) {
    if (unit && unit->ErrorHandler && unit->ErrorHandler->HasFatals()) return true;
  }
  return false;
}

// Needs a target path and at least one unit that has been created; slots left null by prepare do
// not count.
bool BinaryUnit::canExportIntermediateRepresentations() const {
  if (!FilePathSet.TargetPathSet || FilePathSet.TargetPathSet->empty()) return false;
  for (const auto& unit : CompilationUnits) {
    if (unit) return true;
  }
  return false;
}

bool CallsDeviceRuntime(const quarvel::intermediate::IntermediateCodeUnit& code) {
  for (const auto* instruction : code.Instructions()) {
    // Emission may have released the instructions it lowered.
    if (instruction == nullptr || instruction->Quadruple.Operation != quarvel::intermediate::Operation::CallRuntime) continue;
    // The first argument carries the number of the runtime function; an argument of another kind
    // gives null, and the instruction is passed over.
    const auto* id = std::get_if<std::int64_t>(&instruction->Quadruple.Arg1->Value.data());
    if (id != nullptr && link::IsDeviceRuntimeFunction(*id)) return true;
  }
  return false;
}

bool BinaryUnit::usesDeviceFloor() const {
  for (const auto& unit : CompilationUnits) {
    if (!unit) continue;
    // The flag is asked before the code, so a unit that holds no intermediate code can still give
    // the answer.
    if (unit->UsesDeviceFloor) return true;
    if (unit->IntermediateCode && CallsDeviceRuntime(*unit->IntermediateCode)) return true;
  }
  return false;
}

std::vector<std::string> BinaryUnit::deviceLinkFlags() const {
  if (!usesDeviceFloor()) return {};
  return link::DeviceLinkFlags(
      DeviceRuntimeArchiveName(ostel::platform::String(TargetPlatform.InstructionSetArchitecture)),
      LinkConfiguration.StandardLibraryPath);
}

Error BinaryUnit::emit(Subsystems& subsystems, std::ostream& writer, bool verbose) {
  if (Any(Optimization & Optimization::CompilerCrash)) {
    ostel::support::RaisePanic(
        ostel::support::NewError("the compiler_crash optimization token was named, which forces this failure"));
  }
  // Generation and collection have run: nothing reads the trees any more. Placement has run too,
  // and without the peephole pass emission never asks the liveness.
  if (!keepRepresentations) {
    const bool peephole = Any(Optimization & Optimization::AssemblyPeephole);
    for (auto& unit : CompilationUnits) {
      if (!unit) continue;
      unit->releaseSyntax(GlobalRegistry.get());
      // With the peephole pass on, the liveness stays, because emission may then ask for it.
      if (!peephole) unit->releaseLiveness();
    }
    // The analyses' lists freed here would stay with this thread for analyses that do not come.
    holvet::cfg::ReleaseRecycledBlocks();
  }
  Error err = subsystems.Emit(*this, writer, verbose);
  // The assembly code holds all that persisting it reads: the code, its analyses and the
  // placement go before it grows the text it writes.
  if (!err && !keepRepresentations && !hasFatalErrors()) {
    for (auto& unit : CompilationUnits) {
      // A unit without assembly code keeps its code, since nothing has yet taken the place of it.
      if (unit && unit->AssemblyCode) unit->releaseCode();
    }
  }
  return err;
}

// Call it once the assembly is written. The thread works through this object and its unit list, so
// the object must stay in place and other code must keep off the units until awaitRelease returns.
// Starting again while a release runs waits for it, since assigning to a joinable jthread joins it
// first.
void BinaryUnit::releaseWrittenAssembly() {
  // After a failure the exit handler may still export what there is.
  if (keepRepresentations || hasFatalErrors()) return;
  // Freeing several hundred megabytes record by record takes a noticeable share of the run, and
  // the assembler, a process of its own, need not wait for it.
  releasing = std::jthread([this] {
    for (auto& unit : CompilationUnits) {
      if (!unit) continue;
      // The assembly code goes first: its debug sections refer to the types and the descriptions
      // the code and the debug information hold.
      unit->AssemblyCode.reset();
      unit->DebugInformation.reset();
      unit->releaseCode();
    }
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
  });
}

// Joining a thread that was not started would throw, so joinable is asked first; that also lets a
// second call return at once.
void BinaryUnit::awaitRelease() {
  if (releasing.joinable()) releasing.join();
}

}  // namespace vorn::compiler
