// The target's global registry of the syntax-tree services, seen through the driver's interface:
// namespaces, the declarations units publish, and the type registry every unit shares.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vorn/compiler/services.h"

namespace vorn::ast {
class GlobalRegistry;
}

namespace vorn::compiler {

class treeRegistry final : public GlobalRegistry {
 public:
  explicit treeRegistry(const ostel::platform::TargetPlatform& platform);
  // A registry whose external namespaces and contract functions come from the build's loaded
  // contracts, when the unit answers the registry's questions.
  treeRegistry(const ostel::platform::TargetPlatform& platform, std::shared_ptr<InteroperabilityUnit> interop);
  ~treeRegistry() override;

  Error RegisterExternalNamespaces() override;
  bool NamespaceExists(const std::string& name) const override;
  Error RegisterNamespace(const std::string& name) override;
  std::vector<PublishedDeclaration> Declarations(const std::string& namespaceName) const override;
  ostel::typesystem::TypeRegistry* TypeRegistry() const override;

  ast::GlobalRegistry& Tree() { return *tree_; }

 private:
  // Kept alive for as long as the registry asks it.
  std::shared_ptr<InteroperabilityUnit> interop_;
  std::unique_ptr<ast::GlobalRegistry> tree_;
};

}  // namespace vorn::compiler
