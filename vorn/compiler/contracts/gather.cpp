// Gathering the generic templates of a build's units: the records a contract file or a sibling
// unit's import reads.
#include <map>
#include <set>

#include "vorn/ast/ast.h"
#include "vorn/compiler/contracts/contracts.h"

namespace vorn::compiler::contracts {

namespace {

using ast::NodeKind;

// A null root or a root without a scope gives an empty list, so callers can loop without checking.
// The list is returned by value, and a caller's loop is therefore not disturbed by changes to the
// scope.
std::vector<ast::Declaration*> RootDeclarations(ast::Block* root) {
  auto* scope = root != nullptr ? root->DeclarationScope() : nullptr;
  return scope != nullptr ? scope->Declarations() : std::vector<ast::Declaration*>{};
}

// A declaration the parser recorded the source text of.
const ast::SourceSpanned* Spanned(ast::Declaration* declaration) {
  // The recorded span sits in a separate base class, reached by a checked cast from the
  // declaration; kinds without that base give null.
  const auto* spanned = dynamic_cast<const ast::SourceSpanned*>(declaration);
  if (spanned == nullptr) return nullptr;
  auto [begin, end] = spanned->SourceSpan();
  // A span of 0 to 0 counts as not recorded. Such a declaration has no text to slice and is not
  // gathered as a template.
  return begin > 0 || end > 0 ? spanned : nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Both token indexes are inclusive. The text runs to the start of the token after the last one and
// then loses its trailing blanks: with "end" at offset 10, ";" at 13 and the next token at 15, the
// slice covers 10 to 14 and the line break at 14 is trimmed, which leaves "end;".
std::string sliceTokenSpan(std::string_view source, const ostel::token::TokenStream& tokens, std::int64_t first,
                           std::int64_t last) {
  const auto size = static_cast<std::int64_t>(tokens.Size());
  if (first < 0 || first >= size || last < first) return {};
  const std::int64_t begin = tokens[static_cast<std::size_t>(first)].SourceOffset;
  // When the last token of the stream is included, no token follows it and the text runs to the
  // end of the source.
  std::int64_t end = static_cast<std::int64_t>(source.size());
  if (last + 1 < size) end = tokens[static_cast<std::size_t>(last + 1)].SourceOffset;
  // Offsets that do not fit the source give empty text. Without this check substr could throw, or
  // a negative length could turn into a huge unsigned one.
  if (begin < 0 || begin > static_cast<std::int64_t>(source.size()) || end > static_cast<std::int64_t>(source.size()) ||
      end < begin) {
    return {};
  }
  std::string text(source.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
  while (!text.empty() && IsBlank(text.back())) text.pop_back();
  return text;
}

// Gives one record per import declaration in source order, repeats included;
// gatherRequiredLibraries is what reduces them to distinct libraries.
std::vector<interop::GenericTemplateImportContract> gatherUnitImportContracts(ast::Block* root) {
  std::vector<interop::GenericTemplateImportContract> imports;
  for (auto* declaration : RootDeclarations(root)) {
    if (declaration->Kind() != NodeKind::ImportDeclaration) continue;
    auto* import = static_cast<ast::ImportDeclaration*>(declaration);
    imports.push_back({import->IdentifierName(), import->Namespace(), import->Alias()});
  }
  return imports;
}

interop::GenericTemplateContract genericTemplateContractFrom(
    const std::string& name, const std::string& kind, std::vector<interop::GenericTemplateParameterContract> parameters,
    std::vector<interop::GenericTemplateImportContract> imports, ast::Declaration* declaration, const Unit& unit) {
  interop::GenericTemplateContract contract;
  contract.Name = name;
  contract.Kind = kind;
  contract.TypeParameters = std::move(parameters);
  contract.Imports = std::move(imports);
  contract.OriginFile = unit.SourcePath;
  const auto* spanned = Spanned(declaration);
  // Without a span or a token stream the contract is still returned, with its names, parameters
  // and imports but with an empty body.
  if (spanned == nullptr || unit.TokenStream == nullptr) return contract;
  auto [first, last] = spanned->SourceSpan();
  const auto& tokens = *unit.TokenStream;
  // The parser's span stops before the declaration's closing semicolon, which the re-parse of the
  // text needs as much as a contract library's template text carries it.
  if (last + 1 < static_cast<std::int64_t>(tokens.Size()) &&
      tokens[static_cast<std::size_t>(last + 1)].Token == ostel::token::Token::Semicolon) {
    ++last;
  }
  contract.Body = sliceTokenSpan(unit.SourceContent, tokens, first, last);
  // The line of the first token lets a later re-parse report positions in the original file:
  // Larger, on the fourth line of shapes.vorn, gets 4.
  if (first >= 0 && first < static_cast<std::int64_t>(tokens.Size())) {
    contract.OriginLine = tokens[static_cast<std::size_t>(first)].Line;
  }
  return contract;
}

std::vector<interop::GenericTemplateContract> gatherLibraryGenericTemplates(const std::vector<Unit>& units) {
  std::vector<interop::GenericTemplateContract> templates;
  for (const auto& unit : units) {
    if (unit.AbstractSyntax == nullptr) continue;
    // Both maps are rebuilt for each unit, since a T in one unit's gen section may have other
    // constraints than a T in the next.
    std::map<std::string, std::vector<std::string>> constraints;
    std::map<std::string, std::string> valueTypes;
    for (auto* generic : ast::TypeParametersOf(unit.AbstractSyntax)) {
      constraints[generic->IdentifierName()] = generic->ConstraintWords();
      valueTypes[generic->IdentifierName()] = generic->ValueTypeName();
    }
    // Looks a parameter up by name in the unit's gen section. A name not found there gives a
    // parameter with neither constraints nor a value type.
    auto parameterOf = [&](const std::string& name) {
      interop::GenericTemplateParameterContract parameter{name, {}, {}};
      if (auto found = constraints.find(name); found != constraints.end()) parameter.Constraints = found->second;
      if (auto found = valueTypes.find(name); found != valueTypes.end()) parameter.ValueType = found->second;
      return parameter;
    };
    const auto imports = gatherUnitImportContracts(unit.AbstractSyntax);
    // An imported template that was grafted stands in the root scope under its own name, such as
    // Larger after "imp Larger : shapes". Skipping imported names keeps it from being gathered as
    // one of this unit's templates.
    std::set<std::string> importNames;
    for (const auto& import : imports) importNames.insert(import.Name);
    for (auto* declaration : RootDeclarations(unit.AbstractSyntax)) {
      if (Spanned(declaration) == nullptr || importNames.contains(declaration->IdentifierName())) continue;
      std::vector<interop::GenericTemplateParameterContract> parameters;
      std::string kind;
      if (declaration->Kind() == NodeKind::DataTypeDeclaration) {
        auto typeParameters = static_cast<ast::DataTypeDeclaration*>(declaration)->TypeParameters();
        // A type without parameters has one layout and is published through the library surface
        // instead.
        if (typeParameters.empty()) continue;
        for (auto* parameter : typeParameters) parameters.push_back(parameterOf(parameter->IdentifierName()));
        kind = "type";
      } else if (declaration->Kind() == NodeKind::FunctionDeclaration) {
        auto* function = static_cast<ast::FunctionDeclaration*>(declaration);
        auto effective = ast::EffectiveTypeParametersOf(function);
        // A generator is kept even without type parameters, because the library surface leaves
        // generators out and an importer can get them only as text.
        if (effective.empty() && !function->IsGeneratorDeclaration()) continue;
        // Parameters from the function's own gen section are already declared inside the body
        // text, so listing them would declare them twice in the wrapper. They are told apart by
        // declaration and not by name, as the unit may have a T as well.
        std::set<const ast::GenericDeclaration*> own;
        for (auto* parameter : ast::TypeParametersOf(function->Block())) own.insert(parameter);
        for (auto* parameter : effective) {
          if (!own.contains(parameter)) parameters.push_back(parameterOf(parameter->IdentifierName()));
        }
        kind = "function";
      } else {
        continue;
      }
      // Each template gets its own copy of the unit's imports, because it is later parsed alone
      // and must carry the names its body uses.
      auto contract = genericTemplateContractFrom(declaration->IdentifierName(), kind, std::move(parameters), imports,
                                                  declaration, unit);
      // Private templates are kept and only marked, since an exported one may call them: an
      // importer of Larger in unit c also needs Deep.
      contract.Private = !declaration->IsExportMarked();
      templates.push_back(std::move(contract));
    }
  }
  return templates;
}

std::vector<interop::LibraryGenericTemplate> GatherSiblingGenericTemplates(const std::vector<Unit>& units,
                                                                           const std::string& excluded) {
  std::vector<interop::LibraryGenericTemplate> siblings;
  for (const auto& unit : units) {
    if (unit.AbstractSyntax == nullptr || unit.OutputName == excluded) continue;
    // Units are gathered one at a time so that each template can be labelled with its own unit's
    // name. The order is that of the units, then of their declarations, and importers number the
    // templates by it.
    for (auto& contract : gatherLibraryGenericTemplates({unit})) siblings.push_back({unit.OutputName, std::move(contract)});
  }
  return siblings;
}

// Collects the names an importer can ask for from one unit. An exported enumeration adds its
// literals and an error domain its codes after the type's own name: Color with Red and Green gives
// Color, Red, Green. A name that no unit has gives an empty list.
std::vector<std::string> SiblingPublishedNames(const std::vector<Unit>& units, const std::string& outputName) {
  std::vector<std::string> names;
  for (const auto& unit : units) {
    if (unit.AbstractSyntax == nullptr || unit.OutputName != outputName) continue;
    for (auto* declaration : RootDeclarations(unit.AbstractSyntax)) {
      if (!declaration->IsExportDeclaration()) continue;
      names.push_back(declaration->IdentifierName());
      if (declaration->Kind() != NodeKind::DataTypeDeclaration) continue;
      auto* expression = static_cast<ast::DataTypeDeclaration*>(declaration)->TypeExpression();
      if (auto* domain = dynamic_cast<ast::ErrorDomainTypeExpression*>(expression)) {
        for (const auto& code : domain->Codes()) names.push_back(code.IdentifierName);
      } else if (auto* enumeration = dynamic_cast<ast::EnumTypeExpression*>(expression)) {
        for (const auto& literal : enumeration->Literals()) names.push_back(literal.IdentifierName);
      }
    }
    // Stops at the first unit with that name; later units of the same name are not read.
    break;
  }
  return names;
}

}  // namespace vorn::compiler::contracts
