// The block: the body of a compilation unit and of every function. It owns a declaration scope
// and one statement, resolves names (making pointer-type symbols on demand), keeps the result
// variable, hands out unique names for generated entities and publishes the unit's exported
// declarations. Closing a root block declares the built-in types, constants and "exit".
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/ast/declaration_scope.h"
#include "vorn/ast/scope.h"

namespace ostel::typesystem {
class TypeRegistry;
}

namespace vorn::ast {

class blockNode final : public Block, public ostel::exporting::Projector {
 public:
  blockNode(std::int64_t depth, std::unique_ptr<declarationScope> scope, ast::Statement* placeholder, std::int64_t id);

  // Node part.
  void Accept(Visitor& visitor) override;
  std::vector<Node*> Children() const override;
  void AppendChildren(std::vector<Node*>& out) const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  std::string String() const override;
  std::int64_t Index() const override;

  // Scope part. Absent entries of a given list are left out, so that the child list never holds
  // one.
  void AddSymbol(const std::string& name, SymbolRef symbol) override;
  Error AppendDeclarations(const std::vector<ast::Declaration*>& declarations) override;
  ast::DeclarationScope* DeclarationScope() override { return DeclarationScope_; }
  declarationScope* AnsweringScope() override { return ownedScope_.get(); }
  Error PrependDeclarations(const std::vector<ast::Declaration*>& declarations) override;
  Resolution ResolveName(const std::string& name) override;
  Resolution ResolveNameCurrent(const std::string& name) override;
  ast::Declaration* SearchDeclarationByName(const std::string& name) override;
  ast::Declaration* SearchDeclarationByNameCurrent(const std::string& name) override;
  SymbolRef SearchSymbol(const std::string& name) override;
  SymbolRef SearchSymbolCurrent(const std::string& name) override;
  bool IsRegionOwner() const override { return IsRegionOwner_; }
  void MarkRegionOwner() override { IsRegionOwner_ = true; }

  // Block services.
  std::int64_t Depth() const override { return NestingDepth; }
  Error Export(ostel::exporting::ExportFormat format, std::ostream& out) override;
  FunctionDeclaration* Function() const override;
  std::vector<ast::Declaration*> GlobalDeclarations() const override;
  std::int64_t Id() const override { return UniqueId; }
  bool IsRootBlock() const override;
  void MarkOwnsSharedCells() override { OwnsSharedCells_ = true; }
  bool OwnsSharedCells() const override { return OwnsSharedCells_; }
  Error Print(std::ostream& out) override;
  Error PublishGlobalDeclarations(GlobalRegistry* registry, const std::string& namespaceName) override;
  VariableDeclaration* ReturnVariable() const override;
  ast::Block* RootBlock() override;
  void SetReturnVariable(VariableDeclaration* variable) override;
  ast::Statement* Statement() const override { return Statement_; }
  const ostel::typesystem::TypeRegistry* TypeRegistry() const override;
  void AppendUniqueName(char32_t prefix, std::string& out) override;
  void AppendUniqueNames(char32_t prefix, std::size_t count, std::vector<std::string>& out) override;

  // The export payload of the whole block.
  ostel::support::Json Project(ostel::exporting::Encoder& encoder) const override;

  // Installs the list, re-finding the result variable; 3028 leaves
  // everything unchanged.
  Error replaceDeclarations(const std::vector<ast::Declaration*>& declarations);
  // Stores the body and links it to the block.
  void setStatement(ast::Statement* statement);
  // Keeps the registry (only a root block holds one).
  void setTypeRegistry(const ostel::typesystem::TypeRegistry* registry) { TypeRegistry_ = registry; }

  std::int64_t NestingDepth;
  ast::DeclarationScope* DeclarationScope_;
  std::int64_t ReturnVariable_ = -1;
  ast::Statement* Statement_;
  const ostel::typesystem::TypeRegistry* TypeRegistry_ = nullptr;
  std::int64_t UniqueId;
  // Per name prefix: the last name given out, the fixed head (the prefix and the block's id with
  // the dot) followed by the last number in decimal, which the next name counts up in place (see
  // AppendUniqueName). A head is at most four bytes of prefix, twenty digits and the dot; a number at
  // most twenty digits.
  struct nameCounter {
    char32_t Prefix;
    std::uint8_t HeadSize;
    std::uint8_t Size;
    char Text[46];
  };
  std::vector<nameCounter> Counter;
  // The counter of a lowercase ASCII prefix (the generator's own) by its letter, as its place in
  // Counter plus one; zero while it has none, and then the list is searched as for any other prefix.
  std::array<std::uint8_t, 26> CounterOfLetter{};
  bool OwnsSharedCells_ = false;
  bool IsRegionOwner_ = false;

 private:
  // The pointer type of a name such as "own.ptr.R", made and inserted on first use; none when
  // the name is no pointer type name or its target has no symbol of a known type.
  SymbolRef searchOrCreatePointerTypeSymbol(const std::string& name, bool current);
  // Whether a pointer symbol found for a qualified name points to another type than the one the
  // name's target resolves to from this block.
  bool pointerSymbolIsShadowed(const std::string& name, const SymbolRef& pointer);
  void reindexReturnVariable(const ast::Declaration* variable);
  // The counter of a prefix the block has not named with yet, its number before the first.
  nameCounter& addNameCounter(char32_t prefix);
  // The prefix's counter, made on its first use.
  nameCounter& counterOf(char32_t prefix);
  // Counts the counter on by one and gives its new name, which stays valid until it counts again.
  static std::string_view nextName(nameCounter& counter);
  // The scope's list itself, without a copy.
  const std::vector<ast::Declaration*>& list() const { return ownedScope_->Declarations_; }

  std::unique_ptr<declarationScope> ownedScope_;
};

// Opens a block inside `outer` (none for a root block): a new scope and an empty placeholder
// body. The holder of the block sets its parent link.
Block* prepareBlock(NodeArena& arena, Block* outer, std::int64_t depth, std::int64_t id);

// Closes the block: installs the declarations and the statement (an empty compound statement
// when none is given). A root block keeps the registry and gets the built-in declarations.
// A declaration given twice is a broken invariant.
void finishBlock(NodeArena& arena, Block* block, const std::vector<ast::Declaration*>& declarations,
                 ast::Statement* statement, const ostel::typesystem::TypeRegistry* registry);

// Whether a library's root block becomes its initializer routine: it has statements, or unit
// variables whose static cells need their default fills.
bool LibraryRootNeedsInitializer(Block* root);
// Whether a library's root body holds a defer bound to the program's lifetime, which the library's
// finalizer routine runs.
bool LibraryRootDefersToProgramEnd(Block* root);

// Declares, in front of the root block's declarations, "Empty", "True", "False" and the
// registry's built-in types, and "exit" as the result variable after them.
void setupBuiltInDeclarations(NodeArena& arena, Block* block, const ostel::typesystem::TypeRegistry* registry);

}  // namespace vorn::ast
