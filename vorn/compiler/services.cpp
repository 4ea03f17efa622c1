#include "vorn/compiler/services.h"

#include "ostel/support/format.h"
#include "ostel/typesystem/registry.h"

namespace vorn::compiler {

using ostel::support::NewError;

namespace {

// Loads nothing: the contract subsystem is not part of the build yet.
class PlaceholderInteroperabilityUnit final : public InteroperabilityUnit {
 public:
  Error LoadAdditionalContracts(const std::string&) override { return nullptr; }
  Error LoadEmbeddedStandardLibraryContracts(ostel::platform::StringEncoding) override { return nullptr; }
  Error LoadContractManifest() override { return nullptr; }
  Result<std::vector<std::string>> GetLinkerFlags() override { return std::vector<std::string>(); }
  bool LibraryNameExists(const std::string&) const override { return false; }
  bool RequiredLibraryExists(const std::string&) const override { return false; }
};

// Registers nothing: the syntax-tree services are not part of the build yet.
class PlaceholderGlobalRegistry final : public GlobalRegistry {
 public:
  Error RegisterExternalNamespaces() override { return nullptr; }
};

}  // namespace

std::vector<std::string> PlaceholderSubsystems::Missing() const {
  return {"parse",       "import-contracts", "synthesize", "analyze", "quality", "generate", "obligation", "inline",
          "controlflow", "placement",        "collect",    "emit",    "persist", "export",   "link",       "profile"};
}

Error PlaceholderSubsystems::Serve(std::istream&, std::ostream&) {
  return NewError("the language server is not part of this build of the compiler yet");
}

RunOutcome PlaceholderSubsystems::Run(const RunRequest&) {
  return {1, NewError("run mode is not part of this build of the compiler yet")};
}

Result<std::shared_ptr<InteroperabilityUnit>> PlaceholderSubsystems::NewInteroperabilityUnit(ExternalLinkProfile) {
  return std::shared_ptr<InteroperabilityUnit>(std::make_shared<PlaceholderInteroperabilityUnit>());
}

std::shared_ptr<GlobalRegistry> PlaceholderSubsystems::NewGlobalRegistry(
    std::shared_ptr<InteroperabilityUnit>, const ostel::platform::TargetPlatform&,
    std::shared_ptr<ostel::typesystem::TypeRegistry>) {
  return std::make_shared<PlaceholderGlobalRegistry>();
}

std::shared_ptr<ostel::typesystem::TypeRegistry> BuildSubsystems::NewTypeRegistry(
    ostel::platform::ApplicationBinaryInterface abi, ostel::platform::StringEncoding encoding) {
  return ostel::typesystem::NewTypeRegistry(abi, encoding);
}

Subsystems& DefaultSubsystems() {
  static BuildSubsystems subsystems;
  return subsystems;
}

}  // namespace vorn::compiler
