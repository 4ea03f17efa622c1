// The interfaces through which nodes reach the block and the scope that enclose them. Blocks and
// compound statements own scopes; the block record and the declaration scope behind these
// interfaces are built with the tree services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ostel/export/export.h"
#include "vorn/ast/node.h"
#include "vorn/ast/symbol.h"

namespace ostel::symbols {
class Scope;
}
namespace ostel::typesystem {
class TypeRegistry;
}

namespace vorn::ast {

class Declaration;
class DeclarationScope;
class declarationScope;
class FunctionDeclaration;
class GenericDeclaration;
class GlobalRegistry;
class Statement;
class VariableDeclaration;

// A declaration and the symbol a lookup found; either may be absent.
struct Resolution {
  ast::Declaration* Declaration = nullptr;
  SymbolRef Symbol;
};

// A lexical scope of declarations.
class DeclarationScope {
 public:
  virtual ~DeclarationScope() = default;
  virtual Error AppendDeclarations(const std::vector<ast::Declaration*>& declarations) = 0;
  // The scope's list without a copy; it stays valid while the scope's list is left unchanged.
  virtual const std::vector<ast::Declaration*>& DeclarationList() const = 0;
  // A copy of it, for a caller that changes the scope while it walks the list.
  std::vector<ast::Declaration*> Declarations() const { return DeclarationList(); }
  virtual std::vector<ast::GenericDeclaration*> GenericDeclarations() const = 0;
  // Whether GenericDeclarations() has any, without copying them.
  virtual bool HasGenericDeclarations() const = 0;
  virtual void InsertSymbol(const std::string& name, SymbolRef symbol) = 0;
  virtual ast::Declaration* LookupDeclarationByNameCurrent(const std::string& name) const = 0;
  // The symbol and the scope that holds it, or none and none.
  virtual std::pair<SymbolRef, ast::DeclarationScope*> LookupSymbol(const std::string& name) = 0;
  virtual SymbolRef LookupSymbolCurrent(const std::string& name) const = 0;
  virtual ast::DeclarationScope* Parent() const = 0;
  virtual Error PrependDeclarations(const std::vector<ast::Declaration*>& declarations) = 0;
  virtual void Rehome(ast::DeclarationScope* outer) = 0;
  virtual Error ReplaceDeclarations(const std::vector<ast::Declaration*>& declarations) = 0;
  // Innermost scope first; also the scope where the name was found.
  virtual std::pair<Resolution, ast::DeclarationScope*> ResolveName(const std::string& name) = 0;
  virtual Resolution ResolveNameCurrent(const std::string& name) = 0;
  virtual ast::DeclarationScope* Root() = 0;
  virtual ostel::symbols::Scope* SymbolScope() = 0;
};

// The lookup and declaration-list operations of a scope owner.
class SymbolTable {
 public:
  virtual ~SymbolTable() = default;
  virtual void AddSymbol(const std::string& name, SymbolRef symbol) = 0;
  virtual Error AppendDeclarations(const std::vector<ast::Declaration*>& declarations) = 0;
  // The owner's scope; none while it has none.
  virtual ast::DeclarationScope* DeclarationScope() = 0;
  virtual Error PrependDeclarations(const std::vector<ast::Declaration*>& declarations) = 0;
  virtual Resolution ResolveName(const std::string& name) = 0;
  virtual Resolution ResolveNameCurrent(const std::string& name) = 0;
  virtual ast::Declaration* SearchDeclarationByName(const std::string& name) = 0;
  virtual ast::Declaration* SearchDeclarationByNameCurrent(const std::string& name) = 0;
  virtual SymbolRef SearchSymbol(const std::string& name) = 0;
  virtual SymbolRef SearchSymbolCurrent(const std::string& name) = 0;
};

// A node that owns a scope: a block or a compound statement.
class ScopeOwner : public SymbolTable {
 public:
  virtual bool IsRegionOwner() const = 0;
  virtual void MarkRegionOwner() = 0;
  // The owner as a node.
  virtual Node* OwnerNode() = 0;
  // The tree's own scope the owner answers a name from first, when the owner adds to an answer
  // only where it has no declaration (a block's pointer types made on demand): a search that
  // wants a declaration may then ask the scope's chain alone. None otherwise.
  virtual declarationScope* AnsweringScope() { return nullptr; }
};

// A block: the declarations and the statement of a unit's root, a function body or a nested
// block.
class Block : public Node, public ScopeOwner {
 public:
  // Nesting depth, 0 for a root block.
  virtual std::int64_t Depth() const = 0;
  virtual Error Export(ostel::exporting::ExportFormat format, std::ostream& out) = 0;
  // The function whose body the block is; none for a root block.
  virtual FunctionDeclaration* Function() const = 0;
  virtual std::vector<ast::Declaration*> GlobalDeclarations() const = 0;
  virtual std::int64_t Id() const = 0;
  virtual bool IsRootBlock() const = 0;
  virtual void MarkOwnsSharedCells() = 0;
  virtual bool OwnsSharedCells() const = 0;
  virtual Error Print(std::ostream& out) = 0;
  virtual Error PublishGlobalDeclarations(GlobalRegistry* registry, const std::string& namespaceName) = 0;
  virtual VariableDeclaration* ReturnVariable() const = 0;
  virtual ast::Block* RootBlock() = 0;
  virtual void SetReturnVariable(VariableDeclaration* variable) = 0;
  virtual ast::Statement* Statement() const = 0;
  // The unit's type registry (the root block's).
  virtual const ostel::typesystem::TypeRegistry* TypeRegistry() const = 0;
  // Appends the block's next name for the prefix to out, for a caller that keeps the name in a
  // string of its own: the prefix, the block's id, a dot and a count kept per prefix.
  virtual void AppendUniqueName(char32_t prefix, std::string& out) = 0;
  // Appends the block's next count names for the prefix to out, in order: the names count calls of
  // AppendUniqueName would give, found with one search for the prefix.
  virtual void AppendUniqueNames(char32_t prefix, std::size_t count, std::vector<std::string>& out) = 0;
  // The block's next name for the prefix as a fresh string.
  std::string UniqueName(char32_t prefix) {
    std::string name;
    AppendUniqueName(prefix, name);
    return name;
  }

  Node* OwnerNode() override { return this; }

 protected:
  explicit Block(std::int64_t index) : Node(NodeKind::Block, index) {}
};

// The scope owner of a node for the kinds that own scopes; none for every other node.
ScopeOwner* AsScopeOwner(Node* node);

// From the node itself upward: the first scope owner that has a declaration scope, or none.
ScopeOwner* searchScopeOwner(Node* node);

// The type registry of the unit whose root block holds the node; none outside a tree.
const ostel::typesystem::TypeRegistry* RegistryOf(const Node* node);

}  // namespace vorn::ast
