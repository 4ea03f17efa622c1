// What a library hands to the units that use it besides machine code: the source of its generic
// templates. This package gathers the templates of a build's units and imports the templates a
// unit refers to (from contract libraries and sibling units) into the unit's tree, re-parsed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/support/error.h"
#include "ostel/token/handler.h"
#include "ostel/token/token.h"
#include "vorn/interop/contract.h"
#include "vorn/interop/emission.h"
#include "vorn/interop/interop.h"
#include "vorn/interop/resolved.h"

namespace ostel::typesystem {
class TypeRegistry;
}
namespace quarvel::intermediate {
class IntermediateCodeUnit;
}
namespace vorn::ast {
class Block;
class Declaration;
class FunctionDeclaration;
class GlobalRegistry;
class NodeArena;
}  // namespace vorn::ast

namespace vorn::compiler::contracts {

using ostel::support::Error;
using ostel::support::Result;

// One compilation unit as this package sees it.
struct Unit {
  // The root block; none when the unit was not parsed.
  ast::Block* AbstractSyntax = nullptr;
  // The name after program, library or object: also the unit's namespace.
  std::string OutputName;
  std::shared_ptr<quarvel::intermediate::IntermediateCodeUnit> IntermediateCode;
  // The bytes of the source file, owned by the compilation unit.
  std::string_view SourceContent;
  std::shared_ptr<const ostel::token::TokenStream> TokenStream;
  // The base name of the source file.
  std::string SourcePath;
};

// The source of a grafted template, for the debug information of the functions it brought.
struct TemplateSupplement {
  std::int64_t FileIdentifier = 0;
  std::string SourceName;
  std::shared_ptr<ostel::token::TokenHandler> Tokens;
};

// ---- Gathering -----------------------------------------------------------------------------------

// The templates of the units, in unit order and, within a unit, in root-scope order.
std::vector<interop::GenericTemplateContract> gatherLibraryGenericTemplates(const std::vector<Unit>& units);
// One import contract per import declaration of the root scope, in scope order.
std::vector<interop::GenericTemplateImportContract> gatherUnitImportContracts(ast::Block* root);
interop::GenericTemplateContract genericTemplateContractFrom(
    const std::string& name, const std::string& kind, std::vector<interop::GenericTemplateParameterContract> parameters,
    std::vector<interop::GenericTemplateImportContract> imports, ast::Declaration* declaration, const Unit& unit);
// The source text of the tokens first..last, with the white space and comments between them.
std::string sliceTokenSpan(std::string_view source, const ostel::token::TokenStream& tokens, std::int64_t first,
                           std::int64_t last);
// The templates of every parsed unit but the excluded one, each under its unit's output name.
std::vector<interop::LibraryGenericTemplate> GatherSiblingGenericTemplates(const std::vector<Unit>& units,
                                                                           const std::string& excluded);
// The names the unit of that output name exports from its root scope.
std::vector<std::string> SiblingPublishedNames(const std::vector<Unit>& units, const std::string& outputName);

// The generic templates of a build's units (`GatherSiblingGenericTemplates` with none excluded),
// gathered once and shared by the imports of all of them. A unit's import passes over the
// templates of its own name and finds the others by key or by library, so that no import walks
// the whole list: synthesis then grows with the number of units and not with its square.
class SiblingTemplateSet {
 public:
  SiblingTemplateSet() = default;
  explicit SiblingTemplateSet(std::vector<interop::LibraryGenericTemplate> templates);
  const std::vector<interop::LibraryGenericTemplate>& Templates() const { return templates_; }
  // The positions of the templates of one library, or of one library and name (the key library,
  // NUL, name), in list order; none when there are none.
  const std::vector<std::size_t>& OfLibrary(const std::string& library) const;
  const std::vector<std::size_t>& OfKey(const std::string& key) const;

 private:
  std::vector<interop::LibraryGenericTemplate> templates_;
  std::map<std::string, std::vector<std::size_t>, std::less<>> libraries_;
  std::map<std::string, std::vector<std::size_t>, std::less<>> keys_;
};

// ---- Emission ------------------------------------------------------------------------------------

// The file a library build writes into its build directory for its importers.
inline constexpr std::string_view kLibraryContractFileName = "vorn.external";

// The published types, functions and constants of the units, in unit order and, within a unit, in
// the registry's order.
struct LibrarySurface {
  std::vector<interop::EmittedType> Types;
  std::vector<interop::EmittedFunction> Functions;
  std::vector<interop::EmittedConstant> Constants;
};
Result<LibrarySurface> gatherLibrarySurface(ast::GlobalRegistry& registry, const std::vector<Unit>& units,
                                            const std::string& libraryName);
// The namespaces the units import, in order of first appearance, without "std" and repeats; then
// "holvet" when the engine's SDK is linked and no unit imports it.
std::vector<std::string> gatherRequiredLibraries(const std::vector<Unit>& units, bool holvetSdkLinked);
// Writes the library's contract file, with the given generic templates, into the build directory,
// replacing an earlier one only once the new one is complete; the first failure is returned and the
// earlier file stays.
Error EmitLibraryContractFile(ast::GlobalRegistry& registry, const std::vector<Unit>& units,
                              std::vector<interop::GenericTemplateContract> templates, const std::string& libraryName,
                              const std::string& buildDirectory, const std::string& outputFilePath,
                              const std::vector<std::string>& externalLinkerFlags, bool holvetSdkLinked);

// ---- Import --------------------------------------------------------------------------------------

using PublishedNamesFunction = std::function<std::vector<std::string>(const std::string& library)>;

// Where the import puts what it makes and what it reads the templates with.
struct ImportContext {
  ast::NodeArena* Arena = nullptr;
  const interop::InteroperabilityUnit* Interoperability = nullptr;
  // The templates of the build's units; the import passes over those of the unit's own name.
  std::shared_ptr<const SiblingTemplateSet> SiblingTemplates;
  PublishedNamesFunction PublishedNames;
};

// Grafts the templates the unit refers to into its root block; the supplements of the grafted
// templates that have an origin.
Result<std::vector<TemplateSupplement>> ImportGenericTemplates(const Unit& unit, const ImportContext& context);

// The re-parsed declarations of one template and the handler of its tokens (none without an
// origin).
struct reparsedTemplate {
  std::vector<ast::Declaration*> Declarations;
  std::shared_ptr<ostel::token::TokenHandler> Tokens;
};
Result<reparsedTemplate> reparseContractTemplate(ast::NodeArena& arena, std::int64_t blockBase,
                                                 const ostel::typesystem::TypeRegistry* registry,
                                                 const interop::GenericTemplateContract& generic);
// The host program around the template and the line on which the template's text starts.
std::pair<std::string, std::int64_t> contractTemplateWrapperSource(const interop::GenericTemplateContract& generic);
bool functionReferencesTypeName(const ast::FunctionDeclaration* function, const std::string& typeName);
// The names the declarations use, in visiting order, duplicates included.
std::vector<std::string> collectReferencedTemplateCandidateNames(const std::vector<ast::Declaration*>& declarations);

// The block numbering base of the re-parsed template at a candidate position: far above every
// unit's own blocks, a unit's stride apart, so that the blocks of grafted templates stay unique.
std::int64_t TemplateBlockBase(std::size_t position);

}  // namespace vorn::compiler::contracts
