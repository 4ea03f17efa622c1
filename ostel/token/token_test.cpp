/*
 * Checks the token vocabulary, the kind sets, the token handler's reading and recovery, token
 * errors, and the printing, exporting and storage of token streams. Most tests build a small
 * stream through MakeStream, which copies the texts in, and share it as a const pointer with a
 * handler or an error. The storage tests append straight to a TokenStream with AppendStored, so
 * their texts must already live somewhere lasting. Expected prints and JSON are compared as exact
 * text, so a change of spacing or field order shows up here.
 */
#include "ostel/token/token.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ostel/token/handler.h"

namespace ostel::token {
namespace {

// Code 7 takes one argument for its %v and code 8 takes none, so errors can be built both with and
// without arguments. Handlers and errors in these tests look their texts up here.
const FailureMap kParserMessages = {
    {7, "expected semicolon, found %v"},
    {8, "plain"},
};

// A stream of (kind, value, line, column, line text) rows.
struct Row {
  Token kind;
  // Like the line text, this is a view; it has to live just until Append has copied it.
  std::string_view value;
  std::int64_t line;
  std::int64_t column;
  std::string_view text;
};

// The offset counts rows, not bytes, so it does not advance with the columns: columns 5, 7, 10 get
// offsets 0, 1, 2. Tests that depend on real offsets or on shared line runs must build their
// stream themselves.
std::shared_ptr<const TokenStream> MakeStream(std::initializer_list<Row> rows) {
  TokenStream stream;
  std::int64_t offset = 0;
  for (const auto& row : rows) {
    // The name is left empty because Append takes it from the kind.
    stream.Append(TokenDescription{row.kind, {}, row.value, row.line, row.column, row.text, offset++});
  }
  // Moving the stream keeps its shared text store, so the stored views stay valid.
  return std::make_shared<const TokenStream>(std::move(stream));
}

TEST(Vocabulary, NamesAndTables) {
  EXPECT_EQ(String(Token::Unknown), "unknown");
  EXPECT_EQ(String(Token::AddressOf), "address of");
  EXPECT_EQ(String(Token::Is), "is");
  EXPECT_EQ(String(Token::Owning), "owning");
  EXPECT_EQ(String(Token::DotProductOperator), "dot product operator");
  // Code 76 is the gap in the enumeration, 87 is one past the last kind and -1 is negative; each
  // must give the empty text instead of reading outside the name table.
  EXPECT_EQ(String(static_cast<Token>(76)), "");
  EXPECT_EQ(String(static_cast<Token>(87)), "");
  EXPECT_EQ(String(static_cast<Token>(-1)), "");
  // The same argument formats as its display name under %v and as its numeric code under %d.
  EXPECT_EQ(support::Format("%v/%d", Token::Becomes, Token::Becomes), "becomes/27");

  EXPECT_EQ(ReservedWords().size(), 55u);
  EXPECT_EQ(Operators().size(), 22u);
  // This two-byte spelling maps to Times, yet Spelling gives "*" for that kind, so going from text
  // to kind and back need not return the same text.
  EXPECT_EQ(Operators().at("\xC3\x97"), Token::Times);
  EXPECT_EQ(Operators().at("\xC2\xB7"), Token::DotProductOperator);
  EXPECT_EQ(ReservedWords().at("exp"), Token::Export);

  EXPECT_TRUE(IsKeyword("begin"));
  // The lookup is case-sensitive.
  EXPECT_FALSE(IsKeyword("Begin"));
  // Keywords and reserved names are separate sets: main is reserved but no keyword, and begin is
  // the reverse.
  EXPECT_FALSE(IsKeyword("main"));
  EXPECT_TRUE(IsReserved("main"));
  EXPECT_TRUE(IsReserved("cstd"));
  EXPECT_FALSE(IsReserved("begin"));

  // Every keyword kind has exactly one word, and the word maps back to its kind.
  for (const auto& [word, kind] : ReservedWords()) EXPECT_EQ(KeywordSpelling(kind), word);
  EXPECT_EQ(KeywordSpelling(Token::Identifier), "");
}

TEST(Vocabulary, Spelling) {
  struct Case {
    Token kind;
    std::string_view value;
    std::string_view want;
  };
  // The rows follow the fallback order of Spelling: a value wins, then the reserved word ("mod",
  // "gen"), then the operator spelling. End of file and an integer without a value have none of
  // the three and give the empty text.
  const Case cases[] = {
      {Token::Identifier, "x1", "x1"},
      {Token::Modulo, "", "mod"},
      {Token::Generic, "", "gen"},
      {Token::Becomes, "", ":="},
      {Token::Range, "", ".."},
      {Token::Times, "", "*"},
      {Token::DotProductOperator, "", "\xC2\xB7"},
      {Token::EndOfFile, "", ""},
      {Token::Integer, "", ""},
  };
  for (const auto& c : cases) {
    // The name stays empty, which shows that the spelling comes from the kind and value alone.
    TokenDescription d;
    d.Token = c.kind;
    d.TokenValue = c.value;
    EXPECT_EQ(Spelling(d), c.want) << String(c.kind);
  }
}

TEST(Vocabulary, SetsAndMembership) {
  // Being constexpr, the set is built at compile time, so a change that makes Set or In unusable
  // in constant expressions breaks the build.
  constexpr Tokens statementStart = Set(Token::Begin, Token::If, Token::While);
  static_assert(In(Token::If, statementStart));
  static_assert(!In(Token::End, statementStart));
  static_assert(Set().Empty());
  // If arrives twice, through statementStart and through the literal collection, and is held once.
  Tokens joined = Set(statementStart, Token::End, Tokens{Token::Semicolon, Token::If});
  // The list follows the codes 24, 34, 35, 36, 39, not the order in which the kinds were added.
  EXPECT_EQ(joined.List(), (std::vector<Token>{Token::Semicolon, Token::Begin, Token::End, Token::If, Token::While}));
  // Single kinds and collections can be mixed; the match comes from the second argument.
  EXPECT_TRUE(In(Token::Semicolon, Token::Comma, joined));
  // With no sets given, the fold over || is false.
  EXPECT_FALSE(In(Token::Comma));
  // Code 500 would select word 7 of a two-word array; the bound of 128 in Contains turns it into a
  // plain no.
  EXPECT_FALSE(joined.Contains(static_cast<Token>(500)));
}

TEST(Handler, ReadingPeekingAndTheEnd) {
  auto stream = MakeStream({{Token::Identifier, "a", 3, 5, "  a := 1"},
                            {Token::Becomes, "", 3, 7, "  a := 1"},
                            {Token::Integer, "1", 3, 10, "  a := 1"}});
  TokenHandler h(stream, errors::NewErrorHandler(), Component::Parser, kParserMessages);
  // Before the first read the last token is a default description: kind Unknown and no name.
  EXPECT_EQ(h.LastToken(), Token::Unknown);
  EXPECT_EQ(h.LastTokenName(), "");
  // Peeking counts from the last read token. With nothing read that position is -1, so distance 0
  // lies outside the stream, 3 reaches index 2 and 4 is past the end.
  EXPECT_EQ(h.PeekTokenAt(0), Token::EndOfFile);
  EXPECT_EQ(h.PeekTokenAt(1), h.PeekNextToken());
  EXPECT_EQ(h.PeekTokenAt(3), Token::Integer);
  EXPECT_EQ(h.PeekTokenAt(4), Token::EndOfFile);

  // An index outside the stream, below or above, gives false together with an end-of-file
  // description, so the first part of the pair can be used either way.
  auto [outside, found] = h.GetTokenDescription(-1);
  EXPECT_FALSE(found);
  EXPECT_EQ(outside.Token, Token::EndOfFile);
  EXPECT_EQ(outside.TokenName, "end of file");
  EXPECT_FALSE(h.GetTokenDescription(3).second);
  EXPECT_EQ(h.GetTokenDescription(2).first.TokenValue, "1");

  for (int i = 0; i < 3; ++i) EXPECT_TRUE(h.NextTokenDescription());
  EXPECT_EQ(h.LastTokenValue(), "1");
  EXPECT_EQ(h.LastTokenIndex(), 2);
  // The stream counts as fully parsed once its last token is read, before any read has returned
  // false.
  EXPECT_TRUE(h.IsFullyParsed());
  EXPECT_EQ(h.PeekNextToken(), Token::EndOfFile);

  // The failed read replaces the last description by a made-up end of file. It keeps the line,
  // column and line text of the last real token, so an error there still has a place to point at,
  // while the offset is 0 and the index stays on the last token.
  EXPECT_FALSE(h.NextTokenDescription());
  auto eof = h.LastTokenDescription();
  EXPECT_EQ(eof.Token, Token::EndOfFile);
  EXPECT_EQ(eof.TokenName, "end of file");
  EXPECT_EQ(eof.TokenValue, "");
  EXPECT_EQ(eof.Line, 3);
  EXPECT_EQ(eof.Column, 10);
  EXPECT_EQ(eof.CurrentLine, "  a := 1");
  EXPECT_EQ(eof.SourceOffset, 0);
  EXPECT_EQ(h.LastTokenIndex(), 2);

  // Reading on past the end changes nothing further.
  EXPECT_FALSE(h.NextTokenDescription());
  EXPECT_EQ(h.LastTokenDescription().Line, 3);
  EXPECT_EQ(h.LastTokenDescription().Column, 10);
  EXPECT_EQ(h.LastTokenIndex(), 2);
}

TEST(Handler, SetFullyParsed) {
  TokenHandler h(MakeStream({{Token::Begin, "", 1, 1, "begin end"}, {Token::End, "", 1, 7, "begin end"}}), nullptr,
                 Component::Parser, kParserMessages);
  // Jumps to the last token as if all had been read: index 1 of two.
  h.SetFullyParsed();
  EXPECT_EQ(h.LastToken(), Token::End);
  EXPECT_EQ(h.LastTokenIndex(), 1);
  EXPECT_TRUE(h.IsFullyParsed());

  TokenHandler empty(std::make_shared<const TokenStream>(), nullptr, Component::Parser, kParserMessages);
  // An empty stream has no last token to jump to, so the end of file takes its place.
  empty.SetFullyParsed();
  EXPECT_EQ(empty.LastToken(), Token::EndOfFile);
  EXPECT_TRUE(empty.IsFullyParsed());
  EXPECT_FALSE(empty.NextTokenDescription());
}

TEST(Handler, Recover) {
  // The semicolon sits at index 3; the recoveries below are expected to stop there or to run off
  // the end.
  auto rows = {Row{Token::Identifier, "a", 1, 1, "a b c ; d"}, Row{Token::Identifier, "b", 1, 3, "a b c ; d"},
               Row{Token::Identifier, "c", 1, 5, "a b c ; d"}, Row{Token::Semicolon, "", 1, 7, "a b c ; d"},
               Row{Token::Identifier, "d", 1, 9, "a b c ; d"}};
  const Tokens semicolon = Set(Token::Semicolon);

  {  // Expected: nothing reported, nothing read.
    auto errorHandler = errors::NewErrorHandler();
    TokenHandler h(MakeStream(rows), errorHandler, Component::Parser, kParserMessages);
    h.NextTokenDescription();
    // Recover judges the last read token, not the next one: "a" is an identifier, so the position
    // stays at 0.
    EXPECT_EQ(h.Recover(7, Set(Token::Identifier), Tokens{}), nullptr);
    EXPECT_EQ(h.LastTokenIndex(), 0);
    EXPECT_EQ(errorHandler->Report().size(), 0u);
  }
  {  // Skips to the first expected token; exactly one error is stored.
    auto errorHandler = errors::NewErrorHandler();
    TokenHandler h(MakeStream(rows), errorHandler, Component::Parser, kParserMessages);
    h.NextTokenDescription();
    // Starts at "a" (index 0), which is not expected, then skips "b" and "c" and stops on the
    // semicolon as the last read token, without reading beyond it.
    Error err = h.Recover(7, semicolon, Tokens{});
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(h.LastToken(), Token::Semicolon);
    EXPECT_EQ(h.LastTokenIndex(), 3);
    ASSERT_EQ(errorHandler->Report().size(), 1u);
    // The handler stores the same object it returns, not a copy.
    EXPECT_EQ(errorHandler->Report()[0], err);
    auto tokenError = support::As<TokenError>(err);
    ASSERT_NE(tokenError, nullptr);
    // The error points at the token where recovery began, not at the one where it stopped.
    EXPECT_EQ(tokenError->TokenStreamIndex(), 0);
    // The %v is filled with the display name of the offending token's kind, not with its text "a".
    EXPECT_EQ(tokenError->Message(), "expected semicolon, found identifier");
    EXPECT_TRUE(errors::HasFailure(err, {7}));
    EXPECT_TRUE(errors::FromComponent(err, Component::Parser));
    EXPECT_TRUE(errors::HasSeverity(err, Severity::Error));
  }
  {  // Nothing to stop at: ends at end of file.
    auto errorHandler = errors::NewErrorHandler();
    TokenHandler h(MakeStream(rows), errorHandler, Component::Parser, kParserMessages);
    h.NextTokenDescription();
    h.NextTokenDescription();
    h.NextTokenDescription();
    h.NextTokenDescription();
    h.NextTokenDescription();  // d
    EXPECT_NE(h.Recover(7, Set(Token::Begin), Set(Token::End)), nullptr);
    EXPECT_EQ(h.LastToken(), Token::EndOfFile);
    EXPECT_EQ(errorHandler->Report().size(), 1u);
  }
  {  // A follow token stops the skip too; the component can be replaced.
    auto errorHandler = errors::NewErrorHandler();
    TokenHandler h(MakeStream(rows), errorHandler, Component::Parser, kParserMessages);
    h.ReplaceComponent(Component::Analyzer, kParserMessages);
    h.NextTokenDescription();
    h.NextTokenDescription();
    // Starts at "b" (index 1). Begin never comes, so the follow set ends the skip at index 3.
    Error err = h.Recover(7, Set(Token::Begin), semicolon);
    EXPECT_EQ(h.LastTokenIndex(), 3);
    EXPECT_TRUE(errors::FromComponent(err, Component::Analyzer));
    EXPECT_TRUE(h.HasErrors());
  }
}

TEST(TokenErrors, TextAndJson) {
  auto stream = MakeStream({{Token::Identifier, "x", 12, 7, "    if <a&b> then"}});
  auto inside = NewTokenError(Component::Parser, kParserMessages, Severity::Error, 7, stream, 0, "x<y");
  // The line's own indentation is cut and the caret moves with it: column 7 is 6 characters in,
  // less 4 cut blanks is 2, plus the 8 characters of "    12: " makes 10 blanks before the caret.
  EXPECT_EQ(inside->Text(),
            "    12: if <a&b> then\n"
            "          ^ parser error 7 [12,7]: expected semicolon, found x<y\n");

  // Index 5 is outside the one-token stream, so the text has neither position, source line nor
  // caret.
  auto outside = NewTokenError(Component::Parser, kParserMessages, Severity::Warning, 8, stream, 5);
  EXPECT_EQ(outside->Text(), "parser warning 8: plain\n");

  std::string json = support::WriteJson(Json{{"list", Json::array({inside->MarshalJSON(), outside->MarshalJSON()})}});
  EXPECT_NE(json.find("\"error\": \"expected semicolon, found x\\u003cy\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"token_stream_index\": 0,\n"
                      "      \"token_description\": {\n"
                      "        \"token\": 3,\n"
                      "        \"token_name\": \"identifier\",\n"
                      "        \"token_value\": \"x\",\n"
                      "        \"line\": 12,\n"
                      "        \"column\": 7,\n"
                      "        \"current_line\": \"    if \\u003ca\\u0026b\\u003e then\"\n"),
            std::string::npos)
      << json;
  // The record keeps the index it was given, 5, but describes the token by the fixed end-of-file
  // description with its zeros.
  EXPECT_NE(json.find("\"token_stream_index\": 5,\n"
                      "      \"token_description\": {\n"
                      "        \"token\": 2,\n"
                      "        \"token_name\": \"end of file\",\n"
                      "        \"token_value\": \"\",\n"
                      "        \"line\": 0,\n"
                      "        \"column\": 0,\n"
                      "        \"current_line\": \"\"\n"),
            std::string::npos)
      << json;

  // The handler builds errors at the last read token, or at an index.
  TokenHandler h(stream, nullptr, Component::Parser, kParserMessages);
  // With nothing read the last index is -1, and an error can still be built there.
  EXPECT_EQ(h.NewError(Severity::Error, 8)->TokenStreamIndex(), -1);
  h.NextTokenDescription();
  EXPECT_EQ(h.NewError(Severity::Error, 8)->TokenStreamIndex(), 0);
  // The index is kept as given, though the stream has one token.
  EXPECT_EQ(h.NewErrorOnIndex(Severity::Error, 8, 4)->TokenStreamIndex(), 4);
}

TEST(Stream, PrintAndExport) {
  auto stream = MakeStream({{Token::Program, "", 1, 1, "program p;"},
                            {Token::Identifier, "p", 1, 9, "program p;"},
                            {Token::Semicolon, "", 1, 10, "program p;"},
                            {Token::Identifier, "x", 9, 3, "  x := 1."},
                            {Token::Becomes, "", 9, 5, "  x := 1."},
                            {Token::Integer, "1", 9, 8, "  x := 1."}});
  std::ostringstream all;
  EXPECT_EQ(stream->Print(all), nullptr);
  // Tokens are grouped by line, with a blank line between groups and the source line's indentation
  // removed. The position is padded to 8 characters, and the blank after the kind name stays even
  // when there is no value.
  EXPECT_EQ(all.str(),
            "1: program p;\n"
            "1,1     program \n"
            "1,9     identifier p\n"
            "1,10    semicolon \n"
            "\n"
            "9: x := 1.\n"
            "9,3     identifier x\n"
            "9,5     becomes \n"
            "9,8     integer 1\n");

  std::ostringstream last;
  EXPECT_EQ(stream->Print(last, {true}), nullptr);
  // The last line's group comes without the blank line that separates it in the full print.
  EXPECT_EQ(last.str(),
            "9: x := 1.\n"
            "9,3     identifier x\n"
            "9,5     becomes \n"
            "9,8     integer 1\n");

  // Any other value list prints everything.
  std::ostringstream falseValue;
  EXPECT_EQ(stream->Print(falseValue, {false}), nullptr);
  EXPECT_EQ(falseValue.str(), all.str());

  std::ostringstream text;
  EXPECT_EQ(stream->Export(exporting::kTextFormat, text), nullptr);
  EXPECT_EQ(text.str(), all.str());

  std::ostringstream none;
  EXPECT_EQ(TokenStream().Print(none), nullptr);
  EXPECT_EQ(none.str(), "");

  std::ostringstream json;
  EXPECT_EQ(MakeStream({{Token::Identifier, "a<b", 2, 4, "   a<b"}})->Export(exporting::kJsonFormat, json), nullptr);
  // Here "<" stays unescaped, unlike in the WriteJson output above, and current_line keeps its
  // indentation, unlike in the print.
  EXPECT_EQ(json.str(),
            "{\n"
            "  \"definitions\": [],\n"
            "  \"payload\": {\n"
            "    \"token_stream\": [\n"
            "      {\n"
            "        \"token\": 3,\n"
            "        \"token_name\": \"identifier\",\n"
            "        \"token_value\": \"a<b\",\n"
            "        \"line\": 2,\n"
            "        \"column\": 4,\n"
            "        \"current_line\": \"   a<b\"\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}\n");

  std::ostringstream empty;
  EXPECT_EQ(TokenStream().Export(exporting::kJsonFormat, empty), nullptr);
  // An empty stream still exports its list, as [] and not as a missing field.
  EXPECT_NE(empty.str().find("\"token_stream\": []"), std::string::npos);
}

TEST(Stream, ExportFailures) {
  auto stream = MakeStream({{Token::Identifier, "a", 1, 1, "a"}});
  std::ostringstream out;
  // An unknown format is an internal failure: it is thrown as a Panic carrying the diagnostic, not
  // returned as an Error.
  try {
    (void)stream->Export(7, out);
    FAIL() << "no internal failure";
  } catch (const support::Panic& panic) {
    EXPECT_TRUE(errors::HasFailure(panic.Diagnostic(), {kUnknownExportFormat}));
    EXPECT_TRUE(errors::HasSeverity(panic.Diagnostic(), Severity::Fatal));
    EXPECT_EQ(support::As<errors::ComponentError>(panic.Diagnostic())->Message(), "unknown export format: 7");
  }

  std::ostringstream broken;
  // A stream already marked bad makes the writing fail in either format; this failure is returned,
  // with its cause reachable through Unwrap.
  broken.setstate(std::ios::badbit);
  for (auto format : {exporting::kJsonFormat, exporting::kTextFormat}) {
    Error err = stream->Export(format, broken);
    EXPECT_TRUE(errors::HasFailure(err, {kTokenStreamExportFailed})) << format;
    EXPECT_TRUE(errors::FromComponent(err, Component::Token));
    // Stops the test before the next line would dereference a null error.
    ASSERT_NE(err, nullptr);
    EXPECT_NE(err->Unwrap(), nullptr);
  }
}

// The record keeps a token's line, column and offset as a distance within a run of its line; the
// cases where byte offsets and columns drift apart, or a part does not fit, start a new run.
TEST(Stream, EveryPartComesBack) {
  TokenStream stream;
  // AppendStored copies nothing, so the source goes into the stream's own store first. The first
  // line is bytes 0 to 13, the newline is byte 14 and the second line starts at 15.
  std::string_view source = stream.Texts().Keep("x := \xc3\xa9 + y; z\nx := y");
  std::string_view first = source.substr(0, 14);
  std::string_view second = source.substr(15);
  const std::int64_t wide = std::int64_t{1} << 40;
  // The first three tokens share a run starting at column 1, offset 0. At the plus, 8 bytes on is
  // just 7 columns on because of the two-byte letter, so a run starts there and the next three
  // join it. The token "q" has a negative distance, which as an unsigned number exceeds the bound,
  // and so starts another run.
  const TokenDescription rows[] = {
      {Token::Identifier, {}, "x", 1, 1, first, 0},
      {Token::Becomes, {}, {}, 1, 3, first, 2},
      {Token::Unicode, {}, "\xc3\xa9", 1, 6, first, 5},  // two bytes, one column
      {Token::Plus, {}, {}, 1, 8, first, 8},
      {Token::Identifier, {}, "y", 1, 10, first, 10},
      {Token::Semicolon, {}, {}, 1, 11, first, 11},
      {Token::Identifier, {}, "z", 1, 13, first, 13},
      {Token::Identifier, {}, "q", 1, 4, first, 4},  // back by as many columns as bytes
      {Token::Identifier, {}, "x", 2, 1, second, 15},
      {Token::Becomes, {}, {}, 2, 3, second, 17},
      {Token::Identifier, {}, "y", 2, 6, second, 20},
      {Token::Identifier, {}, "w", 7, 5, second, 4},           // another line with the same text, offset back
      {Token::Identifier, {}, "v", 7, 6, second, wide},         // a distance beyond 32 bits
      {Token::Identifier, {}, "u", 7, 0x7fffffff, second, wide + 1},  // the widest column
      {static_cast<Token>(500), {}, "?", -3, 2, second, -9},   // odd parts a stream may be handed
  };
  // The values are string literals, which live as long as the program, so storing bare views of
  // them is sound.
  for (const auto& row : rows) stream.AppendStored(row);
  ASSERT_EQ(stream.Size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const TokenDescription got = stream[i];
    EXPECT_EQ(got.Token, rows[i].Token) << i;
    EXPECT_EQ(got.TokenValue, rows[i].TokenValue) << i;
    EXPECT_EQ(got.Line, rows[i].Line) << i;
    EXPECT_EQ(got.Column, rows[i].Column) << i;
    // Compares addresses, not contents: the stream must hand back the very view it was given.
    EXPECT_EQ(got.CurrentLine.data(), rows[i].CurrentLine.data()) << i;
    EXPECT_EQ(got.CurrentLine.size(), rows[i].CurrentLine.size()) << i;
    EXPECT_EQ(got.SourceOffset, rows[i].SourceOffset) << i;
    // The single-part readers compute their results separately from operator[], so they are
    // checked against the same rows.
    EXPECT_EQ(stream.LineAt(i), rows[i].Line) << i;
    EXPECT_EQ(stream.ColumnAt(i), rows[i].Column) << i;
    EXPECT_EQ(stream.LineTextAt(i).data(), rows[i].CurrentLine.data()) << i;
    EXPECT_EQ(stream.LineTextAt(i).size(), rows[i].CurrentLine.size()) << i;
    EXPECT_EQ(stream.SourceOffsetAt(i), rows[i].SourceOffset) << i;
    EXPECT_EQ(stream.ValueAt(i), rows[i].TokenValue) << i;
  }
  // Columns are saturated as before: below 0 reads as 0, past 2^31 - 1 as 2^31 - 1.
  stream.AppendStored(TokenDescription{Token::Comma, {}, {}, 8, -4, second, 30});
  stream.AppendStored(TokenDescription{Token::Comma, {}, {}, 8, wide, second, 31});
  EXPECT_EQ(stream[stream.Size() - 2].Column, 0);
  EXPECT_EQ(stream[stream.Size() - 1].Column, 0x7fffffff);
  EXPECT_EQ(stream.ColumnAt(stream.Size() - 2), 0);
  EXPECT_EQ(stream.ColumnAt(stream.Size() - 1), 0x7fffffff);

  stream.ShiftLines(100);
  // The shift is applied to the runs, so it reaches their tokens whatever the line: 1 becomes 101,
  // 2 becomes 102 and -3 becomes 97.
  EXPECT_EQ(stream[0].Line, 101);
  EXPECT_EQ(stream[10].Line, 102);
  EXPECT_EQ(stream[14].Line, 97);
}

// The records grow past a small reservation, give back their slack and are copied and moved; every
// token reads back from each holder, and a copy is not disturbed by what later befalls the original.
TEST(Stream, RecordsSurviveGrowthShrinkingAndCopies) {
  TokenStream stream;
  // Far less room than the thousand tokens need, so the appends have to go through the growth
  // path.
  stream.Reserve(3);
  std::string_view source = stream.Texts().Keep(std::string(1000, 'a'));
  constexpr std::size_t kCount = 1000;
  // An ASSERT in a lambda leaves the lambda, not the test, so later holders are still checked
  // after one fails.
  auto expectAll = [&](const TokenStream& s, const char* holder) {
    ASSERT_EQ(s.Size(), kCount) << holder;
    for (std::size_t i = 0; i < kCount; ++i) {
      ASSERT_EQ(s.KindAt(i), i % 2 ? Token::Plus : Token::Identifier) << holder << " " << i;
      ASSERT_EQ(s.SourceOffsetAt(i), static_cast<std::int64_t>(i)) << holder << " " << i;
      ASSERT_EQ(s.LineAt(i), static_cast<std::int64_t>(i / 100 + 1)) << holder << " " << i;
      ASSERT_EQ(s.ValueAt(i), i % 2 ? std::string_view() : source.substr(i, 1)) << holder << " " << i;
    }
  };
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::int64_t line = static_cast<std::int64_t>(i / 100 + 1);
    stream.AppendStored(i % 2 ? Token::Plus : Token::Identifier, i % 2 ? std::string_view() : source.substr(i, 1),
                        line, static_cast<std::int64_t>(i % 100 + 1), source.substr(i / 100 * 100, 100),
                        static_cast<std::int64_t>(i));
  }
  expectAll(stream, "grown");
  stream.ShrinkToFit();
  expectAll(stream, "shrunk");
  // Copy construction, copy assignment and move construction are separate paths through the record
  // list, so each gets a holder of its own.
  TokenStream copy = stream;
  TokenStream assigned;
  assigned = stream;
  TokenStream moved = std::move(stream);
  // Assigning a fresh stream gives the moved-from object a known, empty state.
  stream = TokenStream();
  expectAll(copy, "copy");
  expectAll(assigned, "assigned");
  expectAll(moved, "moved");
  EXPECT_EQ(stream.Size(), 0u);
  moved = TokenStream();
  // The copy owns its records and shares the text store, so its views outlast the stream it was
  // made from.
  expectAll(copy, "copy after the original went");

  TokenStream empty;
  // With no records there is no block to shrink or copy, and both steps must cope with that.
  empty.ShrinkToFit();
  TokenStream emptyCopy = empty;
  EXPECT_TRUE(emptyCopy.Empty());
}

TEST(Stream, TextsOutliveTheirSources) {
  TokenStream stream;
  {
    std::string value = "temporary";
    std::string line = "a temporary line";
    // Append has to copy both texts, as the strings end with this block.
    stream.Append(TokenDescription{Token::Identifier, {}, value, 1, 3, line, 2});
  }
  TokenStream copy = stream;
  // Drops the original; the copy's share of the text store keeps the texts alive.
  stream = TokenStream();
  EXPECT_EQ(copy[0].TokenValue, "temporary");
  EXPECT_EQ(copy[0].CurrentLine, "a temporary line");
  EXPECT_EQ(copy[0].TokenName, "identifier");

  TextStore store;
  std::string_view source = store.Keep("alpha beta alpha");
  auto first = store.Intern(source.substr(0, 5));
  EXPECT_EQ(first.data(), source.data());  // no copy for text inside a kept buffer
  // The second "alpha" lies at another place in the buffer, yet equal text gives the view interned
  // first.
  EXPECT_EQ(store.Intern(source.substr(11, 5)).data(), first.data());
  std::string outside = "gamma";
  auto gamma = store.Intern(outside);
  // Text from outside the store is copied, so the view does not depend on the caller's string.
  EXPECT_NE(gamma.data(), outside.data());
  // A different string object with equal contents finds the stored copy.
  EXPECT_EQ(store.Intern(std::string("gamma")).data(), gamma.data());
}

}  // namespace
}  // namespace ostel::token
