/*
 * Checks how generic templates are gathered from parsed units, written out as source that can be
 * parsed again, and grafted into the units that import them. Units are built from inline source,
 * and their templates come from the gathering functions, from contract records written by hand or
 * from the embedded standard library. An ImportContext carries them to ImportGenericTemplates,
 * which extends the importing unit's root scope in place, so the checks afterwards walk that same
 * tree. The context's arena is the one the unit was parsed into, which ties the grafted nodes to
 * the lifetime of the tree. Sibling lists are gathered before the import runs, because grafting
 * changes the tree that gathering reads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "ostel/errors/handler.h"
#include "ostel/typesystem/registry.h"
#include "vorn/ast/ast.h"
#include "vorn/compiler/contracts/contracts.h"
#include "vorn/interop/interop.h"
#include "vorn/parser/parser.h"
#include "vorn/parser/testing_test.h"

namespace vorn::compiler::contracts {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using parser::testing::Registry;

// A parsed unit with the record this package reads.
struct Parsed {
  // Parse sets unit.SourceContent from this member rather than from its own argument, so a view of
  // the text stays valid for as long as the Parsed lives.
  std::string source;
  // Declared before the result and the unit, so it is destroyed after them: both point into the
  // tree that was parsed into this arena.
  std::unique_ptr<ast::NodeArena> arena = std::make_unique<ast::NodeArena>();
  std::shared_ptr<ostel::errors::ErrorHandler> handler = ostel::errors::NewErrorHandler();
  parser::ParseResult result;
  Unit unit;

  // Lists what an import can change in the root scope, in scope order: functions, import
  // declarations and data types with type parameters. Variables, constants and ordinary types are
  // left out, so taking the list before and after an import shows what the import did.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (auto* d : unit.AbstractSyntax->DeclarationScope()->Declarations()) {
      if (d->Kind() == ast::NodeKind::FunctionDeclaration || d->Kind() == ast::NodeKind::ImportDeclaration ||
          (d->Kind() == ast::NodeKind::DataTypeDeclaration &&
           !static_cast<ast::DataTypeDeclaration*>(d)->TypeParameters().empty())) {
        names.push_back(d->IdentifierName());
      }
    }
    return names;
  }
};

// The base goes straight to the parser. Tests that import between several parsed units give each
// its own multiple of 1000000, which keeps the numbering of their trees apart.
std::unique_ptr<Parsed> Parse(const std::string& text, const std::string& path, std::int64_t base = 0) {
  auto parsed = std::make_unique<Parsed>();
  parsed->result = parser::ParseSource(text, parsed->handler, Registry(), *parsed->arena, base);
  // An EXPECT, since GoogleTest's ASSERT macros return without a value and cannot stand in a
  // function that returns one. A source that fails to parse is reported with its text and the test
  // goes on.
  EXPECT_FALSE(parsed->handler->HasErrors()) << text;
  parsed->unit.AbstractSyntax = parsed->result.Root;
  // The name comes from the header of the source, not from the path: "library shapes;" gives
  // shapes, which is what an import clause names.
  parsed->unit.OutputName = parsed->result.Name;
  parsed->source = text;
  parsed->unit.SourceContent = parsed->source;
  parsed->unit.TokenStream = parsed->result.TokenHandler->Stream();
  parsed->unit.SourcePath = path;
  return parsed;
}

// ImportContext takes its sibling templates as a shared pointer to a constant set, so several
// contexts can hold one list without any of them changing it.
std::shared_ptr<const SiblingTemplateSet> Shared(std::vector<interop::LibraryGenericTemplate> templates) {
  return std::make_shared<const SiblingTemplateSet>(std::move(templates));
}

constexpr char kSibling[] =
    "library shapes;\n"
    "gen\n"
    "  T is ordered;\n"
    "exp function Larger(a, b : T): T;\n"
    "begin\n"
    "  // the larger of the two\n"
    "  if a > b then Larger := a else Larger := b\n"
    "end;\n"
    "function Hidden(a : T): T;\n"
    "begin\n"
    "  Hidden := a\n"
    "end;\n"
    "begin\n"
    "end.\n";

TEST(Gathering, TemplatesCarryTheirTextAndOrigin) {
  auto sibling = Parse(kSibling, "shapes.vorn");
  auto templates = gatherLibraryGenericTemplates({sibling->unit});
  ASSERT_EQ(templates.size(), 2u);
  EXPECT_EQ(templates[0].Name, "Larger");
  EXPECT_EQ(templates[0].Kind, "function");
  EXPECT_FALSE(templates[0].Private);
  EXPECT_TRUE(templates[1].Private);
  EXPECT_EQ(templates[0].OriginFile, "shapes.vorn");
  EXPECT_EQ(templates[0].OriginLine, 4);
  EXPECT_THAT(templates[0].Body, HasSubstr("// the larger of the two"));
  // The parser's span ends at "end"; the closing semicolon is there only because
  // genericTemplateContractFrom extends the span by one token.
  EXPECT_TRUE(templates[0].Body.ends_with("end;")) << templates[0].Body;
  ASSERT_EQ(templates[0].TypeParameters.size(), 1u);
  EXPECT_EQ(templates[0].TypeParameters[0].Name, "T");
  EXPECT_THAT(templates[0].TypeParameters[0].Constraints, ElementsAre("ordered"));
}

TEST(Gathering, RequiredLibrariesFollowFirstImportsWithTheSdkLast) {
  auto first = Parse("library shapes;\nimp cstd;\nimp std;\nimp posix;\nbegin\nend.\n", "shapes.vorn");
  auto second = Parse("object extra;\nimp posix;\nimp maps;\nbegin\nend.\n", "extra.vorn");
  auto engine = Parse("object engine;\nimp holvet;\nimp cstd;\nbegin\nend.\n", "engine.vorn");
  struct Case {
    std::vector<const Parsed*> units;
    bool sdkLinked;
    std::vector<std::string> required;
  };
  // In the first case shapes gives cstd, std and posix, and extra gives posix and maps. The name
  // std is never listed and the second posix is a repeat, which leaves cstd, posix, maps.
  const Case cases[] = {
      {{first.get(), second.get()}, false, {"cstd", "posix", "maps"}},
      // A linked SDK that no unit imports is required after every import.
      {{first.get(), second.get()}, true, {"cstd", "posix", "maps", "holvet"}},
      // One that a unit imports keeps its place and comes once.
      {{first.get(), engine.get()}, true, {"cstd", "posix", "holvet"}},
  };
  for (const auto& c : cases) {
    std::vector<Unit> units;
    for (const auto* parsed : c.units) units.push_back(parsed->unit);
    EXPECT_EQ(gatherRequiredLibraries(units, c.sdkLinked), c.required);
  }
}

TEST(Gathering, SlicesAndWrappers) {
  ostel::token::TokenStream none;
  // An empty stream has no token 0, so the index check returns empty text before anything is read
  // from the stream.
  EXPECT_EQ(sliceTokenSpan("abc", none, 0, 0), "");
  interop::GenericTemplateContract plain;
  plain.Kind = "function";
  plain.Body = "function F(): int64;\nbegin F := 1 end;";
  auto [text, line] = contractTemplateWrapperSource(plain);
  EXPECT_EQ(text, "program ContractTemplateHost;\nfunction F(): int64;\nbegin F := 1 end;\nbegin\nend.\n");
  // The second value is the line the body starts on, counted from 1: with neither imports nor type
  // parameters only the program header stands before it.
  EXPECT_EQ(line, 2);
  interop::GenericTemplateContract full = plain;
  full.Imports = {{".", "cstd", ""}, {"Length", "std", "Len"}};
  // The two forms of a parameter: constraint words are written after "is", while a value type is
  // written after a colon and makes N a value parameter.
  full.TypeParameters = {{"T", {"numeric", "ordered"}, ""}, {"N", {}, "int64"}};
  auto [wrapped, bodyLine] = contractTemplateWrapperSource(full);
  EXPECT_THAT(wrapped, HasSubstr("imp\n    cstd;\n    Len = Length : std;\ngen\n    T is numeric, ordered;\n    N : int64;\n"));
  EXPECT_EQ(bodyLine, 8);
}

TEST(Import, ASiblingsExportedTemplateIsGraftedIntoTheUnitThatImportsIt) {
  auto sibling = Parse(kSibling, "shapes.vorn", 1000000);
  auto user = Parse("program p;\nimp Larger : shapes;\nvar n : int64;\nbegin n := Larger(1, 2) end.\n", "p.vorn");
  // The vector holds copies of the Unit records, but each copy points to the same tree as its
  // original, so what is grafted into user->unit also shows through units.
  std::vector<Unit> units = {user->unit, sibling->unit};
  ImportContext context;
  context.Arena = user->arena.get();
  context.SiblingTemplates = Shared(GatherSiblingGenericTemplates(units, user->unit.OutputName));
  context.PublishedNames = [&](const std::string& library) { return SiblingPublishedNames(units, library); };
  auto supplements = ImportGenericTemplates(user->unit, context);
  ASSERT_TRUE(supplements) << ostel::support::TextOf(supplements.Err());
  EXPECT_THAT(user->Names(), Contains("Larger"));
  // Hidden is private and Larger does not call it, so nothing pulls it in.
  EXPECT_THAT(user->Names(), Not(Contains("Hidden")));
  auto* larger = dynamic_cast<ast::FunctionDeclaration*>(user->unit.AbstractSyntax->SearchDeclarationByName("Larger"));
  ASSERT_NE(larger, nullptr);
  EXPECT_EQ(larger->GraftNamespace(), "shapes");
  // The grafted function names the lines of its library's source.
  ASSERT_EQ(supplements->size(), 1u);
  EXPECT_EQ((*supplements)[0].FileIdentifier, 2);
  EXPECT_EQ((*supplements)[0].SourceName, "shapes.vorn");
  EXPECT_EQ(larger->SupplementIdentifier(), 2);
  EXPECT_EQ((*supplements)[0].Tokens->GetTokenDescription(larger->Index()).first.Line, 4);

  // The sibling's own templates are not offered back to it.
  for (const auto& offered : GatherSiblingGenericTemplates(units, sibling->unit.OutputName)) {
    EXPECT_NE(offered.LibraryName, "shapes");
  }
}

// What a unit's import grafted: each top-level function with the id of its block.
std::vector<std::pair<std::string, std::int64_t>> GraftedFunctions(const Parsed& parsed) {
  std::vector<std::pair<std::string, std::int64_t>> grafted;
  for (auto* d : parsed.unit.AbstractSyntax->DeclarationScope()->Declarations()) {
    auto* function = dynamic_cast<ast::FunctionDeclaration*>(d);
    // A function the unit wrote itself has an empty graft namespace, so a's own Half and Quarter
    // do not show up among its grafts.
    if (function != nullptr && !function->GraftNamespace().empty()) {
      grafted.emplace_back(function->GraftNamespace() + "." + function->IdentifierName(), function->Block()->Id());
    }
  }
  return grafted;
}

// The build's whole list, shared by every unit, offers a unit what the list of the other units
// offers it: the same templates, numbered alike (the block ids of the grafts follow the numbering).
TEST(Import, TheBuildsSharedListOffersEachUnitItsSiblingsTemplatesNumberedAlike) {
  // The imports run in circles: a and b import each other, and so do b and c. Deep is private but
  // called by the exported Larger, while Quarter is private and nothing calls it.
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"a.vorn",
       "object a;\nimp * : c;\nimp Twice : b;\ngen\n  T is numeric;\n"
       "exp function Half(x : T): T;\nbegin Half := Twice(x) end;\n"
       "function Quarter(x : T): T;\nbegin Quarter := x end;\nbegin end.\n"},
      {"b.vorn",
       "object b;\nimp Half : a;\nimp Larger : c;\ngen\n  T is numeric;\n"
       "exp function Twice(x : T): T;\nbegin Twice := Larger(x, x) + Half(x) end;\nbegin end.\n"},
      {"c.vorn",
       "object c;\nimp Twice : b;\ngen\n  T is numeric;\n"
       "exp function Larger(x, y : T): T;\nbegin Larger := Twice(x) + Deep(y) end;\n"
       "function Deep(x : T): T;\nbegin Deep := x end;\nbegin end.\n"},
  };
  // An import alters the tree it works on, so each way of listing needs freshly parsed units. Both
  // rounds use the same bases, without which the block ids of the two could not be compared.
  auto parseAll = [&] {
    std::vector<std::unique_ptr<Parsed>> parsed;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      parsed.push_back(Parse(sources[i].second, sources[i].first, static_cast<std::int64_t>(i) * 1000000));
    }
    return parsed;
  };
  auto shared = parseAll();
  auto apart = parseAll();
  std::vector<Unit> sharedUnits;
  std::vector<Unit> apartUnits;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    sharedUnits.push_back(shared[i]->unit);
    apartUnits.push_back(apart[i]->unit);
  }
  // Both lists are taken from the units as written, before any import grafted into them.
  const auto whole = Shared(GatherSiblingGenericTemplates(sharedUnits, ""));
  std::vector<std::shared_ptr<const SiblingTemplateSet>> others;
  // The lists differ in their positions: for a, b.Twice is the first entry here but comes after
  // a's Half and Quarter in the whole list. The block ids must agree all the same, so a unit's own
  // entries may not shift the numbering.
  for (const auto& unit : apartUnits) others.push_back(Shared(GatherSiblingGenericTemplates(apartUnits, unit.OutputName)));
  for (std::size_t i = 0; i < sources.size(); ++i) {
    ImportContext sharedContext;
    sharedContext.Arena = shared[i]->arena.get();
    sharedContext.SiblingTemplates = whole;
    ASSERT_TRUE(ImportGenericTemplates(shared[i]->unit, sharedContext)) << sources[i].first;
    ImportContext apartContext;
    apartContext.Arena = apart[i]->arena.get();
    apartContext.SiblingTemplates = others[i];
    ASSERT_TRUE(ImportGenericTemplates(apart[i]->unit, apartContext)) << sources[i].first;
    // Checked first because two empty lists would pass the comparison below without proving
    // anything.
    EXPECT_FALSE(GraftedFunctions(*shared[i]).empty()) << sources[i].first;
    EXPECT_EQ(GraftedFunctions(*shared[i]), GraftedFunctions(*apart[i])) << sources[i].first;
    EXPECT_EQ(shared[i]->Names(), apart[i]->Names()) << sources[i].first;
  }
  // The wildcard import brings c's exported template, and the private one it calls with it.
  std::vector<std::string> first;
  for (const auto& [name, id] : GraftedFunctions(*shared[0])) first.push_back(name);
  // The grafts stand in the order of the gathered list, b before c, although a names c first.
  // Half, which Twice calls, is a's own function and is not grafted back into it.
  EXPECT_THAT(first, ElementsAre("b.Twice", "c.Larger", "c.Deep"));
}

// Good parses and stands before the broken template in the list, so an import that grafted each
// template as soon as it was parsed would leave Good behind. Names also covers import
// declarations, which shows that these are left as they were.
TEST(Import, ATemplateThatDoesNotParseStopsTheImportBeforeAnythingIsGrafted) {
  auto user = Parse("program p;\nimp T, Good : L;\nbegin end.\n", "p.vorn");
  const auto before = user->Names();
  ImportContext context;
  context.Arena = user->arena.get();
  interop::GenericTemplateContract good;
  good.Name = "Good";
  good.Kind = "function";
  good.Body = "function Good(a : T): T;\nbegin Good := a end;";
  good.TypeParameters = {{"T", {"plain"}, ""}};
  interop::GenericTemplateContract broken = good;
  broken.Name = "T";
  // The doubled colon and the open parameter list make the text fail to parse; kind and type
  // parameters are copied from the good template, so the body is the only cause.
  broken.Body = "function T(a : : T;";
  context.SiblingTemplates = Shared({{"L", good}, {"L", broken}});
  auto supplements = ImportGenericTemplates(user->unit, context);
  ASSERT_FALSE(supplements);
  EXPECT_EQ(ostel::support::TextOf(supplements.Err()),
            "importing generic template \"T\" from library \"L\": the wrapped template did not parse cleanly");
  EXPECT_EQ(user->Names(), before);
}

TEST(Import, BlockIdsStayUniqueWithSeveralGraftedTemplates) {
  auto user = Parse("program p;\nimp * : L;\nbegin end.\n", "p.vorn");
  ImportContext context;
  context.Arena = user->arena.get();
  std::vector<interop::LibraryGenericTemplate> siblings;
  for (const char* name : {"A", "B", "C"}) {
    interop::GenericTemplateContract generic;
    generic.Name = name;
    generic.Kind = "function";
    generic.TypeParameters = {{"T", {"plain"}, ""}};
    // The nested procedure gives each template a second block. Numbering just the outer function
    // of each template apart would not be enough to keep the ids unique.
    generic.Body = std::string("function ") + name + "(a : T): T;\nprocedure Inner();\nbegin end;\nbegin " + name +
                   " := a end;";
    siblings.push_back({"L", generic});
  }
  context.SiblingTemplates = Shared(std::move(siblings));
  ASSERT_TRUE(ImportGenericTemplates(user->unit, context));
  std::set<std::int64_t> ids;
  std::set<ast::Block*> seen;
  std::vector<ast::Node*> pending{user->unit.AbstractSyntax};
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    // Block() and Children() may yield null, which is dropped here and not at each place that
    // pushes.
    if (node == nullptr) continue;
    if (node->Kind() == ast::NodeKind::Block) {
      // A block can be reached both through its function's Block() and through Children(). The
      // second visit is cut off here, so its contents are walked once and the two sets stay
      // comparable.
      if (!seen.insert(static_cast<ast::Block*>(node)).second) continue;
      ids.insert(static_cast<ast::Block*>(node)->Id());
    }
    if (node->Kind() == ast::NodeKind::FunctionDeclaration) {
      pending.push_back(static_cast<ast::FunctionDeclaration*>(node)->Block());
    }
    for (auto* child : node->Children()) pending.push_back(child);
  }
  EXPECT_EQ(seen.size(), 7u) << "the root, three templates and their inner procedures";
  // One set holds blocks and the other their ids, so the sizes match only when no two blocks share
  // an id: 1 root plus 3 times 2 gives 7 of each.
  EXPECT_EQ(ids.size(), seen.size());
  // Each template function keeps its own gen section, so that its constraints on T are its own;
  // the unit gets no generic declaration of T.
  int rootGenerics = 0;
  int ownGenerics = 0;
  for (auto* d : user->unit.AbstractSyntax->DeclarationScope()->Declarations()) {
    rootGenerics += d->Kind() == ast::NodeKind::GenericDeclaration;
    if (d->Kind() != ast::NodeKind::FunctionDeclaration) continue;
    for (auto* own : static_cast<ast::FunctionDeclaration*>(d)->Block()->DeclarationScope()->Declarations()) {
      ownGenerics += own->Kind() == ast::NodeKind::GenericDeclaration && own->IdentifierName() == "T";
    }
  }
  EXPECT_EQ(rootGenerics, 0);
  EXPECT_EQ(ownGenerics, 3);
}

TEST(Import, TokenLinesMoveToTheLibrarysSource) {
  interop::GenericTemplateContract generic;
  generic.Name = "F";
  generic.Kind = "function";
  generic.Imports = {{"Length", "std", ""}};
  generic.TypeParameters = {{"T", {"plain"}, ""}};
  generic.Body = "function F(a : T): T;\nbegin F := a end;";
  generic.OriginFile = "lib.vorn";
  generic.OriginLine = 40;
  ast::NodeArena arena;
  auto reparsed = reparseContractTemplate(arena, TemplateBlockBase(0), Registry(), generic);
  ASSERT_TRUE(reparsed) << ostel::support::TextOf(reparsed.Err());
  ASSERT_TRUE(reparsed->Tokens);
  // Searches by type instead of taking the first entry, so the test does not depend on what else
  // the re-parse returns or in which order.
  auto* function = [&]() -> ast::FunctionDeclaration* {
    for (auto* d : reparsed->Declarations) {
      if (auto* f = dynamic_cast<ast::FunctionDeclaration*>(d)) return f;
    }
    return nullptr;
  }();
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(reparsed->Tokens->GetTokenDescription(function->Index()).first.Line, 40);
  // With no origin file there is no source whose lines the tokens could name, so the re-parse
  // succeeds but returns no token record.
  generic.OriginFile.clear();
  // Index 1 gives this parse a block base of its own, as both results live in the same arena.
  auto anonymous = reparseContractTemplate(arena, TemplateBlockBase(1), Registry(), generic);
  ASSERT_TRUE(anonymous);
  EXPECT_FALSE(anonymous->Tokens);
}

// GoogleTest builds a new fixture for each test, so every test starts from its own unit with the
// embedded contracts loaded as Utf32.
class StandardLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = interop::newInteroperabilityUnit(interop::ExternalLinkProfile::Static);
    ASSERT_TRUE(made);
    interop = std::move(made).Value();
    // The call returns an error, which is empty on success; that is why success is asserted as
    // false.
    ASSERT_FALSE(interop->LoadEmbeddedStandardLibraryContracts(ostel::platform::StringEncoding::Utf32));
  }
  // The member has the name of the namespace. A name before :: is looked up only among namespaces
  // and types, so interop:: still finds the namespace inside the fixture.
  std::unique_ptr<interop::InteroperabilityUnit> interop;
};

// Builds a unit for each encoding and leaves the fixture's Utf32 one aside. The templates of one
// encoding share an arena, and each takes its block base from its position.
TEST_F(StandardLibrary, EveryTemplateReparsesCleanlyInBothEncodings) {
  for (auto encoding : {ostel::platform::StringEncoding::Utf32, ostel::platform::StringEncoding::Utf8}) {
    auto made = interop::newInteroperabilityUnit(interop::ExternalLinkProfile::Static);
    ASSERT_TRUE(made);
    auto unit = std::move(made).Value();
    ASSERT_FALSE(unit->LoadEmbeddedStandardLibraryContracts(encoding));
    auto templates = unit->GenericTemplateContracts();
    ASSERT_FALSE(templates.empty());
    ast::NodeArena arena;
    for (std::size_t i = 0; i < templates.size(); ++i) {
      auto reparsed = reparseContractTemplate(arena, TemplateBlockBase(i), Registry(), templates[i].Template);
      // An EXPECT, so that one run reports each template that fails, by library and name.
      EXPECT_TRUE(reparsed) << templates[i].LibraryName << "." << templates[i].Template.Name << ": "
                            << ostel::support::TextOf(reparsed.Err());
    }
  }
}

TEST_F(StandardLibrary, AUnitGetsOnlyTheTemplatesItImports) {
  auto user = Parse("program p;\nimp Min : math;\nvar n : int64;\nbegin n := Min(1, 2) end.\n", "p.vorn");
  ImportContext context;
  context.Arena = user->arena.get();
  context.Interoperability = interop.get();
  ASSERT_TRUE(ImportGenericTemplates(user->unit, context));
  std::vector<std::string> functions;
  for (auto* d : user->unit.AbstractSyntax->DeclarationScope()->Declarations()) {
    if (d->Kind() == ast::NodeKind::FunctionDeclaration) functions.push_back(d->IdentifierName());
  }
  // ElementsAre compares the full list: one more function from math, even a private helper, would
  // fail the test.
  EXPECT_THAT(functions, ElementsAre("Min"));
}

TEST_F(StandardLibrary, APrivateTemplateComesWithTheTemplateThatUsesIt) {
  auto user = Parse("program p;\nimp Map, Has : maps;\nbegin end.\n", "p.vorn");
  ImportContext context;
  context.Arena = user->arena.get();
  context.Interoperability = interop.get();
  auto imported = ImportGenericTemplates(user->unit, context);
  ASSERT_TRUE(imported) << ostel::support::TextOf(imported.Err());
  // MapProbe is not named in the import clause. It arrives because an imported template uses it,
  // while Get is neither named nor needed and stays out.
  EXPECT_THAT(user->Names(), Contains("MapProbe"));
  EXPECT_THAT(user->Names(), Contains("Has"));
  EXPECT_THAT(user->Names(), Not(Contains("Get")));
}

}  // namespace
}  // namespace vorn::compiler::contracts
