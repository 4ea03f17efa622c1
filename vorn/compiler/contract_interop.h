// The build's interoperability unit as the driver and the global registry see it: the contract
// loading of the binary unit's preparation and of the contract import, and the questions the
// registry forwards about contract functions.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "vorn/ast/registry.h"
#include "vorn/compiler/phases.h"
#include "vorn/compiler/services.h"
#include "vorn/interop/interop.h"

namespace vorn::compiler {

class contractInteroperability final : public InteroperabilityUnit, public ast::InteroperabilityServices {
 public:
  explicit contractInteroperability(std::unique_ptr<interop::InteroperabilityUnit> unit) : unit_(std::move(unit)) {}

  // The driver's preparation and link configuration.
  Error LoadAdditionalContracts(const std::string& path) override { return unit_->LoadAdditionalContracts(path); }
  Error LoadEmbeddedStandardLibraryContracts(ostel::platform::StringEncoding encoding) override {
    return unit_->LoadEmbeddedStandardLibraryContracts(encoding);
  }
  Error LoadContractManifest() override { return unit_->LoadContractManifest(); }
  Result<std::vector<std::string>> GetLinkerFlags() override { return unit_->GetLinkerFlags(); }
  bool LibraryNameExists(const std::string& name) const override { return unit_->LibraryNameExists(name); }
  bool RequiredLibraryExists(const std::string& name) const override { return unit_->RequiredLibraryExists(name); }
  std::vector<LibraryInitializer> LibraryInitializers() const override {
    std::vector<LibraryInitializer> initializers;
    for (auto& initializer : unit_->LibraryInitializers()) {
      initializers.push_back({initializer.Name, initializer.Initializer, initializer.Requires});
    }
    return initializers;
  }
  interop::LibraryDomainIdMap LibraryDomainIds() const override { return unit_->LibraryDomainIds(); }

  // The global registry's questions.
  Result<ast::ContractSurfaces> ResolveContractSurface(ostel::platform::StringEncoding encoding,
                                                       const ostel::typesystem::TypeRegistry& registry) override {
    return unit_->ResolveContractSurface(encoding, registry);
  }
  std::vector<std::string> LibraryNames() const override { return unit_->LibraryNames(); }
  std::vector<std::string> ManifestNamespaceNames() const override { return unit_->ManifestNamespaceNames(); }
  Error TrackUsedFunction(const std::string& unit, const std::string& namespaceName, const std::string& function,
                          ostel::platform::StringEncoding encoding) override {
    return unit_->TrackUsedFunction(unit, namespaceName, function, encoding);
  }
  std::vector<interop::ImportedFunction> GetUsedFunctions(const std::string& unit,
                                                          ostel::platform::StringEncoding encoding) override {
    return unit_->GetUsedFunctions(unit, encoding);
  }
  std::tuple<std::string, std::int64_t, bool> IsFormatStringFunction(
      const std::string& namespaceName, const std::string& function,
      ostel::platform::StringEncoding encoding) override {
    return unit_->IsFormatStringFunction(namespaceName, function, encoding);
  }
  bool IsContractFunctionName(const std::string& name) const override { return unit_->IsContractFunctionName(name); }
  std::vector<interop::LibraryGenericTemplate> GenericTemplateContracts() const override {
    return unit_->GenericTemplateContracts();
  }

  // The contract import after parsing: widens the requested imports by the imports of the
  // requested libraries' generic templates, loads the partitions they select and the error-domain
  // files the loaded functions borrow, and resolves the surface once so that its first failure
  // ends the import.
  Error ImportSelectedContracts(const RequestedImports& requested, ostel::platform::StringEncoding encoding,
                                const ostel::typesystem::TypeRegistry& registry);

  interop::InteroperabilityUnit& Unit() { return *unit_; }
  const interop::InteroperabilityUnit& Unit() const { return *unit_; }

 private:
  std::unique_ptr<interop::InteroperabilityUnit> unit_;
};

// The build's phases with the contract import: the global registry reaches the loaded contracts,
// and after parsing the partitions that the sources import are loaded and resolved.
class contractPhaseSubsystems : public PhaseSubsystems {
 public:
  std::vector<std::string> Missing() const override;
  std::shared_ptr<compiler::GlobalRegistry> NewGlobalRegistry(
      std::shared_ptr<InteroperabilityUnit> interop, const ostel::platform::TargetPlatform& platform,
      std::shared_ptr<ostel::typesystem::TypeRegistry> typeRegistry) override;
  Error LoadSelectedContracts(BinaryUnit& unit, const RequestedImports& requested) override;
};

// The loaded contracts of the build, when its interoperability unit is the contract one.
const interop::InteroperabilityUnit* ContractInteroperabilityOf(const BinaryUnit& unit);

// A unit that starts with the compiler's built-in default contracts.
Result<std::shared_ptr<InteroperabilityUnit>> NewContractInteroperability(ExternalLinkProfile profile);

// The requested imports and, repeatedly, the imports of the generic templates of every requested
// library, until no template adds a name: a whole-namespace import of a template counts as "*".
RequestedImports WithTemplateImports(RequestedImports requested,
                                     const std::vector<interop::LibraryGenericTemplate>& templates);

}  // namespace vorn::compiler
