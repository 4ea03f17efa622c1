// The position requests over analysed fixtures: hover, definition, the outline, semantic tokens,
// signature help, inlay hints and import completion.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "vorn/compiler/test_support.h"
#include "vorn/lsp/server.h"
#include "vorn/lsp/session_test.h"

namespace vorn::lsp {
namespace {

using compiler::testing::ScratchDirectory;
using compiler::testing::WriteFile;
using testing::Connection;
using testing::DocumentParams;
using testing::Notification;
using testing::OpenParams;
using testing::PositionParams;
using testing::Quoted;
using testing::Request;

// Line numbers (zero-based) are noted on the right; line 24 starts with a tab.
const char kProgram[] =
    "program p;\n"                                         // 0
    "imp WriteLn : std;\n"                                 // 1
    "gen T is equality;\n"                                 // 2
    "type R = record a : int32; end;\n"                    // 3
    "     E = error (Bad);\n"                              // 4
    "const limit = 10;\n"                                  // 5
    "var count : int32;\n"                                 // 6
    "    n : int64;\n"                                     // 7
    "    r : R;\n"                                         // 8
    "    k : bool;\n"                                      // 9
    "procedure f(x : int32, y : int32, z : int32);\n"      // 10
    "var local : int32;\n"                                 // 11
    "begin\n"                                              // 12
    "  local := x + y + z\n"                               // 13
    "end;\n"                                               // 14
    "function g(a : int32, b : int32) : int32 fails E;\n"  // 15
    "begin\n"                                              // 16
    "  g := a + b\n"                                       // 17
    "end;\n"                                               // 18
    "function same(x, y : T) : bool;\n"                    // 19
    "begin\n"                                              // 20
    "  same := x = y\n"                                    // 21
    "end;\n"                                               // 22
    "begin\n"                                              // 23
    "\tn := count as int64;\n"                             // 24
    "  k := same(n, n);\n"                                 // 25
    "  r.a := count + limit;\n"                            // 26
    "  f(count, limit, count);\n"                          // 27
    "  WriteLn(\"hi\")\n"                                  // 28
    "end.\n";                                              // 29

// A scratch directory with the files, and a connection that has opened the first of them.
class Fixture {
 public:
  // The list must not be empty, since its first entry is the document to open. The files are all
  // written before the open notification, so a project file and its other sources are already on
  // disk when the server analyses the document.
  explicit Fixture(std::initializer_list<std::pair<std::string, std::string>> files) {
    for (const auto& [name, text] : files) WriteFile(name, text);
    const auto& first = *files.begin();
    uri = "file://" + scratch_.Path() + "/" + first.first;
    // Keeps the messages that came back for the open; the tests expect a single one, carrying the
    // diagnostics.
    opened = connection.Send(Notification("textDocument/didOpen", OpenParams(uri, first.second)));
  }
  // Line and character are zero-based, as in the protocol, unlike the one-based places that
  // Decoded gives.
  nlohmann::json At(const char* method, int line, int character) {
    return connection.Result(Request("1", method, PositionParams(uri, line, character)));
  }
  nlohmann::json Whole(const char* method) { return connection.Result(Request("1", method, DocumentParams(uri))); }
  // Replaces the buffer the editing aids read, as the client does while the user types.
  void Type(const std::string& text) {
    // The change must bring no message back here, so a test that types can go straight on to its
    // request.
    EXPECT_TRUE(connection
                    .Send(Notification("textDocument/didChange",
                                       R"({"textDocument":{"uri":)" + Quoted(uri) + R"(,"version":2},"contentChanges":[{"text":)" +
                                           Quoted(text) + "}]}"))
                    .empty());
  }

 private:
  // Members are built in declaration order and destroyed in reverse, so the directory exists
  // before the connection and outlasts it. Moving this below the connection would break that.
  ScratchDirectory scratch_;

 public:
  Connection connection;
  std::string uri;
  std::vector<std::string> opened;
};

// A range within one line, the end exclusive.
nlohmann::json Range(int line, int start, int end) {
  return {{"start", {{"line", line}, {"character", start}}}, {"end", {{"line", line}, {"character", end}}}};
}

std::string HoverText(const nlohmann::json& hover) {
  // A null answer becomes the text "null", so a failed comparison prints it; indexing a const null
  // value would throw instead.
  return hover.is_null() ? std::string("null") : hover["contents"]["value"].get<std::string>();
}

TEST(Queries, HoverShowsTheDeclarationUnderTheCursor) {
  Fixture fixture({{"a.vorn", kProgram}});
  // The fixture itself is free of errors, so every pass ran over it.
  ASSERT_EQ(fixture.opened.size(), 1u);
  // Warnings are let through; only severity 1, the protocol's error, fails the test.
  for (const auto& diagnostic : testing::Parsed(fixture.opened[0])["params"]["diagnostics"]) {
    EXPECT_NE(diagnostic["severity"], 1) << diagnostic.dump();
  }
  auto count = fixture.At("textDocument/hover", 26, 9);
  EXPECT_EQ(count["contents"]["kind"], "markdown");
  EXPECT_EQ(HoverText(count), "```vorn\nvar count : int32\n```");
  EXPECT_EQ(count["range"], Range(26, 9, 14));
  // Character 13 is the last letter of "count", which fills characters 9 to 13, so the whole name
  // answers and not just its start.
  EXPECT_EQ(HoverText(fixture.At("textDocument/hover", 26, 13)), "```vorn\nvar count : int32\n```");
  // The constant is declared without a type, and the signature shows the one the analysis gave it.
  EXPECT_EQ(HoverText(fixture.At("textDocument/hover", 26, 19)), "```vorn\nconst limit : int32\n```");
  // A generic instance shows its template's name.
  auto same = HoverText(fixture.At("textDocument/hover", 25, 7));
  // A search backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the type's text is left open.
  EXPECT_EQ(same.rfind("```vorn\nfunction same : ", 0), 0u) << same;
  EXPECT_EQ(same.find("__"), std::string::npos) << same;
  // The tab before the name moves it to the scanner's column 5.
  EXPECT_EQ(HoverText(fixture.At("textDocument/hover", 24, 4)), "```vorn\nvar n : int64\n```");
  // After the tab the scanner's columns run on from 5, which puts "int64" at column 19, character
  // 18.
  EXPECT_EQ(HoverText(fixture.At("textDocument/hover", 24, 18)), "```vorn\ntype int64 : int64\n```");
  // These places name nothing: the spaces just after and just before "count", two characters
  // within the columns the tab takes up, and a line past the end of the text.
  for (auto [line, character] : {std::pair{26, 14}, {26, 8}, {24, 0}, {24, 1}, {40, 0}}) {
    EXPECT_TRUE(fixture.At("textDocument/hover", line, character).is_null()) << line << ":" << character;
  }
}

TEST(Queries, DefinitionStaysInsideTheDocument) {
  Fixture fixture({{"a.vorn", kProgram}});
  auto local = fixture.At("textDocument/definition", 13, 2);
  // The answer points at the name, not at the keyword before it: "local" follows "var " and so
  // starts at character 4.
  EXPECT_EQ(local, nlohmann::json({{"uri", fixture.uri}, {"range", Range(11, 4, 9)}}));
  EXPECT_EQ(fixture.At("textDocument/definition", 27, 2)["range"], Range(10, 10, 11));
  // A built-in type, a contract's function.
  EXPECT_TRUE(fixture.At("textDocument/definition", 24, 18).is_null());
  EXPECT_TRUE(fixture.At("textDocument/definition", 28, 2).is_null());
}

TEST(Queries, DefinitionOfAnotherProjectFilesDeclarationIsNull) {
  Fixture fixture({{"a.vorn", "program a;\nimp Twice : b;\nvar n : int32;\nbegin\n  n := Twice(2)\nend.\n"},
                   {"b.vorn", "object b;\nexp function Twice(x : int32) : int32;\nbegin\n  Twice := x * 2\nend;\nbegin\nend.\n"},
                   {"vorn.project", R"({"sources": ["a.vorn", "b.vorn"]})"}});
  ASSERT_EQ(fixture.opened.size(), 1u);
  // No diagnostics, and a hover that answers, show that Twice was resolved. The null definition
  // below therefore comes from the declaration being in another unit and not from a failed import.
  EXPECT_EQ(testing::Parsed(fixture.opened[0])["params"]["diagnostics"], nlohmann::json::array()) << fixture.opened[0];
  EXPECT_FALSE(fixture.At("textDocument/hover", 4, 7).is_null());
  EXPECT_TRUE(fixture.At("textDocument/definition", 4, 7).is_null());
  // The same line still gives a definition for a name the document declares itself.
  EXPECT_FALSE(fixture.At("textDocument/definition", 4, 2).is_null());
}

TEST(Queries, TheOutlineListsTheRootsOwnDeclarations) {
  Fixture fixture({{"a.vorn",
                    "program p;\nimp WriteLn : std;\ntype R = record a : int32; end;\nvar v : int32;\n"
                    "procedure q(x : int32);\nvar inner : int32;\nbegin\nend;\nbegin\nend.\n"}});
  auto symbols = fixture.Whole("textDocument/documentSymbol");
  // The import, the parameter x and the local "inner" must be left out, which leaves R, v and q.
  // This is an assertion because the entries are indexed below.
  ASSERT_EQ(symbols.size(), 3u) << symbols.dump();
  std::vector<std::tuple<std::string, int, std::string>> seen;
  for (const auto& symbol : symbols) {
    seen.emplace_back(symbol["name"], symbol["kind"], symbol["detail"]);
    EXPECT_EQ(symbol["range"], symbol["selectionRange"]);
    EXPECT_FALSE(symbol.contains("children"));
  }
  // The record's type prints as its own name, hence R on both sides.
  EXPECT_EQ(seen[0], std::make_tuple(std::string("R"), 23, std::string("type R : R")));
  EXPECT_EQ(seen[1], std::make_tuple(std::string("v"), 13, std::string("var v : int32")));
  EXPECT_EQ(std::get<0>(seen[2]), "q");
  EXPECT_EQ(std::get<1>(seen[2]), 12);
  // Only the start of the detail is fixed, so the way a procedure's type is printed may change
  // without failing this test.
  EXPECT_EQ(std::get<2>(seen[2]).rfind("function q : ", 0), 0u) << std::get<2>(seen[2]);
  EXPECT_EQ(symbols[1]["range"], Range(3, 4, 5));

  Connection none;
  // A document that was never opened has no analysis, and the outline then answers an empty array
  // and not null.
  EXPECT_EQ(none.Result(Request("1", "textDocument/documentSymbol", DocumentParams("file:///nothing.vorn"))),
            nlohmann::json::array());
}

// Semantic tokens decoded into (line, column, length, type, modifiers), one-based as the scanner
// counts.
std::vector<std::tuple<int, int, int, int, int>> Decoded(const nlohmann::json& result) {
  std::vector<std::tuple<int, int, int, int, int>> tokens;
  const auto& data = result["data"];
  int line = 1, column = 1;
  // Five numbers make one token; the bound stops before a group that is cut short.
  for (std::size_t i = 0; i + 4 < data.size(); i += 5) {
    const int deltaLine = data[i], deltaStart = data[i + 1];
    column = deltaLine == 0 ? column + deltaStart : 1 + deltaStart;
    line += deltaLine;
    tokens.emplace_back(line, column, data[i + 2], data[i + 3], data[i + 4]);
  }
  return tokens;
}

TEST(Queries, SemanticTokensEncodeRelativePositions) {
  Fixture fixture({{"a.vorn", "program p;\n\nconst k = 1;\nbegin\n  while\n  k = 1 do\n  begin end\nend.\n"}});
  // The two groups are the declaration of k and its use after "while". Both are a variable, type
  // 3, with the read-only bit, 1; the program's name gets no token.
  EXPECT_EQ(fixture.Whole("textDocument/semanticTokens/full")["data"],
            nlohmann::json({2, 6, 1, 3, 1, 3, 2, 1, 3, 1}));
  Fixture empty({{"a.vorn", "program p;\nbegin\nend.\n"}});
  // The whole answer is compared because the result is written as text by hand, and with no tokens
  // it must still be a valid object with an empty list.
  EXPECT_EQ(empty.connection.Answer(Request("1", "textDocument/semanticTokens/full", DocumentParams(empty.uri))),
            nlohmann::json::parse(R"({"jsonrpc":"2.0","id":1,"result":{"data":[]}})"));
}

TEST(Queries, SemanticTokensClassifyWhatANameDenotes) {
  Fixture fixture({{"a.vorn", kProgram}});
  auto tokens = Decoded(fixture.Whole("textDocument/semanticTokens/full"));
  std::set<std::pair<int, int>> places;
  for (const auto& [line, column, length, type, modifiers] : tokens) {
    // A place can be offered more than once during the walk, but the client must receive it only
    // once.
    EXPECT_TRUE(places.emplace(line, column).second) << "twice at " << line << ":" << column;
  }
  auto at = [&](int line, int column) {
    for (const auto& token : tokens) {
      if (std::get<0>(token) == line && std::get<1>(token) == column) return std::make_tuple(std::get<2>(token), std::get<3>(token), std::get<4>(token));
    }
    // A triple of -1 stands for no token at that place, which no real token can equal.
    return std::make_tuple(-1, -1, -1);
  };
  EXPECT_EQ(at(27, 5), std::make_tuple(1, 4, 0));       // the field a
  EXPECT_EQ(at(25, 19), std::make_tuple(5, 0, 0));      // the built-in type int64
  EXPECT_EQ(at(14, 16), std::make_tuple(1, 2, 0));      // the parameter y
  EXPECT_EQ(at(27, 18), std::make_tuple(5, 3, 1));      // the constant limit
  // The use names an instance, yet the length is 4, that of "same" as written in the source.
  EXPECT_EQ(at(26, 8), std::make_tuple(4, 5, 0));       // the instance's template name
  EXPECT_EQ(at(3, 5), std::make_tuple(1, 1, 0));        // the type parameter T
  // An import declaration has no class of its own, so the name at its import gets no token.
  EXPECT_EQ(at(2, 5), std::make_tuple(-1, -1, -1));     // the imported WriteLn's import
}

TEST(Queries, SemanticTokensMarkTrackedValuesAndTapeWindows) {
  Fixture fixture({{"a.vorn",
                    "program p;\nvar t : tracked float64;\nbegin\n  t := t * 2.0;\n  tape\n    t := t * t\n  end\nend.\n"}});
  std::vector<std::tuple<int, int, int>> marks;
  for (const auto& [line, column, length, type, modifiers] : Decoded(fixture.Whole("textDocument/semanticTokens/full"))) {
    // Type 3 is the variables, so the names of types and other tokens do not enter the comparison.
    if (type == 3) marks.emplace_back(line, column, modifiers);
  }
  EXPECT_EQ(marks, (std::vector<std::tuple<int, int, int>>{
                       {2, 5, 2}, {4, 3, 2}, {4, 8, 2}, {6, 5, 6}, {6, 10, 6}, {6, 14, 6}}));
}

nlohmann::json Signature(Fixture& fixture, const std::string& line) {
  std::string text = std::string(kProgram);
  text.insert(text.rfind("end."), line);
  fixture.Type(text);
  return fixture.At("textDocument/signatureHelp", 29, static_cast<int>(line.size()));
}

TEST(Queries, SignatureHelpFindsTheCallAroundTheCursor) {
  Fixture fixture({{"a.vorn", kProgram}});
  // The comma inside g's parentheses does not count for f. Two commas remain at f's own level,
  // which makes its third parameter, index 2, the active one.
  auto help = Signature(fixture, "  f(count, g(count, count), ");
  EXPECT_EQ(help, nlohmann::json::parse(R"j({"signatures":[{"label":"f(x : int32, y : int32, z : int32)",)j"
                                        R"j("parameters":[{"label":"x : int32"},{"label":"y : int32"},{"label":"z : int32"}]}],)j"
                                        R"j("activeSignature":0,"activeParameter":2})j"));
  // With g still open, the innermost call wins, and its single comma selects index 1.
  auto inner = Signature(fixture, "  f(count, g(count, ");
  EXPECT_EQ(inner["signatures"][0]["label"], "g(a : int32, b : int32) : int32 fails E");
  EXPECT_EQ(inner["activeParameter"], 1);
  // More commas than parameters stay on the last one.
  EXPECT_EQ(Signature(fixture, "  g(1, 2, 3, ")["activeParameter"], 1);
  // Once the call is closed and the statement ended, the cursor is inside no call.
  EXPECT_TRUE(Signature(fixture, "  f(count, 1, 2); ").is_null());
  std::string far = "  f(";
  // This puts 1200 characters between the cursor and the open parenthesis, and a call that far
  // back is not reported.
  for (int i = 0; i < 300; ++i) far += "1 + ";
  EXPECT_TRUE(Signature(fixture, far).is_null());
  // A name that no declaration matches gives null even though its parenthesis is open.
  EXPECT_TRUE(Signature(fixture, "  nothing(").is_null());
}

TEST(Queries, InlayHintsNameParametersAndTypeArguments) {
  Fixture fixture({{"a.vorn", kProgram}});
  auto hints = fixture.connection.Result(Request(
      "1", "textDocument/inlayHint",
      R"({"textDocument":{"uri":)" + Quoted(fixture.uri) + R"(},"range":{"start":{"line":25,"character":40},"end":{"line":27,"character":0}}})"));
  EXPECT_EQ(hints, nlohmann::json::parse(R"([
      {"position":{"line":25,"character":11},"label":"of int64","kind":1,"paddingLeft":true},
      {"position":{"line":25,"character":12},"label":"x:","kind":2,"paddingRight":true},
      {"position":{"line":25,"character":15},"label":"y:","kind":2,"paddingRight":true},
      {"position":{"line":27,"character":4},"label":"x:","kind":2,"paddingRight":true},
      {"position":{"line":27,"character":11},"label":"y:","kind":2,"paddingRight":true},
      {"position":{"line":27,"character":18},"label":"z:","kind":2,"paddingRight":true}])"))
      << hints.dump();
}

TEST(Queries, AnArgumentNamedLikeItsParameterGetsNoHint) {
  Fixture fixture({{"a.vorn",
                    "program p;\nvar x, y : int32;\nprocedure f(x : int32);\nbegin\nend;\nbegin\n  f(y);\n  f(x)\nend.\n"}});
  auto hints = fixture.connection.Result(Request(
      "1", "textDocument/inlayHint",
      R"({"textDocument":{"uri":)" + Quoted(fixture.uri) + R"(},"range":{"start":{"line":0,"character":0},"end":{"line":9,"character":0}}})"));
  EXPECT_EQ(hints, nlohmann::json::parse(R"([{"position":{"line":6,"character":4},"label":"x:","kind":2,"paddingRight":true}])"))
      << hints.dump();
}

nlohmann::json Complete(Fixture& fixture, const std::string& before, const std::string& after) {
  std::string text = "program p;\n" + before + after + "\nbegin\nend.\n";
  fixture.Type(text);
  return fixture.At("textDocument/completion", 1, static_cast<int>(before.size()));
}

TEST(Queries, CompletionOffersImportableUnitsAndTheirNames) {
  Fixture fixture({{"a.vorn", "program p;\nimp WriteLn : std;\nbegin\nend.\n"}});
  // After the colon the units are offered, whatever name stands before it.
  auto units = Complete(fixture, "imp a : ", "");
  ASSERT_GT(units.size(), 2u);
  std::vector<std::string> labels;
  for (const auto& item : units) {
    labels.push_back(item["label"]);
    EXPECT_EQ(item["kind"], 9);
    EXPECT_EQ(item["detail"], "unit");
  }
  EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
  EXPECT_NE(std::find(labels.begin(), labels.end(), "std"), labels.end());

  // The unit named behind the cursor limits the names to its own.
  auto math = Complete(fixture, "imp ", " : math;");
  ASSERT_FALSE(math.empty());
  for (const auto& item : math) {
    EXPECT_EQ(item["kind"], 3);
    EXPECT_EQ(item["detail"], "math");
  }
  // With no unit on the line, names of more than one unit are offered, hence the larger count.
  auto all = Complete(fixture, "imp ", "");
  EXPECT_GT(all.size(), math.size());
  // Neither a place after "begin" nor an empty line belongs to an import, so both give an empty
  // array.
  EXPECT_EQ(Complete(fixture, "var v : int32;\nbegin ", ""), nlohmann::json::array());
  EXPECT_EQ(Complete(fixture, "", ""), nlohmann::json::array());

  // A document without a stored buffer gets nothing.
  Connection none;
  EXPECT_EQ(none.Result(Request("1", "textDocument/completion", PositionParams("file:///x.vorn", 0, 0))),
            nlohmann::json::array());
}

TEST(Queries, AChangeWithoutContentChangesNothing) {
  Fixture fixture({{"a.vorn", "program p;\nimp WriteLn : std;\nbegin\nend.\n"}});
  // Character 14 is right before "std", a place where units are offered, so the answer depends on
  // the stored buffer.
  auto before = fixture.At("textDocument/completion", 1, 14);
  EXPECT_TRUE(fixture.connection
                  .Send(Notification("textDocument/didChange",
                                     R"({"textDocument":{"uri":)" + Quoted(fixture.uri) + R"(,"version":3},"contentChanges":[]})"))
                  .empty());
  EXPECT_EQ(fixture.At("textDocument/completion", 1, 14), before);
  // Without this, two empty answers would compare equal and a lost buffer would go unnoticed.
  EXPECT_FALSE(before.empty());
}

}  // namespace
}  // namespace vorn::lsp
