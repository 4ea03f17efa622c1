/*
 * Tests the collection on small sources that are parsed but not analyzed. A Tree parses the source
 * and gives its declarations the symbols the collector reads; each Collect() call then fills a
 * fresh registry, whose table the tests inspect. One tree can therefore be collected several times
 * under different build kinds, or after its nodes have been altered, without one result leaking
 * into the next.
 */
#include "vorn/collector/collector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "ostel/errors/handler.h"
#include "ostel/typesystem/structure.h"
#include "ostel/typesystem/tracked.h"
#include "quarvel/intermediate/symbol.h"
#include "vorn/ast/ast.h"
#include "vorn/ast/registry.h"
#include "vorn/ast/walk.h"
#include "vorn/parser/parser.h"

namespace vorn::collector {
namespace {

namespace ts = ostel::typesystem;
namespace qi = quarvel::intermediate;
using holvet::debugging::NewDebugInformation;
using holvet::debugging::RegistryPtr;

// A fixed target keeps the type registry's setup the same whatever machine runs the tests.
ostel::platform::TargetPlatform Platform() {
  ostel::platform::TargetPlatform platform;
  platform.ApplicationBinaryInterface = ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV;
  platform.StringEncoding = ostel::platform::StringEncoding::Utf8;
  return platform;
}

// A parsed tree whose functions, parameters and variables get the symbols the analyzer would give
// them: flat names "<function>.<name>", int64 types.
struct Tree {
  // Members are destroyed in reverse order, so the type registry declared here outlives the nodes
  // and symbols that point to its types. The arena likewise has to come before the parse result
  // that points into it.
  std::unique_ptr<ast::GlobalRegistry> globals = ast::NewGlobalRegistry(nullptr, Platform());
  std::unique_ptr<ast::NodeArena> arena = std::make_unique<ast::NodeArena>();
  parser::ParseResult parsed;
  std::unique_ptr<qi::IntermediateCodeUnit> code = qi::NewIntermediateCodeUnit();

  explicit Tree(std::string_view source) {
    parsed = parser::ParseSource(source, ostel::errors::NewErrorHandler(), globals->TypeRegistry(), *arena, 0);
    // This is the symbol newFunctionBinding() looks up to give a program's root block its type.
    code->Insert("main", qi::NewSymbol("main", ostel::symbols::EntryKind::Procedure,
                                       globals->TypeRegistry()->EntryPointFunctionType()));
    Each([&](ast::Declaration* d, const std::string& owner) {
      ast::AbstractSyntax content;
      // For the parameter n of Twice the owner is "u.Twice", which makes the flat name
      // "u.Twice.n".
      content.FlatName = owner.empty() ? d->IdentifierName() : owner + "." + d->IdentifierName();
      auto kind = d->Kind() == ast::NodeKind::FunctionDeclaration ? ostel::symbols::EntryKind::Function
                                                                   : ostel::symbols::EntryKind::Variable;
      d->SetSymbol(ast::NewSymbol(d->IdentifierName(), kind, Int64(), ostel::errors::Component::Analyzer, content));
    });
  }
  const ts::TypeDescriptor* Int64() const { return globals->TypeRegistry()->BuiltInDataType("int64"); }
  const ts::TypeRegistry& Types() const { return *globals->TypeRegistry(); }

  // Every declaration of every block with the flat name of the block's function.
  void Each(const std::function<void(ast::Declaration*, const std::string&)>& f) {
    // The lambda calls itself for nested functions, which is why it is held in a std::function.
    // Constants are not handed on, so they get no symbol from the constructor.
    std::function<void(ast::Block*, const std::string&)> block = [&](ast::Block* b, const std::string& owner) {
      for (ast::Declaration* d : b->DeclarationScope()->Declarations()) {
        if (d->Kind() == ast::NodeKind::FunctionDeclaration) {
          auto* fn = static_cast<ast::FunctionDeclaration*>(d);
          // The path grows with each level: Twice at the root becomes "u.Twice", and Inner inside
          // it "u.Twice.Inner". The leading "u" is fixed here, so the sources in these tests name
          // their unit u.
          std::string name = owner.empty() ? "u." + fn->IdentifierName() : owner + "." + fn->IdentifierName();
          // The function itself is reported under its outer owner, before anything its block
          // declares.
          f(d, owner.empty() ? "u" : owner);
          // A function without a block is reported but not entered.
          if (fn->Block()) block(fn->Block(), name);
        } else if (d->Kind() == ast::NodeKind::ParameterDeclaration ||
                   d->Kind() == ast::NodeKind::VariableDeclaration ||
                   d->Kind() == ast::NodeKind::DataTypeDeclaration) {
          f(d, owner.empty() ? "u" : owner);
        }
      }
    };
    block(parsed.Root, "");
  }
  // Gives the first match in the order of Each(), where an outer declaration comes before those
  // nested in it, or null when the name is not declared.
  ast::Declaration* Find(const std::string& name) {
    ast::Declaration* found = nullptr;
    Each([&](ast::Declaration* d, const std::string&) {
      if (!found && d->IdentifierName() == name) found = d;
    });
    return found;
  }
  RegistryPtr Collect(OutputKind compilation, OutputKind binary, bool builtIns = false) {
    RegistryPtr r = NewDebugInformation(nullptr, "a.vorn", "/", "vorn", "string", true);
    // An EXPECT is needed here rather than an ASSERT, because gtest's fatal assertions can only be
    // used in functions that return void.
    EXPECT_EQ(collectDebugInformationFromAbstractSyntax(*r, parsed.Root, *code, compilation, binary, builtIns),
              nullptr);
    return r;
  }
};

// Covers a record type at the root, an exported function with a parameter and a variable, and a
// function nested in it. The tests rely on these names and on there being exactly two functions.
constexpr char kLibrary[] = R"(library u;
type Point = record
  x : int64;
  y : int64;
end;
exp function Twice(n : int64) : int64;
var t : int64;
  function Inner(k : int64) : int64;
  begin
    Inner := k
  end;
begin
  Twice := n * 2
end;
begin
end.
)";

TEST(Collector, GlobalSymbolsFollowTheBuildKinds) {
  Tree tree(kLibrary);
  ASSERT_NE(tree.parsed.Root, nullptr);
  struct Case {
    OutputKind compilation, binary;
    bool twiceGlobal;
  };
  // The third case compiles a library unit into a program. Twice is exported and declared at the
  // root there too, yet it is not global, since the binary has to be a library.
  for (Case c : {Case{OutputKind::Library, OutputKind::Library, true}, Case{OutputKind::Object, OutputKind::Library, true},
                 Case{OutputKind::Library, OutputKind::Program, false}}) {
    RegistryPtr r = tree.Collect(c.compilation, c.binary);
    const auto& functions = r->Table().Functions;
    // Only Twice and Inner are counted, as the root block of a library binds to no function. The
    // check is fatal because the lines below index into the list.
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(functions[0]->FunctionName, "u.Twice");
    EXPECT_EQ(functions[0]->FunctionNameSource, "Twice");
    EXPECT_EQ(functions[0]->GlobalSymbol, c.twiceGlobal);
    EXPECT_FALSE(functions[0]->EntryPoint);
    EXPECT_EQ(functions[1]->FunctionName, "u.Twice.Inner");
    // Inner is not a root declaration, so no combination of build kinds makes it global.
    EXPECT_FALSE(functions[1]->GlobalSymbol);
    // The parameter and the declared variable; the return variable carries the kind's bit.
    std::vector<std::string> names;
    for (const auto& v : functions[0]->Variables) names.emplace_back(v->VariableNameSource);
    EXPECT_NE(std::find(names.begin(), names.end(), "t"), names.end());
    ASSERT_EQ(functions[0]->Parameters.size(), 1u);
    EXPECT_EQ(functions[0]->Parameters[0]->ParameterName, "u.Twice.n");
    EXPECT_EQ(functions[0]->Parameters[0]->DataType, tree.Int64());
    for (const auto& v : functions[0]->Variables) {
      // The variable that carries the result has the function's own name, hence the doubled
      // "u.Twice.Twice".
      EXPECT_EQ(v->ReturnVariable, v->VariableName == "u.Twice.Twice") << v->VariableName;
    }
  }
}

TEST(Collector, ProgramRootIsMain) {
  Tree tree("program u;\nvar n : int64;\nprocedure P;\nbegin\nend;\nbegin\n  n := 2\nend.\n");
  ASSERT_NE(tree.parsed.Root, nullptr);
  RegistryPtr r = tree.Collect(OutputKind::Program, OutputKind::Program);
  const auto& functions = r->Table().Functions;
  // The root block counts as a function here, beside the procedure P.
  ASSERT_EQ(functions.size(), 2u);
  EXPECT_EQ(functions[0]->FunctionName, "main");
  EXPECT_TRUE(functions[0]->GlobalSymbol);
  EXPECT_TRUE(functions[0]->EntryPoint);
  EXPECT_EQ(functions[0]->DataType, tree.Types().EntryPointFunctionType());
  std::vector<std::string> names;
  for (const auto& v : functions[0]->Variables) names.push_back(v->VariableName);
  // The variable keeps its flat name "u.n" although the function holding it is called "main".
  EXPECT_NE(std::find(names.begin(), names.end(), "u.n"), names.end());
  // P is a root declaration, but global symbols need a library as the binary.
  EXPECT_FALSE(functions[1]->GlobalSymbol);
  // Without the program kinds the root binds to no function and registers nothing.
  EXPECT_EQ(tree.Collect(OutputKind::Library, OutputKind::Program)->Table().Functions.size(), 1u);
}

// Functions register in the walk's pre-order: each before the functions declared inside it, and
// siblings in the order they are written. An absent root is refused and registers nothing.
TEST(Collector, FunctionsRegisterInPreOrder) {
  Tree tree(
      "program u;\nprocedure P;\n  procedure Q;\n    procedure S;\n    begin\n    end;\n  begin\n  end;\n"
      "begin\nend;\nprocedure R;\nbegin\nend;\nbegin\nend.\n");
  ASSERT_NE(tree.parsed.Root, nullptr);
  RegistryPtr r = tree.Collect(OutputKind::Program, OutputKind::Program);
  std::vector<std::string> names;
  for (const auto& f : r->Table().Functions) names.push_back(f->FunctionName);
  EXPECT_EQ(names, (std::vector<std::string>{"main", "u.P", "u.P.Q", "u.P.Q.S", "u.R"}));

  RegistryPtr none = NewDebugInformation(nullptr, "a.vorn", "/", "vorn", "string", true);
  // Built-ins are asked for together with the null root, so this also covers the guard that keeps
  // the root's type registry from being read.
  EXPECT_NE(collectDebugInformationFromAbstractSyntax(*none, nullptr, *tree.code, OutputKind::Program,
                                                      OutputKind::Program, true),
            nullptr);
  EXPECT_TRUE(none->Table().Functions.empty());
}

TEST(Collector, TypesAndTrackedVariables) {
  Tree tree(kLibrary);
  ASSERT_NE(tree.parsed.Root, nullptr);
  // The cast to the node type gives access to the members the test sets by hand below. The tree is
  // only parsed, so the definition and kind of Point have to be supplied here.
  auto* point = dynamic_cast<ast::DataTypeDeclarationNode*>(tree.Find("Point"));
  ASSERT_NE(point, nullptr);
  std::vector<ts::StructureField*> fields{ts::NewStructureField(tree.Types().Arena(), "x", tree.Int64()),
                                          ts::NewStructureField(tree.Types().Arena(), "y", tree.Int64())};
  const ts::TypeDescriptor* record = ts::NewStructureTypeDescriptor(
      tree.Types().Arena(), "Point", fields, false, ts::DataTypeOrigin::UserDefined, tree.Types().Abi());
  point->DataTypeDefinition_ = record;

  // Root declarations of a library belong to no function: nothing of them is registered.
  point->DataTypeKind_ = ast::DataTypeKind::UserDefined;
  EXPECT_EQ(tree.Collect(OutputKind::Library, OutputKind::Library)->Table().DataTypes.size(), 1u);  // int64

  // Under a program's root the type is registered with its field indices, when user-defined.
  RegistryPtr r = tree.Collect(OutputKind::Program, OutputKind::Program, true);
  const auto& table = r->Table();
  EXPECT_NE(table.FindDataType(record->String()), nullptr);
  // The registered index has to be that of the declaration, not of the hand-built descriptor.
  EXPECT_EQ(table.FindDataTypeTokenStreamIndex(record->String()).first, point->Index());
  ASSERT_EQ(table.StructureFieldIndices.count(record->String()), 1u);
  EXPECT_EQ(table.StructureFieldIndices.at(record->String()).size(), 2u);
  // The built-ins came first.
  EXPECT_EQ(table.DataTypes.front(), table.FindDataType(table.DataTypes.front()->String()));
  EXPECT_NE(table.FindDataType("int64"), nullptr);

  // The definition is unchanged and only the kind differs, which shows that the user-defined bit
  // alone decides.
  point->DataTypeKind_ = ast::DataTypeKind::BuiltIn;
  EXPECT_EQ(tree.Collect(OutputKind::Program, OutputKind::Program)->Table().FindDataType(record->String()), nullptr);
  point->DataTypeKind_ = ast::DataTypeKind::UserDefined;
  // No built-in has this name, so the declaration has no usable definition although it is marked
  // user-defined. The collector has to pass it over before asking for its kind.
  point->DataTypeDefinition_ = tree.Types().BuiltInDataType("no such type");
  EXPECT_TRUE(tree.Collect(OutputKind::Program, OutputKind::Program)->Table().StructureFieldIndices.empty());
}

}  // namespace
}  // namespace vorn::collector
