// Importing generic templates into a unit: select the templates it refers to, re-parse each
// inside a small host program, pull in what they use, and graft them into the unit's root block.
#include <map>
#include <set>
#include <sstream>

#include "ostel/errors/handler.h"
#include "ostel/support/format.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/ast.h"
#include "vorn/compiler/contracts/contracts.h"
#include "vorn/parser/parser.h"
#include "vorn/scanner/scanner.h"

namespace vorn::compiler::contracts {

namespace {

using ast::NodeKind;
using ostel::support::MakeError;
using ostel::support::NewError;

std::string Key(const std::string& library, const std::string& name) { return library + '\0' + name; }

std::vector<ast::Declaration*> DeclarationsOf(ast::Block* block) {
  auto* scope = block != nullptr ? block->DeclarationScope() : nullptr;
  return scope != nullptr ? scope->Declarations() : std::vector<ast::Declaration*>{};
}

// The named imports (namespace + NUL + name) and the wildcard namespaces of a tree.
struct importReferenceCollector {
  std::set<std::string> namedImports;
  std::set<std::string> wildcardNamespaces;

  void collectImportReference(const ast::Node* node) {
    if (node == nullptr || node->Kind() != NodeKind::ImportDeclaration) return;
    const auto* import = static_cast<const ast::ImportDeclaration*>(node);
    if (import->IdentifierName() == "*") {
      wildcardNamespaces.insert(import->Namespace());
    } else {
      namedImports.insert(Key(import->Namespace(), import->IdentifierName()));
    }
  }
  bool Imports(const std::string& library, const std::string& name) const {
    return wildcardNamespaces.contains(library) || namedImports.contains(Key(library, name));
  }
};

importReferenceCollector collectImportedTemplateReferences(ast::Block* root) {
  importReferenceCollector collector;
  std::vector<ast::Node*> pending{root};
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    collector.collectImportReference(node);
    // Imports are declarations of blocks, and blocks sit only below blocks and declarations, so
    // statements and expressions (most of a tree) are not entered.
    for (ast::Node* child : node->Children()) {
      if (child == nullptr) continue;
      const auto category = child->Family();
      if (category == ast::NodeCategory::Block || category == ast::NodeCategory::Declaration) pending.push_back(child);
    }
  }
  return collector;
}

// The base names a spelled type name mentions: behind its qualifiers, and inside the arguments of
// a generic use.
void AddTypeNames(const std::string& spelling, std::vector<std::string>& names) {
  std::vector<std::string> pending{spelling};
  for (std::size_t steps = 0; !pending.empty() && steps < 100000; ++steps) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name.empty()) continue;
    auto [qualifiers, rest] = ast::SplitTypeNameQualifiers(name);
    auto [base, arguments, parameterized] = ast::ParseParameterizedTypeName(rest);
    names.push_back(parameterized ? base : rest);
    if (!parameterized) continue;
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) pending.push_back(*it);
  }
}

struct candidateState {
  bool selected = false;
  std::vector<ast::Declaration*> declarations;
  std::shared_ptr<ostel::token::TokenHandler> tokens;
  std::vector<std::string> usedNames;
  std::set<std::string> usedSet;
};

}  // namespace

std::int64_t TemplateBlockBase(std::size_t position) {
  return (std::int64_t{1} << 30) + static_cast<std::int64_t>(position) * 1000000;
}

std::vector<std::string> collectReferencedTemplateCandidateNames(const std::vector<ast::Declaration*>& declarations) {
  std::vector<std::string> names;
  std::vector<ast::Node*> pending(declarations.rbegin(), declarations.rend());
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (auto* declaration = dynamic_cast<ast::Declaration*>(node)) AddTypeNames(declaration->DataTypeName(), names);
    if (auto* signature = dynamic_cast<ast::SignatureDeclaration*>(node)) {
      AddTypeNames(signature->ReturnTypeName(), names);
      if (!signature->FailsDomainName().empty()) AddTypeNames(signature->FailsDomainName(), names);
    }
    if (node->Kind() == NodeKind::ParameterDeclaration) {
      if (const auto* schema = static_cast<ast::ParameterDeclaration*>(node)->ConformantSchema()) {
        AddTypeNames(schema->ElementTypeName, names);
      }
    }
    if (node->Kind() == NodeKind::IdentifierUse) names.push_back(static_cast<ast::IdentifierUse*>(node)->IdentifierName());
    // A type spelled inside a type expression (an array's elements, a set's or a file's) names a
    // template as much as a declared type does.
    switch (node->Kind()) {
      case NodeKind::ArrayTypeExpression: {
        const auto* array = static_cast<ast::ArrayTypeExpression*>(node);
        AddTypeNames(array->ElementTypeName(), names);
        for (const auto* dimension : array->Dimensions()) {
          if (const auto* named = dynamic_cast<const ast::ArrayDimensionTypeSpecifier*>(dimension)) {
            AddTypeNames(named->IndexTypeName(), names);
          }
        }
        break;
      }
      case NodeKind::SetTypeExpression:
        AddTypeNames(static_cast<ast::SetTypeExpression*>(node)->ElementTypeName(), names);
        break;
      case NodeKind::FileTypeExpression:
        AddTypeNames(static_cast<ast::FileTypeExpression*>(node)->ElementTypeName(), names);
        break;
      default:
        break;
    }
    std::vector<ast::Node*> children = node->Children();
    if (node->Kind() == NodeKind::FunctionDeclaration) {
      children.push_back(static_cast<ast::FunctionDeclaration*>(node)->Block());
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  }
  return names;
}

std::pair<std::string, std::int64_t> contractTemplateWrapperSource(const interop::GenericTemplateContract& generic) {
  std::ostringstream text;
  text << "program ContractTemplateHost;\n";
  if (!generic.Imports.empty()) {
    text << "imp\n";
    for (const auto& import : generic.Imports) {
      text << "    ";
      if (import.Name == ".") {
        text << import.Namespace;
      } else {
        if (!import.Alias.empty()) text << import.Alias << " = ";
        text << import.Name << " : " << import.Namespace;
      }
      text << ";\n";
    }
  }
  if (!generic.TypeParameters.empty()) {
    text << "gen\n";
    for (const auto& parameter : generic.TypeParameters) {
      text << "    " << parameter.Name;
      if (!parameter.ValueType.empty()) {
        text << " : " << parameter.ValueType;
      } else if (!parameter.Constraints.empty()) {
        text << " is ";
        for (std::size_t i = 0; i < parameter.Constraints.size(); ++i) {
          if (i > 0) text << ", ";
          text << parameter.Constraints[i];
        }
      }
      text << ";\n";
    }
  }
  if (generic.Kind == "type") text << "type\n";
  std::string head = text.str();
  std::int64_t line = 1;
  for (char c : head) line += c == '\n' ? 1 : 0;
  return {head + generic.Body + "\nbegin\nend.\n", line};
}

bool functionReferencesTypeName(const ast::FunctionDeclaration* function, const std::string& typeName) {
  if (function == nullptr) return false;
  for (auto* parameter : function->Parameters()) {
    if (parameter != nullptr && parameter->DataTypeName() == typeName) return true;
  }
  if (function->ReturnTypeName() == typeName) return true;
  for (auto* declaration : DeclarationsOf(function->Block())) {
    if (declaration->Kind() == NodeKind::VariableDeclaration && declaration->DataTypeName() == typeName) return true;
  }
  return false;
}

Result<reparsedTemplate> reparseContractTemplate(ast::NodeArena& arena, std::int64_t blockBase,
                                                 const ostel::typesystem::TypeRegistry* registry,
                                                 const interop::GenericTemplateContract& generic) {
  auto [source, bodyLine] = contractTemplateWrapperSource(generic);
  auto errors = ostel::errors::NewErrorHandler();
  auto scanner = vorn::scanner::NewScanner(ostel::token::ReservedWords(), ostel::token::Operators(), errors);
  ostel::token::TokenStream tokens = scanner.Scan(source);
  const bool located = !generic.OriginFile.empty() && generic.OriginLine >= 1;
  // The tokens name the lines of the library's own source, so that what points at them points
  // there; the parse itself does not read lines.
  if (located && generic.OriginLine != bodyLine) {
    const std::int64_t shift = generic.OriginLine - bodyLine;
    tokens.ShiftLines(shift);
  }
  auto stream = std::make_shared<const ostel::token::TokenStream>(std::move(tokens));
  auto parser = vorn::parser::NewParser(stream, errors, registry, arena);
  auto parsed = parser->Parse(blockBase);
  if (parsed.Err) return parsed.Err;
  if (errors->HasErrors() || parsed.Root == nullptr) return NewError("the wrapped template did not parse cleanly");

  reparsedTemplate out;
  if (located) out.Tokens = parsed.TokenHandler;
  std::vector<ast::DataTypeDeclaration*> localTypes;
  for (auto* declaration : DeclarationsOf(parsed.Root)) {
    switch (declaration->Kind()) {
      case NodeKind::GenericDeclaration:
      case NodeKind::FunctionDeclaration:
      case NodeKind::ImportDeclaration:
        out.Declarations.push_back(declaration);
        break;
      case NodeKind::DataTypeDeclaration: {
        auto* type = static_cast<ast::DataTypeDeclaration*>(declaration);
        if (!type->TypeParameters().empty()) {
          out.Declarations.push_back(declaration);
        } else if (Any(type->DataTypeKind() & ast::DataTypeKind::UserDefined) && type->TypeExpression() != nullptr) {
          localTypes.push_back(type);
        }
        break;
      }
      default:
        break;
    }
  }
  for (auto* local : localTypes) {
    for (auto* declaration : out.Declarations) {
      if (declaration->Kind() != NodeKind::FunctionDeclaration) continue;
      auto* function = static_cast<ast::FunctionDeclaration*>(declaration);
      if (!functionReferencesTypeName(function, local->IdentifierName())) continue;
      auto* copy = arena.Make<ast::DataTypeDeclarationNode>(local->IdentifierName());
      copy->DataTypeName_ = local->DataTypeName();
      copy->DataTypeKind_ = local->DataTypeKind();
      copy->TokenStreamIndexIdentifier = local->Index();
      copy->TokenStreamIndexDataType = local->Index();
      copy->SetDataTypeDefinition(ostel::typesystem::UnknownType());
      copy->SetTypeExpression(local->TypeExpression());
      if (Error err = function->Block()->AppendDeclarations({copy})) return err;
    }
  }
  return out;
}

Result<std::vector<TemplateSupplement>> ImportGenericTemplates(const Unit& unit, const ImportContext& context) {
  std::vector<TemplateSupplement> supplements;
  ast::Block* root = unit.AbstractSyntax;
  if (root == nullptr || context.Arena == nullptr) return supplements;

  std::vector<interop::LibraryGenericTemplate> candidates;
  if (context.Interoperability != nullptr) candidates = context.Interoperability->GenericTemplateContracts();
  candidates.insert(candidates.end(), context.SiblingTemplates.begin(), context.SiblingTemplates.end());
  if (candidates.empty()) return supplements;
  // A later candidate of the same key is the one the key finds.
  std::map<std::string, std::size_t> byKey;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    byKey[Key(candidates[i].LibraryName, candidates[i].Template.Name)] = i;
  }

  const importReferenceCollector imports = collectImportedTemplateReferences(root);
  std::vector<candidateState> states(candidates.size());
  std::vector<std::size_t> work;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& candidate = candidates[i];
    if (candidate.Template.Private) continue;
    if (imports.Imports(candidate.LibraryName, candidate.Template.Name)) {
      states[i].selected = true;
      work.push_back(i);
    }
  }

  std::map<std::string, std::set<std::string>> publishedByLibrary;
  auto published = [&](const std::string& library) -> const std::set<std::string>& {
    auto found = publishedByLibrary.find(library);
    if (found != publishedByLibrary.end()) return found->second;
    std::set<std::string> names;
    if (context.Interoperability != nullptr) {
      for (auto& name : context.Interoperability->PublishedLibraryNames(library)) names.insert(std::move(name));
    }
    if (context.PublishedNames) {
      for (auto& name : context.PublishedNames(library)) names.insert(std::move(name));
    }
    return publishedByLibrary.emplace(library, std::move(names)).first->second;
  };

  const auto* registry = root->TypeRegistry();
  std::vector<ast::Declaration*> createdImports;
  std::set<std::string> createdKeys;
  for (std::size_t next = 0; next < work.size(); ++next) {
    const std::size_t position = work[next];
    const auto& candidate = candidates[position];
    auto reparsed = reparseContractTemplate(*context.Arena, TemplateBlockBase(position), registry, candidate.Template);
    if (!reparsed) {
      return MakeError("importing generic template %q from library %q: %w", candidate.Template.Name,
                       candidate.LibraryName, reparsed.Err());
    }
    auto& state = states[position];
    state.declarations = std::move(reparsed->Declarations);
    state.tokens = std::move(reparsed->Tokens);
    const auto& names = published(candidate.LibraryName);
    state.usedNames = collectReferencedTemplateCandidateNames(state.declarations);
    state.usedSet.insert(state.usedNames.begin(), state.usedNames.end());
    for (const auto& name : state.usedNames) {
      const std::string key = Key(candidate.LibraryName, name);
      if (auto found = byKey.find(key); found != byKey.end() && !states[found->second].selected) {
        states[found->second].selected = true;
        work.push_back(found->second);
        continue;
      }
      if (!names.contains(name) || createdKeys.contains(key) || imports.Imports(candidate.LibraryName, name)) continue;
      auto* import = context.Arena->Make<ast::ImportDeclaration>(name);
      import->SetNamespace(candidate.LibraryName);
      createdImports.push_back(import);
      createdKeys.insert(key);
    }
  }
  if (!createdImports.empty()) {
    if (Error err = root->AppendDeclarations(createdImports)) {
      return MakeError("grafting concrete sibling imports for generic templates: %w", err);
    }
  }

  std::set<std::string> generics;
  for (auto* declaration : DeclarationsOf(root)) {
    if (declaration->Kind() == NodeKind::GenericDeclaration) generics.insert(declaration->IdentifierName());
  }
  std::set<std::string> graftedImports;
  std::int64_t counter = 2;
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    auto& state = states[position];
    if (!state.selected) continue;
    const auto& candidate = candidates[position];
    std::vector<ast::Declaration*> kept;
    // A function template keeps its own gen section: two templates (or a template and the unit)
    // may constrain a parameter of one name differently, and one shared entry would judge every
    // body by the first one's constraints.
    std::size_t functionCount = 0;
    ast::FunctionDeclaration* soleFunction = nullptr;
    for (auto* declaration : state.declarations) {
      if (declaration->Kind() != NodeKind::FunctionDeclaration) continue;
      ++functionCount;
      soleFunction = static_cast<ast::FunctionDeclaration*>(declaration);
    }
    if (functionCount != 1 || soleFunction->Block() == nullptr) soleFunction = nullptr;
    std::vector<ast::Declaration*> ownGenerics;
    for (auto* declaration : state.declarations) {
      if (declaration->Kind() == NodeKind::GenericDeclaration) {
        if (soleFunction != nullptr) {
          ownGenerics.push_back(declaration);
          continue;
        }
        if (!generics.insert(declaration->IdentifierName()).second) continue;
      } else if (declaration->Kind() == NodeKind::ImportDeclaration) {
        auto* import = static_cast<ast::ImportDeclaration*>(declaration);
        const std::string& name = import->IdentifierName();
        bool used = state.usedSet.contains(name);
        if (!used && name == ".") {
          const std::string prefix = import->Namespace() + ".";
          for (const auto& usedName : state.usedNames) {
            if (usedName.starts_with(prefix)) {
              used = true;
              break;
            }
          }
        }
        if (!used || imports.Imports(import->Namespace(), name) ||
            !graftedImports.insert(Key(import->Namespace(), name)).second) {
          continue;
        }
      }
      kept.push_back(declaration);
    }
    if (!ownGenerics.empty()) {
      if (Error err = soleFunction->Block()->PrependDeclarations(ownGenerics)) {
        return MakeError("grafting the type parameters of generic template %q from library %q: %w",
                         candidate.Template.Name, candidate.LibraryName, err);
      }
    }
    if (Error err = root->AppendDeclarations(kept)) {
      return MakeError("grafting generic template %q from library %q: %w", candidate.Template.Name,
                       candidate.LibraryName, err);
    }
    std::vector<ast::FunctionDeclaration*> functions;
    for (auto* declaration : kept) {
      if (declaration->Kind() != NodeKind::FunctionDeclaration) continue;
      auto* function = static_cast<ast::FunctionDeclaration*>(declaration);
      if (function->Block() != nullptr && function->Block()->DeclarationScope() != nullptr) {
        function->Block()->DeclarationScope()->Rehome(root->DeclarationScope());
      }
      function->SetGraftNamespace(candidate.LibraryName);
      functions.push_back(function);
    }
    if (state.tokens && counter <= 255 && !functions.empty()) {
      for (auto* function : functions) function->SetSupplementIdentifier(counter);
      supplements.push_back({counter, candidate.Template.OriginFile, state.tokens});
      ++counter;
    }
  }
  return supplements;
}

}  // namespace vorn::compiler::contracts
