// Everything the compiler knows about one source file of a binary unit, from its bytes to its
// intermediate code. The binary unit's phases fill it in phase order; a phase never touches
// another unit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "holvet/emission.h"
#include "holvet/debugging/registry.h"
#include "holvet/holvet.h"
#include "holvet/inlining/analysis.h"
#include "ostel/errors/handler.h"
#include "ostel/platform/platform.h"
#include "ostel/token/handler.h"
#include "ostel/token/token.h"
#include "quarvel/intermediate/unit.h"
#include "vorn/analyzer/analyzer.h"
#include "vorn/compiler/contracts/contracts.h"
#include "vorn/compiler/debug_locations.h"
#include "vorn/compiler/services.h"
#include "vorn/generator/generator.h"
#include "vorn/obligation/obligation.h"

namespace vorn::ast {
class Block;
}
namespace ostel::typesystem {
class TypeRegistry;
}

namespace vorn::compiler {

// Answers the source line of a token of the unit, so listings of intermediate code can show it.
class sourceResolver final : public quarvel::intermediate::SourceResolver {
 public:
  explicit sourceResolver(std::shared_ptr<const ostel::token::TokenHandler> handler) : handler_(std::move(handler)) {}
  quarvel::intermediate::SourceLineInfo SourceLine(std::int64_t tokenStreamIndex) const override;

 private:
  std::shared_ptr<const ostel::token::TokenHandler> handler_;
};

class UnitServices;

struct CompilationUnit {
  ostel::platform::OutputKind OutputCompilationKind = ostel::platform::OutputKind::None;
  std::string OutputCompilationName;
  // The file as read, kept by TokenStream's texts.
  std::string_view SourceContent;
  // Made fresh when parsing starts, so even a unit whose file cannot be read has one.
  std::shared_ptr<ostel::errors::ErrorHandler> ErrorHandler;
  std::shared_ptr<ostel::token::TokenHandler> TokenHandler;
  std::shared_ptr<const ostel::token::TokenStream> TokenStream;
  // The root block of the unit's syntax tree, and whatever owns the tree's nodes.
  ast::Block* AbstractSyntax = nullptr;
  std::shared_ptr<void> SyntaxTreeOwner;
  // The resolution states of the unit's declarations: made new by each shallow pass and handed to
  // every later pass of the unit.
  std::shared_ptr<analyzer::DeclarationResolution> DeclarationResolution;
  // The running totals of the folding counters of the unit's analysis calls.
  analyzer::ConstantFoldingResult ConstantFolding;
  // The error domains the unit's generic instances built in its deep pass.
  std::int32_t InstanceErrorDomains = 0;
  // The sources of the generic templates grafted into the unit, for its debug information.
  std::vector<contracts::TemplateSupplement> TemplateSupplements;
  // The unit's intermediate code, once generated.
  std::shared_ptr<quarvel::intermediate::IntermediateCodeUnit> IntermediateCode;
  // What the generator counted, stored with the intermediate code.
  generator::CodeGenerationResult CodeGeneration;
  // Whether the generated code calls a device routine, recorded when generation ends (emission
  // releases the instructions before the link asks).
  bool UsesDeviceFloor = false;
  // The quality gates in force, stored by code generation.
  ostel::platform::QualityGate QualityGate = ostel::platform::QualityGate::NoQualityGates;
  // Gives the intermediate code its source lines; lives as long as the unit.
  std::unique_ptr<sourceResolver> Resolver;

  // The tree's type registry (not owned), stored when the unit is parsed.
  const ostel::typesystem::TypeRegistry* typeRegistry = nullptr;
  // Where every name of the code-generation form lives; reset whenever intermediate code is
  // stored, filled by the placement phase.
  std::shared_ptr<const holvet::placement::Result> PlacementResult;
  // The emitted assembly code and the peephole statistics (none when the pass is off).
  std::shared_ptr<holvet::emitter::AssemblyCodeUnit> AssemblyCode;
  std::optional<holvet::emitter::OptimizationResult> AssemblyCodeOptimization;
  // The heap obligation analysis of the generated code: every allocation site with its lifetime
  // class and findings; none for a unit without code.
  std::optional<obligation::Result> Obligation;
  // The inliner's statistics, when the inline phase ran on the unit.
  std::optional<holvet::inlining::OptimizationResult> InliningOptimization;
  // The unit's debug-information registry, made anew by every collection from the tree.
  std::shared_ptr<holvet::debugging::Registry> DebugInformation;
  // What the frame-budget report and the placed debug locations read of the tree, and the failure
  // of the collection from it (reported by the collection phase); set by that collection, which
  // runs before placement.
  std::optional<syntaxFacts> SyntaxFacts;
  ostel::support::Error SyntaxCollectionFailure;

  // The middle-end analyses of IntermediateCode, filled by the control-flow phase.
  std::shared_ptr<holvet::cfg::ControlFlowGraph> ControlFlowGraph;
  std::shared_ptr<const holvet::dataflow::LivenessResult> Liveness;
  // Only when the intermediate representations are exported.
  std::shared_ptr<const holvet::dataflow::ReachingDefinitionsResult> ReachingDefinitions;
  // When exported or with SSA on.
  std::shared_ptr<const holvet::ssa::Dominance> Dominance;
  // Of ControlFlowGraph, made with the dominance; read by placement.
  std::shared_ptr<const holvet::cfg::LoopNesting> LoopNesting;
  // When SSA was built.
  std::shared_ptr<quarvel::intermediate::IntermediateCodeUnit> SSAForm;
  std::shared_ptr<quarvel::intermediate::IntermediateCodeUnit> OutOfSSAForm;
  // When the out-of-SSA form drives code generation.
  std::shared_ptr<holvet::cfg::ControlFlowGraph> OutOfSSAControlFlowGraph;
  std::shared_ptr<const holvet::dataflow::LivenessResult> OutOfSSALiveness;
  // Placement and emission use the out-of-SSA forms.
  bool ssaCodegenActive = false;
  // The code generation form checks every pointer it dereferences with an explicit nilCheck.
  bool nilChecksExplicit = false;
  std::shared_ptr<const holvet::ssa::OptimizationResult> SSAOptimization;
  // Hoisted literal temporaries folded back into immediates.
  std::int64_t LiteralsRefolded = 0;
  std::unique_ptr<sourceResolver> SSAResolver;
  std::unique_ptr<sourceResolver> OutOfSSAResolver;

  // What the unit published to the global registry, copied when its tree is released (the
  // registry's entries are the tree's own declarations); unset while the tree lives.
  std::optional<std::vector<PublishedDeclaration>> PublishedDeclarations;

  // A compilation that neither exports nor makes a library contract reads each result only up to
  // a known phase; these release them there, so that the later phases reuse their memory.
  // The syntax tree, the analyzer's states and the template supplements: read by generation and
  // debug-information collection, and by nothing after them. The published declarations are
  // copied from the registry first.
  void releaseSyntax(const compiler::GlobalRegistry* registry);
  // The intermediate code in all its forms, their analyses and the placement: read by emission
  // and by nothing after it (the types the debug sections print live in the type registry).
  void releaseCode();
  // The liveness of the code: read by placement and, only for the peephole pass, by emission.
  void releaseLiveness();

  // Reads the source, scans it and, when a parser is part of the build, parses it, numbering the
  // tree's blocks from the base. A file that cannot be read, or a parser failure, is returned and
  // leaves the unit with its error handler alone.
  ostel::support::Error parse(UnitServices& services, std::int64_t blockBase, const std::string& sourcePath,
                              ostel::typesystem::TypeRegistry* typeRegistry);

  // The line of the token, 0 for an index the unit does not know.
  std::int64_t tokenLine(std::int64_t index) const;
  // Whether the unit's diagnostics hold errors or fatal diagnostics (through its token handler
  // when it has one, else its error handler).
  bool holdsErrors() const;
  // Stores the intermediate code and gives it a source resolver over the unit's token handler.
  void setIntermediateCode(std::shared_ptr<quarvel::intermediate::IntermediateCodeUnit> code);
  // Copies the analysis into the unit and gives the SSA forms, when present, source resolvers.
  void setAnalysis(const holvet::Analysis& analysis);

  // The code-generation form: the out-of-SSA unit, graph and liveness when SSA code generation
  // is active, otherwise the unit's own.
  quarvel::intermediate::IntermediateCodeUnit* codegenIntermediateCode() const {
    return ssaCodegenActive ? OutOfSSAForm.get() : IntermediateCode.get();
  }
  const holvet::cfg::ControlFlowGraph* codegenControlFlowGraph() const {
    return ssaCodegenActive ? OutOfSSAControlFlowGraph.get() : ControlFlowGraph.get();
  }
  const holvet::dataflow::LivenessResult* codegenLiveness() const {
    return ssaCodegenActive ? OutOfSSALiveness.get() : Liveness.get();
  }
  // None when made of another graph than the code-generation one.
  const holvet::cfg::LoopNesting* codegenLoopNesting() const {
    return ssaCodegenActive ? nullptr : LoopNesting.get();
  }
};

}  // namespace vorn::compiler
