#include <array>
#include <optional>

#include "ostel/support/identity_table.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/intrinsics.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/analyzer/tree_passes.h"

namespace vorn::analyzer {

using ostel::platform::Optimization;
using ostel::platform::OutputKind;

namespace {

// The resolution-state names, also the table the driver's tables step builds first.
constexpr std::array<const char*, 4> kResolutionStateNames = {"unknown", "resolved", "deferred import", "failed"};

}  // namespace

std::string String(DeclarationResolutionState state) {
  auto index = static_cast<std::size_t>(state);
  return index < kResolutionStateNames.size() ? kResolutionStateNames[index] : "";
}

ConstantFoldingResult& ConstantFoldingResult::operator+=(const ConstantFoldingResult& other) {
#define VORN_CONSTANT_FOLDING_ADD(field, key, label) field += other.field;
  VORN_CONSTANT_FOLDING_COUNTERS(VORN_CONSTANT_FOLDING_ADD)
#undef VORN_CONSTANT_FOLDING_ADD
  return *this;
}

ostel::support::Json ConstantFoldingResult::ExportJson() const {
  auto json = ostel::support::Json::object();
#define VORN_CONSTANT_FOLDING_JSON(field, key, label) json[key] = field;
  VORN_CONSTANT_FOLDING_COUNTERS(VORN_CONSTANT_FOLDING_JSON)
#undef VORN_CONSTANT_FOLDING_JSON
  return json;
}

void BuildPackageTables() {
  (void)ProtectionRuleOf(declarationEffectKind::AssignWhole);
  (void)Failures();
  // Stops the compiler before any unit when an intrinsic kind has no rule.
  (void)intrinsicRules();
}

std::unique_ptr<Analyzer> NewAnalyzer(ast::NodeArena* arena, ast::Block* block, ostel::token::TokenHandler* tokenHandler,
                                      ast::GlobalRegistry* globalRegistry, DeclarationResolution* declarationResolution,
                                      OutputKind outputBinaryKind, OutputKind outputCompilationKind,
                                      std::string outputBinaryName, std::string outputCompilationName,
                                      Optimization optimization, bool remarks, bool fixedArena,
                                      bool importAttachFinal, std::int32_t errorDomainsBefore,
                                      std::optional<std::int32_t> instanceErrorDomainsBefore) {
  if (tokenHandler != nullptr) tokenHandler->ReplaceComponent(ostel::errors::Component::Analyzer, Failures());
  auto made = std::make_unique<semanticAnalyzer>();
  made->abstractSyntax = block;
  made->tokenHandler = tokenHandler;
  made->globalRegistry = globalRegistry;
  made->declarationResolution = declarationResolution;
  made->outputBinaryKind = outputBinaryKind;
  made->outputBinaryName = std::move(outputBinaryName);
  made->outputCompilationName = std::move(outputCompilationName);
  made->optimization = optimization;
  made->remarks = remarks;
  made->fixedArena = fixedArena;
  made->outputCompilationKind = outputCompilationKind;
  made->importAttachFinal = importAttachFinal;
  made->arena = arena;
  made->errorDomainBase = errorDomainsBefore;
  made->instanceErrorDomainBase = instanceErrorDomainsBefore;
  return made;
}

std::int32_t CountErrorDomainTypeExpressions(ast::Block* root) {
  if (ast::ErrorDomainTypeExpressionsMade() == 0) return 0;
  std::int32_t count = 0;
  // Children go straight onto the stack, so no list is made per node.
  std::vector<ast::Node*> pending{root};
  // A statement's scope may also list declarations among its children; each counts once. Only
  // declarations and type expressions can be reached along two paths, so only they are remembered.
  ostel::support::IdentitySet<ast::Node> seen;
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    const auto category = node->Family();
    if ((category == ast::NodeCategory::Declaration || category == ast::NodeCategory::TypeExpression) &&
        !seen.Insert(node)) {
      continue;
    }
    if (node->Kind() == ast::NodeKind::ErrorDomainTypeExpression) ++count;
    if (auto* owner = ast::AsScopeOwner(node); owner != nullptr) {
      if (ast::DeclarationScope* scope = owner->DeclarationScope()) {
        for (auto* declaration : scope->Declarations()) pending.push_back(declaration);
      }
    }
    node->AppendChildren(pending);
  }
  return count;
}

namespace {

// The declarations of the unit's scope and of its functions' bodies, which the shallow pass gives
// a state each: a count read from the lists without a walk. It leaves out the declarations of
// deeper scopes, a small part, so the map it sizes reaches about its final size at once.
std::size_t ShallowDeclarationCount(ast::Block* root) {
  ast::DeclarationScope* scope = root != nullptr ? root->DeclarationScope() : nullptr;
  if (scope == nullptr) return 0;
  std::size_t count = 0;
  for (ast::Declaration* declaration : scope->DeclarationList()) {
    ++count;
    if (declaration == nullptr || declaration->Kind() != ast::NodeKind::FunctionDeclaration) continue;
    ast::Block* body = static_cast<ast::FunctionDeclaration*>(declaration)->Block();
    if (body != nullptr && body->DeclarationScope() != nullptr) count += body->DeclarationScope()->DeclarationList().size();
  }
  return count;
}

}  // namespace

std::int64_t WaitingImportCount(const DeclarationResolution& resolution) {
  std::int64_t waiting = 0;
  for (const auto& [declaration, state] : resolution) {
    if (state == DeclarationResolutionState::DeferredImport && declaration->Kind() == ast::NodeKind::ImportDeclaration) {
      ++waiting;
    }
  }
  return waiting;
}

void semanticAnalyzer::PerformSemanticAnalysis(AnalyzerPass pass) {
  if (lastAnalyzerPass != 0 || abstractSyntax == nullptr || tokenHandler == nullptr || globalRegistry == nullptr ||
      outputBinaryKind == OutputKind::None || outputBinaryName.empty() || outputCompilationName.empty() ||
      !Any(optimization & (Optimization::Debug | Optimization::Release))) {
    RaiseInternalError(kSemanticAnalyzerUndefinedState, nullptr);
  }
  DeclarationResolution local;
  {
    // The analysis and its tables end with the deep pass and its steps: lowering and coercion
    // read only the tree, and the nodes they make then reuse that memory instead of fresh pages.
    staticAnalysis analysis;
    analysis.currentAnalyzerPass = pass;
    analysis.abstractSyntax = abstractSyntax;
    analysis.tokenHandler = tokenHandler;
    analysis.globalRegistry = globalRegistry;
    analysis.declarationResolution = declarationResolution != nullptr ? declarationResolution : &local;
    analysis.outputBinaryKind = outputBinaryKind;
    analysis.outputCompilationKind = outputCompilationKind;
    analysis.outputBinaryName = outputBinaryName;
    analysis.outputCompilationName = outputCompilationName;
    analysis.optimization = optimization;
    analysis.remarks = remarks;
    analysis.fixedArena = fixedArena;
    analysis.importAttachFinal = importAttachFinal;
    analysis.arena = arena;
    analysis.errorDomainBase = errorDomainBase;
    analysis.templateSources = &templateSources;
    if (pass == kDeepPass) {
      // Counted before the deep pass makes instances: the unit's own domains, as in the shallow pass.
      analysis.instanceErrorDomainBase = instanceErrorDomainBase
                                             ? *instanceErrorDomainBase
                                             : errorDomainBase + CountErrorDomainTypeExpressions(abstractSyntax);
    }
    analysis.visitObserver = visitObserver;

    {
      // The deep pass and the steps after it ask the same operations' types again and again, at
      // every level of the checks above each operand; remembered, each is computed once until a
      // scope, a symbol's type, a parent link or something its operands hold changes, which forgets it.
      std::optional<ast::TypeMemo> types;
      if (pass == kDeepPass) types.emplace();
      if (pass != kWarnPass) analysis.Accept();
      lastAnalyzerPass = pass;
      if (pass == kDeepPass) runPostDeepSteps(analysis);
      instanceErrorDomainCount = analysis.instanceErrorDomainCount;
    }
    if (lastAnalyzerPass != kDeepPass) {
      if (lastAnalyzerPass == kWarnPass && !analysis.hasErrors()) analysis.reportUnusedIdentifierWarnings();
      return;
    }
  }

  if (tokenHandler->HasErrors()) return;
  // Passes 5 to 7 change no name, kind or scope, so each use looks its declaration up once.
  ast::DeclarationMemo declarations;
  // Lowering reports nothing, so coercion may follow it node by node in the same walk.
  typeCoercion coercion(abstractSyntax, tokenHandler, arena);
  constantFolding folding(abstractSyntax, tokenHandler, arena);
  // With folding to follow, the casts of literals that it would fold are folded as coercion
  // makes them (and counted for it).
  if (Any(optimization & Optimization::ConstantFolding)) coercion.folding = &folding;
  lowering(abstractSyntax, tokenHandler, arena).AcceptWithCoercion(coercion);
  lastAnalyzerPass = kTypeCoercionPass;
  if (tokenHandler->HasErrors() || !Any(optimization & Optimization::ConstantFolding)) return;
  folding.Accept();
  constantFoldingResult = folding.result;
  lastAnalyzerPass = kConstantFoldingPass;
}

void semanticAnalyzer::runPostDeepSteps(staticAnalysis& analysis) {
  using Step = void (staticAnalysis::*)();
  struct namedStep {
    std::string_view Name;
    Step Run;
  };
  // The stream steps share one error test: they run as one.
  static constexpr namedStep steps[] = {
      {"reportUninitializedPointerErrors", &staticAnalysis::reportUninitializedPointerErrors},
      {"materializeInstantiations", &staticAnalysis::materializeInstantiations},
      {"classifySharedRegions", &staticAnalysis::classifySharedRegions},
      {"classifyStreamFacts", nullptr},
      {"classifyStackAddressEscapes", &staticAnalysis::classifyStackAddressEscapes},
      {"classifyRelocatableElementBorrows", &staticAnalysis::classifyRelocatableElementBorrows},
      {"classifyWindowFrozenContainers", &staticAnalysis::classifyWindowFrozenContainers},
      {"classifyInferredReadOnlyParameters", &staticAnalysis::classifyInferredReadOnlyParameters},
      {"classifyBorrowSnapshots", &staticAnalysis::classifyBorrowSnapshots},
      {"classifyStringLoans", &staticAnalysis::classifyStringLoans},
      {"classifyTransferSources", &staticAnalysis::classifyTransferSources},
      {"classifyGeneratorLowerings", &staticAnalysis::classifyGeneratorLowerings},
  };
  for (const auto& step : steps) {
    if (analysis.hasErrors()) return;
    if (postDeepStepObserver) {
      postDeepStepObserver(analysis, step.Name);
      if (analysis.hasErrors()) return;
    }
    if (step.Run != nullptr) {
      (analysis.*step.Run)();
    } else {
      analysis.classifyStreamRingFacts();
      analysis.classifyStreamHandOffs();
      analysis.classifyStreamRebinds();
    }
  }
}

void staticAnalysis::Accept() {
  if (currentAnalyzerPass == 0 || abstractSyntax == nullptr || tokenHandler == nullptr || globalRegistry == nullptr ||
      outputBinaryKind == OutputKind::None || outputBinaryName.empty() || outputCompilationName.empty()) {
    RaiseInternalError(kStaticAnalyzerUndefinedState, nullptr);
  }
  if (currentAnalyzerPass == kShallowPass) {
    // The shallow pass gives every declaration a state: the map is made at about its final size
    // at once instead of through a dozen doublings, each a fresh table and a rehash.
    if (declarationResolution != nullptr) declarationResolution->Reserve(ShallowDeclarationCount(abstractSyntax));
    const TypeDescriptor* entry = nullptr;
    if (const auto* registry = abstractSyntax->TypeRegistry()) entry = registry->EntryPointFunctionType();
    ast::AbstractSyntax content;
    content.FlatName = "main";
    abstractSyntax->AddSymbol(
        "main", ast::NewSymbol("main", ast::EntryKind::Function, entry, ostel::errors::Component::Ast, content));
  }
  declarationsWaited = false;
  // Only the passes that settle or check waiting declarations read this, so the others skip
  // scanning every declaration's state.
  const bool readsWaiting = currentAnalyzerPass == kResolveDeferredPass || currentAnalyzerPass == kDeepPass;
  if (readsWaiting && declarationResolution != nullptr) {
    for (const auto& [declaration, state] : *declarationResolution) {
      if (state == DeclarationResolutionState::DeferredImport) {
        declarationsWaited = true;
        break;
      }
    }
  }
  if (currentAnalyzerPass == kImportAttachPass) attachQualifiedUses();
  abstractSyntax->Accept(*this);
}

}  // namespace vorn::analyzer
