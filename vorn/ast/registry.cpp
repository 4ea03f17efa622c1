/*
 * Fills and serves the lists of importable declarations, one per namespace, with an index from
 * each declaration to its position. The external names are meant to be reserved first, then the
 * resolved contracts are turned into nodes, and units publish their own declarations as views; an
 * import accepts a reserved namespace only while it is still empty. Searches hand out views made
 * in the registry's arena. Questions about contract functions go on to the interoperability
 * services, with a neutral answer when there are none.
 */
#include "vorn/ast/registry.h"

#include "ostel/support/format.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/registry.h"
#include "vorn/ast/declarations.h"
#include "vorn/ast/expressions.h"
#include "vorn/ast/messages.h"

namespace vorn::ast {

using ostel::errors::Component;
using ostel::errors::Severity;
using ostel::typesystem::OrUnknown;

namespace {

// Declarations made from contracts stand before the first token of every unit.
constexpr std::int64_t kImportedIndex = -1;

}  // namespace

// The services may be null. Each method that uses them checks for this first and then behaves as
// if no contracts were loaded.
globalRegistry::globalRegistry(InteroperabilityServices* interoperability, ostel::platform::TargetPlatform platform,
                               std::unique_ptr<ostel::typesystem::TypeRegistry> types)
    : Interoperability(interoperability), TargetPlatform_(platform), TypeRegistry_(std::move(types)) {}

std::unique_ptr<GlobalRegistry> NewGlobalRegistry(InteroperabilityServices* interoperability,
                                                  const ostel::platform::TargetPlatform& platform) {
  auto types = ostel::typesystem::NewTypeRegistry(platform.ApplicationBinaryInterface, platform.StringEncoding);
  return std::make_unique<globalRegistry>(interoperability, platform, std::move(types));
}

// Null means the namespace is not registered, while a registered one without declarations gives an
// empty list. The pointer leads to the live list, so a later import or publication shows through
// it and can invalidate iterators into it.
const std::vector<Declaration*>* globalRegistry::Declarations(const std::string& namespaceName) const {
  auto it = Declarations_.find(namespaceName);
  return it == Declarations_.end() ? nullptr : &it->second;
}

bool globalRegistry::NamespaceExists(const std::string& namespaceName) const {
  return Declarations_.count(namespaceName) != 0;
}

// Indexing creates the empty entries, so from here on the namespace exists even without
// declarations. Both maps get the key together; entries already there are kept.
void globalRegistry::addNamespace(const std::string& namespaceName) {
  Declarations_[namespaceName];
  DeclarationLookup_[namespaceName];
}

void globalRegistry::append(const std::string& namespaceName, Declaration* declaration) {
  auto& list = Declarations_[namespaceName];
  // The size is read before the push and so is the new entry's index: with two entries present,
  // the third is recorded at 2. Entries are replaced but not removed in this class, which keeps
  // the recorded positions valid.
  DeclarationLookup_[namespaceName][declaration] = list.size();
  list.push_back(declaration);
}

// A name that is already taken is an error and leaves its list untouched.
Error globalRegistry::RegisterNamespace(const std::string& namespaceName) {
  if (NamespaceExists(namespaceName)) return AstError(Severity::Error, kNamespaceExists, namespaceName);
  addNamespace(namespaceName);
  return nullptr;
}

// Reserves the library names and then the manifest names. A name found in both lists, or
// registered earlier by a unit, is fatal; the names handled before it stay registered.
Error globalRegistry::RegisterExternalNamespaces() {
  if (!Interoperability) return nullptr;
  std::vector<std::string> names = Interoperability->LibraryNames();
  std::vector<std::string> manifest = Interoperability->ManifestNamespaceNames();
  names.insert(names.end(), manifest.begin(), manifest.end());
  for (const std::string& name : names) {
    if (NamespaceExists(name)) return AstError(Severity::Fatal, kDuplicateLibraryDeclaration, name);
    addNamespace(name);
  }
  return nullptr;
}

// Resolves all surfaces before anything is stored, so a resolution error leaves the lists
// unchanged. A duplicate found later does not undo the libraries already taken in.
Error globalRegistry::ImportExternalLibraries() {
  if (!Interoperability) return nullptr;
  Result<ContractSurfaces> resolved =
      Interoperability->ResolveContractSurface(TargetPlatform_.StringEncoding, *TypeRegistry_);
  if (!resolved.Ok()) return resolved.Err();
  // The surfaces come keyed by library name, so they are taken in ascending byte order.
  for (const auto& [namespaceName, surface] : resolved.Value()) {
    auto found = Declarations_.find(namespaceName);
    // A reserved but empty namespace is the normal case. One with entries has been filled before,
    // so a second import of the same non-empty surface ends here.
    if (found != Declarations_.end() && !found->second.empty()) {
      return AstError(Severity::Fatal, kDuplicateLibraryDeclaration, namespaceName);
    }
    // A surface may also bear a name that nobody reserved; it is then registered on the spot.
    if (found == Declarations_.end()) addNamespace(namespaceName);
    // Types come first, then constants, then functions. This order becomes the order of the list,
    // and a search by name returns the first match.
    for (const auto& type : surface.Declarations.Types) importType(namespaceName, type);
    for (const auto& constant : surface.Declarations.Constants) importConstant(namespaceName, constant);
    for (const auto& function : surface.Functions) importFunction(namespaceName, function);
  }
  return nullptr;
}

void globalRegistry::importType(const std::string& namespaceName, const interop::ImportedDataType& imported) {
  // A missing type becomes the unknown type, so the calls on it below need no null check.
  const TypeDescriptor* type = OrUnknown(imported.DataType);
  auto* declaration = arena_.Make<DataTypeDeclarationNode>(imported.IdentifierName);
  declaration->DataTypeName_ = type->String();
  declaration->TokenStreamIndexIdentifier = kImportedIndex;
  declaration->TokenStreamIndexDataType = kImportedIndex;
  declaration->DataTypeKind_ = DataTypeKind::UserDefined;
  declaration->SetDataTypeDefinition(type);
  AbstractSyntax content;
  // The flat name is the text of the type, while the symbol itself is named by the imported
  // identifier.
  content.FlatName = type->String();
  declaration->SetSymbol(
      NewSymbol(imported.IdentifierName, EntryKind::DataType, type, Component::Ast, std::move(content)));
  append(namespaceName, declaration);
}

void globalRegistry::importConstant(const std::string& namespaceName, const interop::ImportedConstant& imported) {
  const TypeDescriptor* type = OrUnknown(imported.DataType);
  // Holds for any origin other than the two below, which add their own flag to System.
  ConstantKind kind = ConstantKind::Local;
  switch (imported.Origin) {
    case interop::ImportedConstantOrigin::EnumLiteral:
      kind = ConstantKind::System | ConstantKind::Enumeration;
      break;
    case interop::ImportedConstantOrigin::ErrorCode:
      kind = ConstantKind::System | ConstantKind::ErrorCode;
      break;
    default:
      break;
  }
  // The constant gets a literal node with the imported value, and the symbol content below carries
  // the same value, so it can be read from either.
  auto* literal = newPredefinedLiteralUse(arena_, imported.Value, type, kImportedIndex);
  auto* declaration = newConstantDeclaration(arena_, imported.IdentifierName, literal, kind, kImportedIndex);
  declaration->SetDataTypeName(type->String());
  AbstractSyntax content;
  content.Value = imported.Value;
  declaration->SetSymbol(
      NewSymbol(imported.IdentifierName, EntryKind::Constant, type, Component::Ast, std::move(content)));
  append(namespaceName, declaration);
}

// Builds a signature without a body. A null function type is tolerated and gives no parameters and
// an empty return type name.
void globalRegistry::importFunction(const std::string& namespaceName, const interop::ImportedFunction& imported) {
  const ostel::typesystem::FunctionTypeDescriptor* functionType = imported.FunctionType;
  std::vector<ParameterDeclaration*> parameters;
  if (functionType) {
    const auto& list = functionType->Parameters();
    for (std::size_t j = 0; j < list.size(); ++j) {
      // A null parameter entry still takes its place, as an unknown type passed by value, so the
      // later positions do not shift.
      const TypeDescriptor* type = OrUnknown(list[j] ? list[j]->Type : nullptr);
      auto mode = list[j] ? list[j]->Mode : ParameterPassingMode::ByValue;
      // Contract parameters get a made-up name from namespace, function and position: the second
      // parameter of put in io becomes io__put__p1.
      std::string name =
          ostel::support::Format("%v__%v__p%v", namespaceName, imported.LanguageName, static_cast<std::int64_t>(j));
      auto* parameter = arena_.Make<ParameterDeclaration>(name);
      parameter->DataTypeName_ = type->String();
      parameter->TokenStreamIndexIdentifier = kImportedIndex;
      parameter->TokenStreamIndexDataType = kImportedIndex;
      parameter->ParameterKind_ = ParameterKind::System;
      parameter->PassingMode_ = mode;
      AbstractSyntax content;
      content.FlatName = name;
      content.PassingMode = mode;
      parameter->SetSymbol(NewSymbol(name, EntryKind::Parameter, type, Component::Ast, std::move(content)));
      parameters.push_back(parameter);
    }
  }
  std::string returnTypeName;
  // For any other kind of function type the name stays empty, which marks a signature without a
  // result.
  if (functionType && functionType->Kind() == ostel::typesystem::DataTypeKind::Function) {
    returnTypeName = OrUnknown(functionType->ReturnType())->String();
  }
  auto* declaration =
      newSignatureDeclaration(arena_, imported.LanguageName, std::move(parameters), returnTypeName, kImportedIndex);
  declaration->SetProvenance(namespaceName);
  AbstractSyntax content;
  content.GlobalName = imported.ExternalName;
  SymbolRef symbol =
      NewSymbol(imported.ExternalName, EntryKind::Signature, functionType, Component::Ast, std::move(content));
  // The symbol is made under the external name, but its key becomes the language name. This has to
  // happen before the symbol is moved into the declaration.
  symbol->SetKey(imported.LanguageName);
  declaration->SetSymbol(std::move(symbol));
  append(namespaceName, declaration);
}

Error globalRegistry::PublishDeclarationAsView(const std::string& namespaceName, Declaration* declaration) {
  if (!NamespaceExists(namespaceName)) return AstError(Severity::Error, kNamespaceNotFound, namespaceName);
  // The view is made before either map is touched, so a declaration that supports none leaves the
  // namespace as it was.
  auto [view, supported] = NewView(arena_, declaration);
  if (!supported || !view) {
    return AstError(Severity::Fatal, kViewsNotSupported, declaration ? declaration->IdentifierName() : std::string());
  }
  auto& positions = DeclarationLookup_[namespaceName];
  // Looked up by the original declaration, not by its view. Publishing again therefore replaces
  // the entry in place: a declaration first stored at position 2 keeps position 2, and no
  // duplicate arises.
  auto known = positions.find(declaration);
  if (known != positions.end()) {
    Declarations_[namespaceName][known->second] = view;
    return nullptr;
  }
  auto& list = Declarations_[namespaceName];
  positions[declaration] = list.size();
  list.push_back(view);
  return nullptr;
}

std::vector<Declaration*> globalRegistry::SearchPublishedDeclarations(const std::string& namespaceName,
                                                                      const std::string& identifier) {
  auto found = Declarations_.find(namespaceName);
  // An unregistered namespace gives the same empty result as a name that is not found.
  if (found == Declarations_.end()) return {};
  if (identifier == "*") {
    std::vector<Declaration*> out;
    out.reserve(found->second.size());
    // One result for each entry, in the order of the list, so positions match those of the stored
    // declarations.
    for (Declaration* entry : found->second) out.push_back(NewView(arena_, entry).first);
    return out;
  }
  for (Declaration* entry : found->second) {
    if (!entry || entry->IdentifierName() != identifier) continue;
    auto [view, supported] = NewView(arena_, entry);
    // The first entry of that name decides. If it has no view the search ends empty and does not
    // try a later entry.
    if (!supported || !view) return {};
    return {view};
  }
  return {};
}

Error globalRegistry::TrackExternalFunction(const std::string& unit, const std::string& namespaceName,
                                            const std::string& function) {
  // Without contracts there is nothing to record, and that counts as success.
  if (!Interoperability) return nullptr;
  return Interoperability->TrackUsedFunction(unit, namespaceName, function, TargetPlatform_.StringEncoding);
}

std::pair<std::vector<std::string>, std::vector<std::string>> globalRegistry::GetUsedExternalFunctions(
    const std::string& unit) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  if (!Interoperability) return out;
  // Both lists grow once per function, so the same index in each speaks of the same function.
  for (const auto& function : Interoperability->GetUsedFunctions(unit, TargetPlatform_.StringEncoding)) {
    out.first.push_back(function.LanguageName);
    out.second.push_back(function.ExternalName);
  }
  return out;
}

std::tuple<std::string, std::int64_t, bool> globalRegistry::IsFormatStringFunction(const std::string& namespaceName,
                                                                                   const std::string& function) {
  // Reads as no format string, position 0, and not a format function.
  if (!Interoperability) return {std::string(), 0, false};
  return Interoperability->IsFormatStringFunction(namespaceName, function, TargetPlatform_.StringEncoding);
}

bool globalRegistry::IsStdlibFunctionName(const std::string& name) const {
  return Interoperability && Interoperability->IsContractFunctionName(name);
}

// The name "*" asks whether the library publishes any template at all.
bool globalRegistry::IsImportedGenericTemplate(const std::string& library, const std::string& name) const {
  // Registered siblings are asked first. A miss here is not final, since the library may still
  // have a matching contract below.
  if (SiblingTemplates_) {
    auto it = SiblingTemplates_->find(library);
    if (it != SiblingTemplates_->end() && (name == "*" ? !it->second.empty() : it->second.count(name) != 0)) {
      return true;
    }
  }
  if (!Interoperability) return false;
  for (const auto& entry : Interoperability->GenericTemplateContracts()) {
    // A private template counts neither by its own name nor for "*", so a library with nothing but
    // private ones answers false.
    if (entry.LibraryName == library && (name == "*" || entry.Template.Name == name) && !entry.Template.Private) {
      return true;
    }
  }
  return false;
}

void globalRegistry::RegisterSiblingGenericTemplate(const std::string& library, const std::string& name) {
  // The map comes into being with the first registration. Names are kept in a set, so registering
  // one twice changes nothing, and the library need not be a registered namespace.
  if (!SiblingTemplates_) SiblingTemplates_.emplace();
  (*SiblingTemplates_)[library].insert(name);
}

}  // namespace vorn::ast
