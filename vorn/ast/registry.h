// The global registry: one per build, shared by the compilation units of its target. It maps
// every namespace (a unit's name, a contract library, a namespace of the contract manifest) to
// the declarations other units may import from it, turns the resolved contract surfaces into
// declaration nodes with symbols, and forwards the questions about contract functions to the
// build's loaded contracts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostel/platform/platform.h"
#include "ostel/support/error.h"
#include "vorn/ast/arena.h"
#include "vorn/interop/resolved.h"

namespace ostel::typesystem {
class TypeRegistry;
}

namespace vorn::ast {

using ostel::support::Error;
using ostel::support::Result;

class Declaration;

// A resolved contract surface per library name.
using ContractSurfaces = std::map<std::string, interop::ImportedContractSurface>;

// What the registry asks of the build's loaded contracts. The interoperability unit answers
// these questions; the registry reaches it only through this interface.
class InteroperabilityServices {
 public:
  virtual ~InteroperabilityServices() = default;
  // Every loaded library's surface, or the first resolution error.
  virtual Result<ContractSurfaces> ResolveContractSurface(ostel::platform::StringEncoding encoding,
                                                          const ostel::typesystem::TypeRegistry& registry) = 0;
  // The loaded contract libraries, in load order.
  virtual std::vector<std::string> LibraryNames() const = 0;
  // The manifest's namespaces in its order; empty when no manifest is loaded.
  virtual std::vector<std::string> ManifestNamespaceNames() const = 0;
  // Records that the unit calls the function; the interop error when no such function exists.
  virtual Error TrackUsedFunction(const std::string& unit, const std::string& namespaceName,
                                  const std::string& function, ostel::platform::StringEncoding encoding) = 0;
  // The recorded functions of the unit that have a language name.
  virtual std::vector<interop::ImportedFunction> GetUsedFunctions(const std::string& unit,
                                                                  ostel::platform::StringEncoding encoding) = 0;
  // The format string, its argument position, and whether the function takes one.
  virtual std::tuple<std::string, std::int64_t, bool> IsFormatStringFunction(
      const std::string& namespaceName, const std::string& function, ostel::platform::StringEncoding encoding) = 0;
  // Whether a function of a library that is not import-protected bears this language name.
  virtual bool IsContractFunctionName(const std::string& name) const = 0;
  // Every generic template of every loaded library, in load order.
  virtual std::vector<interop::LibraryGenericTemplate> GenericTemplateContracts() const = 0;
};

class GlobalRegistry {
 public:
  virtual ~GlobalRegistry() = default;
  // The namespace's list as stored; none for a namespace that is not registered.
  virtual const std::vector<Declaration*>* Declarations(const std::string& namespaceName) const = 0;
  // The language names and the linkage names of the functions the unit uses, pairwise.
  virtual std::pair<std::vector<std::string>, std::vector<std::string>> GetUsedExternalFunctions(
      const std::string& unit) = 0;
  virtual Error ImportExternalLibraries() = 0;
  virtual std::tuple<std::string, std::int64_t, bool> IsFormatStringFunction(const std::string& namespaceName,
                                                                             const std::string& function) = 0;
  virtual bool IsImportedGenericTemplate(const std::string& library, const std::string& name) const = 0;
  virtual bool IsStdlibFunctionName(const std::string& name) const = 0;
  virtual bool NamespaceExists(const std::string& namespaceName) const = 0;
  virtual Error PublishDeclarationAsView(const std::string& namespaceName, Declaration* declaration) = 0;
  virtual Error RegisterExternalNamespaces() = 0;
  virtual Error RegisterNamespace(const std::string& namespaceName) = 0;
  virtual void RegisterSiblingGenericTemplate(const std::string& library, const std::string& name) = 0;
  // Fresh views: of every entry for "*", else of the first entry of that name.
  virtual std::vector<Declaration*> SearchPublishedDeclarations(const std::string& namespaceName,
                                                                const std::string& identifier) = 0;
  virtual const ostel::platform::TargetPlatform& TargetPlatform() const = 0;
  virtual Error TrackExternalFunction(const std::string& unit, const std::string& namespaceName,
                                      const std::string& function) = 0;
  virtual ostel::typesystem::TypeRegistry* TypeRegistry() const = 0;
};

class globalRegistry final : public GlobalRegistry {
 public:
  // The registry owns the type registry it is given; the interop services belong to the build.
  globalRegistry(InteroperabilityServices* interoperability, ostel::platform::TargetPlatform platform,
                 std::unique_ptr<ostel::typesystem::TypeRegistry> types);

  const std::vector<Declaration*>* Declarations(const std::string& namespaceName) const override;
  std::pair<std::vector<std::string>, std::vector<std::string>> GetUsedExternalFunctions(
      const std::string& unit) override;
  Error ImportExternalLibraries() override;
  std::tuple<std::string, std::int64_t, bool> IsFormatStringFunction(const std::string& namespaceName,
                                                                     const std::string& function) override;
  bool IsImportedGenericTemplate(const std::string& library, const std::string& name) const override;
  bool IsStdlibFunctionName(const std::string& name) const override;
  bool NamespaceExists(const std::string& namespaceName) const override;
  Error PublishDeclarationAsView(const std::string& namespaceName, Declaration* declaration) override;
  Error RegisterExternalNamespaces() override;
  Error RegisterNamespace(const std::string& namespaceName) override;
  void RegisterSiblingGenericTemplate(const std::string& library, const std::string& name) override;
  std::vector<Declaration*> SearchPublishedDeclarations(const std::string& namespaceName,
                                                        const std::string& identifier) override;
  const ostel::platform::TargetPlatform& TargetPlatform() const override { return TargetPlatform_; }
  Error TrackExternalFunction(const std::string& unit, const std::string& namespaceName,
                              const std::string& function) override;
  ostel::typesystem::TypeRegistry* TypeRegistry() const override { return TypeRegistry_.get(); }

  InteroperabilityServices* Interoperability;
  std::map<std::string, std::vector<Declaration*>> Declarations_;
  std::map<std::string, std::unordered_map<const Declaration*, std::size_t>> DeclarationLookup_;
  std::optional<std::map<std::string, std::set<std::string>>> SiblingTemplates_;
  ostel::platform::TargetPlatform TargetPlatform_;
  std::unique_ptr<ostel::typesystem::TypeRegistry> TypeRegistry_;

 private:
  void addNamespace(const std::string& namespaceName);
  void append(const std::string& namespaceName, Declaration* declaration);
  void importType(const std::string& namespaceName, const interop::ImportedDataType& type);
  void importConstant(const std::string& namespaceName, const interop::ImportedConstant& constant);
  void importFunction(const std::string& namespaceName, const interop::ImportedFunction& function);

  // Imported declarations and the views handed out live as long as the registry.
  NodeArena arena_;
};

// The registry of a build: the type registry is made for the platform's ABI and string encoding.
std::unique_ptr<GlobalRegistry> NewGlobalRegistry(InteroperabilityServices* interoperability,
                                                  const ostel::platform::TargetPlatform& platform);

}  // namespace vorn::ast
