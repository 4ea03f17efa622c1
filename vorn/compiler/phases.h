// What the binary unit's phases need of the subsystems that do the work on one compilation unit.
// The phases themselves (fan-out, stop rules, reports in source order) live with the binary unit;
// each call below is one subsystem's entry point. A subsystem that is not part of the build yet
// answers here as a placeholder that does nothing and stores nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostel/errors/errors.h"
#include "ostel/platform/platform.h"
#include "ostel/support/error.h"
#include "ostel/token/handler.h"
#include "vorn/compiler/classes.h"
#include "vorn/compiler/compilation_unit.h"
#include "vorn/compiler/services.h"

namespace ostel::profiling {
class Timings;
}

namespace vorn::generator {
class Generator;
}

namespace vorn::compiler {

using ostel::support::NewError;

// The error that ends a compilation whose phase left errors.
inline constexpr char kCompilationAborted[] = "compilation aborted";

// The units that exist, with their positions in the source list.
std::vector<std::size_t> ExistingUnits(const BinaryUnit& unit);
// The source path of unit `index`, or the empty text.
std::string SourcePath(const BinaryUnit& unit, std::size_t index);
// The report line of contracts that could not be loaded, with the reason beneath an interop
// diagnostic (the system's or the reader's), which its own text leaves out.
std::string ImportFailureLine(const Error& err);

// Records a timing lap however the scope is left.
struct LapOnExit {
  std::function<void()> record;
  ~LapOnExit() {
    if (record) record();
  }
};

// What a parser makes of one unit's tokens.
struct ParsedSource {
  ostel::platform::OutputKind Kind = ostel::platform::OutputKind::None;
  std::string Name;
  ast::Block* Root = nullptr;
  // Owns the tree's nodes.
  std::shared_ptr<void> Owner;
  // The parser's token handler over the unit's tokens; the one it was given when empty.
  std::shared_ptr<ostel::token::TokenHandler> TokenHandler;
};

// The arguments of one analysis pass over one unit.
struct AnalysisRequest {
  compiler::GlobalRegistry* GlobalRegistry = nullptr;
  ostel::platform::Optimization Optimization{};
  bool Remarks = false;
  bool FixedArena = false;
  ostel::platform::OutputKind OutputBinaryKind = ostel::platform::OutputKind::None;
  std::string OutputBinaryName;
  int Pass = 0;
  bool ImportAttachFinal = false;
  // The error domains the units before this one declare.
  std::int32_t ErrorDomainsBefore = 0;
  // For the deep pass: the ids before those of the domains the unit's generic instances build
  // (every unit's own domains, then those of the earlier units' instances).
  std::optional<std::int32_t> InstanceErrorDomainsBefore;
};

// The arguments of code generation for one unit.
struct GenerationRequest {
  ostel::platform::OutputKind OutputBinaryKind = ostel::platform::OutputKind::None;
  std::string OutputBinaryName;
  ostel::platform::StringEncoding StringEncoding{};
  ostel::platform::Optimization Optimization{};
  ostel::platform::QualityGate QualityGate = ostel::platform::QualityGate::NoQualityGates;
  compiler::TaskingClass TaskingClass = compiler::TaskingClass::Single;
  std::int64_t CarrierCount = 0;
  // The initializers of the imported libraries, in library order.
  std::vector<LibraryInitializer> LibraryInitializers;
  // The imported Vorn libraries' own error-domain ids, mapped onto this build's.
  interop::LibraryDomainIdMap LibraryDomainIds;
};

// Generates the unit's intermediate code from its analyzed tree: on success the unit holds the
// code, the generator's counters and the quality gates; on failure (the generator's 11001 or its
// stop at a construct not lowered yet) nothing is stored. The preparation, when given, sees the
// generator before it runs.
Error RunGenerator(CompilationUnit& unit, const GenerationRequest& request,
                   const std::function<void(generator::Generator&)>& prepare = nullptr);

// The runtime function ids through which SSA code indexes UTF-8 strings.
using Utf8IndexRewrite = holvet::ssa::Utf8IndexRewrite;

// The arguments of the control-flow phase of one unit.
struct ControlFlowRequest {
  bool ExportWanted = false;
  bool SsaBit = false;
  bool SsaCodeGeneration = false;
  bool LoopOptimization = false;
  // Whether a later phase reads the liveness (placement's register homing, the peephole pass);
  // otherwise it is computed only if something asks for it.
  bool LivenessRead = true;
  std::optional<Utf8IndexRewrite> Rewrite;
  ostel::platform::TargetPlatform TargetPlatform;
  // Whether the target encodes an integer literal in the instruction that uses it; none until
  // the emitter's targets are part of the build.
  holvet::LiteralFoldsInPlace LiteralFoldsInPlace;
  ostel::profiling::Timings* Timings = nullptr;
};

// The arguments of debug-information collection for one unit.
struct CollectionRequest {
  std::string SourcePath;
  std::string AbsoluteSourcePath;
  std::string ProducerName;
  ostel::platform::OutputKind OutputBinaryKind = ostel::platform::OutputKind::None;
  ostel::platform::Optimization Optimization{};
};

// The literal oracle of the backend target of the platform; none when no target supports it.
holvet::LiteralFoldsInPlace LiteralFoldsInPlaceOf(const ostel::platform::TargetPlatform& platform);

// The arguments of emission for one unit.
struct EmissionRequest {
  std::string SourcePath;
  std::string DriverDisplayName;
  ostel::platform::OutputKind OutputBinaryKind = ostel::platform::OutputKind::None;
  std::string OutputBinaryName;
  ostel::platform::Optimization Optimization{};
  bool CheckedArithmetic = false;
  bool CheckedCasts = false;
  bool CheckedHeap = false;
  compiler::GlobalRegistry* GlobalRegistry = nullptr;
  ostel::platform::AssemblySyntax AssemblySyntax{};
  ostel::platform::TargetPlatform TargetPlatform;
  ostel::profiling::Timings* Timings = nullptr;
  // Whether the unit's graph goes once the emitter has read it for the last time.
  bool ReleaseReadGraph = false;
  // The directory the unit's assembly file is written to: text waiting to be printed may be set
  // aside there.
  std::string OutputDirectory;
};

// What the template imports of a build's units read, made once before the first of them: the
// contract units and the generic templates every unit declares, as the units wrote them (before
// any unit grafted templates of its siblings).
struct SiblingTemplates {
  std::vector<contracts::Unit> Units;
  std::shared_ptr<const contracts::SiblingTemplateSet> Templates;
  // Output name → position in Units.
  std::map<std::string, std::size_t> UnitByName;
};

// Namespace → requested names, "*" standing for the whole namespace.
using RequestedImports = std::map<std::string, std::vector<std::string>>;

class UnitServices {
 public:
  virtual ~UnitServices() = default;

  // Whether a parser is part of the build. Without one, a unit is read and scanned but gets no
  // tree, no heading and no name.
  virtual bool ParserBuilt() const { return false; }
  // The parser's message table, for the token handler the unit's tokens are read through.
  virtual const ostel::errors::FailureMap& ParserFailures() const;
  // Parses the tokens behind the token handler, numbering the tree's blocks from the base.
  virtual Result<ParsedSource> ParseTokens(std::shared_ptr<ostel::errors::ErrorHandler> errorHandler,
                                           std::shared_ptr<ostel::token::TokenHandler> tokenHandler,
                                           ostel::typesystem::TypeRegistry* typeRegistry, std::int64_t blockBase);

  // Loads the contract partitions the requested imports select and resolves the contract surface.
  virtual Error LoadSelectedContracts(BinaryUnit& unit, const RequestedImports& requested) { return nullptr; }
  // Publishes the loaded libraries' declarations into the global registry.
  virtual Error ImportExternalLibraries(BinaryUnit& unit) { return nullptr; }

  // Registers the build's non-private generic templates as sibling templates of their units.
  virtual void RegisterSiblingGenericTemplates(BinaryUnit& unit, const SiblingTemplates& siblings) {}
  // Grafts into unit `index` the generic templates it refers to, of the contract libraries and of
  // the other units, and keeps their supplements.
  virtual Error ImportGenericTemplates(BinaryUnit& unit, std::size_t index, const SiblingTemplates& siblings) {
    return nullptr;
  }
  // Initializer assignments, generic type instances and dispose procedures of one unit.
  virtual Error SynthesizeUnit(CompilationUnit& unit) { return nullptr; }
  // One analysis pass over one unit; findings go into the unit's diagnostics.
  virtual void AnalyzeUnit(CompilationUnit& unit, const AnalysisRequest& request) {}
  // The unit's import declarations still waiting for their namespace.
  virtual std::int64_t WaitingImportCount(const CompilationUnit& unit) const { return 0; }
  // Publishes the unit's exported global declarations under the namespace.
  virtual Error PublishGlobalDeclarations(CompilationUnit& unit, compiler::GlobalRegistry& registry,
                                          const std::string& namespaceName) {
    return nullptr;
  }

  // The quality gate's checkpoints; findings go into the unit's diagnostics.
  virtual void CheckAbstractSyntax(CompilationUnit& unit) {}
  virtual void CheckGeneratedCode(CompilationUnit& unit, const ostel::platform::TargetPlatform& platform) {}
  virtual void CheckPlacedCode(CompilationUnit& unit, const ostel::platform::TargetPlatform& platform) {}

  // Generates the unit's intermediate code and stores it with the generator's statistics.
  virtual Error GenerateUnit(CompilationUnit& unit, const GenerationRequest& request) { return nullptr; }

  // The heap obligation analysis of the unit's code, and its findings added as diagnostics of the
  // severity (the number added).
  virtual void ObligationsUnit(CompilationUnit& unit, ostel::profiling::Timings* timings) {}
  virtual std::int64_t ReportObligationFindings(CompilationUnit& unit, ostel::errors::Severity severity) { return 0; }
  virtual void InlineUnit(CompilationUnit& unit) {}
  virtual void ControlFlowUnit(CompilationUnit& unit, const ControlFlowRequest& request) {}
  virtual void PlacementUnit(CompilationUnit& unit, ostel::platform::Optimization optimization,
                             ostel::profiling::Timings* timings) {}
  // Frames above the budget or the stack size, added as diagnostics (the number added).
  virtual std::int64_t ReportFrameBudgetFindings(CompilationUnit& unit, std::int64_t budgetBytes,
                                                 std::int64_t stackSizeBytes) {
    return 0;
  }
  // The debug information of the unit, from its tree before the control-flow analyses (of the code
  // it reads only the entry point's symbol), then completed with the placed homes; a collection
  // without the first step reads the tree then.
  virtual void CollectSyntaxUnit(CompilationUnit& unit, const CollectionRequest& request) {}
  virtual Error CollectUnit(CompilationUnit& unit, const CollectionRequest& request) { return nullptr; }
  // Emits the unit's assembly code; with verbose, answers its statistics text. A back end that
  // is not part of the build raises holvet::emitter::backend::NotBuiltYet.
  virtual std::string EmitUnit(CompilationUnit& unit, const EmissionRequest& request, bool verbose) { return {}; }
  // Whether the unit holds assembly code to write, and writing it.
  virtual bool HasAssemblyCode(const CompilationUnit& unit) const { return false; }
  virtual Error PersistUnit(CompilationUnit& unit, const std::string& assemblyPath) {
    return NewError("the emitter is not part of this build of the compiler yet");
  }
};

// The analysis passes the driver calls.
using analyzer::kDeepPass;
using analyzer::kImportAttachPass;
using analyzer::kResolveDeferredPass;
using analyzer::kShallowPass;
inline constexpr analyzer::AnalyzerPass kWarningPass = analyzer::kWarnPass;

// The timing lap of an analysis pass.
std::string analyzerPassProfilePath(int pass);

// The subsystems of this build with the real phases over the binary unit: the units are read,
// scanned and parsed, the front-end phases run their stop
// rules over whatever the per-unit services do, and the export writes every stage that exists.
class PhaseSubsystems : public BuildSubsystems, public UnitServices {
 public:
  std::vector<std::string> Missing() const override;
  bool ParserBuilt() const override { return true; }
  const ostel::errors::FailureMap& ParserFailures() const override;
  Result<ParsedSource> ParseTokens(std::shared_ptr<ostel::errors::ErrorHandler> errorHandler,
                                   std::shared_ptr<ostel::token::TokenHandler> tokenHandler,
                                   ostel::typesystem::TypeRegistry* typeRegistry, std::int64_t blockBase) override;
  std::shared_ptr<compiler::GlobalRegistry> NewGlobalRegistry(
      std::shared_ptr<InteroperabilityUnit> interop, const ostel::platform::TargetPlatform& platform,
      std::shared_ptr<ostel::typesystem::TypeRegistry> typeRegistry) override;
  Error ImportExternalLibraries(BinaryUnit& unit) override;
  Error PublishGlobalDeclarations(CompilationUnit& unit, compiler::GlobalRegistry& registry,
                                  const std::string& namespaceName) override;
  void RegisterSiblingGenericTemplates(BinaryUnit& unit, const SiblingTemplates& siblings) override;
  Error ImportGenericTemplates(BinaryUnit& unit, std::size_t index, const SiblingTemplates& siblings) override;
  Error SynthesizeUnit(CompilationUnit& unit) override;
  void AnalyzeUnit(CompilationUnit& unit, const AnalysisRequest& request) override;
  Error GenerateUnit(CompilationUnit& unit, const GenerationRequest& request) override;
  std::int64_t WaitingImportCount(const CompilationUnit& unit) const override;
  void ControlFlowUnit(CompilationUnit& unit, const ControlFlowRequest& request) override;
  Error Parse(BinaryUnit& unit, std::ostream& writer) override;
  Error ImportContracts(BinaryUnit& unit, std::ostream& writer) override;
  Error Synthesize(BinaryUnit& unit, std::ostream& writer) override;
  Error Analyze(BinaryUnit& unit, std::ostream& writer, int pass) override;
  Error SettleImportedSurfaces(BinaryUnit& unit, std::ostream& writer) override;
  Error Quality(BinaryUnit& unit, std::ostream& writer, int checkpoint) override;
  void CheckAbstractSyntax(CompilationUnit& unit) override;
  void CheckGeneratedCode(CompilationUnit& unit, const ostel::platform::TargetPlatform& platform) override;
  void CheckPlacedCode(CompilationUnit& unit, const ostel::platform::TargetPlatform& platform) override;
  Error Generate(BinaryUnit& unit, std::ostream& writer) override;
  Error Export(BinaryUnit& unit, std::ostream& writer) override;
  void Obligations(BinaryUnit& unit) override;
  void ObligationsUnit(CompilationUnit& unit, ostel::profiling::Timings* timings) override;
  Error ReportObligations(BinaryUnit& unit, std::ostream& writer) override;
  std::int64_t ReportObligationFindings(CompilationUnit& unit, ostel::errors::Severity severity) override;
  void Inline(BinaryUnit& unit) override;
  void InlineUnit(CompilationUnit& unit) override;
  void ControlFlow(BinaryUnit& unit, bool exportWanted, bool ssa) override;
  void Placement(BinaryUnit& unit) override;
  void PlacementUnit(CompilationUnit& unit, ostel::platform::Optimization optimization,
                     ostel::profiling::Timings* timings) override;
  Error ReportFrameBudgets(BinaryUnit& unit, std::ostream& writer) override;
  std::int64_t ReportFrameBudgetFindings(CompilationUnit& unit, std::int64_t budgetBytes,
                                         std::int64_t stackSizeBytes) override;
  Error Collect(BinaryUnit& unit, std::ostream& writer) override;
  void CollectSyntaxUnit(CompilationUnit& unit, const CollectionRequest& request) override;
  Error CollectUnit(CompilationUnit& unit, const CollectionRequest& request) override;
  Error Emit(BinaryUnit& unit, std::ostream& writer, bool verbose) override;
  std::string EmitUnit(CompilationUnit& unit, const EmissionRequest& request, bool verbose) override;
  bool HasAssemblyCode(const CompilationUnit& unit) const override;
  Error PersistUnit(CompilationUnit& unit, const std::string& assemblyPath) override;
  Error Link(BinaryUnit& unit, std::ostream& writer) override;
  Error Persist(BinaryUnit& unit, std::ostream& writer) override;

  // Faults a test plants in the control-flow analyses' self-checks; none in a compilation.
  holvet::AnalysisSeams Seams;
};

}  // namespace vorn::compiler
