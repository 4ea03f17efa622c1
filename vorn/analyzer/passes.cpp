// The declaration passes: how passes 1 to 4 walk a block's declarations, the bodies of its
// functions and its statement.
#include <type_traits>

#include "ostel/symbols/symbols.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/child_push.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

using ast::NodeKind;

namespace {

// The block's declarations as its scope gives them now.
std::vector<ast::Declaration*> DeclarationsOf(ast::Block* block) {
  auto* scope = block->DeclarationScope();
  return scope != nullptr ? scope->Declarations() : std::vector<ast::Declaration*>{};
}

// The block's declarations for a pass that reads them several times over: every change of a
// declaration list moves the lookup generation, so while it stands still the copy taken last is
// still the list, and most of a body's sweeps visit nothing that would move it.
class declarationsNow {
 public:
  explicit declarationsNow(ast::Block* block) : block_(block) {}
  // Valid until the next call; a sweep takes it once, before its first visit.
  const std::vector<ast::Declaration*>& operator()() {
    const std::uint64_t now = ostel::symbols::LookupGeneration();
    // The generation starts above zero, so a list never taken is always taken here.
    if (now != generation_) {
      list_ = DeclarationsOf(block_);
      generation_ = now;
    }
    return list_;
  }

 private:
  ast::Block* block_;
  std::vector<ast::Declaration*> list_;
  std::uint64_t generation_ = 0;
};

bool HasAny(ast::DataTypeKind kind, ast::DataTypeKind bits) { return (kind & bits) != ast::DataTypeKind::None; }

// Pops the frame a block pushed however its deep pass ends.
struct frameGuard {
  staticAnalysis* analysis = nullptr;
  ~frameGuard() {
    if (analysis != nullptr) analysis->popDeclarationProtectionFrame();
  }
};

}  // namespace

void staticAnalysis::VisitBlock(ast::Block* block) {
  switch (currentAnalyzerPass) {
    case kShallowPass:
      runShallowPass(block);
      break;
    case kImportAttachPass:
      runImportAttachPass(block);
      break;
    case kResolveDeferredPass:
      runResolveDeferredPass(block);
      break;
    case kDeepPass:
      runDeepPass(block);
      break;
    default:
      break;
  }
}

void staticAnalysis::runShallowPass(ast::Block* block) {
  registerBlockTypeParameters(block);
  declarationsNow declarations(block);
  using Kind = ast::DataTypeKind;
  for (auto* declaration : declarations()) {
    if (declaration->Kind() != NodeKind::DataTypeDeclaration) continue;
    auto kind = static_cast<ast::DataTypeDeclaration*>(declaration)->DataTypeKind();
    if (HasAny(kind, Kind::System | Kind::BuiltIn) && !HasAny(kind, Kind::GenericInstantiation)) visit(declaration);
  }
  for (auto* declaration : declarations()) {
    if (declaration->Kind() != NodeKind::ConstantDeclaration) continue;
    if (!constantWaitsForUserDefinedTypes(static_cast<ast::ConstantDeclaration*>(declaration), block)) visit(declaration);
  }
  for (auto* declaration : declarations()) {
    if (declaration->Kind() != NodeKind::DataTypeDeclaration) continue;
    auto kind = static_cast<ast::DataTypeDeclaration*>(declaration)->DataTypeKind();
    if (HasAny(kind, Kind::UserDefined | Kind::GenericInstantiation)) visit(declaration);
  }
  for (auto* declaration : declarations()) {
    if (declaration->Kind() != NodeKind::ConstantDeclaration) continue;
    if (constantWaitsForUserDefinedTypes(static_cast<ast::ConstantDeclaration*>(declaration), block)) visit(declaration);
  }
  for (auto* declaration : declarations()) {
    switch (declaration->Kind()) {
      case NodeKind::DataTypeDeclaration:
      case NodeKind::ImportDeclaration:
      case NodeKind::SignatureDeclaration:
      case NodeKind::ConstantDeclaration:
        continue;
      default:
        break;
    }
    visit(declaration);
    if (declaration->Kind() == NodeKind::FunctionDeclaration) {
      visit(static_cast<ast::FunctionDeclaration*>(declaration)->Block());
    }
  }
  for (auto* declaration : statementScopeDeclarations(block)) visit(declaration);
}

bool staticAnalysis::constantWaitsForUserDefinedTypes(ast::ConstantDeclaration* constant, ast::Block* block) {
  const std::string name = constant->DeclaredTypeName();
  if (name.empty()) return false;
  const auto* registry = block->TypeRegistry();
  return registry == nullptr || IsUnknown(registry->BuiltInDataType(name));
}

void staticAnalysis::runImportAttachPass(ast::Block* block) {
  declarationsNow declarations(block);
  for (auto* declaration : declarations()) {
    if (declaration->Kind() == NodeKind::ImportDeclaration) visit(declaration);
  }
  for (auto* declaration : declarations()) {
    if (declaration->Kind() == NodeKind::FunctionDeclaration) {
      visit(static_cast<ast::FunctionDeclaration*>(declaration)->Block());
    }
  }
}

void staticAnalysis::runResolveDeferredPass(ast::Block* block) {
  // Only a waiting declaration's visit can leave a declaration waiting, so when none waited as the
  // pass began it has nothing to settle in any block.
  if (!declarationsWaited) return;
  resolveDeferredImportDependentDeclarations(block);
  declarationsNow declarations(block);
  for (auto* declaration : declarations()) {
    if (declaration->Kind() == NodeKind::FunctionDeclaration) {
      visit(static_cast<ast::FunctionDeclaration*>(declaration)->Block());
    }
  }
}

void staticAnalysis::resolveDeferredImportDependentDeclarations(ast::Block* block) {
  auto waiting = [&](ast::Declaration* declaration) {
    return declarationResolutionState(declaration) == DeclarationResolutionState::DeferredImport;
  };
  declarationsNow declarations(block);
  for (auto* declaration : declarations()) {
    if (declaration->Kind() == NodeKind::ConstantDeclaration && waiting(declaration)) visit(declaration);
  }
  for (auto* declaration : declarations()) {
    if (declaration->Kind() == NodeKind::DataTypeDeclaration && waiting(declaration)) {
      resolveDeferredDataTypeDeclarationDefinition(static_cast<ast::DataTypeDeclaration*>(declaration));
    }
  }
  for (auto* declaration : declarations()) {
    auto kind = declaration->Kind();
    if ((kind == NodeKind::VariableDeclaration || kind == NodeKind::FunctionDeclaration) && waiting(declaration)) {
      visit(declaration);
    }
  }
  for (auto* declaration : statementScopeDeclarations(block)) {
    if (declaration->Kind() == NodeKind::VariableDeclaration && waiting(declaration)) visit(declaration);
  }
}

void staticAnalysis::resolveDeferredDataTypeDeclarationDefinition(ast::DataTypeDeclaration* declaration) {
  ast::SymbolRef symbol = declaration->Symbol();
  if (!symbol) {
    setDeclarationFailed(declaration);
    return;
  }
  const auto success = mayAwaitImport() ? DeclarationResolutionState::DeferredImport : DeclarationResolutionState::Resolved;
  if (declaration->TypeExpression() != nullptr) {
    const std::int64_t errorsBefore = errorsReported;
    typeNameImportGuard guard(*this, declaration);
    visit(declaration->TypeExpression());
    if (IsUnknown(declaration->DataTypeDefinition())) {
      // A type expression that reported its own fault needs no second diagnostic.
      if (errorsReported == errorsBefore && !guard.waiting) {
        appendError(kDataTypeDefinitionUnresolved, declaration->Index(), {declaration->IdentifierName()});
      }
      setDeclarationFailed(declaration);
    } else {
      symbol->SetDataType(declaration->DataTypeDefinition());
      setDeclarationResolutionState(declaration, success);
    }
  } else if (IsUnknown(declaration->DataTypeDefinition())) {
    auto* block = declaration->CurrentBlock();
    typeNameResolution resolution = resolveDeclarationTypeName(block, declaration->DataTypeName(), declaration);
    if (resolution.resolved) {
      declaration->SetDataTypeDefinition(resolution.symbol->DataType());
      symbol->SetDataType(resolution.symbol->DataType());
      setDeclarationResolutionState(declaration, success);
    } else {
      const std::string typeName = declaration->DataTypeName();
      if (isStreamTypeSpelling(typeName)) {
        appendError(kStreamTypeCannotBeNamed, declaration->IndexPair().second,
                    {declaration->IdentifierName(), typeName, typeName});
      } else {
        appendError(kDataTypeDefinitionNotFound, declaration->IndexPair().second, {typeName});
      }
      setDeclarationFailed(declaration);
    }
  } else {
    setDeclarationResolutionState(declaration, success);
  }
  ast::AbstractSyntax content = symbol->Content();
  content.FlatName = declaration->DataTypeDefinition() != nullptr ? declaration->DataTypeDefinition()->String() : "";
  symbol->SetContent(content);
}

void staticAnalysis::runDeepPass(ast::Block* block) {
  assertNoDeferredImportDeclarations(block);
  frameGuard guard;
  if (auto policies = declarationProtectionPoliciesForBlock(block); !policies.empty()) {
    pushDeclarationProtectionFrame(policies);
    guard.analysis = this;
  }
  declarationsNow declarations(block);
  for (auto* declaration : declarations()) {
    if (declaration->Kind() == NodeKind::SignatureDeclaration) visit(declaration);
  }
  for (auto* declaration : declarations()) {
    if (declaration->Kind() == NodeKind::FunctionDeclaration) {
      visit(static_cast<ast::FunctionDeclaration*>(declaration)->Block());
    }
  }
  visit(block->Statement());
}

void staticAnalysis::assertNoDeferredImportDeclarations(ast::Block* block) {
  auto check = [&](ast::Declaration* declaration) {
    auto state = declarationResolutionState(declaration);
    if (state != DeclarationResolutionState::DeferredImport) return;
    RaiseInternalError(kDeclarationStillWaiting, nullptr, declaration->IdentifierName(),
                       ast::String(declaration->Kind()), String(state));
  };
  if (!declarationsWaited) return;
  for (auto* declaration : DeclarationsOf(block)) check(declaration);
  for (auto* declaration : statementScopeDeclarations(block)) check(declaration);
}

std::vector<ast::Declaration*> staticAnalysis::statementScopeDeclarations(ast::Block* block) {
  std::vector<ast::Declaration*> found;
  // An explicit stack keeps the walk flat however deep the statements nest. Children go straight
  // onto it, the last first so that they come off in order; the stacks are this thread's,
  // reused from block to block.
  thread_local std::vector<ast::Node*> pending;
  thread_local std::vector<ast::Node*> children;
  pending.clear();
  if (block->Statement() != nullptr) pending.push_back(block->Statement());
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    const NodeKind kind = node->Kind();
    if (kind == NodeKind::Block) continue;
    // Only statements own scopes, and no expression holds a statement.
    const auto family = ast::CategoryOf(kind);
    if (family == ast::NodeCategory::Expression || family == ast::NodeCategory::TypeExpression ||
        family == ast::NodeCategory::Payload) {
      continue;
    }
    if (auto* owner = ast::AsScopeOwner(node); owner != nullptr && owner->DeclarationScope() != nullptr) {
      const auto& list = owner->DeclarationScope()->DeclarationList();
      found.insert(found.end(), list.begin(), list.end());
    }
    // A field declared as an expression is left unread: the walk would only load it to pass over it.
    PushChildren(node, kind, children, [](std::size_t) {}, [&](auto* child) __attribute__((always_inline)) {
      if constexpr (!std::is_convertible_v<decltype(child), ast::Expression*>) {
        if (child != nullptr) pending.push_back(child);
      }
    });
  }
  return found;
}

}  // namespace vorn::analyzer
