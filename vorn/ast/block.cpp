/*
 * Implements the block node, which ties a scope's declaration list to one statement and answers
 * name lookups for the code inside it. A block is opened by prepareBlock with an empty body,
 * linked to its parent by its holder, and closed by finishBlock, which for a root also stores the
 * type registry and adds the built-in declarations. The declaration list lives in the scope, while
 * the block remembers its result variable as a position in that list, so edits that shift entries
 * must find it again. Lookups can add pointer symbols to a scope. The name counters at the end
 * build unique names from a prefix, the block's id and a running number.
 */
#include "vorn/ast/block.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "ostel/support/format.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "vorn/ast/declarations.h"
#include "vorn/ast/expressions.h"
#include "vorn/ast/registry.h"
#include "vorn/ast/statements.h"

namespace vorn::ast {

using ostel::support::Format;
using ostel::typesystem::DataTypeOrigin;

namespace {

// Closing a block needs members that the Block interface lacks, so the node must be this
// implementation. A null block fails the cast as well and raises.
blockNode* asBlockNode(Block* block) {
  auto* node = dynamic_cast<blockNode*>(block);
  if (!node) RaiseBrokenInvariant("a block of another implementation was handed to the block services");
  return node;
}

// The present entries: a block's child list never holds an absent entry.
std::vector<ast::Declaration*> present(const std::vector<ast::Declaration*>& declarations) {
  std::vector<ast::Declaration*> out;
  out.reserve(declarations.size());
  for (ast::Declaration* declaration : declarations) {
    if (declaration) out.push_back(declaration);
  }
  return out;
}

// An empty compound statement that stands for a body not parsed (yet).
ast::Statement* emptyBody(NodeArena& arena) { return newCompoundStatement(arena, {}, -1, -1); }

}  // namespace

// The raw scope pointer is read from the parameter before the parameter is moved. That holds
// because members are initialized in the order of their declaration, and ownedScope_ is declared
// last; moving it ahead of DeclarationScope_ would leave the raw pointer null.
blockNode::blockNode(std::int64_t depth, std::unique_ptr<declarationScope> scope, ast::Statement* placeholder,
                     std::int64_t id)
    : Block(0),
      NestingDepth(depth),
      DeclarationScope_(scope.get()),
      Statement_(placeholder),
      UniqueId(id),
      ownedScope_(std::move(scope)) {}

Block* prepareBlock(NodeArena& arena, Block* outer, std::int64_t depth, std::int64_t id) {
  // The new scope hangs under the outer block's scope, which is how lookups reach outer names.
  // Without an outer block the chain ends here, and that is what IsRootBlock tests.
  auto scope = newDeclarationScope(outer ? outer->DeclarationScope() : nullptr);
  return arena.Make<blockNode>(depth, std::move(scope), emptyBody(arena), id);
}

void finishBlock(NodeArena& arena, Block* block, const std::vector<ast::Declaration*>& declarations,
                 ast::Statement* statement, const ostel::typesystem::TypeRegistry* registry) {
  blockNode* node = asBlockNode(block);
  if (!statement) statement = emptyBody(arena);
  // A refused list raises here, before the statement is replaced.
  if (auto err = node->replaceDeclarations(declarations)) ostel::support::RaisePanic(err);
  node->setStatement(statement);
  // Built-ins come last, since they are put in front of the installed declarations and take their
  // token index from the closed block. Nested blocks get no registry of their own and ask the root
  // for it.
  if (node->DeclarationScope_->Root() == node->DeclarationScope_) {
    node->setTypeRegistry(registry);
    setupBuiltInDeclarations(arena, node, registry);
  }
}

// Each prepend goes in front of the one before, so the calls run backwards from the final order:
// "Empty", "True", "False", the built-in types, the unit's own declarations, then "exit". A
// missing registry raises before anything is added.
void setupBuiltInDeclarations(NodeArena& arena, Block* block, const ostel::typesystem::TypeRegistry* registry) {
  if (!registry) RaiseBrokenInvariant("a root block was closed without a type registry");
  std::vector<ast::Declaration*> types;
  for (const TypeDescriptor* descriptor : registry->BuiltInDataTypes()) {
    const TypeDescriptor* type = ostel::typesystem::OrUnknown(descriptor);
    // A built-in has no token of its own and borrows the block's index. The list is installed
    // after the loop, so every type here sees the same first entry.
    std::int64_t index = block->Index();
    auto* declaration = arena.Make<DataTypeDeclarationNode>(type->String());
    declaration->DataTypeName_ = type->String();
    declaration->TokenStreamIndexIdentifier = index;
    declaration->TokenStreamIndexDataType = index;
    declaration->DataTypeKind_ = DataTypeKind::System | DataTypeKind::BuiltIn;
    declaration->SetDataTypeDefinition(type);
    types.push_back(declaration);
  }
  // A refusal at this point means the built-ins themselves clash, which no caller could handle, so
  // it raises instead of returning an error.
  if (auto err = block->PrependDeclarations(types)) ostel::support::RaisePanic(err);

  auto constant = [&](const char* name, std::any value, const char* typeName) -> ast::Declaration* {
    std::int64_t index = block->Index();
    auto* literal = newPredefinedLiteralUse(arena, std::move(value), registry->BuiltInDataType(typeName), index);
    return newConstantDeclaration(arena, name, literal, ConstantKind::System | ConstantKind::BuiltIn, index);
  };
  if (auto err = block->PrependDeclarations({constant("True", true, "bool"), constant("False", false, "bool")})) {
    ostel::support::RaisePanic(err);
  }
  if (auto err = block->PrependDeclarations({constant("Empty", std::string(), "string")})) {
    ostel::support::RaisePanic(err);
  }

  // "exit" takes the return type of the registry's entry point, or the unknown type when there is
  // no entry point. It is not in the list yet, so SetReturnVariable appends it and records its
  // position.
  auto* exit = arena.Make<VariableDeclaration>("exit");
  const ostel::typesystem::FunctionTypeDescriptor* entry = registry->EntryPointFunctionType();
  exit->DataTypeName_ = ostel::typesystem::OrUnknown(entry ? entry->ReturnType() : nullptr)->String();
  exit->VariableKind_ = VariableKind::System | VariableKind::Return;
  exit->TokenStreamIndexIdentifier = block->Index();
  exit->TokenStreamIndexDataType = block->Index();
  block->SetReturnVariable(exit);
}

// ---- Node part ----------------------------------------------------------------------------------

void blockNode::Accept(Visitor& visitor) { visitor.VisitBlock(this); }

// The statement comes last, after the declarations in list order. SetChildren depends on this
// layout: three declarations give four children, with the body at place 3.
std::vector<Node*> blockNode::Children() const {
  const auto& declarations = list();
  std::vector<Node*> out;
  out.reserve(declarations.size() + 1);
  out.insert(out.end(), declarations.begin(), declarations.end());
  out.push_back(Statement_);
  return out;
}

// Must keep the same order as Children; it spares the caller a temporary vector.
void blockNode::AppendChildren(std::vector<Node*>& out) const {
  for (Declaration* declaration : list()) out.push_back(declaration);
  out.push_back(Statement_);
}

// Takes children in the layout that Children gives, so the list has to hold at least the
// statement.
Error blockNode::SetChildren(const std::vector<Node*>& children) {
  std::vector<Node*> current = Children();
  if (auto err = checkChildren(current, children)) return err;
  std::vector<ast::Declaration*> declarations;
  declarations.reserve(children.size() - 1);
  for (std::size_t i = 0; i + 1 < children.size(); ++i) {
    declarations.push_back(ChildAs<ast::Declaration>(children[i], true));
  }
  auto* statement = ChildAs<ast::Statement>(children.back(), true);
  // The list check comes before any link moves, so that a refused list changes nothing.
  if (auto err = replaceDeclarations(declarations)) return err;
  // Old children are unlinked before the new ones are adopted, since a child may be in both lists.
  // replaceDeclarations has already linked the new declarations, and this loop clears the link of
  // those that stay, so they are adopted a second time below.
  for (Node* was : current) {
    if (was) was->SetParent(nullptr);
  }
  Adopt(this, declarations);
  Statement_ = statement;
  Adopt(this, statement);
  return nullptr;
}

std::string blockNode::String() const {
  return Format("%v(id=%v,depth=%v)", ast::String(Kind()), UniqueId, NestingDepth);
}

// A block has no index of its own: it answers with its first declaration's, and with its
// statement's when the list is empty. Prepending can therefore change the answer.
std::int64_t blockNode::Index() const {
  const auto& declarations = list();
  if (!declarations.empty()) return declarations.front()->Index();
  return Statement_->Index();
}

// A scope is the root of its chain exactly when it has no outer scope: asked without the walk.
bool blockNode::IsRootBlock() const { return DeclarationScope_->Parent() == nullptr; }

ast::Block* blockNode::RootBlock() { return searchBlock(this, BlockSearchMode::RootBlock); }

// A root block answers null. For a nested block the holder must already have set the parent link,
// which prepareBlock leaves to it.
FunctionDeclaration* blockNode::Function() const {
  if (IsRootBlock()) return nullptr;
  Node* parent = Parent();
  FunctionDeclaration* function = AsFunctionDeclaration(parent);
  if (!function) RaiseBrokenInvariant("a nested block is not the body of a function declaration");
  return function;
}

// ---- Scope part ---------------------------------------------------------------------------------

void blockNode::AddSymbol(const std::string& name, SymbolRef symbol) {
  DeclarationScope_->InsertSymbol(name, std::move(symbol));
}

// Appending leaves earlier positions alone, so the result variable needs no new search. Parent
// links are set after the scope has accepted the list, so a refusal leaves them as they were.
Error blockNode::AppendDeclarations(const std::vector<ast::Declaration*>& given) {
  std::vector<ast::Declaration*> declarations = present(given);
  if (auto err = DeclarationScope_->AppendDeclarations(declarations)) return err;
  Adopt(this, declarations);
  return nullptr;
}

Error blockNode::PrependDeclarations(const std::vector<ast::Declaration*>& given) {
  std::vector<ast::Declaration*> declarations = present(given);
  // The result variable is fetched as a pointer before the list shifts, because its stored
  // position goes stale: with the result at 2, prepending three entries moves it to 5.
  ast::Declaration* result = ReturnVariable();
  if (auto err = DeclarationScope_->PrependDeclarations(declarations)) return err;
  Adopt(this, declarations);
  reindexReturnVariable(result);
  return nullptr;
}

// A declaration this drops keeps its parent link: SetChildren unlinks what it drops, so that a
// walk of the tree counts its return (NoteWalkedShapeChange), and finishBlock runs before any walk.
Error blockNode::replaceDeclarations(const std::vector<ast::Declaration*>& given) {
  std::vector<ast::Declaration*> declarations = present(given);
  // Read before the replacement, as the old position may belong to another declaration in the new
  // list. If the new list lacks the variable, the block has no result variable afterwards.
  ast::Declaration* result = ReturnVariable();
  if (auto err = DeclarationScope_->ReplaceDeclarations(declarations)) return err;
  Adopt(this, declarations);
  reindexReturnVariable(result);
  return nullptr;
}

// Position -1 means no result variable; it stays when the pointer is null or the list does not
// hold it.
void blockNode::reindexReturnVariable(const ast::Declaration* variable) {
  ReturnVariable_ = -1;
  if (!variable) return;
  const auto& declarations = list();
  auto it = std::find(declarations.begin(), declarations.end(), variable);
  if (it != declarations.end()) ReturnVariable_ = it - declarations.begin();
}

void blockNode::setStatement(ast::Statement* statement) {
  Statement_ = statement;
  Adopt(this, statement);
}

// The scope chain is asked first, and a pointer type is made only for a name it does not hold or
// holds for a shadowed target.
Resolution blockNode::ResolveName(const std::string& name) {
  Resolution found = DeclarationScope_->ResolveName(name).first;
  if (found.Declaration || found.Symbol) {
    // A pointer symbol is kept beside the type it points to; where a nearer scope declares that
    // name again (an instance's bound type parameter), the outer pointer is not this block's.
    if (!found.Declaration && pointerSymbolIsShadowed(name, found.Symbol)) {
      // The new pointer goes into the scope that declares the nearer target, so the outer symbol
      // stays as it is for blocks that still see the outer type. If none can be made, the symbol
      // found is returned after all.
      if (SymbolRef pointer = searchOrCreatePointerTypeSymbol(name, false)) return {nullptr, pointer};
    }
    return found;
  }
  if (SymbolRef pointer = searchOrCreatePointerTypeSymbol(name, false)) return {nullptr, pointer};
  return {};
}

// Here a pointer's target must be in this very scope too, so a pointer to an outer type is not
// made.
Resolution blockNode::ResolveNameCurrent(const std::string& name) {
  Resolution found = DeclarationScope_->ResolveNameCurrent(name);
  if (found.Declaration || found.Symbol) return found;
  if (SymbolRef pointer = searchOrCreatePointerTypeSymbol(name, true)) return {nullptr, pointer};
  return {};
}

// Gives null for a name that resolves to a symbol without a declaration, as pointer types made on
// demand do.
ast::Declaration* blockNode::SearchDeclarationByName(const std::string& name) { return ResolveName(name).Declaration; }
ast::Declaration* blockNode::SearchDeclarationByNameCurrent(const std::string& name) {
  return ResolveNameCurrent(name).Declaration;
}
// Not a pure query: asking for a pointer type name can insert its symbol into a scope.
SymbolRef blockNode::SearchSymbol(const std::string& name) { return ResolveName(name).Symbol; }
SymbolRef blockNode::SearchSymbolCurrent(const std::string& name) { return ResolveNameCurrent(name).Symbol; }

namespace {

// The prefixes must all stay four characters long: the length test in startsWithQualifier and the
// early dot test in searchOrCreatePointerTypeSymbol are built on that.
constexpr std::string_view kAlias = "als.";
constexpr std::string_view kOwning = "own.";
constexpr std::string_view kPointer = "ptr.";

bool startsWithQualifier(std::string_view text, std::string_view prefix) {
  // Something has to follow the prefix: "ptr.T" passes, while "ptr." alone does not.
  return text.size() > 4 && text.substr(0, prefix.size()) == prefix;
}

// The name a qualified pointer type name points to ("T" of "als.ptr.T"); empty for any other name.
std::string pointerTargetName(std::string_view rest) {
  // The qualifiers are peeled in a fixed order, each at most once. "own.als.ptr.T" gives an empty
  // result, because "als." is no longer accepted after "own.", and "ptr.ptr.T" gives "ptr.T".
  if (startsWithQualifier(rest, kAlias)) rest.remove_prefix(kAlias.size());
  if (startsWithQualifier(rest, kOwning)) rest.remove_prefix(kOwning.size());
  if (!startsWithQualifier(rest, kPointer)) return {};
  return std::string(rest.substr(kPointer.size()));
}

}  // namespace

// Compares the type the found pointer points to with the type its target name has from this block.
// If T is int64 outside and bound to bool nearer by, an outer "ptr.T" is shadowed. Where either
// type is missing or the nearer one unknown, the answer is false and the found symbol is kept.
bool blockNode::pointerSymbolIsShadowed(const std::string& name, const SymbolRef& pointer) {
  const std::string target = pointerTargetName(name);
  if (target.empty() || !pointer) return false;
  const auto* made = ostel::typesystem::AsInterface<ostel::typesystem::PointerTypeDescriptor>(pointer->DataType());
  SymbolRef nearest = DeclarationScope_->LookupSymbol(target).first;
  if (made == nullptr || !nearest) return false;
  const TypeDescriptor* valueType = nearest->DataType();
  if (!valueType || valueType->IsUnknown() || made->ValueType() == nullptr) return false;
  return !made->ValueType()->Equal(valueType);
}

SymbolRef blockNode::searchOrCreatePointerTypeSymbol(const std::string& name, bool current) {
  // Asked of every name a block's own scope does not hold; every qualifier is three letters and a
  // dot, so a name without a dot there names no pointer type.
  if (name.size() <= kPointer.size() || name[kPointer.size() - 1] != '.') return nullptr;
  std::string_view rest = name;
  bool aliasing = startsWithQualifier(rest, kAlias);
  bool owning = startsWithQualifier(rest, kOwning);
  std::string target = pointerTargetName(rest);
  if (target.empty()) return nullptr;

  // Besides the symbol, the lookup yields the scope that holds it. The pointer is inserted there,
  // next to its target, so other blocks that see the type find the same symbol instead of making
  // another.
  SymbolRef found;
  ast::DeclarationScope* into = nullptr;
  if (current) {
    found = DeclarationScope_->LookupSymbolCurrent(target);
    into = DeclarationScope_;
  } else {
    std::tie(found, into) = DeclarationScope_->LookupSymbol(target);
  }
  if (!found || !into) return nullptr;
  const TypeDescriptor* valueType = found->DataType();
  // An unknown target gets no pointer; storing one would fix the unknown type under this name for
  // later lookups.
  if (!valueType || valueType->IsUnknown()) return nullptr;
  // The pointer needs the unit's ABI; a block outside any unit cannot make one.
  const ostel::typesystem::TypeRegistry* registry = TypeRegistry();
  if (!registry) return nullptr;

  // The pointer inherits the origin flags of its target and adds its own on top.
  DataTypeOrigin origin = valueType->Origin() | DataTypeOrigin::Vorn;
  if (aliasing) origin = origin | DataTypeOrigin::Alias;
  if (owning) origin = origin | DataTypeOrigin::Owning;
  const TypeDescriptor* pointer =
      ostel::typesystem::NewPointerTypeDescriptor(registry->Arena(), valueType, origin, registry->Abi());
  AbstractSyntax content;
  content.FlatName = name;
  SymbolRef symbol =
      NewSymbol(pointer->String(), EntryKind::DataType, pointer, ostel::errors::Component::Ast, std::move(content));
  // The key is the name as it was asked for, which need not equal the symbol's own name from the
  // descriptor; the next lookup of the same spelling then succeeds in the scope.
  into->InsertSymbol(name, symbol);
  return symbol;
}

// ---- Block services -----------------------------------------------------------------------------

VariableDeclaration* blockNode::ReturnVariable() const {
  const auto& declarations = list();
  // Covers both -1 and a position past the end of the list. The kind test below is what makes the
  // static_cast valid.
  if (ReturnVariable_ < 0 || ReturnVariable_ >= static_cast<std::int64_t>(declarations.size())) return nullptr;
  ast::Declaration* entry = declarations[static_cast<std::size_t>(ReturnVariable_)];
  if (!entry || entry->Kind() != NodeKind::VariableDeclaration) return nullptr;
  return static_cast<VariableDeclaration*>(entry);
}

// A variable already in the list is just marked, so it is not declared twice; any other is
// appended and its place is the last one.
void blockNode::SetReturnVariable(VariableDeclaration* variable) {
  const auto& declarations = list();
  auto it = std::find(declarations.begin(), declarations.end(), variable);
  if (it != declarations.end()) {
    ReturnVariable_ = it - declarations.begin();
    return;
  }
  if (auto err = AppendDeclarations({variable})) ostel::support::RaisePanic(err);
  ReturnVariable_ = static_cast<std::int64_t>(list().size()) - 1;
}

const ostel::typesystem::TypeRegistry* blockNode::TypeRegistry() const {
  // A root that has not been given its registry yet answers null, and pointer types cannot be made
  // until it has one.
  if (IsRootBlock()) return TypeRegistry_;
  ast::Block* root = searchBlock(this, BlockSearchMode::RootBlock);
  if (!root || root == this) return TypeRegistry_;
  return root->TypeRegistry();
}

// Collects exported functions alone, in list order, whereas PublishGlobalDeclarations also takes
// exported declarations of other kinds. A nested block passes the question to its root.
std::vector<ast::Declaration*> blockNode::GlobalDeclarations() const {
  if (!IsRootBlock()) {
    ast::Block* root = searchBlock(this, BlockSearchMode::RootBlock);
    // Guards against endless recursion should the search end at this same block.
    if (!root || root == this) return {};
    return root->GlobalDeclarations();
  }
  std::vector<ast::Declaration*> out;
  for (ast::Declaration* declaration : list()) {
    if (declaration && declaration->Kind() == NodeKind::FunctionDeclaration && declaration->IsExportDeclaration()) {
      out.push_back(declaration);
    }
  }
  return out;
}

Error blockNode::PublishGlobalDeclarations(GlobalRegistry* registry, const std::string& namespaceName) {
  if (!IsRootBlock()) {
    ast::Block* root = searchBlock(this, BlockSearchMode::RootBlock);
    if (!root || root == this) return nullptr;
    return root->PublishGlobalDeclarations(registry, namespaceName);
  }
  if (!registry) RaiseBrokenInvariant("declarations were published without a global registry");
  // Works on a copy of the list, so the loop does not depend on the scope's vector staying
  // unchanged while declarations are published.
  const std::vector<ast::Declaration*> declarations = list();
  for (ast::Declaration* declaration : declarations) {
    if (!declaration) continue;
    auto* function = declaration->Kind() == NodeKind::FunctionDeclaration
                         ? dynamic_cast<FunctionDeclaration*>(declaration)
                         : nullptr;
    // Callback declarations are left out before the export test, so marking one as exported does
    // not publish it.
    if (function && function->IsCallbackDeclaration()) continue;
    if (!declaration->IsExportDeclaration()) continue;
    // An import brings a view of another unit's exported declaration: that unit publishes it.
    if (const DeclarationView* view = AsDeclarationView(declaration); view && view->IsView()) continue;
    if (function) function->SetProvenance(namespaceName);
    // The first refusal ends the loop, and nothing here takes back what was published before it.
    if (auto err = registry->PublishDeclarationAsView(namespaceName, declaration)) return err;
  }
  return nullptr;
}

// Stores the name as if number 0 had been given out, so the first real name is number 1. For
// prefix 'a' in block 12 the text is "a12.0", with a head of 4 and a size of 5, and the first name
// is "a12.1".
blockNode::nameCounter& blockNode::addNameCounter(char32_t prefix) {
  std::string head;
  if (prefix < 0x80) {
    head.push_back(static_cast<char>(prefix));
  } else {
    ostel::support::AppendUtf8(head, prefix);
  }
  // A 64-bit id needs at most 20 characters with its sign. to_chars writes no terminator, so the
  // returned end pointer bounds the append.
  char id[24];
  head.append(id, std::to_chars(id, id + sizeof id, UniqueId).ptr);
  head.push_back('.');
  // Growing the vector can move the counters, so a reference to one must not be kept across the
  // first use of another prefix.
  nameCounter& counter = Counter.emplace_back();
  // The place is stored after the insertion, hence as index plus one, with 0 left to mean none. It
  // must fit in a byte; a letter whose counter comes after the 255th is found by the list search
  // instead.
  if (prefix >= U'a' && prefix <= U'z' && Counter.size() <= 0xff) {
    CounterOfLetter[prefix - U'a'] = static_cast<std::uint8_t>(Counter.size());
  }
  counter.Prefix = prefix;
  counter.HeadSize = static_cast<std::uint8_t>(head.size());
  std::memcpy(counter.Text, head.data(), head.size());
  counter.Text[head.size()] = '0';
  counter.Size = static_cast<std::uint8_t>(head.size() + 1);
  return counter;
}

// Both steps are inlined into the two name makers.
[[gnu::always_inline]] inline blockNode::nameCounter& blockNode::counterOf(char32_t prefix) {
  // Asked for every temporary and label the generator makes: a block uses only a few prefixes, so
  // a short list beats a map, and the generator's letters find their counter at once. A new
  // prefix's counter is made out of line, keeping this path short.
  if (prefix >= U'a' && prefix <= U'z') {
    // The stored place is one higher than the index. A zero falls through to the search below.
    if (const std::uint8_t place = CounterOfLetter[prefix - U'a']; place != 0) return Counter[place - 1];
  }
  for (auto& entry : Counter) {
    if (entry.Prefix == prefix) return entry;
  }
  return addNameCounter(prefix);
}

[[gnu::always_inline]] inline std::string_view blockNode::nextName(nameCounter& counter) {
  // Each prefix keeps its last name, and the next one counts up the decimal digits at its end:
  // nearly always one digit changes, and the name is copied once, by the caller.
  char* digits = counter.Text + counter.HeadSize;
  // Starts at the last digit and carries leftwards over nines: "a12.199" becomes "a12.200" by
  // clearing two nines and raising the 1.
  char* at = counter.Text + counter.Size - 1;
  while (*at == '9') {
    *at = '0';
    // Stops the carry at the first digit, before it could reach the dot of the head. From "a12.99"
    // both nines become zeros, the first is then set to 1 and a zero is added, giving "a12.100".
    if (at == digits) {
      // Every digit was a nine: the number grows by one digit, a one followed by zeros.
      *at = '1';
      counter.Text[counter.Size++] = '0';
      return {counter.Text, counter.Size};
    }
    --at;
  }
  ++*at;
  return {counter.Text, counter.Size};
}

void blockNode::AppendUniqueName(char32_t prefix, std::string& out) {
  // The view points into the counter's own text, so it is copied out before anything counts that
  // prefix again.
  const std::string_view name = nextName(counterOf(prefix));
  out.append(name.data(), name.size());
}

void blockNode::AppendUniqueNames(char32_t prefix, std::size_t count, std::vector<std::string>& out) {
  // The counter is looked up once for the whole run. The reference stays valid because the loop
  // adds no counter, and the names get consecutive numbers.
  nameCounter& counter = counterOf(prefix);
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(nextName(counter));
}

bool LibraryRootNeedsInitializer(Block* root) {
  if (root == nullptr) return false;
  // A body of another kind, or none, fails the cast and leaves the decision to the variables
  // below.
  if (auto* body = dynamic_cast<CompoundStatement*>(root->Statement()); body != nullptr && !body->Statements().empty()) {
    return true;
  }
  for (Declaration* declaration : root->DeclarationScope()->Declarations()) {
    // The result variable is excluded because every closed root block has "exit"; counting it
    // would give each library an initializer.
    if (declaration->Kind() == NodeKind::VariableDeclaration && declaration != root->ReturnVariable()) return true;
  }
  return false;
}

bool LibraryRootDefersToProgramEnd(Block* root) {
  if (root == nullptr || root->Statement() == nullptr) return false;
  // Statements hold no routine bodies, so the walk stays in the root's own code.
  std::vector<Node*> pending{root->Statement()};
  // Walks with an explicit stack, so deep nesting does not use up the call stack. The order of
  // visits is irrelevant, as one match decides the answer, and absent children are skipped when
  // popped.
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->Kind() == NodeKind::DeferStatement && static_cast<DeferStatement*>(node)->UntilProgram()) return true;
    for (Node* child : node->Children()) pending.push_back(child);
  }
  return false;
}

}  // namespace vorn::ast
