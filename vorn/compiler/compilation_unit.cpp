/*
 * Fills a compilation unit with its code and analyses, answers token-to-line questions for it, and
 * drops results once later phases no longer read them. The unit owns one source resolver for each
 * form of the code, and the form gets only a raw pointer to it, so a resolver has to stay alive as
 * long as its form is asked for source lines. setIntermediateCode starts from fresh code, and
 * setAnalysis then adds what was computed from it.
 */
#include "vorn/compiler/compilation_unit.h"

#include "ostel/support/format.h"

namespace vorn::compiler {

quarvel::intermediate::SourceLineInfo sourceResolver::SourceLine(std::int64_t tokenStreamIndex) const {
  if (!handler_) return {};
  auto [description, found] = handler_->GetTokenDescription(tokenStreamIndex);
  if (!found) return {};
  return {std::string(ostel::support::TrimSpace(description.CurrentLine)), description.Line, true};
}

std::int64_t CompilationUnit::tokenLine(std::int64_t index) const {
  if (!TokenHandler) return 0;
  auto [description, found] = TokenHandler->GetTokenDescription(index);
  return found ? description.Line : 0;
}

void CompilationUnit::releaseSyntax(const compiler::GlobalRegistry* registry) {
  if (!AbstractSyntax && !SyntaxTreeOwner) return;
  // A copy made earlier is kept. Without a registry the tree is still released and
  // PublishedDeclarations stays unset.
  if (registry && !PublishedDeclarations) PublishedDeclarations = registry->Declarations(OutputCompilationName);
  AbstractSyntax = nullptr;
  SyntaxTreeOwner.reset();
  DeclarationResolution.reset();
  TemplateSupplements = {};
}

// ssaCodegenActive keeps its value, but the code-generation accessors give null either way, since
// both the plain and the out-of-SSA forms are gone.
void CompilationUnit::releaseCode() {
  IntermediateCode.reset();
  Resolver.reset();
  PlacementResult.reset();
  ControlFlowGraph.reset();
  Liveness.reset();
  ReachingDefinitions.reset();
  Dominance.reset();
  LoopNesting.reset();
  SSAForm.reset();
  OutOfSSAForm.reset();
  OutOfSSAControlFlowGraph.reset();
  OutOfSSALiveness.reset();
  SSAResolver.reset();
  OutOfSSAResolver.reset();
}

void CompilationUnit::releaseLiveness() {
  Liveness.reset();
  OutOfSSALiveness.reset();
}

bool CompilationUnit::holdsErrors() const {
  if (TokenHandler) return TokenHandler->HasErrors();
  return ErrorHandler && ErrorHandler->HasErrors();
}

void CompilationUnit::setIntermediateCode(std::shared_ptr<quarvel::intermediate::IntermediateCodeUnit> code) {
  IntermediateCode = std::move(code);
  // A placement describes the code it was made from, so it is dropped even when the new code is
  // null.
  PlacementResult.reset();
  if (!IntermediateCode) return;
  Resolver = std::make_unique<sourceResolver>(TokenHandler);
  IntermediateCode->SetSourceResolver(Resolver.get());
}

void CompilationUnit::setAnalysis(const holvet::Analysis& analysis) {
  // These are shared pointers: the unit shares the analysis results and keeps them alive after the
  // Analysis object is gone.
  ControlFlowGraph = analysis.ControlFlowGraph;
  Liveness = analysis.Liveness;
  ReachingDefinitions = analysis.ReachingDefinitions;
  Dominance = analysis.Dominance;
  LoopNesting = analysis.LoopNesting;
  SSAForm = analysis.SSAForm;
  OutOfSSAForm = analysis.OutOfSSAForm;
  OutOfSSAControlFlowGraph = analysis.OutOfSSAControlFlowGraph;
  OutOfSSALiveness = analysis.OutOfSSALiveness;
  ssaCodegenActive = analysis.SSACodegenActive;
  nilChecksExplicit = analysis.NilChecksExplicit;
  SSAOptimization = analysis.SSAOptimization;
  LiteralsRefolded = analysis.LiteralsRefolded;
  if (SSAForm) {
    SSAResolver = std::make_unique<sourceResolver>(TokenHandler);
    SSAForm->SetSourceResolver(SSAResolver.get());
  }
  if (OutOfSSAForm) {
    OutOfSSAResolver = std::make_unique<sourceResolver>(TokenHandler);
    OutOfSSAForm->SetSourceResolver(OutOfSSAResolver.get());
  }
}

}  // namespace vorn::compiler
