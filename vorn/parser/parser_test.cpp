// The unit entry, the block structure and the declaration sections.
#include "vorn/parser/parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/support/text_hash.h"
#include "vorn/ast/walk.h"
#include "vorn/parser/testing_test.h"
#include "vorn/scanner/scanner.h"

namespace vorn::parser {
namespace {

using testing::Parsed;
using testing::ParseText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Parses short source texts and checks what comes back: the diagnostic codes in order, chosen
// messages, and the tree of blocks and declarations. Faulty inputs go mostly through tables of
// cases, compared one by one with the codes they must give. Valid inputs are kept in a Parsed,
// whose declarations are looked up by name and cast to the node type the source calls for. Those
// casts are unchecked, so many tests first assert that no code was raised or that the lookup found
// a node.
struct DiagnosticCase {
  std::string source;
  std::vector<int> codes;
  // The first diagnostic's message, when it matters.
  std::string message;
};

// The code list must match in full and in order, so one extra follow-on diagnostic fails the case.
// An empty message leaves the text unchecked, and a given one is compared with the first
// diagnostic. When nothing was reported the message step is skipped, because front() needs an
// element; the code comparison has then already failed. The checks are non-fatal, so one run shows
// all the broken cases, labelled by their source.
void ExpectDiagnostics(const std::vector<DiagnosticCase>& cases) {
  for (const auto& c : cases) {
    Parsed p = ParseText(c.source);
    EXPECT_EQ(p.Codes(), c.codes) << c.source;
    if (!c.message.empty() && !p.Messages().empty()) EXPECT_EQ(p.Messages().front(), c.message) << c.source;
  }
}

TEST(Unit, HeaderAndEnd) {
  // The broken headers give one code apiece. After `program 42` or a missing semicolon the parser
  // picks up again without a second report, and the exact lists hold it to that.
  ExpectDiagnostics({
      {"program demo; begin end.", {}, ""},
      {"library l; begin end.", {}, ""},
      {"object o; begin end.", {}, ""},
      {"program 42; begin end.", {2008}, "expected identifier, found integer"},
      {"begin end.", {2005}, "expected keyword to declare the output kind, found begin"},
      {"program p; begin end. x", {2003}, ""},
      {"program p begin end.", {2015}, "expected semicolon, found begin"},
  });
}

TEST(Unit, ProgramNameAndRootBlock) {
  Parsed p = testing::Parsed{};
  // The last argument is the base for block numbers. Numbering starts one above it, so the root
  // gets 3'000'001.
  p.result = ParseSource("program demo; begin end.", p.handler, testing::Registry(), *p.arena, 3'000'000);
  EXPECT_EQ(p.result.Kind, UnitKind::Program);
  EXPECT_EQ(p.result.Name, "demo");
  ASSERT_NE(p.result.Root, nullptr);
  EXPECT_EQ(p.result.Root->Id(), 3'000'001);
  EXPECT_EQ(p.result.Root->Depth(), 0);
  EXPECT_TRUE(p.result.Root->IsRootBlock());
  EXPECT_EQ(p.result.Root->Statement()->Kind(), ast::NodeKind::CompoundStatement);
  EXPECT_NE(p.result.TokenHandler, nullptr);
  EXPECT_EQ(p.result.Err, nullptr);
}

TEST(Unit, ReservedWordAsNameSkipsToTheEnd) {
  Parsed p = ParseText("program begin end.");
  // The word is reported as reserved, then as a missing identifier. The semicolon is then missed
  // at the end of file and not at `end`, which shows that the rest of the source was skipped.
  // Later codes are left open, hence the lower bound on the size.
  ASSERT_GE(p.Codes().size(), 3u);
  EXPECT_EQ(p.Codes()[0], 2065);
  EXPECT_EQ(p.Codes()[1], 2008);
  EXPECT_EQ(p.Codes()[2], 2015);
  EXPECT_EQ(p.Messages()[1], "expected identifier, found begin");
  EXPECT_EQ(p.Messages()[2], "expected semicolon, found end of file");
}

TEST(Unit, MissingPeriodNamesTheEndOfFile) {
  Parsed p = ParseText("program p; begin end");
  ASSERT_FALSE(p.Codes().empty());
  EXPECT_EQ(p.Codes().back(), 2007);
  EXPECT_EQ(p.Messages().back(), "expected period at end of the program, found end of file");
  // The source just stops, so the missing period must not also count as trailing tokens, which is
  // what 2003 stands for in `end. x`.
  for (int code : p.Codes()) EXPECT_NE(code, 2003);
}

TEST(Unit, TrailingTokensAreReportedAtTheFirstOfThem) {
  // Tokens are counted from zero: program 0, p 1, semicolon 2, begin 3, end 4, period 5, x 6, y 7.
  // Two stray tokens still give a single diagnostic.
  Parsed p = ParseText("program p; begin end. x y");
  ASSERT_THAT(p.Codes(), ElementsAre(2003));
  // "x" is token 6; the report stands at the last token, where the cursor ends.
  EXPECT_EQ(p.Positions().front(), 7);
}

// The failure travels in result.Err and the handler stays empty, so a caller that looks at the
// handler alone would take an empty source for a good parse. A text holding nothing but a comment
// behaves the same way.
TEST(Unit, EmptySourceIsReturnedNotReported) {
  for (const char* source : {"", "// nothing but a comment\n"}) {
    Parsed p = ParseText(source);
    ASSERT_NE(p.result.Err, nullptr) << source;
    EXPECT_TRUE(ostel::errors::HasFailure(p.result.Err, {2002}));
    EXPECT_THAT(p.Codes(), IsEmpty());
    EXPECT_EQ(p.result.Root, nullptr);
  }
}

TEST(Unit, AParserServesOneParse) {
  ast::NodeArena arena;
  auto handler = ostel::errors::NewErrorHandler();
  auto scanner = scanner::NewScanner(ostel::token::ReservedWords(), ostel::token::Operators(), handler);
  auto tokens = std::make_shared<const TokenStream>(scanner.Scan("program p; begin end."));
  auto parser = NewParser(tokens, handler, testing::Registry(), arena);
  // The first call uses the parser up. The second raises a Panic with a fatal diagnostic instead
  // of returning a result, so another parse needs another parser, even for the same token stream.
  parser->Parse(0);
  try {
    parser->Parse(0);
    // FAIL returns from the test and by default throws nothing, so the handler below cannot
    // mistake it for the expected panic.
    FAIL() << "a second parse must fail";
  } catch (const ostel::support::Panic& panic) {
    EXPECT_TRUE(ostel::errors::HasFailure(panic.Diagnostic(), {2001}));
    EXPECT_TRUE(ostel::errors::HasSeverity(panic.Diagnostic(), ostel::errors::Severity::Fatal));
  }
}

TEST(Sections, OrderOfTheFinishedBlock) {
  Parsed p = ParseText(
      "program p; const a = 1; type T = integer; const b = 2; var v : T; gen G is Ordered; imp io; "
      "begin end.");
  EXPECT_THAT(p.Codes(), IsEmpty());
  // The block lists declarations by kind and not as written: generic, import, constants, type,
  // variable. So b, written after T, stands before it, while a and b keep their own order. The dot
  // is the name given to an import of a whole namespace.
  EXPECT_THAT(p.DeclarationNames(), ElementsAre("G", ".", "a", "b", "T", "v"));
}

TEST(Sections, LateSectionsAreReportedAndStillDeclared) {
  ExpectDiagnostics({
      {"program p; procedure q(); begin end; var x : integer; begin end.",
       {2044},
       "a variable declaration cannot follow a function or procedure; move all of the block's constant, type, and "
       "variable declarations above its functions and procedures"},
      {"program p; procedure q(); begin end; imp io; begin end.", {2069}, ""},
  });
  Parsed p = ParseText("program p; procedure q(); begin end; var x : integer; begin end.");
  // Being reported does not drop a declaration: x is written after q but still listed before it,
  // in the place where variables go.
  EXPECT_THAT(p.DeclarationNames(), ElementsAre("x", "q"));
}

TEST(Sections, Imports) {
  // Three clauses make four declarations, because a list gives one per name: `w = write, read :
  // io` yields write under the alias w and read without an alias, both in io.
  Parsed p = ParseText("program p; imp io; imp w = write, read : io; imp * : os; begin end.");
  EXPECT_THAT(p.Codes(), IsEmpty());
  auto declarations = p.Declarations();
  ASSERT_EQ(declarations.size(), 4u);
  auto import = [&](std::size_t i) { return static_cast<ast::ImportDeclaration*>(declarations[i]); };
  EXPECT_EQ(import(0)->IdentifierName(), ".");
  EXPECT_EQ(import(0)->Namespace(), "io");
  EXPECT_EQ(import(1)->IdentifierName(), "write");
  EXPECT_EQ(import(1)->Alias(), "w");
  EXPECT_EQ(import(2)->IdentifierName(), "read");
  EXPECT_EQ(import(2)->Alias(), "");
  EXPECT_EQ(import(2)->Namespace(), "io");
  EXPECT_EQ(import(3)->IdentifierName(), "*");

  ExpectDiagnostics({
      {"program p; imp a = * : io; begin end.", {2011}, ""},
      {"program p; imp *, b : io; begin end.", {2010}, ""},
  });
}

TEST(Sections, ConstantsAndGenerics) {
  // The parenthesised constants look alike but differ: `(1, 2)` is kept as two initializers, while
  // `(5)` is one grouped expression that prints as 5. A generic written with `is` has constraint
  // words; one written with a colon, such as N, has a value type.
  Parsed p = ParseText(
      "program p; const c : Point = (1, 2); d : integer = (5); e = 3; gen T is Numeric, Ordered; N : int64; "
      "begin end.");
  ASSERT_THAT(p.Codes(), IsEmpty());
  auto* c = static_cast<ast::ConstantDeclaration*>(p.Find("c"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->DeclaredTypeName(), "Point");
  EXPECT_EQ(c->Initializers().size(), 2u);
  auto* d = static_cast<ast::ConstantDeclaration*>(p.Find("d"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(testing::Show(d->Expression()), "5");
  auto* t = static_cast<ast::GenericDeclaration*>(p.Find("T"));
  ASSERT_NE(t, nullptr);
  EXPECT_THAT(t->ConstraintWords(), ElementsAre("Numeric", "Ordered"));
  auto* n = static_cast<ast::GenericDeclaration*>(p.Find("N"));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->ValueTypeName(), "int64");

  ExpectDiagnostics({
      {"program p; gen T Numeric; begin end.", {2041}, "expected 'is' keyword after the generic type parameter, found identifier"},
      {"program p; const a := 1; begin end.", {2012}, "expected equal, found becomes"},
  });
  // The missing `is` is reported, yet T is declared all the same, so the name can still be looked
  // up.
  EXPECT_NE(ParseText("program p; gen T Numeric; begin end.").Find("T"), nullptr);
}

TEST(Sections, ExportMarks) {
  // The const section has no entry here. The mark is followed by `function`, so it belongs to f
  // and not to a constant.
  Parsed p = ParseText("program p; const exp function f(): integer; begin end; begin end.");
  EXPECT_THAT(p.Codes(), IsEmpty());
  ASSERT_NE(p.Find("f"), nullptr);
  EXPECT_TRUE(p.Find("f")->IsExportMarked());

  ExpectDiagnostics({
      {"program p; exp var x : integer; begin end.",
       {2064},
       "the 'exp' mark prefixes an exportable declaration — a function, procedure, generator, task, or a constant or "
       "type entry — found variable; variables and imports are never exported"},
  });
}

TEST(Headings, FormsAndReturnTypes) {
  Parsed p = ParseText(
      "program p;\n"
      "generator g(n : integer): stream of integer; begin emit n end;\n"
      "callback cb(x : integer); begin end;\n"
      "task t(a : integer); begin end;\n"
      "function f(const a, b : integer, c : ptr): borrowed pointer Node fails E; begin end;\n"
      "begin end.");
  ASSERT_THAT(p.Codes(), IsEmpty());
  auto* g = static_cast<ast::FunctionDeclaration*>(p.Find("g"));
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->IsGeneratorDeclaration());
  // For a generator the return type is the element type; `stream of` is not part of the text.
  EXPECT_EQ(g->ReturnTypeName(), "integer");
  auto* cb = static_cast<ast::FunctionDeclaration*>(p.Find("cb"));
  ASSERT_NE(cb, nullptr);
  EXPECT_TRUE(cb->IsCallbackDeclaration());
  EXPECT_TRUE(cb->IsProcedure());
  // The root block has depth 0, so the block of a routine declared directly in the program has
  // depth 1.
  EXPECT_EQ(cb->Block()->Depth(), 1);
  auto* t = static_cast<ast::FunctionDeclaration*>(p.Find("t"));
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->IsTaskDeclaration());
  auto* f = static_cast<ast::FunctionDeclaration*>(p.Find("f"));
  ASSERT_NE(f, nullptr);
  // `borrowed pointer` is folded into a prefix of the type name, and the `fails` domain of a
  // heading is held apart from it.
  EXPECT_EQ(f->ReturnTypeName(), "als.ptr.Node");
  EXPECT_EQ(f->FailsDomainName(), "E");
  ASSERT_EQ(f->Parameters().size(), 3u);
  // `const` marks the name it precedes, not the whole group: a and b share a type, but b is passed
  // by plain value.
  EXPECT_EQ(f->Parameters()[0]->PassingMode(), ast::ParameterPassingMode::ByConstantValue);
  EXPECT_EQ(f->Parameters()[1]->PassingMode(), ast::ParameterPassingMode::ByValue);
  EXPECT_EQ(f->Parameters()[2]->IdentifierName(), "c");
  // The parameters head the body's declarations, the result variable closes them.
  auto body = f->Block()->DeclarationScope()->Declarations();
  ASSERT_GE(body.size(), 4u);
  EXPECT_EQ(body[0], f->Parameters()[0]);
  EXPECT_EQ(f->Block()->ReturnVariable()->IdentifierName(), "f");
}

TEST(Headings, Diagnostics) {
  // The return type must suit the form: a generator needs a stream, a function needs a type, and a
  // task has none. A conformant array cannot be shared by two names, since its bounds are declared
  // with one parameter.
  ExpectDiagnostics({
      {"program p; generator g(n : int64); begin end; begin end.",
       {2062},
       "a generator declares what it emits: give 'g' a ': stream of <type>' return type, because a body with "
       "nothing to emit into is a procedure"},
      {"program p; generator g(): integer; begin end; begin end.",
       {2061},
       "a generator answers a stream of its element type: expected 'stream of <type>' after the colon, found "
       "identifier"},
      {"program p; task t(): integer; begin end; begin end.", {2021}, ""},
      {"program p; function f(); begin end; begin end.", {2020}, ""},
      {"program p; procedure q(a, b : array[l..h : int64] of real); begin end; begin end.",
       {2059},
       "a conformant array parameter declares its own group: give 'a' its own 'name : array[low..high : int64] of "
       "T' entry"},
      {"program p; procedure q(const v : pointer array[l..h : int64] of real); begin end; begin end.", {2060}, ""},
      {"program p; procedure q(v : pointer array of real); begin end; begin end.", {2031, 2065, 2033, 2016, 2032}, ""},
  });
  // A semicolon between groups ends the heading there.
  Parsed p = ParseText("program p; function f(a, b : integer; c : real): integer; begin end; begin end.");
  std::vector<int> codes = p.Codes();
  // The first three codes are pinned and the rest left open, because the heading ends early and
  // the parser then has to recover from its remains.
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + 3), (std::vector<int>{2019, 2030, 2020}));
  EXPECT_EQ(p.Messages()[0], "expected comma or right parenthesis, found semicolon");
}

TEST(Headings, ConformantParameterAddsItsBounds) {
  Parsed p = ParseText("program p; procedure q(v : array[lo..hi : int64] of real); begin end; begin end.");
  ASSERT_THAT(p.Codes(), IsEmpty());
  auto* q = static_cast<ast::FunctionDeclaration*>(p.Find("q"));
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->Parameters().size(), 1u);
  ASSERT_NE(q->Parameters()[0]->ConformantSchema(), nullptr);
  EXPECT_EQ(q->Parameters()[0]->ConformantSchema()->ElementTypeName, "real");
  auto body = q->Block()->DeclarationScope()->Declarations();
  // The bounds become declarations of the body, right after v, although q still takes one
  // parameter. A procedure adds no result variable, so the count is exactly three.
  ASSERT_EQ(body.size(), 3u);
  EXPECT_EQ(body[1]->IdentifierName(), "lo");
  EXPECT_EQ(body[2]->IdentifierName(), "hi");
  EXPECT_EQ(static_cast<ast::VariableDeclaration*>(body[1])->VariableKind(), static_cast<ast::VariableKind>(12));
  EXPECT_EQ(body[2]->DataTypeName(), "int64");
}

// Writes all the headings first and then the bodies, so a procedure is declared inside the one
// before it. For depth 2 that is f0, f1, then `begin end;` closing f1, another closing f0, and
// last the program's own body.
std::string NestedFunctions(int depth) {
  std::string source = "program p;\n";
  for (int i = 0; i < depth; ++i) source += "procedure f" + std::to_string(i) + "();\n";
  for (int i = 0; i < depth; ++i) source += "begin end;\n";
  return source + "begin end.";
}

TEST(Blocks, NestingDepth) {
  // The root has depth 0 and f0 depth 1, so 16 procedures reach depth 16, which is still accepted.
  // One more asks for 17, the number in the message, and the refusal must not set off further
  // diagnostics.
  EXPECT_THAT(ParseText(NestedFunctions(16)).Codes(), IsEmpty());
  Parsed p = ParseText(NestedFunctions(17));
  ASSERT_THAT(p.Codes(), ElementsAre(2004));
  EXPECT_EQ(p.Messages().front(), "depth of block nesting exceeded: 17");
}

TEST(Blocks, IdentifiersFollowTheParseOrder) {
  Parsed p = ParseText(
      "program p; procedure f(); procedure g(); begin end; begin end; procedure h(); begin end; begin end.");
  ASSERT_THAT(p.Codes(), IsEmpty());
  auto* f = static_cast<ast::FunctionDeclaration*>(p.Find("f"));
  auto* h = static_cast<ast::FunctionDeclaration*>(p.Find("h"));
  auto inner = Parsed::Written(f->Block());
  ASSERT_EQ(inner.size(), 1u);
  auto* g = static_cast<ast::FunctionDeclaration*>(inner.front());
  // Numbers are given when a block is entered, not when it ends: f has 2 and the nested g has 3,
  // ahead of h with 4.
  EXPECT_EQ(p.result.Root->Id(), 1);
  EXPECT_EQ(f->Block()->Id(), 2);
  EXPECT_EQ(g->Block()->Id(), 3);
  EXPECT_EQ(h->Block()->Id(), 4);
  EXPECT_EQ(g->Block()->Depth(), 2);
  // Blocks and declarations alternate on the way up: the parent of g's block is g, and the parent
  // of g is the block of f.
  EXPECT_EQ(g->Block()->Parent(), g);
  EXPECT_EQ(g->Parent(), f->Block());
}

// A use carries its name's hash for the scopes' name tables; the parser keeps the hash per
// entry of the token stream's value table, which names and literals share. Here thousands of
// distinct names and literals fill the table, and the body meets the names in turn: every use, of
// each kind the parser makes, holds its own name's hash.
TEST(Blocks, UsesHoldTheirNamesHashAmongThousandsOfDistinctTexts) {
  constexpr int kConstants = 2600;
  constexpr int kVariables = 40;
  std::string source = "program p;\nconst";
  // The literals run from 100000 to 102599, so none repeats. With 2600 constant names and 40
  // variable names that makes 5240 different texts.
  for (int k = 0; k < kConstants; ++k) source += " c" + std::to_string(k) + " = " + std::to_string(100000 + k) + ";";
  source += "\nvar";
  for (int v = 0; v < kVariables; ++v) source += (v ? ", v" : " v") + std::to_string(v);
  source += " : int64;\nbegin\n";
  for (int k = 0; k < kConstants; ++k) {
    const std::string target = "v" + std::to_string(k % kVariables);
    // The factor 7 takes `other` through all 40 variables in another order than `target`. The two
    // never coincide: that would need 6k + 3 to be a multiple of 40, and 6k + 3 is odd. At k = 0
    // the line reads `v0 := c0 + v3;`.
    const std::string other = "v" + std::to_string((k * 7 + 3) % kVariables);
    source += "  " + target + " := c" + std::to_string(k) + " + " + other + ";\n";
    // The loop adds a control variable and a limit to the kinds of use. At k = 0 it reads `for v3
    // := 1 to c0 do v0 := v3;`.
    if (k % 100 == 0) source += "  for " + other + " := 1 to c" + std::to_string(k) + " do " + target + " := " + other + ";\n";
  }
  source += "end.";
  Parsed p = ParseText(source);
  ASSERT_THAT(p.Codes(), IsEmpty());
  std::size_t uses = 0;
  ast::ForEachPreOrder(
      p.Body(), [](ast::Node*) { return false; },
      [&](ast::Node* node) {
        if (node->Kind() != ast::NodeKind::IdentifierUse) return;
        auto* use = static_cast<ast::IdentifierUse*>(node);
        EXPECT_NE(p.Find(use->IdentifierName()), nullptr) << use->IdentifierName();
        EXPECT_EQ(use->NameHash(), ostel::support::HashText(use->IdentifierName())) << use->IdentifierName();
        ++uses;
      });
  // An assignment line holds three uses, so 2600 lines give 7800. A loop holds four, and k = 0,
  // 100 and so on up to 2500 gives 26 loops, which adds 104 for a total of 7904. A walk that
  // missed a subtree would fail here. The division is exact only while kConstants is a multiple of
  // 100.
  EXPECT_EQ(uses, std::size_t{kConstants * 3 + kConstants / 100 * 4});
}

TEST(Blocks, LibraryAndObjectRoots) {
  ExpectDiagnostics({
      {"library l; var x : integer; begin x := 1 end.", {}, ""},
      {"object o; begin x := 1 end.",
       {2038},
       "only an empty compound statement is supported in libraries and objects, reserved for future use"},
  });
  // An object declares no variables: the section is skipped as far as its first name.
  Parsed object = ParseText("object o; var x : integer; begin end.");
  ASSERT_FALSE(object.Codes().empty());
  EXPECT_EQ(object.Codes().front(), 2017);
  EXPECT_EQ(object.Messages().front(), "expected the begin of a statement, found variable");
  Parsed library = ParseText("library l; var x : integer; begin end.");
  ASSERT_NE(library.Find("x"), nullptr);
  EXPECT_EQ(static_cast<ast::VariableDeclaration*>(library.Find("x"))->VariableKind(), static_cast<ast::VariableKind>(16));
}

TEST(Variables, Groups) {
  // A single name may take an initializer or an absolute address. The cases below show that a
  // group of two names may not: either addition is reported, and having both gives two codes.
  Parsed p = ParseText("program p; var a, b : integer; x : integer := 5; r : integer absolute 0x40; begin end.");
  ASSERT_THAT(p.Codes(), IsEmpty());
  EXPECT_THAT(p.DeclarationNames(), ElementsAre("a", "b", "x", "r"));
  auto* x = static_cast<ast::VariableDeclaration*>(p.Find("x"));
  ASSERT_NE(x->Initializer(), nullptr);
  EXPECT_EQ(x->Initializer()->Parent(), x);
  EXPECT_NE(static_cast<ast::VariableDeclaration*>(p.Find("r"))->Absolute(), nullptr);

  ExpectDiagnostics({
      {"program p; var a, b : integer := 1; begin end.", {2046}, ""},
      {"program p; var a, b : integer absolute 4 := 1; begin end.", {2049, 2050}, ""},
      {"program p; var a : ; begin end.", {2009}, ""},
  });
  // The expression of a reported group goes to its first variable only.
  Parsed group = ParseText("program p; var a, b : integer := 1; begin end.");
  EXPECT_NE(static_cast<ast::VariableDeclaration*>(group.Find("a"))->Initializer(), nullptr);
  EXPECT_EQ(static_cast<ast::VariableDeclaration*>(group.Find("b"))->Initializer(), nullptr);
}

TEST(Variables, TypeTexts) {
  Parsed p = ParseText(
      "program p; var a : owning pointer List of int64; b : List of (K, V); c : tracked float64; "
      "d : stream of int32 fails E; begin end.");
  // The pointer and tracking words become prefixes, while type arguments keep their spelling.
  // Unlike a generator heading, a variable keeps `stream of` and `fails E` in its type text.
  EXPECT_EQ(p.Find("a")->DataTypeName(), "own.ptr.List of int64");
  EXPECT_EQ(p.Find("b")->DataTypeName(), "List of (K, V)");
  EXPECT_EQ(p.Find("c")->DataTypeName(), "trk.float64");
  EXPECT_EQ(p.Find("d")->DataTypeName(), "stream of int32 fails E");
  EXPECT_THAT(p.Codes(), IsEmpty());
}

}  // namespace
}  // namespace vorn::parser
