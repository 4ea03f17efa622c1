// Helpers shared by the package's tests: a stand-in block and scope that record what the node
// kinds ask of them (the real ones are in block.h and declaration_scope.h), a registry, and the
// code of a raised tree failure.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "ostel/platform/platform.h"
#include "ostel/typesystem/registry.h"
#include "vorn/ast/ast.h"

namespace vorn::ast::testing {

namespace ts = ostel::typesystem;

// The code of the fatal ast diagnostic the call raises; 0 when it raises none, -1 for a failure
// of another kind.
inline ostel::errors::Failure RaisedFailure(const std::function<void()>& call) {
  // Only a Panic is turned into a code; an exception of another type passes through to the test. A
  // result of -1 covers a diagnostic from another component, one that is not fatal, and one that
  // carries no code.
  try {
    call();
  } catch (const ostel::support::Panic& panic) {
    if (!ostel::errors::FromComponent(panic.Diagnostic(), ostel::errors::Component::Ast)) return -1;
    if (!ostel::errors::HasSeverity(panic.Diagnostic(), ostel::errors::Severity::Fatal)) return -1;
    auto diagnostic = ostel::support::As<ostel::errors::ComponentError>(panic.Diagnostic());
    return diagnostic ? diagnostic->Code() : -1;
  }
  return 0;
}

// The code of a returned diagnostic; 0 for none.
inline ostel::errors::Failure CodeOf(const Error& err) {
  auto diagnostic = ostel::support::As<ostel::errors::ComponentError>(err);
  // A null error gives 0, and an error that is not a ComponentError gives -1, so a foreign failure
  // cannot be mistaken for success.
  return err ? (diagnostic ? diagnostic->Code() : -1) : 0;
}

// Platform and string encoding are fixed instead of being taken from the host, so the tests use
// the same settings wherever they run.
inline std::unique_ptr<ts::TypeRegistry> NewRegistry() {
  return ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                             ostel::platform::StringEncoding::Utf32);
}

// A flat scope: names to declarations and symbols, with an outer scope.
class TestScope final : public DeclarationScope {
 public:
  // The outer scope is borrowed, not owned, and must outlive this one.
  explicit TestScope(TestScope* outer = nullptr) : outer_(outer) {}

  // Enters the declaration in both the ordered list and the name table. Declaring a name twice
  // keeps both entries in the list, while lookups find the later one.
  void Declare(ast::Declaration* declaration, SymbolRef symbol) {
    declarations_.push_back(declaration);
    entries_[declaration->IdentifierName()] = {declaration, std::move(symbol)};
  }

  // Extends the list alone. The name table is untouched, so these declarations cannot be found by
  // name until Declare is called for them; prepending and replacing work the same way.
  Error AppendDeclarations(const std::vector<ast::Declaration*>& list) override {
    for (auto* d : list) declarations_.push_back(d);
    return nullptr;
  }
  const std::vector<ast::Declaration*>& DeclarationList() const override { return declarations_; }
  std::vector<GenericDeclaration*> GenericDeclarations() const override { return {}; }
  bool HasGenericDeclarations() const override { return false; }
  // Indexing the map creates the entry when the name is new, so a symbol can be present without a
  // call to Declare. For a known name the declaration stays and just the symbol changes.
  void InsertSymbol(const std::string& name, SymbolRef symbol) override { entries_[name].Symbol = std::move(symbol); }
  ast::Declaration* LookupDeclarationByNameCurrent(const std::string& name) const override {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second.Declaration;
  }
  std::pair<SymbolRef, ast::DeclarationScope*> LookupSymbol(const std::string& name) override {
    // Follows ResolveName, so the scope returned is the one where the name was found. An entry
    // without a symbol still ends the search: the result is then a null symbol with a scope that
    // is not null, while an unknown name gives null for both.
    auto [found, scope] = ResolveName(name);
    return {found.Symbol, scope};
  }
  SymbolRef LookupSymbolCurrent(const std::string& name) const override {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second.Symbol;
  }
  ast::DeclarationScope* Parent() const override { return outer_; }
  Error PrependDeclarations(const std::vector<ast::Declaration*>& list) override {
    declarations_.insert(declarations_.begin(), list.begin(), list.end());
    return nullptr;
  }
  void Rehome(ast::DeclarationScope*) override {}
  Error ReplaceDeclarations(const std::vector<ast::Declaration*>& list) override {
    declarations_ = list;
    return nullptr;
  }
  std::pair<Resolution, ast::DeclarationScope*> ResolveName(const std::string& name) override {
    // Searches from this scope outwards, so an inner entry hides an outer one. If x is in both
    // scopes, a call on the inner one returns the inner entry together with the inner scope.
    for (TestScope* at = this; at; at = at->outer_) {
      auto it = at->entries_.find(name);
      if (it != at->entries_.end()) return {it->second, at};
    }
    return {{}, nullptr};
  }
  Resolution ResolveNameCurrent(const std::string& name) override {
    auto it = entries_.find(name);
    return it == entries_.end() ? Resolution{} : it->second;
  }
  // The recursion ends at the scope that has no outer scope, which returns itself.
  ast::DeclarationScope* Root() override { return outer_ ? outer_->Root() : this; }
  ostel::symbols::Scope* SymbolScope() override { return nullptr; }

 private:
  TestScope* outer_;
  std::vector<ast::Declaration*> declarations_;
  std::map<std::string, Resolution> entries_;
};

// A block with its own scope; a root block carries the registry.
class TestBlock final : public Block {
 public:
  // The scope passed in becomes the outer scope of the one this block owns. A nested block may
  // pass a null registry and then gets it from its root, and depth is taken as given and not
  // worked out from the parents.
  TestBlock(const ts::TypeRegistry* registry, TestScope* outerScope, std::int64_t depth)
      : Block(0), registry_(registry), scope_(outerScope), depth_(depth) {}

  void Accept(Visitor& visitor) override { visitor.VisitBlock(this); }
  // Declarations come first and the statement last; an absent statement leaves no gap.
  std::vector<Node*> Children() const override {
    std::vector<Node*> out(declarations_.begin(), declarations_.end());
    if (statement_) out.push_back(statement_);
    return out;
  }
  Error SetChildren(const std::vector<Node*>& children) override { return replaceChildren(this, Children(), children); }

  void AddSymbol(const std::string& name, SymbolRef symbol) override { scope_.InsertSymbol(name, std::move(symbol)); }
  // Sets the parent but enters nothing in the scope. A test that wants to find the declaration by
  // name must also declare it through Scope().
  Error AppendDeclarations(const std::vector<ast::Declaration*>& list) override {
    for (auto* d : list) {
      declarations_.push_back(d);
      d->SetParent(this);
    }
    return nullptr;
  }
  ast::DeclarationScope* DeclarationScope() override { return &scope_; }
  Error PrependDeclarations(const std::vector<ast::Declaration*>& list) override {
    // The list goes in as one run and keeps its order: putting a and b before c gives a, b, c.
    declarations_.insert(declarations_.begin(), list.begin(), list.end());
    for (auto* d : list) d->SetParent(this);
    return nullptr;
  }
  Resolution ResolveName(const std::string& name) override { return scope_.ResolveName(name).first; }
  Resolution ResolveNameCurrent(const std::string& name) override { return scope_.ResolveNameCurrent(name); }
  ast::Declaration* SearchDeclarationByName(const std::string& name) override { return ResolveName(name).Declaration; }
  ast::Declaration* SearchDeclarationByNameCurrent(const std::string& name) override {
    return ResolveNameCurrent(name).Declaration;
  }
  SymbolRef SearchSymbol(const std::string& name) override { return ResolveName(name).Symbol; }
  SymbolRef SearchSymbolCurrent(const std::string& name) override { return ResolveNameCurrent(name).Symbol; }
  bool IsRegionOwner() const override { return false; }
  void MarkRegionOwner() override {}

  std::int64_t Depth() const override { return depth_; }
  Error Export(ostel::exporting::ExportFormat, std::ostream&) override { return nullptr; }
  FunctionDeclaration* Function() const override {
    // The parent may be null, so it is tested before its kind is read, and the kind is what
    // permits the cast.
    return Parent() && Parent()->Kind() == NodeKind::FunctionDeclaration ? static_cast<FunctionDeclaration*>(Parent())
                                                                           : nullptr;
  }
  std::vector<ast::Declaration*> GlobalDeclarations() const override { return declarations_; }
  std::int64_t Id() const override { return 0; }
  // Whether this is a root depends on the parent alone, so the answer changes as soon as the block
  // is attached to a function.
  bool IsRootBlock() const override { return Parent() == nullptr; }
  void MarkOwnsSharedCells() override {}
  bool OwnsSharedCells() const override { return false; }
  Error Print(std::ostream&) override { return nullptr; }
  Error PublishGlobalDeclarations(GlobalRegistry*, const std::string&) override { return nullptr; }
  VariableDeclaration* ReturnVariable() const override { return returnVariable_; }
  ast::Block* RootBlock() override { return searchBlock(this, BlockSearchMode::RootBlock); }
  void SetReturnVariable(VariableDeclaration* variable) override {
    returnVariable_ = variable;
    // The variable joins the declarations once, even when it is set again or was appended earlier.
    // Setting a different variable later leaves the first in the list.
    if (std::find(declarations_.begin(), declarations_.end(), variable) == declarations_.end()) {
      AppendDeclarations({variable});
    }
  }
  ast::Statement* Statement() const override { return statement_; }
  const ts::TypeRegistry* TypeRegistry() const override {
    // The block's own registry wins; otherwise the root is asked. The test against this stops a
    // root without a registry from calling itself forever, and the result is then null.
    if (registry_) return registry_;
    auto* root = searchBlock(this, BlockSearchMode::RootBlock);
    return root && root != this ? root->TypeRegistry() : nullptr;
  }
  void AppendUniqueName(char32_t, std::string&) override {}
  void AppendUniqueNames(char32_t, std::size_t count, std::vector<std::string>& out) override {
    // Adds count empty strings, so callers get the number of names they asked for, but the names
    // are neither filled in nor distinct.
    out.resize(out.size() + count);
  }

  void SetStatement(ast::Statement* statement) {
    // The statement is dereferenced for its parent link, so it must not be null.
    statement_ = statement;
    statement->SetParent(this);
  }
  const std::vector<ast::Declaration*>& OwnDeclarations() const { return declarations_; }
  TestScope& Scope() { return scope_; }

 private:
  // Borrowed from the test, which must keep the registry alive as long as the block.
  const ts::TypeRegistry* registry_;
  TestScope scope_;
  std::int64_t depth_;
  ast::Statement* statement_ = nullptr;
  std::vector<ast::Declaration*> declarations_;
  VariableDeclaration* returnVariable_ = nullptr;
};

// Records which visitor operation ran, by kind.
class RecordingVisitor final : public Visitor {
 public:
// The last column of the node table is pasted onto the macro name and picks one of two forms. With
// 1, a row named Block becomes an override of VisitBlock that records NodeKind::Block; with 0 the
// row produces nothing, as there is no operation to override.
#define VORN_AST_RECORD_SLOT_1(name, iface) \
  void Visit##name(iface*) override { visited.push_back(NodeKind::name); }
#define VORN_AST_RECORD_SLOT_0(name, iface)
// The parameter called visited is replaced only within this line, so the member of the same name
// used in the first form is not affected.
#define VORN_AST_RECORD_SLOT(value, name, display, iface, category, visited) VORN_AST_RECORD_SLOT_##visited(name, iface)
  // Expanding the table here keeps the overrides in step with the node kinds, so a new visited
  // kind needs no edit in this class.
  VORN_AST_NODE_KINDS(VORN_AST_RECORD_SLOT)
#undef VORN_AST_RECORD_SLOT
#undef VORN_AST_RECORD_SLOT_0
#undef VORN_AST_RECORD_SLOT_1

  std::vector<NodeKind> visited;
};

}  // namespace vorn::ast::testing
