// Import declarations: a name, an aliased name, every published name of a namespace (the
// wildcard) or the namespace itself brought into a block, and the explanations of a name clash.
#include "ostel/token/token.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/declaration_messages.h"
#include "vorn/analyzer/import_messages.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/registry.h"

namespace vorn::analyzer {

using ast::NodeKind;

// Returns true after reporting one finding and marking the declaration failed, so the caller can
// stop there. The protected-name test comes first and hides a clash. An existing symbol that is
// the declaration's own does not count, which lets a declaration already entered in its scope
// pass.
bool staticAnalysis::refuseTakenName(ast::Declaration* declaration, const ast::SymbolRef& existing,
                                     Failure reservedCode) {
  const std::string name = declaration->IdentifierName();
  if (declarationNameIsProtected(name)) {
    appendError(reservedCode, declaration->Index(), {name});
  } else if (existing && existing != declaration->Symbol()) {
    appendError(kIdentifierAlreadyDeclared, declaration->Index(), {ostel::symbols::String(existing->EntryKind()), name});
  } else {
    return false;
  }
  setDeclarationFailed(declaration);
  return true;
}

// Applies only to export-marked routines declared directly in the root block of a library. There
// init is taken when the root needs an initializer, and finalize when it defers work to the
// program end; otherwise both names stay free.
bool staticAnalysis::refuseLibraryRoutineName(ast::Declaration* declaration, Failure reservedCode) {
  if (outputBinaryKind != ostel::platform::OutputKind::Library || !declaration->IsExportMarked()) return false;
  ast::Block* root = abstractSyntax;
  if (root == nullptr || declaration->Parent() != root) return false;
  const std::string& name = declaration->IdentifierName();
  const bool taken = (name == "init" && ast::LibraryRootNeedsInitializer(root)) ||
                     (name == "finalize" && ast::LibraryRootDefersToProgramEnd(root));
  if (!taken) return false;
  appendError(reservedCode, declaration->Index(), {name});
  setDeclarationFailed(declaration);
  return true;
}

// The protected-name test of imports: the declarations' test without the standard-library
// function names, since importing such a name is how a unit reaches the function.
bool staticAnalysis::reservedOrBuiltInName(const std::string& name) const {
  return protectedNameAnswersFor(name).reservedOrBuiltIn;
}

// Answers from the cache when the name was asked before. A new name is tested against the
// keywords, then four fixed words, and only then against the built-in types of the registry.
staticAnalysis::protectedNameAnswers& staticAnalysis::protectedNameAnswersFor(const std::string& name) const {
  // The answer depends on the name alone (the built-in types are fixed with the registry), and a
  // unit declares the same few names in routine after routine.
  auto [known, fresh] = reservedOrBuiltInAnswers.try_emplace(name);
  if (!fresh) return known->second;
  static constexpr std::string_view reserved[] = {"main", "std", "cstd", "math"};
  bool answer = ostel::token::IsKeyword(name);
  for (std::string_view word : reserved) answer = answer || name == word;
  if (!answer) {
    const auto* registry = abstractSyntax != nullptr ? abstractSyntax->TypeRegistry() : nullptr;
    const TypeDescriptor* type = registry != nullptr ? registry->BuiltInDataType(name) : nullptr;
    // A descriptor of the unknown type means that the registry has no such built-in type, so the
    // name stays free.
    answer = type != nullptr && !type->IsUnknown();
  }
  known->second.reservedOrBuiltIn = answer;
  return known->second;
}

// Takes the symbol name of a signature apart into routine, namespace and whether the split worked.
// For example, std__Length__utf8 loses its suffix and becomes std__Length; the first double
// underscore is at 3, which gives Length and std.
std::tuple<std::string, std::string, bool> staticAnalysis::importedSignatureOrigin(const ast::SymbolRef& symbol) {
  if (!symbol || symbol->EntryKind() != ast::EntryKind::Signature) return {"", "", false};
  std::string name = symbol->Name();
  static const std::string kUtf8 = "__utf8";
  if (name.size() >= kUtf8.size() && name.ends_with(kUtf8)) name.resize(name.size() - kUtf8.size());
  const auto split = name.find("__");
  // Both halves must be non-empty: a name that starts with the separator has split 0, and one that
  // ends with it has split + 2 equal to its size. Either is treated as an ordinary name.
  if (split == std::string::npos || split == 0 || split + 2 >= name.size()) return {"", "", false};
  return {name.substr(split + 2), name.substr(0, split), true};
}

// Finds the first other import of the block whose local name matches, in declaration order, and
// returns its namespace. A wildcard import is listed under its star, so the names it brought in
// are not found here.
std::pair<std::string, bool> staticAnalysis::firstImportNamespace(ast::Block* block, ast::ImportDeclaration* import,
                                                                  const std::string& name) {
  auto* scope = block != nullptr ? block->DeclarationScope() : nullptr;
  if (scope == nullptr) return {"", false};
  for (ast::Declaration* declaration : scope->Declarations()) {
    if (declaration == import || declaration->Kind() != NodeKind::ImportDeclaration) continue;
    auto* other = static_cast<ast::ImportDeclaration*>(declaration);
    // The alias replaces the imported name in the block, so it is the one to compare when there is
    // one.
    const std::string& local = other->Alias().empty() ? other->IdentifierName() : other->Alias();
    if (local == name) return {other->Namespace(), true};
  }
  return {"", false};
}

// Refusals come in a fixed order: name clashes, missing namespace, self-import, nothing published,
// alias on a wildcard, unfit declarations. Views are appended to the block only after all of these
// pass. An import already resolved or failed returns at once, so a second visit neither repeats
// findings nor appends views twice.
void staticAnalysis::VisitImportDeclaration(ast::ImportDeclaration* import) {
  const auto state = declarationResolutionState(import);
  if (state == DeclarationResolutionState::Resolved || state == DeclarationResolutionState::Failed) return;
  ast::Block* block = import->CurrentBlock() != nullptr ? import->CurrentBlock() : abstractSyntax;
  const std::string& name = import->IdentifierName();
  const std::string& alias = import->Alias();
  const std::string& namespaceName = import->Namespace();
  // Findings about the namespace point at its own position in the import, and the others at the
  // import as a whole.
  const std::int64_t namespaceAt = std::get<2>(import->IndexTriple());
  const std::int64_t at = import->Index();
  const bool namespaceExists = globalRegistry != nullptr && globalRegistry->NamespaceExists(namespaceName);

  // The dot imports the namespace itself: only its existence matters, and no declaration is copied
  // into the block.
  if (name == ".") {
    if (namespaceExists) {
      setDeclarationResolved(import);
    } else {
      appendError(kNamespaceNotFound, namespaceAt, {namespaceName});
      setDeclarationFailed(import);
    }
    return;
  }
  const bool wildcard = name == "*";
  // Templates leave before the published declarations are searched. Without an alias this branch
  // reports nothing and does not set the resolution state.
  if (!wildcard && globalRegistry != nullptr && globalRegistry->IsImportedGenericTemplate(namespaceName, name)) {
    // The template is grafted under its own name, so only an alias is refused.
    if (!alias.empty()) {
      appendError(kAliasedGenericTemplate, at, {name, namespaceName});
      setDeclarationFailed(import);
    }
    return;
  }

  std::vector<ast::Declaration*> published;
  if (globalRegistry != nullptr) {
    // A published entry without views comes back empty; it brings nothing.
    for (ast::Declaration* declaration : globalRegistry->SearchPublishedDeclarations(namespaceName, name)) {
      if (declaration != nullptr) published.push_back(declaration);
    }
  }

  std::vector<std::string> protectedNames;
  std::vector<ast::SymbolRef> existing;
  // Collects clashes instead of reporting them, so a wildcard can list all of its conflicts before
  // the import is refused.
  auto clash = [&](const std::string& local) {
    if (reservedOrBuiltInName(local)) protectedNames.push_back(local);
    if (ast::SymbolRef found = block->SearchSymbolCurrent(local)) existing.push_back(found);
  };
  // A wildcard is tested under every name it would bring in, and one conflict refuses the whole
  // import. A single import is tested under its local name, which is the alias if given.
  if (wildcard) {
    for (ast::Declaration* declaration : published) clash(declaration->IdentifierName());
  } else {
    clash(alias.empty() ? name : alias);
  }
  // Protected names are reported alone: the return keeps the clashes with existing symbols from
  // being added to them.
  if (!protectedNames.empty()) {
    for (const std::string& reserved : protectedNames) appendError(kImportReservedName, at, {reserved});
    setDeclarationFailed(import);
    return;
  }
  if (!existing.empty()) {
    for (const ast::SymbolRef& symbol : existing) {
      // The most precise origin wins: first the namespace held in a signature's own symbol name,
      // then another import with the same local name, and last a plain clash with a declaration of
      // the block.
      if (auto [routine, library, signature] = importedSignatureOrigin(symbol); signature) {
        appendError(kAlreadyImported, at, {routine, library});
      } else if (auto [other, found] = firstImportNamespace(block, import, symbol->Name()); found) {
        appendError(kAlreadyImported, at, {symbol->Name(), other});
      } else {
        appendError(kIdentifierAlreadyDeclared, at, {ostel::symbols::String(symbol->EntryKind()), symbol->Name()});
      }
    }
    setDeclarationFailed(import);
    return;
  }
  // Past this test globalRegistry is known to be non-null, because namespaceExists can be true
  // only with a registry. The template lookup further down dereferences it on that ground.
  if (!namespaceExists) {
    appendError(kNamespaceNotFound, namespaceAt, {namespaceName});
    setDeclarationFailed(import);
    return;
  }
  if (namespaceName == outputCompilationName) {
    appendError(kSelfImport, namespaceAt, {namespaceName});
    setDeclarationFailed(import);
    return;
  }
  // A unit of templates alone publishes no declarations: its templates are grafted by name.
  if (published.empty() && wildcard && alias.empty() && namespaceExists && globalRegistry->IsImportedGenericTemplate(namespaceName, "*")) {
    setDeclarationResolved(import);
    return;
  }
  if (published.empty()) {
    if (wildcard) {
      appendError(kNothingPublishedForWildcard, at, {namespaceName});
    } else {
      appendError(kNothingPublishedForName, at, {namespaceName, name});
    }
    setDeclarationFailed(import);
    return;
  }
  if (wildcard && !alias.empty()) {
    appendError(kWildcardWithAlias, at, {namespaceName, alias});
    setDeclarationFailed(import);
    return;
  }
  // All declarations are examined before the first view is made, so a refused import appends none.
  // The loop goes on after a misfit to report the others as well.
  bool fitting = true;
  for (ast::Declaration* declaration : published) {
    if (!importableDeclarationKind(declaration->Kind())) {
      appendError(kImportedDeclarationKindUnsupported, at,
                  {namespaceName, declaration->IdentifierName(), ast::String(declaration->Kind())});
      fitting = false;
    } else if (!ensureImportDeclarationDataTypeSymbol(block, declaration, namespaceName, at)) {
      fitting = false;
    }
  }
  if (!fitting) {
    setDeclarationFailed(import);
    return;
  }
  const bool aliased = !alias.empty() && published.size() == 1;
  for (ast::Declaration* declaration : published) {
    auto [view, made] = aliased ? ast::NewAliasView(*arena, declaration, alias) : ast::NewView(*arena, declaration);
    if (!made || view == nullptr) {
      appendError(kImportedDeclarationKindUnsupported, at,
                  {namespaceName, declaration->IdentifierName(), ast::String(declaration->Kind())});
      continue;
    }
    // The symbol is entered only once the block has accepted the view, so a name never leads to a
    // view that the block rejected. A failure skips this declaration and the loop goes on.
    if (ast::Error err = block->AppendDeclarations({view})) {
      appendError(kImportAppendFailed, at, {namespaceName, err});
      continue;
    }
    block->AddSymbol(view->IdentifierName(), view->Symbol());
  }
  setDeclarationResolved(import);
}

// VisitImportDeclaration refuses any other published kind with
// kImportedDeclarationKindUnsupported.
bool staticAnalysis::importableDeclarationKind(ast::NodeKind kind) {
  return kind == NodeKind::ConstantDeclaration || kind == NodeKind::SignatureDeclaration ||
         kind == NodeKind::DataTypeDeclaration;
}

}  // namespace vorn::analyzer
