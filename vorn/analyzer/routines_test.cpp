// Imports, qualified names, constants, routines and parameters: small units run through the
// passes, with namespaces published between the repetitions as a build's other units would.
#include <any>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/testing_test.h"
#include "vorn/ast/clone.h"

namespace vorn::analyzer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::CodesOf;
using testing::Parse;
using testing::Unit;
using ostel::typesystem::ParameterPassingMode;

// A source and the codes it must give, in the order of reporting. An empty list means that the
// unit is accepted.
struct Case {
  const char* source;
  std::vector<int> codes;
};

TEST(Imports, AnImportNotPublishedYetWaitsSilentlyAndAttachesInALaterRepetition) {
  // The procedure's block imports the root's constant as another unit would publish it.
  Unit unit = Parse("program p; const Src = 5; procedure q(); imp Src : lib; begin end; begin end.");
  ASSERT_THAT(unit.Codes(), IsEmpty());
  // lib is not registered yet, so both passes must leave the import deferred without a code: the
  // namespace may still appear between repetitions.
  unit.Run(kShallowPass, false);
  unit.Run(kImportAttachPass, false);
  auto* q = static_cast<ast::FunctionDeclaration*>(unit.Find("q"));
  auto* import = unit.Find("Src", q->Block());
  ASSERT_NE(import, nullptr);
  EXPECT_EQ(unit.resolution[import], DeclarationResolutionState::DeferredImport);
  EXPECT_THAT(unit.Codes(), IsEmpty());

  // The namespace has to exist before a declaration can be published in it. For both calls a null
  // result means success.
  ASSERT_EQ(unit.registry->RegisterNamespace("lib"), nullptr);
  ASSERT_EQ(unit.registry->PublishDeclarationAsView("lib", unit.Find("Src")), nullptr);
  // The tree is unchanged since the last run of this pass; the registry alone has gained Src. That
  // is enough to move the import from DeferredImport to Resolved.
  unit.Run(kImportAttachPass, false);
  EXPECT_EQ(unit.resolution[import], DeclarationResolutionState::Resolved);
  // The search covers q's own block only. The root declares Src too, so a search through the
  // enclosing blocks would succeed even if nothing had been attached.
  ast::SymbolRef attached = q->Block()->SearchSymbolCurrent("Src");
  ASSERT_TRUE(attached);
  EXPECT_EQ(ast::ValueString(attached->Content().Value), "5");
  for (AnalyzerPass pass : {kResolveDeferredPass, kDeepPass}) unit.Run(pass, true);
  EXPECT_THAT(unit.Codes(), IsEmpty());
}

TEST(Imports, AnAliasedNamespaceMemberAttachesUnderTheAliasAndClashesAreExplained) {
  Unit unit = Parse(
      "program p; const Src = 5; Other = 6;\n"
      "procedure q(); imp K = Src, Other : lib; imp Other : lib2; imp * : lib; begin end;\n"
      "begin end.");
  ASSERT_THAT(unit.Codes(), IsEmpty());
  // Both namespaces publish the same two constants, so the second import of Other clashes by its
  // local name although it stands for the same declaration.
  for (const char* space : {"lib", "lib2"}) {
    ASSERT_EQ(unit.registry->RegisterNamespace(space), nullptr);
    ASSERT_EQ(unit.registry->PublishDeclarationAsView(space, unit.Find("Src")), nullptr);
    ASSERT_EQ(unit.registry->PublishDeclarationAsView(space, unit.Find("Other")), nullptr);
  }
  unit.RunAll();
  auto* q = static_cast<ast::FunctionDeclaration*>(unit.Find("q"));
  EXPECT_TRUE(q->Block()->SearchSymbolCurrent("K"));
  // K = Src attaches the member under its alias alone, and the wildcard does not add it under its
  // own name either.
  EXPECT_FALSE(q->Block()->SearchSymbolCurrent("Src"));
  // The second Other clashes with the first import's; the wildcard brings Other once more.
  EXPECT_THAT(unit.Codes(), ElementsAre(5415, 5415));
}

TEST(Imports, AWildcardReportsEachProtectedPublishedNameAndAttachesNothing) {
  Unit unit = Parse("program p; imp * : lib; begin end.");
  ASSERT_EQ(unit.registry->RegisterNamespace("lib"), nullptr);
  const auto* int32 = unit.Root()->TypeRegistry()->BuiltInDataType("int32");
  // math and int64 are protected names and give 5088 each. Fine is not protected and draws no
  // code, yet the wildcard does not attach it as a symbol.
  for (const char* name : {"math", "Fine", "int64"}) {
    auto* literal = ast::newPredefinedLiteralUse(*unit.arena, std::int32_t{1}, int32, 0);
    // The constants are built as nodes because a source that declares int64 as a constant would
    // itself be refused.
    auto* constant = ast::newConstantDeclaration(*unit.arena, name, literal, ast::ConstantKind::None, 0);
    ASSERT_EQ(unit.registry->PublishDeclarationAsView("lib", constant), nullptr);
  }
  unit.RunAll();
  EXPECT_THAT(unit.Codes(), ElementsAre(5088, 5088));
  EXPECT_FALSE(unit.Root()->SearchSymbolCurrent("Fine"));
}

TEST(Imports, ProtectedLocalNamesAndSelfImports) {
  // Protection applies to the local name: in int64 = MaxInt64 the alias is refused, whatever the
  // member is called. Importing from p inside p gives 5023 even though p is registered, and an
  // unregistered namespace gives 5020 both for a member and for the whole namespace.
  const Case cases[] = {
      {"program p; imp math : limits; begin end.", {5088}},
      {"program p; imp int64 = MaxInt64 : limits; begin end.", {5088}},
      {"program p; imp MaxInt8 : p; begin end.", {5023}},
      {"program p; imp X : nolib; begin end.", {5020}},
      {"program p; imp nolib; begin end.", {5020}},
  };
  for (const Case& c : cases) {
    Unit unit = Parse(c.source);
    // limits and p are registered so that the first three rows fail for their own reasons and not
    // for an absent namespace.
    ASSERT_EQ(unit.registry->RegisterNamespace("limits"), nullptr);
    ASSERT_EQ(unit.registry->RegisterNamespace("p"), nullptr);
    unit.RunAll();
    EXPECT_THAT(unit.Codes(), ElementsAreArray(c.codes)) << c.source;
  }
}

// Registers the namespace lib in the unit's registry and publishes there the constant Src of the
// library unit, which must outlive the unit's views of it.
constexpr const char* kLibrary = "program s; const Src = 7; begin end.";
void PublishSrcInLib(Unit& unit, Unit& library) {
  // A failed ASSERT leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
  // in order to stop as well.
  ASSERT_THAT(unit.Codes(), IsEmpty());
  ASSERT_EQ(unit.registry->RegisterNamespace("lib"), nullptr);
  // The library goes through all its passes before Src is published, so that what other units view
  // is an analyzed constant.
  library.RunAll();
  ASSERT_EQ(unit.registry->PublishDeclarationAsView("lib", library.Find("Src")), nullptr);
}

TEST(QualifiedNames, SelectionsOfAnImportedNamespaceBecomeOneViewInSourceOrder) {
  Unit unit = Parse(
      "program p; imp lib; var a : int64;\n"
      "begin a := lib.Src; a := lib.Src; a := lib.Nope; a := lib.Nope end.");
  Unit library = Parse(kLibrary);
  ASSERT_NO_FATAL_FAILURE(PublishSrcInLib(unit, library));
  unit.RunAll();
  EXPECT_TRUE(unit.Root()->SearchSymbolCurrent("lib.Src"));
  int views = 0;
  // Both uses of lib.Src must share one view. The symbol lookup above would also succeed with two,
  // so the declarations themselves are counted.
  for (auto* declaration : unit.Root()->DeclarationScope()->Declarations()) {
    if (declaration->IdentifierName() == "lib.Src") ++views;
  }
  EXPECT_EQ(views, 1);
  // The first use of the missing member carries 5437; each use then fails in the deep pass.
  EXPECT_THAT(unit.Codes(), ElementsAre(5437, 5018, 5018));
}

TEST(QualifiedNames, ASelectionOfALocalDeclarationIsLeftAlone) {
  Unit unit = Parse("program p; imp limits; type R = record x : int64; end; var limits : R; var a : int64;\n"
                    "begin a := limits.x end.");
  ASSERT_EQ(unit.registry->RegisterNamespace("limits"), nullptr);
  unit.RunAll();
  // limits is an imported namespace and a record variable at once. The local variable wins:
  // limits.x stays a field selection, and no view of that name is made.
  EXPECT_FALSE(unit.Root()->SearchSymbolCurrent("limits.x"));
}

TEST(QualifiedNames, AUnitWalkedWithoutFindingOneIsWalkedAgainOnceItsTreeChanges) {
  // Nothing imported and nothing qualified: a repetition of pass 2 finds nothing either, until a
  // qualified name enters the tree.
  Unit unit = Parse("program p; var a : int64; begin a := 1 end.");
  ASSERT_THAT(unit.Codes(), IsEmpty());
  unit.Run(kShallowPass, false);
  unit.Run(kImportAttachPass, false);
  // The repetition matters: it runs over an unchanged tree after a walk that found nothing, the
  // state in which a further walk could be skipped.
  unit.Run(kImportAttachPass, false);
  ASSERT_THAT(unit.Codes(), IsEmpty());
  ast::Expression* value = testing::AssignedValues(unit.Root()).at(0);
  auto* dotted = ast::newIdentifierUse(*unit.arena, "q.x", ast::IdentifierKind::Constant,
                                       ast::UsageMode::Read | ast::UsageMode::Right, {}, ast::LiteralSign::NoSign,
                                       value->Index());
  // The literal 1 gives way to q.x through its parent. This change must make the unit count as not
  // yet walked, or q.x would go unnoticed.
  ASSERT_EQ(value->Parent()->ReplaceChild(value, dotted), nullptr);
  unit.Run(kImportAttachPass, true);
  // q is no imported namespace, hence 5436. A member missing from a namespace that is imported
  // gives 5437 instead.
  EXPECT_THAT(unit.Codes(), ElementsAre(5436));
}

TEST(QualifiedNames, AWalkThatMetNoNamespaceIsRepeatedOnceASelectionBaseSpellsOne) {
  // The first walk meets only a record variable's selection; a base that comes to spell the
  // imported namespace afterwards, renamed in place or put in, must still be found.
  const std::function<void(Unit&, ast::IdentifierUse* base)> ways[] = {
      [](Unit&, ast::IdentifierUse* base) { base->SetIdentifierName("lib"); },
      [](Unit& unit, ast::IdentifierUse* base) {
        auto* spelled = ast::newIdentifierUse(*unit.arena, "lib", base->IdentifierKind(), base->UsageMode(), {},
                                              ast::LiteralSign::NoSign, base->Index());
        ASSERT_EQ(base->Parent()->ReplaceChild(base, spelled), nullptr);
      },
  };
  for (const auto& change : ways) {
    Unit unit = Parse("program p; imp lib; type R = record x : int64; end; var pt : R; a : int64;\n"
                      "begin a := pt.x end.");
    Unit library = Parse(kLibrary);
    ASSERT_NO_FATAL_FAILURE(PublishSrcInLib(unit, library));
    unit.Run(kShallowPass, false);
    unit.Run(kImportAttachPass, false);
    unit.Run(kImportAttachPass, false);
    ASSERT_THAT(unit.Codes(), IsEmpty());
    auto* selection = testing::AssignedValues(unit.Root()).at(0);
    // The kind is checked before each static_cast, which would not itself notice a node of another
    // kind.
    ASSERT_EQ(selection->Kind(), ast::NodeKind::SelectionOperation);
    auto* base = static_cast<ast::SelectionOperation*>(selection)->Operand();
    ASSERT_EQ(base->Kind(), ast::NodeKind::IdentifierUse);
    change(unit, static_cast<ast::IdentifierUse*>(base));
    unit.Run(kImportAttachPass, true);
    // lib publishes Src alone, so once the base spells lib, the selection of x asks for a member
    // that is not there. The 5437 thus proves that the walk was repeated; other codes may come
    // with it.
    EXPECT_THAT(unit.Codes(), ::testing::Contains(5437));
  }
}

TEST(QualifiedNames, EveryWayADottedUseOrAnImportIsMadeIsCountedAndTheWalkFindsIt) {
  // The walk is skipped while no dotted use and no import was ever made, so each way of making
  // one must move the count, and the use made each way must still be reported.
  auto dotted = [](ast::NodeArena& arena, std::int64_t at) {
    return ast::newIdentifierUse(arena, "q.x", ast::IdentifierKind::Constant,
                                 ast::UsageMode::Read | ast::UsageMode::Right, {}, ast::LiteralSign::NoSign, at);
  };
  struct Way {
    const char* name;
    std::function<ast::Node*(Unit&, ast::IdentifierUse* plain)> make;  // the node to put in plain's place
  };
  const Way ways[] = {
      {"made", [&](Unit& unit, ast::IdentifierUse* plain) { return dotted(*unit.arena, plain->Index()); }},
      {"renamed",
       [](Unit&, ast::IdentifierUse* plain) {
         // Renames in place and returns the same node, which tells the loop below that there is
         // nothing to replace.
         plain->SetIdentifierName("q.x");
         return plain;
       }},
      {"cloned from another arena",
       [&](Unit& unit, ast::IdentifierUse* plain) {
         // Making the original moves the count too, so the count is read again after that and the
         // copy alone must raise it. The copy is put in the unit's arena, as this one ends with
         // the function.
         ast::NodeArena other;
         auto* origin = dotted(other, plain->Index());
         const std::uint64_t made = ast::QualifiedNameCandidatesMade();
         ast::Node* copy = ast::CloneSubtree(*unit.arena, origin, nullptr);
         EXPECT_GT(ast::QualifiedNameCandidatesMade(), made);
         return copy;
       }},
  };
  for (const Way& way : ways) {
    Unit unit = Parse("program p; const b = 1; var a : int64; begin a := b end.");
    ASSERT_THAT(unit.Codes(), IsEmpty());
    unit.Run(kShallowPass, false);
    auto* plain = static_cast<ast::IdentifierUse*>(testing::AssignedValues(unit.Root()).at(0));
    ASSERT_EQ(plain->Kind(), ast::NodeKind::IdentifierUse);
    // The count is not tied to a unit, and earlier parses and tests may have moved it, so it is
    // compared with a value read just before and not with a fixed number.
    const std::uint64_t before = ast::QualifiedNameCandidatesMade();
    ast::Node* replacement = way.make(unit, plain);
    if (replacement != plain) {
      ASSERT_EQ(plain->Parent()->ReplaceChild(plain, replacement), nullptr);
    }
    EXPECT_GT(ast::QualifiedNameCandidatesMade(), before) << way.name;
    unit.Run(kImportAttachPass, true);
    EXPECT_THAT(unit.Codes(), ::testing::Contains(5436)) << way.name;
  }
  // A plain name moves nothing; a parsed import declaration does.
  const std::uint64_t before = ast::QualifiedNameCandidatesMade();
  ast::NodeArena other;
  (void)ast::newIdentifierUse(other, "plain", ast::IdentifierKind::Constant, ast::UsageMode::Read, {},
                              ast::LiteralSign::NoSign, 0);
  // Equality and not merely a small rise: if plain names counted, almost any unit would move the
  // count and the walk would seldom be skipped.
  EXPECT_EQ(ast::QualifiedNameCandidatesMade(), before);
  // Parsing alone must count the import, since no pass is run on this unit.
  Unit importing = Parse("program p; imp lib; begin end.");
  EXPECT_GT(ast::QualifiedNameCandidatesMade(), before);
}

TEST(QualifiedNames, ABaseSpellingAnImportedNamespaceIsFoundWhicheverCameFirst) {
  // The walk is also skipped while no use was ever named after a namespace some linked import
  // names: the use's name and the import's link must each be noted, in either order. Each case
  // spells a namespace no other test uses, so that no earlier note hides a missing one.
  struct Case {
    const char* name;
    const char* program;
    std::function<void(Unit&)> change;
  };
  // The two rows are the two orders. In the first the import is linked by the parse and the base
  // comes to spell nsbefore later; in the second the base spells nsafter from the start and the
  // import follows.
  const Case cases[] = {
      {"a base renamed after the import",
       "program p; imp nsbefore; type R = record x : int64; end; var pt : R; a : int64;\n"
       "begin a := pt.x end.",
       [](Unit& unit) {
         auto* selection = static_cast<ast::SelectionOperation*>(testing::AssignedValues(unit.Root()).at(0));
         static_cast<ast::IdentifierUse*>(selection->Operand())->SetIdentifierName("nsbefore");
       }},
      {"an import linked after the base",
       "program p; type R = record x : int64; end; var pt : R; a : int64;\nbegin a := nsafter.x end.",
       [](Unit& unit) {
         // The import is made without a parse. Its namespace is set before it is linked, so that
         // the link already finds a name to note.
         auto* import = unit.arena->Make<ast::ImportDeclaration>(".");
         import->SetNamespace("nsafter");
         ASSERT_EQ(unit.Root()->AppendDeclarations({import}), nullptr);
       }},
  };
  for (const Case& each : cases) {
    Unit unit = Parse(each.program);
    unit.Run(kShallowPass, false);
    unit.Run(kImportAttachPass, false);
    // Other codes are allowed at this point, because nsafter is used before anything declares it.
    // What must not be there yet is 5437, or the check after the change would prove nothing.
    ASSERT_THAT(unit.Codes(), ::testing::Not(::testing::Contains(5437))) << each.name;
    each.change(unit);
    unit.Run(kImportAttachPass, true);
    EXPECT_THAT(unit.Codes(), ::testing::Contains(5437)) << each.name;
  }
}

TEST(QualifiedNames, SplitRefusesQualifiersAndDotsAtTheEnds) {
  // The result is the namespace, the member and a flag that tells whether the name was split:
  // io.write gives io, write and true.
  EXPECT_EQ(staticAnalysis::splitQualifiedName("io.write"), std::make_tuple(std::string("io"), std::string("write"), true));
  // ptr, als and own are type qualifiers and not namespaces, so a name that starts with one is not
  // split. An empty part on either side of the dot refuses the name too, as does the lack of a
  // dot.
  for (const char* name : {"ptr.T", "als.T", "own.T", ".x", "x.", "plain"}) {
    EXPECT_FALSE(std::get<2>(staticAnalysis::splitQualifiedName(name))) << name;
  }
}

TEST(ConstantDeclarations, FoldedValuesAndRefusals) {
  // A uint8 ends at 255, so 200 folds and 300 is refused with 5357. Two values for three elements
  // give 5356, while a flat list for a two-dimensional array and a bare number for a record give
  // 5355. A second k gives 5019, and the variable v cannot supply a constant's value, hence 5079.
  const Case cases[] = {
      {"program p; const k : uint8 = 200; begin end.", {}},
      {"program p; const k : uint8 = 300; begin end.", {5357}},
      {"program p; type A = array[1..3] of int32; const k : A = (1, 2); begin end.", {5356}},
      {"program p; type A = array[1..2, 1..2] of int32; const k : A = (1, 2, 3, 4); begin end.", {5355}},
      {"program p; type R = record x : int64; end; const k : R = 1; begin end.", {5355}},
      {"program p; const int64 = 1; begin end.", {5089}},
      {"program p; const k = 1; k = 2; begin end.", {5019}},
      {"program p; const k : Nope = 1; begin end.", {5031}},
      {"program p; var v : int64; procedure q(); const k = v; begin end; begin end.", {5079}},
  };
  for (const Case& c : cases) EXPECT_THAT(CodesOf(c.source), ElementsAreArray(c.codes)) << c.source;
}

TEST(ConstantDeclarations, AConstantOfATemplatesParameterHasNoValueAndATypeOfAnEnclosingBlockIsNotLocal) {
  Unit unit = Parse(
      "program p; gen T is ordered; type L = int32;\n"
      "function f(x : T) : T; const c : T = 1; begin f := x end;\n"
      "function g(x : L) : L; begin g := x end;\n"
      "begin end.");
  unit.RunAll();
  ASSERT_THAT(unit.Codes(), IsEmpty());
  auto* f = static_cast<ast::FunctionDeclaration*>(unit.Find("f"));
  ast::SymbolRef c = f->Block()->SearchSymbolCurrent("c");
  ASSERT_TRUE(c);
  // The type of c is the template's parameter T, so the literal 1 has no concrete type to be
  // folded to. The symbol carries the generic type and an empty value, which readers must expect.
  EXPECT_TRUE(c->DataType()->IsGeneric());
  EXPECT_FALSE(c->Content().Value.has_value());
  auto* g = static_cast<ast::FunctionDeclaration*>(unit.Find("g"));
  // L is concrete and visible in g, but it is declared in the root, so it is not local to g's
  // block. T is declared there too, as a generic parameter, and is no local concrete type of f.
  EXPECT_FALSE(staticAnalysis::functionLocalConcreteTypeName(g->Block(), "L"));
  EXPECT_FALSE(staticAnalysis::functionLocalConcreteTypeName(f->Block(), "T"));
}

TEST(ConstantDeclarations, ARegexConstantIsAStringAndArraysFoldElementByElement) {
  Unit unit = Parse(
      "program p; type F = array[1..2] of float64; U = array[1..2] of unicode;\n"
      "const r = 0r\"ab+\"; f : F = (1.5, 2.0); u : U = ('a', 'b'); begin end.");
  unit.RunAll();
  ASSERT_THAT(unit.Codes(), IsEmpty());
  // A regex literal yields a constant of the built-in string type.
  EXPECT_TRUE(unit.Find("r")->Symbol()->DataType()->IsBuiltInString());
  // any_cast throws when the stored type differs, so these lines also check the form of the folded
  // value: an ArrayConstantValue with one entry per element, here doubles, the second being 2.0.
  auto elements = std::any_cast<ArrayConstantValue>(unit.Find("f")->Symbol()->Content().Value).Elements;
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(std::any_cast<double>(elements[1]), 2.0);
  EXPECT_EQ(std::any_cast<ArrayConstantValue>(unit.Find("u")->Symbol()->Content().Value).Elements.size(), 2u);
}

TEST(Routines, DiagnosticsOfResultsDomainsAndKinds) {
  // A task may take an int64 but not a record that holds a string (5318). A stream result is
  // refused for a plain function (5414), and a callback may not declare a failure (5512) even
  // though E exists. A procedure nested in the generic function f gives 5424.
  const Case cases[] = {
      {"program p; function f() : Missing; begin end; begin end.", {5094}},
      {"program p; function f() : stream of int32; begin end; begin end.", {5414}},
      {"program p; procedure f() fails Nowhere; begin end; begin end.", {5301}},
      {"program p; type R = record s : string; end; task t(r : R); begin end; begin end.", {5318}},
      {"program p; task t(n : int64); begin end; begin end.", {}},
      {"program p; type E = error (A); callback c(x : int32) fails E; begin end; begin end.", {5512}},
      {"program p; procedure q(); begin end; procedure q(); begin end; begin end.", {5019}},
      {"program p; gen T is ordered; function f(x : T) : T; procedure g(); begin end; begin end; begin end.", {5424}},
  };
  for (const Case& c : cases) EXPECT_THAT(CodesOf(c.source), ElementsAreArray(c.codes)) << c.source;
}

TEST(Routines, ARefusedCallbackKeepsItsSymbolAndEndsFailed) {
  Unit unit = Parse("program p; type E = error (A); callback c(x : int32) fails E; begin end; begin end.");
  unit.RunAll();
  ASSERT_THAT(unit.Codes(), ElementsAre(5512));
  auto* callback = unit.Find("c");
  // A refusal does not remove the symbol. Whether the callback was refused shows in its Failed
  // state, so testing the symbol for null is not enough.
  ASSERT_TRUE(callback->Symbol());
  EXPECT_EQ(unit.resolution[callback], DeclarationResolutionState::Failed);
}

TEST(Routines, FunctionTypesAreInternedAndTemplatesAreNot) {
  Unit unit = Parse(
      "program p; gen T is ordered;\n"
      "procedure a(x : int64); begin end; procedure b(y : int64); begin end;\n"
      "task t(z : int64); begin end;\n"
      "generator g(n : int32): stream of int32; begin end;\n"
      "function m(x : T) : T; begin end;\n"
      "begin end.");
  unit.RunAll();
  ASSERT_THAT(unit.Codes(), IsEmpty());
  const auto* a = unit.Find("a")->Symbol()->DataType();
  // The comparison is by address on purpose: equal signatures share one descriptor, and the
  // parameter names x and y play no part in that.
  EXPECT_EQ(a, unit.Find("b")->Symbol()->DataType());
  const auto* t = unit.Find("t")->Symbol()->DataType();
  // t takes the same int64 parameter as a, but being a task sets its type apart, and the text of
  // the type ends accordingly.
  EXPECT_NE(a, t);
  EXPECT_THAT(t->String(), ::testing::EndsWith(" task"));
  const auto* g = static_cast<const ostel::typesystem::FunctionTypeDescriptor*>(unit.Find("g")->Symbol()->DataType());
  EXPECT_THAT(g->String(), ::testing::EndsWith(" generator"));
  EXPECT_EQ(g->ReturnType()->Kind(), ostel::typesystem::DataTypeKind::Stream);
  const auto* m = unit.Find("m")->Symbol()->DataType();
  // The type of the template m is not entered in the root under its text, so a search for that
  // text finds nothing.
  EXPECT_FALSE(unit.Root()->SearchSymbol(m->String()));
}

TEST(Routines, TheUnitsRoutineListFollowsEveryChangeOfItsDeclarations) {
  // The routine the unit gains comes from another tree, which outlives the unit.
  Unit other = Parse("program q; procedure g; begin end; begin end.");
  Unit unit = Parse("program p; procedure f; begin end; begin end.");
  auto names = [&] {
    std::vector<std::string> found;
    // Asks for the list anew on each call, so that every check below sees what the unit answers at
    // that moment.
    for (auto* function : collectFunctionDeclarations(unit.Root())) found.push_back(function->IdentifierName());
    return found;
  };
  EXPECT_THAT(names(), ElementsAre("f"));
  // Asked twice with nothing changed in between: a list kept from the first call must read the
  // same. The append that follows must then show up in it, with g after f.
  EXPECT_THAT(names(), ElementsAre("f"));
  ASSERT_EQ(unit.Root()->AppendDeclarations({other.Find("g")}), nullptr);
  EXPECT_THAT(names(), ElementsAre("f", "g"));
}

TEST(Routines, ASignatureGetsItsGlobalNameOnce) {
  Unit unit = Parse("library lib; exp procedure f(); begin end; begin end.");
  unit.RunAll();
  ASSERT_THAT(unit.Codes(), IsEmpty());
  auto* f = unit.Find("f");
  // The signature symbol borrows the type of f but is a new symbol, so its global name must come
  // from the first visit.
  ast::SymbolRef signature = ast::NewSymbol("f", ast::EntryKind::Signature, f->Symbol()->DataType(),
                                            ostel::errors::Component::Ast);
  auto view = ast::NewView(*unit.arena, f).first;
  ASSERT_NE(view, nullptr);
  staticAnalysis analysis = unit.Analysis(kDeepPass);
  auto* declaration = static_cast<ast::SignatureDeclaration*>(view);
  declaration->SetSymbol(signature);
  analysis.VisitSignatureDeclaration(declaration);
  // The global name joins the two parts with a double underscore: lib and f give lib__f.
  EXPECT_EQ(declaration->Symbol()->Content().GlobalName, "lib__f");
  // With this output name a name computed afresh could differ, so finding lib__f again shows that
  // a second visit keeps the name already set.
  analysis.outputBinaryName = "other";
  analysis.VisitSignatureDeclaration(declaration);
  EXPECT_EQ(declaration->Symbol()->Content().GlobalName, "lib__f");
}

TEST(Parameters, PassingModesAndRefusals) {
  Unit unit = Parse(
      "program p; type Sixteen = record a, b : int64; end; Big = record a, b, c : int64; end;\n"
      "Dyn = record d : vector of int64; n, m : int64; end; W = int[128];\n"
      "procedure q(const s : Sixteen, const b : Big, const d : Dyn, const v : vector of int64,\n"
      "            w : array[lo..hi : int64] of int32, const i : W); begin end;\n"
      "procedure g(x : vector of int64); begin end;\n"
      "begin end.");
  ASSERT_THAT(unit.Codes(), IsEmpty());
  unit.RunAll();
  ASSERT_THAT(unit.Codes(), IsEmpty());
  auto* q = static_cast<ast::FunctionDeclaration*>(unit.Find("q"));
  // Looks the parameter up from q's block and reads the mode stored on its declaration.
  auto mode = [&](const char* name) {
    return static_cast<ast::ParameterDeclaration*>(unit.Find(name, q->Block()))->PassingMode();
  };
  // Size decides for plain records: two int64 fields make 16 bytes and pass by value, three make
  // 24 and pass by address.
  EXPECT_EQ(mode("s"), ParameterPassingMode::ByConstantValue);
  EXPECT_EQ(mode("b"), ParameterPassingMode::ByConstantAddress);
  // A record with a vector in it passes by address, while a vector that is itself the parameter
  // passes by value.
  EXPECT_EQ(mode("d"), ParameterPassingMode::ByConstantAddress);
  EXPECT_EQ(mode("v"), ParameterPassingMode::ByConstantValue);
  // w is not marked const in the source, yet an array parameter with its bounds in the signature
  // gets the constant mode.
  EXPECT_EQ(mode("w"), ParameterPassingMode::ByConstantValue);
  EXPECT_EQ(mode("i"), ParameterPassingMode::ByConstantValue);
  // The mode is stored on the declaration and again in the content of its symbol; code that
  // changes one must keep the other equal.
  EXPECT_EQ(q->Block()->SearchSymbolCurrent("b")->Content().PassingMode, ParameterPassingMode::ByConstantAddress);
  // The vector of g is not const, and the block that receives it must be a region owner.
  EXPECT_TRUE(static_cast<ast::FunctionDeclaration*>(unit.Find("g"))->Block()->IsRegionOwner());
}

TEST(Parameters, Refusals) {
  // A task may not take an array with open bounds (5440), and the bounds must be int64, not int32
  // (5346). Where both the bound type and the element type are unknown, a single 5096 is given.
  // The protected name int64 gives 5090 for a parameter, where a constant of that name gives 5089.
  const Case cases[] = {
      {"program p; task t(v : array[lo..hi : int64] of int32); begin end; begin end.", {5440}},
      {"program p; procedure q(v : array[lo..hi : int32] of int32); begin end; begin end.", {5346}},
      {"program p; procedure q(v : array[lo..hi : Nope1] of Nope2); begin end; begin end.", {5096}},
      {"program p; function f(x : Nope) : int64; begin end; begin end.", {5095}},
      {"program p; procedure q(const s : string); begin end; begin end.", {5543}},
      {"program p; procedure q(x : int64, x : int64); begin end; begin end.", {5019}},
      {"program p; procedure q(int64 : int64); begin end; begin end.", {5090}},
  };
  for (const Case& c : cases) EXPECT_THAT(CodesOf(c.source), ElementsAreArray(c.codes)) << c.source;
}

}  // namespace
}  // namespace vorn::analyzer
