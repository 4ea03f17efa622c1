// The per-unit emission and persist steps: the backend input of one unit, filled from the form
// code generation reads, handed to the back end's emission entry, and the assembly code it gives
// written to the unit's assembly file.
#include <sstream>
#include <string>

#include "holvet/cfg/recycled.h"
#include "holvet/emission.h"
#include "holvet/holvet.h"
#include "ostel/platform/platform.h"
#include "vorn/compiler/binary_unit.h"
#include "vorn/compiler/contracts/contracts.h"
#include "vorn/compiler/link/step.h"
#include "vorn/compiler/phases.h"
#include "vorn/compiler/statistics.h"
#include "vorn/compiler/tree_registry.h"

namespace vorn::compiler {

holvet::LiteralFoldsInPlace LiteralFoldsInPlaceOf(const ostel::platform::TargetPlatform& platform) {
  // The table is walked here rather than resolved, so a platform no target supports leaves the
  // control-flow phase without the oracle instead of stopping it.
  for (const auto* target : holvet::emitter::BackendTargets()) {
    if (target->Supports(platform)) return [target](std::int64_t value) { return target->LiteralFoldsInPlace(value); };
  }
  return nullptr;
}

namespace {

// The names the unit defines for the linker: each global declaration under the binary's name,
// and the initializer.
std::vector<std::string> GlobalNamesOf(const CompilationUnit& unit, const EmissionRequest& request,
                                       const quarvel::intermediate::IntermediateCodeUnit& code) {
  std::vector<std::string> names;
  if (request.GlobalRegistry) {
    // A released tree left its declarations copied; the registry's entries point into it.
    for (const auto& declaration : unit.PublishedDeclarations
                                       ? *unit.PublishedDeclarations
                                       : request.GlobalRegistry->Declarations(unit.OutputCompilationName)) {
      names.push_back(ostel::platform::GlobalSymbolName(request.OutputBinaryName, declaration.IdentifierName,
                                                        request.TargetPlatform.StringEncoding));
    }
  }
  if (!code.InitializerLabel().empty()) names.push_back(code.InitializerLabel());
  return names;
}

// Writes the assembly code unit through the back end's persist step.
class persistableAssembly final : public holvet::PersistableUnit {
 public:
  explicit persistableAssembly(holvet::emitter::AssemblyCodeUnit& unit) : unit_(unit) {}
  Error Export(ostel::exporting::ExportFormat format, std::ostream& writer) const override {
    return unit_.Export(format, writer);
  }

 private:
  holvet::emitter::AssemblyCodeUnit& unit_;
};

}  // namespace

std::string PhaseSubsystems::EmitUnit(CompilationUnit& unit, const EmissionRequest& request, bool verbose) {
  auto* code = unit.codegenIntermediateCode();
  const auto* graph = unit.codegenControlFlowGraph();
  // A unit that never reached code generation, or whose analyses or placement are missing, has
  // nothing to emit.
  if (!code || !graph || !unit.PlacementResult || !unit.typeRegistry) return {};
  holvet::emitter::BackendInput input;
  input.IntermediateCode = code;
  input.PlacementResult = unit.PlacementResult.get();
  input.ControlFlowGraph = graph;
  input.TypeRegistry = unit.typeRegistry;
  input.TargetPlatform = request.TargetPlatform;
  input.OutputBinaryKind = request.OutputBinaryKind;
  input.OutputCompilationKind = unit.OutputCompilationKind;
  input.Optimization = request.Optimization;
  input.RuntimeSafety.CheckedArithmetic = request.CheckedArithmetic;
  input.RuntimeSafety.CheckedCasts = request.CheckedCasts;
  input.RuntimeSafety.CheckedHeap = request.CheckedHeap;
  input.RuntimeSafety.IncludeSourceContextMap = true;
  // Only the nil-check pass makes the selectors' own guards redundant; SSA code without it keeps
  // them.
  input.RuntimeSafety.NilChecksExplicit = unit.nilChecksExplicit;
  input.GlobalNames = GlobalNamesOf(unit, request, *code);
  input.AssemblySyntax = request.AssemblySyntax;
  input.SourcePath = request.SourcePath;
  input.FileIdentifier = 1;
  input.DriverDisplayName = request.DriverDisplayName;
  input.DebugInformation = unit.DebugInformation.get();
  if (const auto* liveness = unit.codegenLiveness()) {
    input.LiveOut = [liveness](std::int64_t block, const std::string& name) { return liveness->IsLiveOut(block, name); };
    input.LiveHull = [liveness](const std::string& name) -> std::tuple<std::int64_t, std::int64_t, bool> {
      const holvet::dataflow::LiveHull hull = liveness->Hull(name);
      return {hull.Start, hull.End, hull.Present};
    };
  }
  // Without a peephole pass that reads the unit the graph is read only to map instructions to
  // blocks, at the start, and the liveness only by that pass's facts; a compilation that keeps
  // its representations keeps them.
  if (request.ReleaseReadGraph) {
    input.ControlFlowGraphRead = [&unit] {
      // The liveness refers to the graph's blocks: it goes first.
      unit.releaseLiveness();
      unit.ControlFlowGraph.reset();
      unit.OutOfSSAControlFlowGraph.reset();
      holvet::cfg::ReleaseRecycledBlocks();
    };
    // Only a function's own code reads its temporaries.
    input.FunctionEmitted = [&unit](const holvet::placement::FunctionPlacement& emitted) {
      unit.PlacementResult->ReleaseTemporaries(emitted.Name());
    };
    // Nor are the instructions once lowered, nor the operands only they read.
    input.InstructionsLowered = [code](std::size_t count) { code->ReleaseInstructions(count); };
  }
  // Nor does such a compilation keep the instruction model: each function is written as text
  // once emitted.
  input.FormatAsEmitted = request.ReleaseReadGraph;
  input.TextSpillDirectory = request.OutputDirectory;
  holvet::Emission emission = holvet::Emit(input, request.Timings);
  unit.AssemblyCode = std::move(emission.AssemblyCode);
  unit.AssemblyCodeOptimization = emission.Optimization;
  if (!verbose) return {};
  // Printed here, on the unit's worker, before anything releases the placement they read; the
  // caller writes the texts in source order once every worker has ended.
  std::ostringstream statistics;
  printAllStatistics(statistics, request.SourcePath, &unit);
  return statistics.str();
}

bool PhaseSubsystems::HasAssemblyCode(const CompilationUnit& unit) const { return unit.AssemblyCode != nullptr; }

Error PhaseSubsystems::PersistUnit(CompilationUnit& unit, const std::string& assemblyPath) {
  if (!unit.AssemblyCode) return ostel::support::NewError("no assembly code to persist");
  return holvet::Persist(persistableAssembly(*unit.AssemblyCode), assemblyPath);
}

namespace {

std::vector<std::string> ListOf(const TextList& list) { return list ? *list : std::vector<std::string>{}; }

// The back end's runtime unit as assembler text.
Result<std::string> RuntimeText(const ostel::platform::TargetPlatform& platform, ostel::platform::AssemblySyntax syntax,
                                const std::string& sourcePath, const std::string& displayName, bool checkedHeap) {
  try {
    auto unit = holvet::Runtime(platform, syntax, sourcePath, displayName, checkedHeap);
    std::ostringstream text;
    if (Error err = unit->Export(ostel::exporting::ExportFormat(1), text)) return err;
    return text.str();
  } catch (const holvet::emitter::backend::NotBuiltYet& missing) {
    return ostel::support::NewError(missing.Missing());
  }
}

// The library's contract over the units' surface, for the output file the link step has just set.
Error EmitLibraryContract(const BinaryUnit& unit, const link::LinkUnit& linked) {
  auto* tree = dynamic_cast<treeRegistry*>(unit.GlobalRegistry.get());
  if (tree == nullptr) return ostel::support::NewError("contract emission: the build has no global registry");
  const auto units = unit.contractUnits();
  // The templates as the units were written: the copies synthesis grafted into a unit belong to
  // the unit or library they came from, and their token spans index that one's source.
  std::vector<interop::GenericTemplateContract> templates;
  if (unit.writtenTemplates) {
    for (const auto& written : unit.writtenTemplates->Templates()) templates.push_back(written.Template);
  } else {
    templates = contracts::gatherLibraryGenericTemplates(units);
  }
  return contracts::EmitLibraryContractFile(tree->Tree(), units, std::move(templates), linked.OutputBinaryName,
                                            linked.BuildDirectory, linked.OutputBinaryFilePath,
                                            linked.FlagsLinkerExternal, !linked.FlagsLinkerSdk.empty());
}

}  // namespace

Error PhaseSubsystems::Link(BinaryUnit& unit, std::ostream& writer) {
  // Linking what no phase produced would only report missing files.
  for (const auto& phase : Missing()) {
    if (phase == "generate" || phase == "emit" || phase == "persist" || phase == "link") return nullptr;
  }
  const auto& configuration = unit.LinkConfiguration;
  link::LinkUnit linked;
  linked.TargetPlatform = unit.TargetPlatform;
  linked.AssemblySyntax = unit.AssemblySyntax;
  linked.Optimization = unit.Optimization;
  linked.DriverDisplayName = unit.DriverDisplayName;
  linked.BuildDirectory = unit.FilePathSet.BuildDirectory;
  linked.CompilationUnitCount = unit.CompilationUnits.size();
  linked.UnitsHaveErrors = unit.hasErrors();
  linked.FixedArena = configuration.MemoryClass == MemoryClass::FixedArena;
  linked.Timings = unit.timings.get();
  linked.NoPie = configuration.NoPie;
  linked.Static = configuration.Static;
  linked.Strip = configuration.Strip;
  linked.EmitContract = configuration.EmitContract;
  linked.OutputModifier = configuration.OutputModifier;
  linked.FlagsLinkerExternal = ListOf(configuration.FlagsLinkerExternal);
  linked.FlagsLinkerSdk = ListOf(configuration.FlagsLinkerSdk);
  linked.FlagsLinkerFloor = ListOf(configuration.FlagsLinkerFloor);
  linked.UsesDeviceFloor = unit.usesDeviceFloor();
  linked.DeviceLinkFlags = unit.deviceLinkFlags();
  linked.RuntimeAssembly = configuration.RuntimeAssembly;
  linked.RuntimeObject = configuration.RuntimeObject;
  linked.ArenaBytes = configuration.ArenaBytes;
  linked.StackSizeBytes = configuration.StackSizeBytes;
  linked.StandardLibraryPath = configuration.StandardLibraryPath;
  linked.HolvetRuntimePath = configuration.HolvetRuntimePath;
  linked.TargetAssemblySet = ListOf(configuration.TargetAssemblySet);
  linked.TargetObjectSet = ListOf(configuration.TargetObjectSet);
  linked.OutputBinaryKind = configuration.OutputBinaryKind;
  linked.OutputBinaryName = configuration.OutputBinaryName;
  link::LinkServices services;
  services.Runtime = RuntimeText;
  services.EmitLibraryContract = [&unit, &linked] { return EmitLibraryContract(unit, linked); };
  Error err = link::Link(linked, services, writer);
  auto& kept = unit.LinkConfiguration;
  kept.ArenaAssembly = linked.ArenaAssembly;
  kept.ArenaObject = linked.ArenaObject;
  kept.StackAssembly = linked.StackAssembly;
  kept.StackObject = linked.StackObject;
  kept.OutputBinaryFilePath = linked.OutputBinaryFilePath;
  return err;
}

}  // namespace vorn::compiler
