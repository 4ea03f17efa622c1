/*
 * Tests the declaration nodes of the syntax tree: how they hold symbols, type names, usage counts
 * and export marks, and how views of them behave. Nodes come from one arena per test and are
 * linked by parent pointers, so many checks compare addresses rather than contents. The recurring
 * question is who owns a child and which object a change reaches: a block takes over parameters, a
 * view passes some calls to its origin and keeps others to itself. The last test builds nested
 * blocks and resolves identifiers through their scopes, which needs the symbols entered before the
 * lookups.
 */
#include "vorn/ast/declarations.h"

#include <gtest/gtest.h>

#include "ostel/typesystem/function.h"
#include "vorn/ast/block.h"
#include "vorn/ast/testing_test.h"

namespace vorn::ast {
namespace {

namespace ts = ostel::typesystem;
using ostel::errors::Component;
using testing::CodeOf;
using testing::RaisedFailure;

// Shared fixture; googletest builds a new one for each test, so marks, symbols and declarations
// left in the root block do not carry over.
class DeclarationTest : public ::testing::Test {
 protected:
  DeclarationTest() : registry(testing::NewRegistry()), root(registry.get(), nullptr, 0) {}

  const TypeDescriptor* BuiltIn(const char* name) { return registry->BuiltInDataType(name); }
  // The parameter has a written type name but no symbol; a test that needs one sets it itself.
  ParameterDeclaration* Parameter(const char* name) {
    auto* p = arena.Make<ParameterDeclaration>(name);
    p->DataTypeName_ = "int32";
    p->ParameterKind_ = ParameterKind::Local;
    return p;
  }
  // Adopt makes the function the parent of its parameters. That is the state before SetBlock,
  // which hands them on to the body.
  FunctionDeclaration* Function(const char* name, const char* returnType, std::vector<ParameterDeclaration*> params) {
    auto* f = arena.Make<FunctionDeclaration>(name);
    f->DataTypeName_ = UnknownTypeName();
    f->ReturnTypeName_ = returnType;
    f->Parameters_ = std::move(params);
    f->FunctionKind_ = FunctionKind::Local;
    Adopt(f, f->Parameters_);
    return f;
  }
  // Each call makes a new node, so two literals with the same text can still be told apart by
  // address.
  Expression* Number(const char* text) {
    return newLiteralUse(arena, text, LiteralHint::Integer, LiteralSign::NoSign, 0);
  }

  // Members are initialized in the order they are declared, whatever the constructor's list says.
  // The registry must stay above root, whose initializer reads registry.get().
  std::unique_ptr<ts::TypeRegistry> registry;
  testing::TestBlock root;
  NodeArena arena;
};

// SetBlock changes the parent of the parameters without changing what the function reports as its
// parameters.
TEST_F(DeclarationTest, SetBlockMovesParametersAndMakesTheReturnVariable) {
  auto* a = Parameter("a");
  auto* b = Parameter("b");
  auto* f = Function("f", "T", {a, b});
  testing::TestBlock body(nullptr, &root.Scope(), 1);
  f->SetBlock(arena, &body);
  EXPECT_EQ(body.Parent(), f);
  // The parameters have left the function's children, where the body now stands alone, yet
  // Parameters() still returns them in their written order.
  EXPECT_EQ(f->Children(), std::vector<Node*>{&body});
  EXPECT_EQ(f->Parameters(), (std::vector<ParameterDeclaration*>{a, b}));
  // Two parameters and the return variable make at least three. The check is fatal because the
  // next line indexes the list.
  ASSERT_GE(body.OwnDeclarations().size(), 3u);
  EXPECT_EQ(body.OwnDeclarations()[0], a);
  EXPECT_EQ(a->Parent(), &body);
  // The parent is now the body, so the signature has to be found beyond the direct parent.
  EXPECT_EQ(a->Signature(), f);
  VariableDeclaration* result = body.ReturnVariable();
  ASSERT_NE(result, nullptr);
  // The return variable bears the function's own name and takes its type name from the written
  // return type, here "T".
  EXPECT_EQ(result->IdentifierName(), "f");
  EXPECT_EQ(result->DataTypeName(), "T");
  EXPECT_EQ(result->VariableKind(), VariableKind::System | VariableKind::Return);

  auto* p = Function("p", "", {});
  testing::TestBlock procedureBody(nullptr, &root.Scope(), 1);
  p->SetBlock(arena, &procedureBody);
  // A procedure returns nothing, so SetBlock makes no return variable for it.
  EXPECT_EQ(procedureBody.ReturnVariable(), nullptr);
  EXPECT_TRUE(p->IsProcedure());
}

// A symbol supplies the type name where the declaration has none, but does not replace a name
// written in the source.
TEST_F(DeclarationTest, SymbolsAndTypeNames) {
  auto* v = arena.Make<VariableDeclaration>("v");
  v->DataTypeName_ = UnknownTypeName();
  EXPECT_TRUE(v->DataType()->IsUnknown());
  v->SetSymbol(NewSymbol("v", EntryKind::Variable, BuiltIn("int64"), Component::Ast));
  // The name was unknown, so it now comes from the type of the symbol.
  EXPECT_EQ(v->DataTypeName(), "int64");
  EXPECT_EQ(v->DataType()->String(), "int64");

  auto* written = arena.Make<VariableDeclaration>("w");
  written->DataTypeName_ = "Count";
  written->SetSymbol(NewSymbol("w", EntryKind::Variable, BuiltIn("int64"), Component::Ast));
  // The written name "Count" wins although the symbol's type is int64.
  EXPECT_EQ(written->DataTypeName(), "Count");

  auto* pending = arena.Make<VariableDeclaration>("u");
  pending->DataTypeName_ = UnknownTypeName();
  pending->SetSymbol(NewSymbol("u", EntryKind::Variable, nullptr, Component::Ast));
  // A symbol without a type has no name to offer, so the placeholder stays.
  EXPECT_EQ(pending->DataTypeName(), "unknown");

  EXPECT_EQ(RaisedFailure([&] { v->SetSymbol(nullptr); }), kNilSymbol);

  // In a tree, the declaration takes its new symbol; the symbol the scope holds under the name
  // stays.
  auto* declared = arena.Make<VariableDeclaration>("x");
  SymbolRef first = NewSymbol("x", EntryKind::Variable, BuiltIn("int32"), Component::Ast);
  root.AppendDeclarations({declared});
  root.Scope().Declare(declared, first);
  SymbolRef second = NewSymbol("x", EntryKind::Variable, BuiltIn("int32"), Component::Ast);
  declared->SetSymbol(second);
  EXPECT_EQ(declared->Symbol(), second);
  // SetSymbol does not update the scope: after it the declaration and a lookup by name give two
  // different symbols for "x".
  EXPECT_EQ(root.SearchSymbol("x"), first);
}

// Uses are kept in two ways, as a list of distinct expressions and as a pair of running counts,
// expressions first and declarations second.
TEST_F(DeclarationTest, UsageRecords) {
  auto* v = arena.Make<VariableDeclaration>("v");
  EXPECT_EQ(v->UsageCount(), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  auto* use = newIdentifierUse(arena, "v", IdentifierKind::Variable, UsageMode::Read, {}, LiteralSign::NoSign, 0);
  v->AddExpressionUsage(use);
  v->AddExpressionUsage(use);
  // Null is ignored: it adds neither a record nor a count.
  v->AddExpressionUsage(nullptr);
  v->AddDeclarationUsage(arena.Make<VariableDeclaration>("w"));
  EXPECT_EQ(v->ExpressionUsage().size(), 1u);
  // The same expression was added twice, so the list holds one entry while the count is 2; the one
  // declaration use gives the second number. The printed "used=3" below is their sum, 2 + 1.
  EXPECT_EQ(v->UsageCount(), std::make_pair(std::int64_t{2}, std::int64_t{1}));
  v->VariableKind_ = VariableKind::Local;
  v->DataTypeName_ = "int32";
  EXPECT_EQ(v->String(), "declaration(variable declaration,name=v,type=int32,kind=local,used=3)");
}

TEST_F(DeclarationTest, ConstantsValuesAndExport) {
  auto* c = newConstantDeclaration(arena, "c", Number("5"), ConstantKind::Local, 4);
  // The literal 5 alone gives no value: a constant's value is read from the content of its symbol,
  // and there is no symbol yet.
  EXPECT_FALSE(c->Value().has_value());
  AbstractSyntax content;
  c->SetSymbol(NewSymbol("c", EntryKind::Constant, BuiltIn("int32"), Component::Ast, content));
  EXPECT_FALSE(c->Value().has_value());
  content.Value = std::int32_t{5};
  // Content set on the symbol afterwards shows through the declaration at once, without a new
  // SetSymbol.
  c->Symbol()->SetContent(content);
  EXPECT_EQ(ValueString(c->Value()), "5");
  EXPECT_EQ(c->String(), "declaration(constant declaration,name=c,value=5,type=int32,kind=local,used=0)");

  c->MarkExport();
  // The mark alone is not enough; the constant counts as exported once it also stands in the root
  // block.
  EXPECT_FALSE(c->IsExportDeclaration());
  root.AppendDeclarations({c});
  EXPECT_TRUE(c->IsExportDeclaration());
  auto* builtIn = newConstantDeclaration(arena, "True", Number("1"), ConstantKind::System | ConstantKind::BuiltIn, 0);
  builtIn->MarkExport();
  root.AppendDeclarations({builtIn});
  // A built-in system constant stays unexported even when marked and placed in the root block.
  EXPECT_FALSE(builtIn->IsExportDeclaration());

  auto* structured = newTypedConstantDeclaration(arena, "s", "Triple", nullptr,
                                                 {Number("1"), Number("2"), Number("3")}, ConstantKind::Local, 0, 1);
  // This is a copy of the list, so it still holds the old nodes after the replacement. The
  // expected result, 1, 9, 3, is built from its first and last entries.
  auto initializers = structured->Initializers();
  auto* replacement = Number("9");
  ASSERT_EQ(CodeOf(structured->ReplaceChild(initializers[1], replacement)), 0);
  EXPECT_EQ(structured->Initializers(), (std::vector<Expression*>{initializers[0], replacement, initializers[2]}));

  SymbolRef symbol = NewSymbol("c", EntryKind::Constant, nullptr, Component::Ast);
  AbstractSyntax names;
  names.FlatName = "c.1";
  names.GlobalName = "lib__c";
  symbol->SetContent(names);
  // With both names set, the flat name is preferred to the global one.
  EXPECT_EQ(IntermediateCodeName(symbol), "c.1");
}

TEST_F(DeclarationTest, VariablesParametersAndOtherKinds) {
  auto* both = arena.Make<VariableDeclaration>("v");
  auto* initializer = Number("1");
  both->SetInitializer(initializer);
  both->SetAbsolute(Number("4096"));
  // With both an initializer and an absolute address, the initializer is the one child; the
  // address is not listed.
  EXPECT_EQ(both->Children(), std::vector<Node*>{initializer});
  auto* neither = arena.Make<VariableDeclaration>("w");
  // A variable with neither part has no place for a child, so handing it one is a count mismatch.
  EXPECT_EQ(CodeOf(neither->SetChildren({Number("1")})), kChildCountMismatch);

  auto* schema = arena.Make<ConformantSchema>(ConformantSchema{"lo", "hi", "integer", "char", true, 1, 2, 3, 4});
  auto* writable = newConformantParameterDeclaration(arena, "a", schema, ParameterKind::Local, 0);
  // The schema's flag decides how the array is passed: true gives by value, false gives by
  // constant value, as the second parameter shows.
  EXPECT_EQ(writable->PassingMode(), ts::ParameterPassingMode::ByValue);
  EXPECT_EQ(writable->DataTypeName(), "pointer array[lo..hi : integer] of char");
  // The pair joins the 0 passed to the factory with the schema's last number, 4.
  EXPECT_EQ(writable->IndexPair(), (IndexPair{0, 4}));
  auto* readOnly = newConformantParameterDeclaration(
      arena, "b", arena.Make<ConformantSchema>(ConformantSchema{"lo", "hi", "integer", "char", false, 0, 0, 0, 0}), ParameterKind::Local, 0);
  EXPECT_EQ(readOnly->PassingMode(), ts::ParameterPassingMode::ByConstantValue);
  // A clone drops the symbol and gets its own copy of the schema, so changing one schema leaves
  // the other alone.
  auto* clone = readOnly->Clone(arena);
  EXPECT_EQ(clone->Symbol(), nullptr);
  EXPECT_NE(clone->ConformantSchema(), readOnly->ConformantSchema());
  EXPECT_EQ(clone->DataTypeName(), readOnly->DataTypeName());
  EXPECT_EQ(RaisedFailure([&] { (void)clone->Signature(); }), -1);

  auto* import = arena.Make<ImportDeclaration>(".");
  import->SetNamespace("io");
  EXPECT_EQ(import->String(), "declaration(import declaration,name=.,type=,namespace=io,used=0)");
  auto* generic = arena.Make<GenericDeclaration>("T");
  generic->ConstraintWords_ = {"numeric", "ordered"};
  // The constraint words are joined with a comma, the same sign that separates the fields of the
  // printed form.
  EXPECT_EQ(generic->String(), "declaration(generic declaration,name=T,constraint=numeric,ordered)");
  EXPECT_FALSE(generic->IsValueParameter());

  auto* type = arena.Make<DataTypeDeclarationNode>("T");
  auto* first = newRecordTypeExpression(arena, {}, false, 0);
  type->SetTypeExpression(first);
  auto* second = newRecordTypeExpression(arena, {}, true, 0);
  type->SetTypeExpression(second);
  // Setting a second type expression detaches the first, so the old node does not keep pointing at
  // a tree it has left.
  EXPECT_EQ(first->Parent(), nullptr);
  EXPECT_EQ(type->Children(), std::vector<Node*>{second});
  type->SetDataTypeDefinition(nullptr);
  // A null definition reads back as the unknown type, so callers get a descriptor rather than
  // null.
  EXPECT_TRUE(type->DataTypeDefinition()->IsUnknown());
  type->DataTypeKind_ = DataTypeKind::UserDefined;
  type->MarkExport();
  root.AppendDeclarations({type});
  EXPECT_TRUE(type->IsExportDeclaration());
  type->SetTypeParameters({generic});
  // Type parameters end the export although the mark and the place in the root block are
  // unchanged; the answer is worked out on each call.
  EXPECT_FALSE(type->IsExportDeclaration());
}

TEST_F(DeclarationTest, ConstantViews) {
  auto* known = newConstantDeclaration(arena, "five", Number("5"), ConstantKind::Local, 3);
  AbstractSyntax content;
  content.Value = std::int32_t{5};
  known->SetSymbol(NewSymbol("five", EntryKind::Constant, BuiltIn("int32"), Component::Ast, content));
  auto* view = static_cast<ConstantDeclarationView*>(known->AliasView(arena, "v"));
  ASSERT_EQ(view->Children().size(), 1u);
  // Since the value is known, the view gets a child of its own rather than the origin's
  // expression.
  EXPECT_NE(view->Children()[0], known->Expression());
  EXPECT_EQ(view->Children()[0]->Parent(), view);
  EXPECT_EQ(ValueString(view->Value()), "5");
  EXPECT_EQ(view->IdentifierName(), "v");
  EXPECT_EQ(view->OriginalName(), "five");
  // The printed form is the origin's, so it shows "five" and not the alias, while the symbol below
  // is keyed by the alias.
  EXPECT_EQ(view->String(), known->String());
  EXPECT_EQ(view->Symbol()->Key(), "v");
  EXPECT_EQ(view->Kind(), NodeKind::ConstantDeclaration);

  view->MarkExport();
  // Export marks and uses recorded on a view land on the origin, so counts taken there include
  // uses through aliases.
  EXPECT_TRUE(known->IsExportMarked());
  auto* use = newIdentifierUse(arena, "v", IdentifierKind::Constant, UsageMode::Read, {}, LiteralSign::NoSign, 0);
  view->AddExpressionUsage(use);
  EXPECT_EQ(known->UsageCount().first, 1);

  auto* again = static_cast<ConstantDeclarationView*>(view->View(arena));
  EXPECT_EQ(again->IdentifierName(), "v");
  // A view of a view keeps the alias but refers straight to the declaration, so chains do not
  // build up.
  EXPECT_EQ(again->Origin(), known);
  auto* plain = static_cast<ConstantDeclarationView*>(view->AliasView(arena, ""));
  EXPECT_EQ(plain->IdentifierName(), "five");
  EXPECT_EQ(rootOrigin(plain), known);
  EXPECT_EQ(rootOrigin(known), known);

  auto* sum = newArithmeticOperation(arena, ArithmeticOperator::Addition, Number("1"), Number("2"), 0);
  auto* unknown = newConstantDeclaration(arena, "u", sum, ConstantKind::Local, 0);
  auto* unknownView = unknown->View(arena);
  // Nothing has computed 1 + 2 yet, so the view lists the origin's own expression, whose parent
  // remains the origin.
  EXPECT_EQ(unknownView->Children(), std::vector<Node*>{sum});
  EXPECT_EQ(unknownView->Symbol(), nullptr);
  // Rewriting a view's child leaves the origin's expression where it is.
  auto* folded = Number("3");
  ASSERT_EQ(CodeOf(unknownView->SetChildren({folded})), 0);
  EXPECT_EQ(sum->Parent(), unknown);
  EXPECT_EQ(unknown->Expression(), sum);
  EXPECT_EQ(folded->Parent(), unknownView);
  EXPECT_EQ(static_cast<ConstantDeclaration*>(unknownView)->Expression(), folded);

  auto* variable = arena.Make<VariableDeclaration>("x");
  // The second member tells whether a view was made: a variable has none, a constant does.
  EXPECT_FALSE(NewView(arena, variable).second);
  EXPECT_TRUE(NewAliasView(arena, known, "k").second);
}

TEST_F(DeclarationTest, SignatureViewsOfFunctions) {
  auto* a = Parameter("a");
  auto* b = Parameter("b");
  a->SetSymbol(NewSymbol("a", EntryKind::Parameter, BuiltIn("int32"), Component::Ast));
  auto* f = Function("f", "int32", {a, b});
  f->SetSymbol(NewSymbol("f", EntryKind::Function, nullptr, Component::Ast));
  f->MarkExport();
  root.AppendDeclarations({f});
  EXPECT_TRUE(f->IsExportDeclaration());

  auto* view = static_cast<SignatureDeclarationView*>(f->View(arena));
  EXPECT_EQ(view->Kind(), NodeKind::SignatureDeclaration);
  EXPECT_FALSE(view->IsExportDeclaration());
  // The origin's symbol is a function entry; the view's is a signature entry.
  EXPECT_EQ(view->Symbol()->EntryKind(), EntryKind::Signature);
  auto clones = view->Parameters();
  ASSERT_EQ(clones.size(), 2u);
  EXPECT_NE(clones[0], a);
  EXPECT_EQ(clones[0]->Parent(), view);
  EXPECT_EQ(clones[0]->Signature(), view);
  // The cloned parameter has a separate symbol that shares the type descriptor.
  EXPECT_NE(clones[0]->Symbol(), a->Symbol());
  EXPECT_EQ(clones[0]->Symbol()->DataType(), a->Symbol()->DataType());
  EXPECT_EQ(a->Parent(), f);
  EXPECT_TRUE(view->Children().empty());

  Declaration* part = rootOrigin(view);
  ASSERT_NE(part, nullptr);
  // The origin of a signature view is not the function itself but a part of it, and repeated views
  // lead to the same part.
  EXPECT_NE(part, f);
  EXPECT_EQ(part->Kind(), NodeKind::FunctionDeclaration);
  EXPECT_EQ(part, rootOrigin(f->View(arena)));
  EXPECT_EQ(part->Parent(), f->Parent());
  // The part stands where the function stands, also once either is moved.
  Block* elsewhere = prepareBlock(arena, nullptr, 0, 1);
  f->SetParent(elsewhere);
  EXPECT_EQ(part->Parent(), elsewhere);
  part->SetParent(&root);
  EXPECT_EQ(f->Parent(), &root);
  EXPECT_EQ(part->CurrentBlock(), &root);
  EXPECT_EQ(view->Parent(), nullptr);
  EXPECT_EQ(part->Children().size(), 2u);
  testing::RecordingVisitor visitor;
  part->Accept(visitor);
  // The part reports the kind of a function but is visited as a signature.
  EXPECT_EQ(visitor.visited, std::vector<NodeKind>{NodeKind::SignatureDeclaration});

  view->SetTask();
  EXPECT_TRUE(f->IsTaskDeclaration());

  auto* type = arena.Make<DataTypeDeclarationNode>("T");
  auto* typeView = type->View(arena);
  EXPECT_TRUE(typeView->Children().empty());
  auto* shaped = arena.Make<DataTypeDeclarationNode>("S");
  auto* form = newRecordTypeExpression(arena, {}, false, 0);
  shaped->SetTypeExpression(form);
  auto* shapedView = shaped->View(arena);
  EXPECT_EQ(shapedView->Children(), std::vector<Node*>{form});
  ASSERT_EQ(CodeOf(shapedView->SetChildren({newRecordTypeExpression(arena, {}, true, 0)})), 0);
  EXPECT_EQ(form->Parent(), shaped);
  EXPECT_EQ(shaped->TypeExpression(), form);
  EXPECT_EQ(typeView->Symbol(), nullptr);
  typeView->SetSymbol(NewSymbol("T", EntryKind::DataType, nullptr, Component::Ast));
  EXPECT_NE(typeView->Symbol(), nullptr);
  // Unlike the export mark of a constant view, a symbol set on a type view stays with the view.
  EXPECT_EQ(type->Symbol(), nullptr);

  // The signature records answer as signatures, as the cast does; the others do not.
  for (Declaration* signature : {static_cast<Declaration*>(f), static_cast<Declaration*>(view), part}) {
    EXPECT_NE(signature->AsSignature(), nullptr);
    EXPECT_EQ(signature->AsSignature(), dynamic_cast<SignatureDeclaration*>(signature));
  }
  for (Declaration* other : {static_cast<Declaration*>(a), static_cast<Declaration*>(type), typeView}) {
    EXPECT_EQ(other->AsSignature(), nullptr);
  }
}

TEST_F(DeclarationTest, IdentifierUsesResolveThroughTheirScope) {
  auto* int32 = BuiltIn("int32");
  auto* type = ts::NewFunctionTypeDescriptor(registry->Arena(), {}, int32, false, ts::DataTypeOrigin::Vorn,
                                             registry->Abi());
  auto* f = Function("f", "int32", {});
  f->SetSymbol(NewSymbol("f", EntryKind::Function, type, Component::Ast));
  Block* unit = prepareBlock(arena, nullptr, 0, 1);
  finishBlock(arena, unit, {f}, nullptr, registry.get());
  unit->AddSymbol("f", f->Symbol());
  Block* body = prepareBlock(arena, unit, 1, 2);
  auto* statements = newCompoundStatement(arena, {}, 0, 1);
  finishBlock(arena, body, {}, statements, registry.get());
  f->SetBlock(arena, body);
  VariableDeclaration* result = body->ReturnVariable();
  // The name "f" now has two meanings: the function in the unit's scope and the result variable in
  // the body's scope.
  result->SetSymbol(NewSymbol("f", EntryKind::Variable, int32, Component::Ast));
  body->AddSymbol("f", result->Symbol());

  // Places the identifier in the body's statements, because resolution starts from where a use
  // stands in the tree.
  auto use = [&](IdentifierKind kind, UsageMode mode) {
    auto* u = newIdentifierUse(arena, "f", kind, mode, {}, LiteralSign::NoSign, 0);
    statements->PrependStatements({newAssignmentStatement(arena, u, Number("0"), 0, 1)});
    return u;
  };
  auto* call = use(IdentifierKind::Function, UsageMode::Read | UsageMode::Right);
  // The kind steers the search: asking for a function passes over the nearer result variable of
  // the same name.
  EXPECT_EQ(call->Declaration(), f);
  EXPECT_EQ(call->DataType()->String(), "int32");
  auto* address = use(IdentifierKind::Function, UsageMode::Address);
  // Taking the address yields the function's type, while the call above yields its return type,
  // int32.
  EXPECT_TRUE(address->DataType()->IsFunction());
  auto* write = use(IdentifierKind::Variable, UsageMode::Write | UsageMode::Left);
  EXPECT_EQ(write->Declaration(), result);
  auto* candidate = use(IdentifierKind::Variable | IdentifierKind::Parameter, UsageMode::Read);
  // With two candidate kinds the use is not settled yet, so its type stays unknown even though a
  // variable "f" is in scope.
  EXPECT_TRUE(candidate->DataType()->IsUnknown());
  auto* detached = newIdentifierUse(arena, "f", IdentifierKind::Function, UsageMode::Read, {}, LiteralSign::NoSign, 0);
  // Outside a tree there is no scope to search, so the result is null and the type unknown.
  EXPECT_EQ(detached->Declaration(), nullptr);
  EXPECT_TRUE(detached->DataType()->IsUnknown());
}

}  // namespace
}  // namespace vorn::ast
