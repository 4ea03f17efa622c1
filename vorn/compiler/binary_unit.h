// The state of one whole compilation: the binary being built, its target and settings, the shared
// registries, the paths of every input and output file, the link configuration and the
// compilation units. It lives for the whole invocation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ostel/errors/handler.h"
#include "ostel/platform/platform.h"
#include "ostel/support/json.h"
#include "vorn/compiler/contracts/contracts.h"
#include "vorn/compiler/classes.h"
#include "vorn/compiler/compilation_unit.h"
#include "vorn/compiler/options.h"
#include "vorn/compiler/services.h"

namespace vorn::compiler {

using ostel::platform::AssemblySyntax;
using ostel::platform::OutputKind;
using ostel::platform::OutputModifier;
using ostel::platform::QualityGate;
using ostel::platform::TargetPlatform;
using ostel::support::Json;

// A list that was never filled is written as null, an empty one as [].
using TextList = std::optional<std::vector<std::string>>;
Json TextListJson(const TextList& list);

struct FilePathSet {
  TextList SourcePathSet;
  TextList SourceAbsolutePathSet;
  TextList TargetPathSet;
  TextList TargetAbsolutePathSet;
  std::string BuildDirectory;
  std::string BuildAbsoluteDirectory;
  std::string ExternalFilePath;
  TextList ExternalFilePathSet;

  Json MarshalJSON() const;
};

struct LinkConfiguration {
  bool NoPie = false;
  bool Static = false;
  bool Strip = false;
  bool EmitContract = false;
  ostel::platform::OutputModifier OutputModifier = ostel::platform::OutputModifier::None;
  TextList FlagsLinkerExternal;
  TextList FlagsLinkerSdk;
  TextList FlagsLinkerFloor;
  std::string RuntimeAssembly;
  std::string RuntimeObject;
  compiler::MemoryClass MemoryClass = compiler::MemoryClass::HostedHeap;
  std::int64_t ArenaBytes = 0;
  compiler::TaskingClass TaskingClass = compiler::TaskingClass::Single;
  std::int64_t CarrierCount = 0;
  std::string ArenaAssembly;
  std::string ArenaObject;
  std::int64_t StackSizeBytes = 0;
  std::string StackAssembly;
  std::string StackObject;
  std::string StandardLibraryPath;
  bool StandardLibraryAuto = false;
  std::string HolvetRuntimePath;
  TextList TargetAssemblySet;
  TextList TargetObjectSet;
  OutputKind OutputBinaryKind = OutputKind::None;
  std::string OutputBinaryName;
  std::string OutputBinaryFilePath;

  Json MarshalJSON() const;
};

// The arguments of newBinaryUnit, in its order.
struct BinaryUnitSettings {
  ostel::platform::OutputModifier OutputModifier = ostel::platform::OutputModifier::None;
  ExternalLinkProfile ExternalProfile = ExternalLinkProfile::Static;
  ostel::platform::Optimization Optimization = ostel::platform::Optimization::Debug;
  ostel::platform::QualityGate QualityGate = ostel::platform::QualityGate::NoQualityGates;
  ostel::platform::TargetPlatform TargetPlatform;
  ostel::platform::AssemblySyntax AssemblySyntax = ostel::platform::AssemblySyntax::Intel;
  std::string StandardLibrary;
  compiler::MemoryClass MemoryClass = compiler::MemoryClass::HostedHeap;
  std::int64_t ArenaBytes = 0;
  compiler::TaskingClass TaskingClass = compiler::TaskingClass::Single;
  std::int64_t CarrierCount = 0;
  std::int64_t FrameBudget = 0;
  std::int64_t StackSize = 0;
  std::string DisplayName;
};

class UnitServices;
struct CollectionRequest;
using RequestedImports = std::map<std::string, std::vector<std::string>>;

// Whether the code calls a routine of the device floor.
bool CallsDeviceRuntime(const quarvel::intermediate::IntermediateCodeUnit& code);

class BinaryUnit {
 public:
  std::string DriverDisplayName;
  ostel::platform::TargetPlatform TargetPlatform;
  ostel::platform::AssemblySyntax AssemblySyntax = ostel::platform::AssemblySyntax::Intel;
  ostel::platform::QualityGate QualityGate = ostel::platform::QualityGate::NoQualityGates;
  ExternalLinkProfile ExternalProfile = ExternalLinkProfile::Static;
  ostel::platform::Optimization Optimization{};
  bool Remarks = false;
  std::int64_t FrameBudgetBytes = 0;
  std::shared_ptr<compiler::GlobalRegistry> GlobalRegistry;
  std::shared_ptr<InteroperabilityUnit> Interoperability;
  // One slot per source path, in source order; a slot stays empty until parsing fills it.
  std::vector<std::unique_ptr<CompilationUnit>> CompilationUnits;
  compiler::EvaluationConfiguration EvaluationConfiguration;
  compiler::FilePathSet FilePathSet;
  compiler::LinkConfiguration LinkConfiguration;
  // The type registry, until the global registry that holds it is part of the build.
  std::shared_ptr<ostel::typesystem::TypeRegistry> TypeRegistry;
  std::shared_ptr<ostel::profiling::Timings> timings;
  bool importAttachFinal = false;
  // The release of the written assembly, while it runs (joined at the latest when the unit goes).
  std::jthread releasing;
  // Per unit, the error domains of the units before it (counted once the trees are synthesized),
  // and those of all units: the domains of generic instances are numbered after them.
  std::vector<std::int32_t> errorDomainsBefore;
  std::int32_t errorDomainsDeclared = 0;
  // The units' generic templates as written, gathered before synthesis grafts into each unit the
  // templates it uses from the others and from contract libraries; none before synthesis.
  std::shared_ptr<const contracts::SiblingTemplateSet> writtenTemplates;

  // Stores the split, checked source paths; the error of the check is returned.
  Error setSourcePathSet(std::string_view sources);
  // Derives and creates the target paths from the source paths and the build directory.
  Error setTargetPathSet();
  // Contracts named on the command line replace the one found beside the sources.
  Error setExternalContractPaths(std::string_view list);

  // The standard library contract file beside an explicit standard library archive, or empty.
  std::string resolveVornStandardLibraryContractsPath() const;
  // The engine SDK archive and "-lpthread" when a loaded library is or needs "holvet".
  Result<std::vector<std::string>> holvetLinkFlags(InteroperabilityUnit& interop) const;
  Error setLinkConfiguration(InteroperabilityUnit& interop);

  // Loads the contracts, makes the registries and one empty slot per source.
  Error prepare(Subsystems& subsystems, DriverOption options, std::string_view sources, std::ostream& writer);

  // The phases from parsing to code generation; each prints the reports of the units concerned and
  // returns the error that stops the compilation.
  Error parse(UnitServices& services, std::ostream& writer);
  Error enroll(std::ostream& writer, OutputKind kind, const std::string& name);
  RequestedImports collectRequestedImports() const;
  // One contract unit per compilation unit, in source order, made afresh from the units' state.
  std::vector<contracts::Unit> contractUnits() const;
  Error importContracts(UnitServices& services, std::ostream& writer);
  Error synthesize(UnitServices& services, std::ostream& writer);
  Error analyze(UnitServices& services, std::ostream& writer, int pass);
  Error settleImportedSurfaces(UnitServices& services, std::ostream& writer);
  Error publish(UnitServices& services, std::ostream& writer);
  Error quality(UnitServices& services, std::ostream& writer, int checkpoint);
  Error generate(UnitServices& services, std::ostream& writer);
  // The phases from the obligation analysis to the writing of the assembly files. Nothing from
  // the obligation analysis on reads a tree, and of the code the debug information reads only the
  // entry point's symbol, which inlining adds to but never changes: the obligation phase first
  // collects from the trees what the later phases read of them, and a compilation that keeps no
  // representations then releases them, so that the obligation and control-flow analyses and
  // placement fill the trees' freed memory instead of fresh pages. (The quality checkpoint after
  // generation comes first: its fatal findings export the units whole.)
  void obligations(UnitServices& services);
  Error reportObligations(UnitServices& services, std::ostream& writer);
  void inlineUnits(UnitServices& services);
  // Collects from the trees of the units not yet collected, as above, before its analyses.
  void controlFlow(UnitServices& services, bool exportWanted, bool ssaBit);
  void placement(UnitServices& services);
  void collectSyntax(UnitServices& services);
  Error reportFrameBudgets(UnitServices& services, std::ostream& writer);
  CollectionRequest collectionRequest(std::size_t index) const;
  Error collect(UnitServices& services, std::ostream& writer);
  Error emitUnits(UnitServices& services, std::ostream& writer, bool verbose);
  Error persist(UnitServices& services, std::ostream& writer);

  // Whether every unit keeps all its results to the end of the run: an export writes them, and a
  // library's contract is made from the trees and the code when it is linked. Otherwise each
  // result is released once the last phase that reads it has run (see CompilationUnit).
  bool keepRepresentations = false;
  // Whether the trees and analyses stay for an export or a report. The compiler_crash token fails
  // in emission, with every representation there for the report.
  bool keepsEveryRepresentation() const {
    return keepRepresentations || Any(Optimization & ostel::platform::Optimization::CompilerCrash);
  }
  // Releases the assembly code, the debug information and the code they were made from of every
  // unit once the assembly is written, and gives the freed memory back to the system while the
  // assembler and the linker run. The release runs on a thread of its own, beside the link step,
  // which reads none of what it frees; awaitRelease waits for it.
  void releaseWrittenAssembly();
  void awaitRelease();

  // Writes the build file, every unit's stages and the index; set once it ran.
  Error exportIntermediateRepresentations(std::ostream& writer);
  bool exported = false;

  // Whether any unit's error handler holds errors (or fatal diagnostics), or fatal diagnostics.
  bool hasErrors() const;
  bool hasFatalErrors() const;
  // There are target paths and compilation units to export.
  bool canExportIntermediateRepresentations() const;

  // Whether any unit's code calls a device runtime function, and the linker arguments that the
  // device floor then needs (none otherwise).
  bool usesDeviceFloor() const;
  std::vector<std::string> deviceLinkFlags() const;

  // The emission phase; the compiler_crash optimization forces an internal failure here.
  Error emit(Subsystems& subsystems, std::ostream& writer, bool verbose);

  // The record as the build export writes it (registries, units and timings left out).
  Json MarshalJSON() const;
};

std::unique_ptr<BinaryUnit> newBinaryUnit(const BinaryUnitSettings& settings);

// "vorn-stdlib-<architecture>.a".
std::string StandardLibraryArchiveName(ostel::platform::InstructionSetArchitecture architecture);
// "vorn-holvet-<architecture>.a".
std::string HolvetArchiveName(ostel::platform::InstructionSetArchitecture architecture);

}  // namespace vorn::compiler
