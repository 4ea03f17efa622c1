/*
 * Runs the symbol configuration over small parsed programs and checks what lands on both sides:
 * the symbols of the quarvel unit and the flat names written back into the tree. The tests that
 * configure a program share one path: parse a source, run Configure into a fresh code unit, then
 * look a symbol up by its expected or written-back name. A successful lookup by a written-back
 * name therefore proves that tree and unit agree. One test calls the name and usage functions
 * directly with symbols they must refuse.
 */
#include "vorn/generator/symbols.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/generator/generator_impl.h"
#include "vorn/generator/testing_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using testing::Unit;

// The unit's symbols after the symbol configuration, by name with their entry kinds.
std::vector<std::string> Configure(Unit& unit, const std::string& unitName, qi::IntermediateCodeUnit& code) {
  symbolConfiguration configuration{&code, unitName};
  // The configuration passes through the walk as an untyped argument and is cast back in the
  // callback, so both places must name the same type. Pre-order reaches an enclosing function
  // before the functions nested in it.
  EXPECT_FALSE(ast::Walk(
      unit.Root(), ast::TraversalOrder::PreOrder, &configuration,
      [](ast::Node* node, const ast::WalkArgument& a) { configureSymbols(node, *a.As<symbolConfiguration>()); },
      [](ast::Node* node) { return ast::IsGenericTemplate(node); }));
  std::vector<std::string> names;
  code.ForEachSymbol([&](const qi::SymbolPtr& s) {
    names.push_back(s->Key() + ":" + ostel::symbols::String(s->EntryKind()));
  });
  return names;
}

TEST(SymbolConfiguration, FlatNamesJoinTheUnitAndTheEnclosingFunctionsOutermostFirst) {
  Unit unit(
      "program p;\n"
      "procedure outer();\n"
      "  procedure inner();\n"
      "    procedure proc(); begin end;\n"
      "  begin end;\n"
      "begin end;\n"
      "begin end.");
  auto code = qi::NewIntermediateCodeUnit();
  Configure(unit, "demo", *code);
  auto* outer = unit.source.Function("outer");
  // A nested function is searched for in the block of the function around it, so the lookups have
  // to go from the outside in.
  auto* inner = unit.source.Function("inner", outer->Block());
  auto* proc = unit.source.Function("proc", inner->Block());
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(flatFunctionName(proc, "demo"), "demo.outer.inner.proc");
  // The hyphen is not kept in a linker name: it becomes its hexadecimal character code between
  // dollar signs, 2d. The joining dot stays as it is.
  EXPECT_EQ(flatFunctionName(outer, "my-lib"), "my$2d$lib.outer");
  EXPECT_EQ(proc->Symbol()->Content().FlatName, "demo.outer.inner.proc");
  auto symbol = code->Lookup("demo.outer.inner.proc");
  ASSERT_TRUE(symbol);
  EXPECT_EQ(symbol->EntryKind(), qi::EntryKind::Procedure);
  EXPECT_EQ(symbol->Content()->AbstractSyntax->BlockIdentifier, proc->Block()->Id());
  // The graft namespace takes the place of the unit name only; the enclosing functions stay in the
  // path. It is set after the configuration, so this also shows that the name is computed from the
  // declaration on each call and not read back from the symbol.
  proc->SetGraftNamespace("grafted");
  EXPECT_EQ(flatFunctionName(proc, "demo"), "grafted.outer.inner.proc");
}

TEST(SymbolConfiguration, VariablesAndParametersGetUniqueNamesAndTheirTypes) {
  Unit unit(
      "program p;\n"
      "var x : int32;\n"
      "function f(a : int64, const b : int32): int32; begin end;\n"
      "begin end.");
  auto code = qi::NewIntermediateCodeUnit();
  Configure(unit, "p", *code);
  auto* x = unit.source.Find("x");
  const std::string xName = x->Symbol()->Content().FlatName;
  // Only the leading letter is fixed, v for a variable and p for a parameter. The rest of the name
  // is left open, so the test reads it from the tree.
  EXPECT_EQ(xName.front(), 'v');
  auto xs = code->Lookup(xName);
  ASSERT_TRUE(xs);
  EXPECT_EQ(xs->EntryKind(), qi::EntryKind::Variable);
  EXPECT_EQ(xs->DataType(), unit.Root()->TypeRegistry()->BuiltInDataType("int32"));
  EXPECT_FALSE(xs->Content()->Variable->Static);

  auto* f = unit.source.Function("f");
  auto fs = code->Lookup("p.f");
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->EntryKind(), qi::EntryKind::Function);
  const auto& names = fs->Content()->Function->ParameterNames;
  // The loop indexes the declared parameters with the same i, so a wrong count has to end the test
  // here.
  ASSERT_EQ(names.size(), 2u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i].front(), 'p');
    EXPECT_EQ(f->Parameters()[i]->Symbol()->Content().FlatName, names[i]);
    auto ps = code->Lookup(names[i]);
    ASSERT_TRUE(ps);
    EXPECT_EQ(ps->EntryKind(), qi::EntryKind::Parameter);
    EXPECT_FALSE(ps->Content()->Parameter->Signature);
  }
}

TEST(SymbolConfiguration, AConstantAddressParameterIsTypedAsAPointer) {
  Unit unit("program p; procedure f(a : int64, b : int32); begin end; begin end.");
  auto* f = unit.source.Function("f");
  // What the analyzer marks: b passed by constant address.
  auto b = f->Parameters()[1]->Symbol();
  // The content is a copy, so the changed mode counts only once it is set back. That must happen
  // before Configure, which picks the symbol's type from it.
  auto content = b->Content();
  content.PassingMode = ast::ParameterPassingMode::ByConstantAddress;
  b->SetContent(content);
  auto code = qi::NewIntermediateCodeUnit();
  Configure(unit, "p", *code);
  auto bs = code->Lookup(b->Content().FlatName);
  ASSERT_TRUE(bs);
  // The source declares b as int32, but what arrives is an address, so the unit's symbol has a
  // pointer type.
  EXPECT_EQ(bs->DataType()->Kind(), ostel::typesystem::DataTypeKind::Pointer);
  EXPECT_EQ(bs->Content()->Parameter->PassingMode, ast::ParameterPassingMode::ByConstantAddress);
}

TEST(SymbolConfiguration, InternalErrors) {
  Unit unit("program p; var x : int32; begin end.");
  auto* x = unit.source.Find("x");
  auto foreign = qi::NewSymbol("x", qi::EntryKind::Variable, nullptr);
  EXPECT_THROW(getIntermediateCodeNameFromAbstractSyntaxSymbol(nullptr), ostel::support::Panic);
  EXPECT_THROW(setIntermediateCodeSymbolFromAbstractSyntaxDeclaration(nullptr, 0, 0), ostel::support::Panic);
  auto treeSignature = ast::NewSymbol("s", ast::EntryKind::Signature, nullptr, ostel::errors::Component::Ast);
  // The message is checked as well as the throw, hence the explicit catch; ADD_FAILURE covers the
  // case where nothing is thrown.
  try {
    getIntermediateCodeNameFromAbstractSyntaxSymbol(treeSignature);
    ADD_FAILURE();
  } catch (const ostel::support::Panic& panic) {
    EXPECT_THAT(std::string(panic.what()), ::testing::HasSubstr("signature declaration is missing a global name: s"));
  }
  (void)x;
  (void)foreign;
}

// A library's unit variable lives in static storage whatever its size.
TEST(SymbolConfiguration, ALibrarysUnitVariableIsAlwaysStatic) {
  Unit unit("library l; var x : int32; begin end.");
  auto code = qi::NewIntermediateCodeUnit();
  Configure(unit, "l", *code);
  const std::string name = unit.source.Find("x")->Symbol()->Content().FlatName;
  auto symbol = code->Lookup(name);
  ASSERT_TRUE(symbol);
  EXPECT_TRUE(symbol->Content()->Variable->Static);
  // The label is derived from the flat name, so it is as unique as that name.
  EXPECT_EQ(symbol->Content()->Variable->StaticLabel, "sv." + name);
}

}  // namespace
}  // namespace vorn::generator
