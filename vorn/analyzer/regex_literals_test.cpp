// Regex literals: the literal tier's calls against its verbs, the automaton ceiling and the
// remaining parameters, and the literal taken as its pattern text where a string is wanted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/function.h"
#include "ostel/typesystem/pointer.h"
#include "vorn/analyzer/testing_test.h"
#include "vorn/ast/walk.h"

namespace vorn::analyzer {
namespace {

namespace ts = ostel::typesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Parse;
using testing::Unit;

struct routine {
  std::string name;
  // "ptr" stands for a pointer to a compiled pattern; any other name is a built-in type.
  std::vector<std::string> parameters;
  std::string result;
};

// Publishes routines of the library under the namespace, as an imported contract declares them.
void PublishRoutines(Unit& unit, const std::string& space, const std::vector<routine>& routines) {
  ASSERT_EQ(unit.registry->RegisterNamespace(space), nullptr);
  auto* types = unit.registry->TypeRegistry();
  auto typeOf = [&](const std::string& name) -> const ts::TypeDescriptor* {
    if (name == "ptr") {
      return ts::NewPointerTypeDescriptor(types->Arena(), types->BuiltInDataType("int64"), ts::DataTypeOrigin::Vorn,
                                          types->Abi());
    }
    return types->BuiltInDataType(name);
  };
  for (const auto& r : routines) {
    ts::FunctionParameters parameters;
    for (const auto& p : r.parameters) {
      parameters.push_back(ts::NewFunctionParameter(types->Arena(), typeOf(p), ts::ParameterPassingMode::ByValue));
    }
    const auto* type = ts::NewImportedFunctionTypeDescriptor(
        types->Arena(), parameters, r.result.empty() ? nullptr : typeOf(r.result), false, ts::DataTypeOrigin::Vorn,
        types->Abi(), false, false, nullptr, ts::ErrorTest::None, 0, false, false, false, false, false);
    auto* signature = ast::newSignatureDeclaration(*unit.arena, r.name, {}, r.result, 0);
    signature->SetProvenance(space);
    signature->SetSymbol(ast::NewSymbol(r.name, ast::EntryKind::Signature, type, ostel::errors::Component::Ast));
    ASSERT_EQ(unit.registry->PublishDeclarationAsView(space, signature), nullptr);
  }
}

// The library's literal-tier verbs and neighbours, and a namespace with a routine of the same name.
void PublishRegexLibrary(Unit& unit) {
  PublishRoutines(unit, "regex",
                  {{"Matches", {"ptr", "string"}, "bool"},
                   {"Count", {"ptr", "string"}, "int64"},
                   {"Replace", {"ptr", "string", "string"}, "string"},
                   {"Compile", {"string"}, "int64"}});
  PublishRoutines(unit, "other", {{"Matches", {"ptr", "string"}, "bool"}});
}

std::vector<ast::LiteralUse*> LiteralsOf(ast::Node* root) {
  std::vector<ast::LiteralUse*> literals;
  (void)ast::Walk(root, ast::TraversalOrder::PreOrder, nullptr, [&](ast::Node* node, const ast::WalkArgument&) {
    if (node->Kind() == ast::NodeKind::LiteralUse) literals.push_back(static_cast<ast::LiteralUse*>(node));
  });
  return literals;
}

Unit Analyzed(const std::string& imports, const std::string& body) {
  Unit unit = Parse("program p; " + imports + " var s, t : string; b : bool; n : int64;\nbegin " + body + " end.");
  EXPECT_THAT(unit.Codes(), IsEmpty()) << body;
  PublishRegexLibrary(unit);
  unit.RunAll();
  return unit;
}

TEST(RegexLiterals, LiteralTierCallsAreCheckedAgainstTheirVerbAndParameters) {
  struct Case {
    const char* imports;
    const char* body;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"imp Matches : regex;", "b := Matches(0r\"ab+\", s)", {}},
      // An alias renames the call, not the verb it calls.
      {"imp M = Matches : regex;", "b := M(0r\"ab+\", s)", {}},
      {"imp Replace : regex;", "s := Replace(0r\"b\", s, t)", {5398}},
      // A routine whose first parameter is a string takes the literal as its pattern text.
      {"imp Compile : regex;", "n := Compile(0r\"a+\")", {}},
      // A count mismatch stops the checks before any argument type is judged.
      {"imp Count : regex;", "n := Count(0r\"a\", 3, 4)", {5178}},
      {"imp Matches : regex;", "b := Matches(0r\"ab+\", 0r\"cd\")", {}},
      {"imp Matches : regex;", "b := Matches(0r\"ab+\", 3)", {5180}},
      // The same name in another namespace is an ordinary call, whose pointer a literal does not fill.
      {"imp Matches : other;", "b := Matches(0r\"ab+\", s)", {5180}},
  };
  for (const auto& c : cases) {
    Unit unit = Analyzed(c.imports, c.body);
    EXPECT_EQ(unit.Codes(), c.codes) << c.body;
  }
}

TEST(RegexLiterals, AnAutomatonBeyondTheCeilingIsRefusedAtTheLiteral) {
  // A literal of n runes needs n + 1 states before minimization.
  for (int runes : {1023, 1024}) {
    Unit unit = Analyzed("imp Matches : regex;", "b := Matches(0r\"" + std::string(runes, 'a') + "\", s)");
    if (runes == 1023) {
      EXPECT_THAT(unit.Codes(), IsEmpty());
      continue;
    }
    const auto reported = unit.handler->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0]->Code(), 5399);
    // At the literal ("begin b := Matches(" is 19 columns wide), not at the call.
    EXPECT_THAT(ostel::support::TextOf(reported[0]),
                ::testing::HasSubstr("5399 [2,20]: the regex literal compiles to more than 1024 automaton states"));
  }
}

TEST(RegexLiterals, OnlyLiteralsWhereAStringIsWantedBecomeStrings) {
  Unit unit = Analyzed("imp Matches, Compile : regex;",
                       "b := Matches(0r\"ab+\", 0r\"cd\"); n := Compile(0r\"e\")");
  ASSERT_THAT(unit.Codes(), IsEmpty());
  std::vector<ts::DataTypeKind> kinds;
  for (auto* literal : LiteralsOf(unit.Root()->Statement())) kinds.push_back(literal->DataType()->Kind());
  // The literal tier keeps its pattern a regex; the text and Compile's pattern are strings.
  EXPECT_THAT(kinds, ElementsAre(ts::DataTypeKind::Regex, ts::DataTypeKind::String, ts::DataTypeKind::String));
}

}  // namespace
}  // namespace vorn::analyzer
