/*
 * Puts the syntax tree's global registry behind the driver's interface: calls pass straight
 * through to the tree, except that a namespace's declarations are copied into plain records that
 * name no syntax-tree type.
 */
#include "vorn/compiler/tree_registry.h"

#include "vorn/ast/declarations.h"
#include "vorn/ast/registry.h"

namespace vorn::compiler {

// Without the build's loaded contracts the registry has no external namespaces.
treeRegistry::treeRegistry(const ostel::platform::TargetPlatform& platform)
    : tree_(ast::NewGlobalRegistry(nullptr, platform)) {}

// The member, not the moved-from parameter, is read for the tree, which works because interop_ is
// declared before tree_. A unit that is null or lacks the services interface casts to null, the
// value the other constructor passes.
treeRegistry::treeRegistry(const ostel::platform::TargetPlatform& platform,
                           std::shared_ptr<InteroperabilityUnit> interop)
    : interop_(std::move(interop)),
      tree_(ast::NewGlobalRegistry(dynamic_cast<ast::InteroperabilityServices*>(interop_.get()), platform)) {}

// Defined here because destroying tree_ needs the complete registry type, which the header only
// forward-declares.
treeRegistry::~treeRegistry() = default;

Error treeRegistry::RegisterExternalNamespaces() { return tree_->RegisterExternalNamespaces(); }

bool treeRegistry::NamespaceExists(const std::string& name) const { return tree_->NamespaceExists(name); }

Error treeRegistry::RegisterNamespace(const std::string& name) { return tree_->RegisterNamespace(name); }

std::vector<PublishedDeclaration> treeRegistry::Declarations(const std::string& namespaceName) const {
  std::vector<PublishedDeclaration> published;
  const auto* declarations = tree_->Declarations(namespaceName);
  if (declarations == nullptr) return published;
  for (const ast::Declaration* declaration : *declarations) {
    if (declaration == nullptr) continue;
    PublishedDeclaration entry;
    entry.Kind = static_cast<std::int64_t>(declaration->Kind());
    entry.IdentifierName = declaration->IdentifierName();
    // Declarations that are not constants leave ConstantKind at its default.
    if (const auto* constant = dynamic_cast<const ast::ConstantDeclaration*>(declaration)) {
      entry.ConstantKind = static_cast<std::uint64_t>(constant->ConstantKind());
    }
    published.push_back(std::move(entry));
  }
  return published;
}

ostel::typesystem::TypeRegistry* treeRegistry::TypeRegistry() const { return tree_->TypeRegistry(); }

}  // namespace vorn::compiler
