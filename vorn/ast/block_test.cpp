/*
 * Builds blocks in two steps, prepareBlock and then finishBlock, and checks what comes out: the
 * child list, the scopes, the result variable, generated names, pointer types made on lookup, and
 * publication. The fixture supplies the arena that makes the nodes and the type registry that the
 * blocks consult, and its helpers assemble a root block and functions nested in it. Refusals are
 * compared by code, with 0 standing for no error, while broken invariants arrive as a thrown
 * Panic. A small fake registry stands in for the global one, so that publication can be read back
 * as plain strings.
 */
#include "vorn/ast/block.h"

#include <gtest/gtest.h>

#include "ostel/typesystem/function.h"
#include "ostel/typesystem/registry.h"
#include "vorn/ast/registry.h"
#include "vorn/ast/testing_test.h"

namespace vorn::ast {
namespace {

namespace ts = ostel::typesystem;
using ostel::errors::Component;
using testing::CodeOf;
using testing::RaisedFailure;

// Records what a block publishes.
class RecordingRegistry final : public GlobalRegistry {
 public:
  // Apart from publication, the overrides give fixed, empty answers, so a test that uses this
  // registry can be affected only by what the block hands to PublishDeclarationAsView.
  const std::vector<Declaration*>* Declarations(const std::string&) const override { return nullptr; }
  std::pair<std::vector<std::string>, std::vector<std::string>> GetUsedExternalFunctions(const std::string&) override {
    return {};
  }
  Error ImportExternalLibraries() override { return nullptr; }
  std::tuple<std::string, std::int64_t, bool> IsFormatStringFunction(const std::string&, const std::string&) override {
    return {};
  }
  bool IsImportedGenericTemplate(const std::string&, const std::string&) const override { return false; }
  bool IsStdlibFunctionName(const std::string&) const override { return false; }
  bool NamespaceExists(const std::string&) const override { return true; }
  // Each call adds one "namespace:name" entry in call order, for example "unit:shown", so a single
  // vector comparison checks the namespace, the selection and the order together.
  Error PublishDeclarationAsView(const std::string& ns, Declaration* declaration) override {
    published.push_back(ns + ":" + declaration->IdentifierName());
    return nullptr;
  }
  Error RegisterExternalNamespaces() override { return nullptr; }
  Error RegisterNamespace(const std::string&) override { return nullptr; }
  void RegisterSiblingGenericTemplate(const std::string&, const std::string&) override {}
  std::vector<Declaration*> SearchPublishedDeclarations(const std::string&, const std::string&) override { return {}; }
  const ostel::platform::TargetPlatform& TargetPlatform() const override { return platform; }
  Error TrackExternalFunction(const std::string&, const std::string&, const std::string&) override { return nullptr; }
  ts::TypeRegistry* TypeRegistry() const override { return nullptr; }

  std::vector<std::string> published;
  // Held as a member because TargetPlatform returns a reference, which has to outlive the call.
  ostel::platform::TargetPlatform platform;
};

class BlockTest : public ::testing::Test {
 protected:
  // GoogleTest constructs a new fixture for each test, so types and symbols registered by one test
  // cannot be seen by another.
  BlockTest() : registry(testing::NewRegistry()) {}

  // A null outer block and depth 0 make this a root. The id is fixed at 1, so two roots made in
  // the same test print alike and must be told apart by pointer.
  Block* Root(std::vector<Declaration*> declarations = {}, Statement* body = nullptr) {
    Block* root = prepareBlock(arena, nullptr, 0, 1);
    finishBlock(arena, root, declarations, body, registry.get());
    return root;
  }
  // A function declared in the block, with its own finished body block.
  FunctionDeclaration* Function(Block* outer, const char* name, std::int64_t id, const char* returnType = "") {
    // The function joins the outer block before its own body exists. EXPECT is used here because
    // the ASSERT macros return without a value and do not compile in a function that returns one.
    auto* f = arena.Make<FunctionDeclaration>(name);
    f->ReturnTypeName_ = returnType;
    f->FunctionKind_ = FunctionKind::Local;
    EXPECT_EQ(CodeOf(outer->AppendDeclarations({f})), 0);
    // The body lies one level below the outer block: with a root at depth 0 and id 2 it prints as
    // "block(id=2,depth=1)".
    Block* body = prepareBlock(arena, outer, outer->Depth() + 1, id);
    finishBlock(arena, body, {}, nullptr, registry.get());
    // finishBlock was not told about the function, so this call is what ties the body to it.
    // Without it, Function() on the body could not lead back to f.
    f->SetBlock(arena, body);
    return f;
  }
  // The variable is returned unattached. The index matters only to tests that check which token
  // index a block or its built-ins take over.
  VariableDeclaration* Variable(const char* name, std::int64_t index = 0) {
    auto* v = arena.Make<VariableDeclaration>(name);
    v->TokenStreamIndexIdentifier = index;
    return v;
  }
  // A child that is no declaration, such as the body, is listed by its String(). The list must
  // hold no null child, since String() would then be called on it.
  static std::vector<std::string> Names(const Block* block) {
    std::vector<std::string> out;
    for (Node* child : block->Children()) {
      auto* declaration = dynamic_cast<Declaration*>(child);
      out.push_back(declaration ? declaration->IdentifierName() : child->String());
    }
    return out;
  }

  // Declared before the arena and therefore destroyed after it, so the type descriptors outlive
  // the nodes that point to them.
  std::unique_ptr<ts::TypeRegistry> registry;
  NodeArena arena;
};

// The indices 7 and 9 differ so that the test can tell whose index the built-ins carry.
TEST_F(BlockTest, ClosingARootBlockDeclaresTheBuiltIns) {
  auto* a = Variable("a", 7);
  auto* b = Variable("b", 9);
  Block* root = Root({a, b});
  EXPECT_EQ(root->String(), "block(id=1,depth=0)");
  EXPECT_TRUE(root->IsRootBlock());
  // CurrentBlock names the enclosing block, so a root has none, whereas RootBlock of a root is the
  // root itself.
  EXPECT_EQ(root->CurrentBlock(), nullptr);
  EXPECT_EQ(root->RootBlock(), root);
  EXPECT_EQ(root->Function(), nullptr);
  EXPECT_EQ(root->TypeRegistry(), registry.get());

  // The order is part of the contract: three constants, the data types in registry order, the
  // given declarations, the exit variable and finally the body. Other tests index into the child
  // list on this basis.
  std::vector<std::string> want = {"Empty", "True", "False"};
  for (const TypeDescriptor* type : registry->BuiltInDataTypes()) want.push_back(type->String());
  want.insert(want.end(), {"a", "b", "exit", "compound statement"});
  EXPECT_EQ(Names(root), want);
  // The last four are a, b, exit and the body, giving 23 children. A built-in type added to the
  // registry changes the 16 and breaks this line on purpose of the count alone.
  EXPECT_EQ(want.size(), 3u + 16u + 4u);

  VariableDeclaration* exit = root->ReturnVariable();
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->IdentifierName(), "exit");
  EXPECT_EQ(exit->VariableKind(), VariableKind::System | VariableKind::Return);
  EXPECT_EQ(exit->DataTypeName(), registry->EntryPointFunctionType()->ReturnType()->String());
  EXPECT_EQ(exit->Parent(), root);

  // Every built-in carries the first parsed declaration's token index.
  auto children = root->Children();
  // Positions 0 to 2 hold the constants, so 3 is the first data type. This also fixes int64 as the
  // first entry the registry lists.
  auto* int64 = dynamic_cast<DataTypeDeclaration*>(children[3]);
  ASSERT_NE(int64, nullptr);
  EXPECT_EQ(int64->IdentifierName(), "int64");
  EXPECT_EQ(int64->DataTypeKind(), DataTypeKind::System | DataTypeKind::BuiltIn);
  EXPECT_EQ(int64->DataTypeDefinition(), registry->BuiltInDataType("int64"));
  EXPECT_EQ(int64->Index(), 7);
  // The block itself also reports 7, from a, and not 9 from b.
  EXPECT_EQ(root->Index(), 7);
  auto* truth = dynamic_cast<ConstantDeclaration*>(children[1]);
  ASSERT_NE(truth, nullptr);
  EXPECT_EQ(truth->ConstantKind(), ConstantKind::System | ConstantKind::BuiltIn);
  EXPECT_EQ(truth->Expression()->DataType(), registry->BuiltInDataType("bool"));
  // any_cast throws if the literal holds another type, so this checks that the value is stored as
  // a bool as well as that it is true.
  EXPECT_EQ(std::any_cast<bool>(static_cast<LiteralUse*>(truth->Expression())->Value()), true);
  auto* empty = dynamic_cast<ConstantDeclaration*>(children[0]);
  EXPECT_EQ(empty->Expression()->DataType(), registry->BuiltInDataType("string"));
  EXPECT_EQ(root->SearchDeclarationByNameCurrent("False"), children[2]);

  // A file that declares nothing: the built-ins take the body's index.
  Block* bare = Root({}, newCompoundStatement(arena, {}, 3, 4));
  // The body spans tokens 3 to 4, and the begin index is the one taken.
  EXPECT_EQ(bare->Children().front()->Index(), 3);
}

// Walks from a function body outward, then changes its declarations in permitted and refused ways.
TEST_F(BlockTest, NestedBlocksAndTheResultVariable) {
  Block* root = Root();
  FunctionDeclaration* f = Function(root, "f", 2, "int32");
  Block* body = f->Block();
  EXPECT_EQ(body->String(), "block(id=2,depth=1)");
  EXPECT_FALSE(body->IsRootBlock());
  EXPECT_EQ(body->CurrentBlock(), root);
  EXPECT_EQ(body->RootBlock(), root);
  EXPECT_EQ(body->Function(), f);
  EXPECT_EQ(body->TypeRegistry(), registry.get());
  // The scopes nest in the same way as the blocks, which is what lets a name search move outward.
  EXPECT_EQ(body->DeclarationScope()->Parent(), root->DeclarationScope());

  // The helper finished the body with no declarations, so this variable was supplied by the block
  // code and not by the test.
  VariableDeclaration* result = body->ReturnVariable();
  ASSERT_NE(result, nullptr);
  auto* local = Variable("x");
  ASSERT_EQ(CodeOf(body->PrependDeclarations({local})), 0);
  // Putting x in front must not change which variable counts as the result.
  EXPECT_EQ(body->ReturnVariable(), result);
  EXPECT_EQ(local->Parent(), body);
  // An absent entry never reaches the child list.
  ASSERT_EQ(CodeOf(body->AppendDeclarations({nullptr})), 0);
  for (Node* child : body->Children()) EXPECT_NE(child, nullptr);
  // Taken after the null append, so it serves as the baseline for the checks that follow.
  std::size_t count = body->DeclarationScope()->Declarations().size();
  // Setting the variable that is already the result must not declare it a second time.
  body->SetReturnVariable(result);
  EXPECT_EQ(body->DeclarationScope()->Declarations().size(), count);
  body->SetReturnVariable(local);
  EXPECT_EQ(body->ReturnVariable(), local);

  // A repeated node is refused and changes nothing; where no error can be returned it is a
  // broken invariant.
  EXPECT_EQ(CodeOf(body->PrependDeclarations({local})), kDeclarationAddedTwiceToBlock);
  // The unchanged count covers two steps: choosing x as the result, which was already declared
  // here, and the refused prepend.
  EXPECT_EQ(body->DeclarationScope()->Declarations().size(), count);
  auto children = body->Children();
  // Children() returned a copy, so this edits only the local list. Its length stays the same, so
  // the repetition is what gets refused and not the count.
  children[1] = children[0];
  EXPECT_EQ(CodeOf(body->SetChildren(children)), kDeclarationAddedTwiceToBlock);
  // The child left out of the refused list still has its parent, so the refusal came before
  // anything was detached.
  EXPECT_EQ(body->Children()[1]->Parent(), body);
  auto* twice = Variable("t");
  Block* other = prepareBlock(arena, root, 1, 3);
  try {
    finishBlock(arena, other, {twice, twice}, nullptr, registry.get());
    ADD_FAILURE() << "a repeated declaration was installed";
  } catch (const ostel::support::Panic& panic) {
    // The panic carries the same code that the calls above return as an error.
    EXPECT_EQ(CodeOf(panic.Diagnostic()), kDeclarationAddedTwiceToBlock);
  }
  // A nested block that is no function's body has no function.
  EXPECT_NE(RaisedFailure([&] { (void)other->Function(); }), 0);
}

TEST_F(BlockTest, SetChildrenReplacesDeclarationsAndBody) {
  Block* root = Root({Variable("a")});
  auto children = root->Children();
  auto* replacement = Variable("z");
  // The list ends with a, exit and the body, so the third from the end is the declared variable a.
  auto* oldVariable = children[children.size() - 3];
  children[children.size() - 3] = replacement;
  auto* body = newCompoundStatement(arena, {}, 0, 0);
  children.back() = body;
  ASSERT_EQ(CodeOf(root->SetChildren(children)), 0);
  EXPECT_EQ(root->Statement(), body);
  EXPECT_EQ(body->Parent(), root);
  EXPECT_EQ(replacement->Parent(), root);
  // A child that has been replaced loses its parent, while its replacement gains one and can be
  // found by name.
  EXPECT_EQ(oldVariable->Parent(), nullptr);
  EXPECT_EQ(root->SearchDeclarationByNameCurrent("z"), replacement);
  EXPECT_EQ(root->ReturnVariable()->IdentifierName(), "exit");
  // The list must have exactly as many entries as the block has children; one fewer is refused.
  children.pop_back();
  EXPECT_EQ(CodeOf(root->SetChildren(children)), kChildCountMismatch);
}

TEST_F(BlockTest, UniqueNamesCountPerPrefix) {
  // The block is prepared but never finished, since a unique name needs only the block's id. The
  // form is prefix, id, dot, count, with counts starting at 1.
  Block* block = prepareBlock(arena, nullptr, 0, 5);
  EXPECT_EQ(block->UniqueName(U't'), "t5.1");
  EXPECT_EQ(block->UniqueName(U't'), "t5.2");
  EXPECT_EQ(block->UniqueName(U'l'), "l5.1");
  // The appending form adds to what the string holds and shares the prefix's count.
  std::string held = "x";
  block->AppendUniqueName(U't', held);
  EXPECT_EQ(held, "xt5.3");
  EXPECT_EQ(block->UniqueName(U't'), "t5.4");
  // So does the form that gives several names at once, in order, across a carry, for a prefix
  // met before and for a new one.
  for (int i = 2; i <= 8; ++i) (void)block->UniqueName(U'l');
  std::vector<std::string> names{"kept"};
  // The prefix l has reached 8 by now, so three more names run 9, 10, 11 and cross from one digit
  // to two.
  block->AppendUniqueNames(U'l', 3, names);
  block->AppendUniqueNames(U'q', 2, names);
  // Asking for no names adds nothing and uses up no number, which is why the next l is 12.
  block->AppendUniqueNames(U'l', 0, names);
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "l5.9", "l5.10", "l5.11", "q5.1", "q5.2"}));
  EXPECT_EQ(block->UniqueName(U'l'), "l5.12");
  // A prefix outside ASCII is written in UTF-8; every digit of the id and the count is kept.
  EXPECT_EQ(block->UniqueName(U'\u03bb'), "\xce\xbb" "5.1");
  Block* wide = prepareBlock(arena, nullptr, 0, 1234567890);
  // Uses up 1 to 108, so the next name ends in 109.
  for (int i = 1; i < 109; ++i) (void)wide->UniqueName(U't');
  EXPECT_EQ(wide->UniqueName(U't'), "t1234567890.109");
  EXPECT_EQ(prepareBlock(arena, nullptr, 0, 0)->UniqueName(U'v'), "v0.1");
  // Counting on past every carry (9, 99, 999, 9999) gives each number once, in order, and a
  // prefix counts on where it left off while another prefix counts too.
  Block* counted = prepareBlock(arena, nullptr, 0, 7);
  // ASSERT stops at the first wrong name instead of reporting thousands. The t prefix advances
  // once per thousand l names, from t7.1 at 1000 to t7.10 at 10000.
  for (int i = 1; i <= 10001; ++i) {
    ASSERT_EQ(counted->UniqueName(U'l'), "l7." + std::to_string(i));
    if (i % 1000 == 0) ASSERT_EQ(counted->UniqueName(U't'), "t7." + std::to_string(i / 1000));
  }
}

TEST_F(BlockTest, PointerTypesAreMadeOnFirstUse) {
  Block* root = Root();
  FunctionDeclaration* f = Function(root, "f", 2);
  Block* body = f->Block();
  const TypeDescriptor* int32 = registry->BuiltInDataType("int32");
  // R is a symbol of the root for int32, so a pointer to R must turn out to be a pointer to int32.
  SymbolRef record = NewSymbol("R", EntryKind::DataType, int32, Component::Ast);
  root->AddSymbol("R", record);

  // The search starts in the body, which does not know R, so the target has to be found in the
  // enclosing scope before the pointer type can be made.
  Resolution found = body->ResolveName("own.ptr.R");
  ASSERT_NE(found.Symbol, nullptr);
  EXPECT_EQ(found.Declaration, nullptr);
  EXPECT_EQ(found.Symbol->EntryKind(), EntryKind::DataType);
  EXPECT_EQ(found.Symbol->Key(), "own.ptr.R");
  // The key and the flat name keep the spelling that was looked up, while the name is the type's
  // own text.
  EXPECT_EQ(found.Symbol->Name(), found.Symbol->DataType()->String());
  EXPECT_EQ(found.Symbol->Content().FlatName, "own.ptr.R");
  const auto* pointer = ts::AsInterface<ts::PointerTypeDescriptor>(found.Symbol->DataType());
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(pointer->ValueType(), int32);
  EXPECT_TRUE(Any(pointer->Origin() & ts::DataTypeOrigin::Owning));
  EXPECT_FALSE(Any(pointer->Origin() & ts::DataTypeOrigin::Alias));
  EXPECT_TRUE(Any(pointer->Origin() & ts::DataTypeOrigin::Vorn));
  // It went into the scope that knows R, and is found there again.
  EXPECT_EQ(root->DeclarationScope()->LookupSymbolCurrent("own.ptr.R"), found.Symbol);
  EXPECT_EQ(body->DeclarationScope()->LookupSymbolCurrent("own.ptr.R"), nullptr);
  EXPECT_EQ(body->SearchSymbol("own.ptr.R"), found.Symbol);

  const auto* alias = ts::AsInterface<ts::PointerTypeDescriptor>(body->SearchSymbol("als.ptr.R")->DataType());
  ASSERT_NE(alias, nullptr);
  EXPECT_TRUE(Any(alias->Origin() & ts::DataTypeOrigin::Alias));

  // The current mode looks only in the block's own scope.
  EXPECT_EQ(body->SearchSymbolCurrent("ptr.R"), nullptr);
  // R lies in the root's own scope, so the same search succeeds there without moving outward.
  EXPECT_NE(root->SearchSymbolCurrent("ptr.R"), nullptr);

  // No target name, a target with only a declaration, or an unknown type: nothing.
  EXPECT_EQ(body->SearchSymbol("ptr."), nullptr);
  auto* declared = arena.Make<DataTypeDeclarationNode>("D");
  ASSERT_EQ(CodeOf(root->AppendDeclarations({declared})), 0);
  EXPECT_EQ(body->SearchSymbol("ptr.D"), nullptr);
  root->AddSymbol("U", NewSymbol("U", EntryKind::DataType, nullptr, Component::Ast));
  EXPECT_EQ(body->SearchSymbol("ptr.U"), nullptr);
  EXPECT_EQ(body->SearchSymbol("ptr.Missing"), nullptr);
}

TEST_F(BlockTest, ExportedFunctionsArePublishedExceptCallbacks) {
  Block* root = Root();
  FunctionDeclaration* shown = Function(root, "shown", 2);
  FunctionDeclaration* callback = Function(root, "callback", 3);
  FunctionDeclaration* hidden = Function(root, "hidden", 4);
  shown->MarkExport();
  callback->MarkExport();
  callback->SetCallback();
  // An exported function nested in another function's body, used to show that only the root's own
  // declarations count as global.
  FunctionDeclaration* inner = Function(shown->Block(), "inner", 5);
  inner->MarkExport();

  std::vector<Declaration*> want = {shown, callback};
  EXPECT_EQ(root->GlobalDeclarations(), want);
  // The answer is the same from any depth: asked two levels down, it is still the root's list. The
  // callback is in that list and is dropped only on publication.
  EXPECT_EQ(inner->Block()->GlobalDeclarations(), want);

  RecordingRegistry published;
  ASSERT_EQ(CodeOf(inner->Block()->PublishGlobalDeclarations(&published, "unit")), 0);
  EXPECT_EQ(published.published, std::vector<std::string>{"unit:shown"});
  // Provenance records the namespace on what was actually published, so the callback and the
  // hidden function keep an empty one.
  EXPECT_EQ(shown->Provenance(), "unit");
  EXPECT_EQ(callback->Provenance(), "");
  EXPECT_EQ(hidden->Provenance(), "");
}

}  // namespace
}  // namespace vorn::ast
