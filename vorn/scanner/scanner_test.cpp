/*
 * Checks the scanner through its public functions: scanning, preparing a source and validating a
 * regex pattern. Most tests hand a source to ScanText, which runs a fresh scanner with its own
 * error handler and collects the token stream and the diagnostics in a Scanned; Kinds and Codes
 * flatten these so that a table row can state the whole expected result. Preparation is also
 * tested without the scanner, through CreateSourceCode, which hides whether the source was copied.
 * The remaining tests look at what flattening loses: positions, shared views, who keeps the
 * source, the single use of a scanner, and behaviour on random bytes.
 */
#include "vorn/scanner/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostel/errors/handler.h"

namespace vorn::scanner {
namespace {

using ostel::errors::LineColumnError;

// The result of one scan, which outlives the scanner and often the source string too. Tests read
// token texts long after both are gone, so those texts must be kept by the stream itself.
struct Scanned {
  TokenStream tokens;
  std::vector<std::shared_ptr<ostel::errors::ComponentError>> diagnostics;

  // Keeps the order in which the handler lists the entries, and the tests compare that order as
  // well: a bad escape in an unclosed string must give 1009 before 1003.
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const auto& d : diagnostics) codes.push_back(d->Code());
    return codes;
  }
  // "kind value" per token, joined by " | ".
  std::string Kinds() const {
    // A token without a value adds its name alone. That is how a plain "error" differs from "error
    // 1.2", where the scanner kept the value after 1007.
    std::string out;
    for (const auto& t : tokens) {
      if (!out.empty()) out += " | ";
      out += std::string(t.TokenName);
      if (!t.TokenValue.empty()) out += " " + std::string(t.TokenValue);
    }
    return out;
  }
};

// The prepared text whether or not preparing changed the source.
PreparedSource CreateSourceCode(std::string_view raw) {
  // PrepareSource leaves text empty when it has nothing to change, so a test comparing text would
  // fail on such sources. Here the source is copied in and the flag cleared, and both outcomes
  // look alike.
  PreparedSource prepared = PrepareSource(raw);
  if (prepared.unchanged) {
    prepared.text.assign(raw);
    prepared.unchanged = false;
  }
  return prepared;
}

// Makes a new scanner and handler for each source, because a second Scan on the same scanner
// panics and a shared handler would mix the diagnostics of several sources.
Scanned ScanText(std::string_view source) {
  auto handler = ostel::errors::NewErrorHandler();
  Scanner s = NewScanner(ostel::token::ReservedWords(), ostel::token::Operators(), handler);
  Scanned out{s.Scan(source), {}};
  // Must follow the scan, which is what fills the handler. All severities and components are asked
  // for, so an unexpected warning or an entry from elsewhere also makes a test fail.
  out.diagnostics = handler->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents);
  return out;
}

// One row: the source, the exact result of Kinds and the exact list of codes. An empty list
// demands that nothing at all was reported; "a ! b", for example, gives an unknown token without a
// diagnostic.
struct TokenCase {
  std::string source;
  std::string_view kinds;
  std::vector<int> codes;
};

TEST(Scan, TokensAndDiagnostics) {
  // Many rows fix where scanning resumes after an error. In "a__b" the error token ends after the
  // first underscore, the second becomes an unknown token and b an identifier; "1__0" goes the
  // same way. A bad escape instead skips to the closing quote, so only the x after the string is
  // left. Prefixed numbers are converted to decimal without a 64-bit limit: 0x1 followed by
  // sixteen zeros gives 18446744073709551616, and seventy binary ones give 2 to the 70th minus 1.
  // Decimal numbers keep their digits, as 007 does, and lose just the separators.
  const TokenCase cases[] = {
      // Identifiers and reserved words.
      {"x\xE2\x82\x81 := y_2;", "identifier x\xE2\x82\x81 | becomes | identifier y_2 | semicolon", {}},
      {"_x", "unknown | identifier x", {}},
      {"a__b", "error | unknown | identifier b", {1026}},
      {"a_", "error", {1027}},
      {"Begin begin exp imp gen const var mod address value",
       "identifier Begin | begin | export | import | generic | constant | variable | modulo | address of | "
       "dereference",
       {}},
      {"\xC3\xA9t\xC3\xA9 \xD0\x96", "identifier \xC3\xA9t\xC3\xA9 | identifier \xD0\x96", {}},
      // A word or a number that runs from ASCII into more of itself stays one token.
      {"ab\xC3\xA9 12\xD9\xA3 x2_y", "identifier ab\xC3\xA9 | integer 12\xD9\xA3 | identifier x2_y", {}},
      // Decimal numbers.
      {"1_000", "integer 1000", {}},
      {"007", "integer 007", {}},
      {"1__0", "error | unknown | integer 0", {1019}},
      {"1_", "error", {1024}},
      {"1_.5", "error | dot | integer 5", {1020}},
      {"1_e3", "error | identifier e3", {1022}},
      {"1..10", "integer 1 | range | integer 10", {}},
      {"1.5e-3 1e5 2E+7", "floating point 1.5e-3 | floating point 1e5 | floating point 2E+7", {}},
      {"1e", "error", {1008}},
      {"2.5e+;", "error | semicolon", {1008}},
      {"1.2.3", "error 1.2 | dot | integer 3", {1007}},
      {"1e5e6", "error 1e5 | identifier e6", {1007}},
      {"12abc", "integer 12 | identifier abc", {}},
      {"\xD9\xA3\xD9\xA4", "integer \xD9\xA3\xD9\xA4", {}},
      // Hexadecimal and binary numbers.
      {"0xFF 0Xff", "integer 255 | integer 255", {}},
      {"0xFFFF_FFFF_FFFF_FFFF", "integer 18446744073709551615", {}},
      {"0x1_0000_0000_0000_0000", "integer 18446744073709551616", {}},
      {"0x0000_0000_0000_0000_01", "integer 1", {}},
      {"0x", "error", {1016}},
      {"0xg", "error | identifier g", {1016}},
      {"0x_1", "error | unknown | integer 1", {1025}},
      {"0x1__2", "error | unknown | integer 2", {1019}},
      {"0x1_", "error", {1024}},
      {"0b1010", "integer 10", {}},
      {"0b1?0_1", "masked integer 1?01", {}},
      {"0b10_??", "masked integer 10??", {}},
      {"0b" + std::string(70, '1'), "integer 1180591620717411303423", {}},
      {"0b2", "error | integer 2", {1017}},
      {"0boo", "error | identifier oo", {1017}},
      {"0b_1", "error | unknown | integer 1", {1025}},
      // Strings and unicode literals.
      {R"("a\tb")", "string a\tb", {}},
      {R"("\u{1F600}")", "string \xF0\x9F\x98\x80", {}},
      {R"("\xFF\x41")", "string \xC3\xBF" "A", {}},
      {R"("\U0001F600\"\\")", "string \xF0\x9F\x98\x80\"\\", {}},
      {"\"two\nlines\"", "string two\nlines", {}},
      {R"("\u{110000}" x)", "error | identifier x", {1013}},
      {R"("\u{D800}" x)", "error | identifier x", {1014}},
      {R"("\uD800" x)", "error | identifier x", {1012}},
      {R"("\u{}" x)", "error | identifier x", {1012}},
      {R"("\u{1234567}" x)", "error | identifier x", {1012}},
      {R"("\U0001F6" x)", "error | identifier x", {1015}},
      {R"("a\qb" x)", "error | identifier x", {1009}},
      {R"("\x4" x)", "error | identifier x", {1011}},
      {R"("\q)", "error", {1009, 1003}},
      {"\"never closed", "error", {1003}},
      {"'a' '\\n' '\xC3\x97'", "unicode a | unicode \n | unicode \xC3\x97", {}},
      {"''", "error", {1005}},
      {"'ab'", "error ab", {1006}},
      {"'\\q' x", "error | identifier x", {1010}},
      {"'a", "error", {1004}},
      // Operators.
      {"a <> b", "identifier a | not equal | identifier b", {1039}},
      {"a == b", "identifier a | equal | identifier b", {1040}},
      {"a != b", "identifier a | not equal | identifier b", {1041}},
      {"a ! b", "identifier a | unknown | identifier b", {}},
      {"x \xC3\x97 y * z", "identifier x | times | identifier y | times | identifier z", {}},
      {"u \xC2\xB7 v", "identifier u | dot product operator | identifier v", {}},
      {"<= >= := .. < > : . ( ) [ ] , ; + - / = #",
       "less equal | greater equal | becomes | range | less | greater | colon | dot | left parenthesis | right "
       "parenthesis | left bracket | right bracket | comma | semicolon | plus | minus | divide | equal | not equal",
       {}},
      // Operators whose second character follows at once, on the next line, or not at all.
      {"a:b x...y :=: p:\n=q .:=.",
       "identifier a | colon | identifier b | identifier x | range | dot | identifier y | becomes | colon | "
       "identifier p | colon | equal | identifier q | dot | becomes | dot",
       {}},
      {"}", "unknown", {}},
      // Comments and white space.
      {"{ outer { inner } still comment } x", "identifier x", {}},
      {"{ never closed", "", {1002}},
      {"a // note\nb", "identifier a | identifier b", {}},
      {"{c}// line\nx", "identifier x", {}},
      {"a\xC2\xA0" "b\xE2\x80\x83" "c", "identifier a | identifier b | identifier c", {}},
      // Regex literals.
      {R"(0r"a(b|c)*d")", "regex literal a(b|c)*d", {}},
      {R"(0r"\d+\.\d+")", R"(regex literal \d+\.\d+)", {}},
      {R"(0R"x\"y")", R"(regex literal x\"y)", {}},
      {R"(0r"" x)", "error | identifier x", {1030}},
      {"0r x", "error | identifier x", {1029}},
      {"0rate", "error | identifier ate", {1029}},
      {R"(0r"abc)", "error", {1028}},
      {R"(0r"abc\)", "error", {1028}},
      {R"(0r"(a" x)", "error | identifier x", {1033}},
  };
  for (const auto& c : cases) {
    // The source is printed on failure since the rows have no names. Both checks are EXPECT, so
    // one bad row does not hide the others.
    Scanned got = ScanText(c.source);
    EXPECT_EQ(got.Kinds(), c.kinds) << c.source;
    EXPECT_EQ(got.Codes(), c.codes) << c.source;
  }
}

// Codes alone do not show whether a message got the right arguments or points at the right place.
// This test compares the full text, line and column of the first diagnostic of each source; later
// ones are not looked at.
TEST(Scan, DiagnosticArgumentsAndPositions) {
  struct Case {
    std::string_view source;
    std::string_view message;
    std::int64_t line;
    std::int64_t column;
  };
  const Case cases[] = {
      {"  a__b", "consecutive underscores not allowed in identifier 'a__': the doubled underscore spells "
                 "compiler-synthesized and C-reserved names",
       1, 3},
      {"a_", "underscore cannot appear at end of identifier 'a_'", 1, 1},
      {"x 1e", "invalid scientific notation for floating point number: 1e", 1, 3},
      {"1.2.3", "malformed floating point number: 1.2", 1, 1},
      {"x = \"ab\\u{110000}\"", "unicode code point out of range: U+110000 exceeds maximum U+10FFFF", 1, 8},
      {"\"\\u{D800}\"", "invalid Unicode code point: U+D800 is in the surrogate range (U+D800-U+DFFF)", 1, 2},
      {"\n  \"\\q\"", "invalid escape sequence in string literal: q", 2, 4},
      {"\"\\", std::string_view("invalid escape sequence in string literal: \0", 44), 1, 2},
      {"\n\n   { x", "end of file reached inside comment", 3, 4},
      {"a <> b", "'<>' is not an operator in Vorn: '=' compares for equality and '#' for inequality", 1, 3},
      {"  0r\"*a\"", "the quantifier at rune position 0 of regex pattern \"*a\" has nothing to repeat", 1, 3},
  };
  for (const auto& c : cases) {
    Scanned got = ScanText(c.source);
    // ASSERT rather than EXPECT, because the next step reads the first entry.
    ASSERT_FALSE(got.diagnostics.empty()) << c.source;
    // The handler's entries are held by their base type, which the test does not ask for a
    // position. The cast yields null for an entry of another type, and the check below stops
    // before it is used.
    auto first = std::dynamic_pointer_cast<LineColumnError>(got.diagnostics[0]);
    ASSERT_NE(first, nullptr) << c.source;
    EXPECT_EQ(first->Message(), c.message) << c.source;
    EXPECT_EQ(first->Line(), c.line) << c.source;
    EXPECT_EQ(first->Column(), c.column) << c.source;
    EXPECT_TRUE(first->FromComponent(ostel::errors::Component::Scanner));
    EXPECT_TRUE(first->HasSeverity(ostel::errors::Severity::Error));
  }
}

TEST(Scan, PositionsLinesAndOffsets) {
  // Tabs expand to stops of four; the token keeps its line's text and its offset in the prepared text.
  Scanned got = ScanText("a\tb\r\n  \xC3\x97 c\n\n d");
  ASSERT_EQ(got.tokens.Size(), 5u);
  struct Want {
    std::int64_t line, column, offset;
    std::string_view currentLine;
  };
  const Want want[] = {{1, 1, 0, "a   b"}, {1, 5, 4, "a   b"}, {2, 3, 8, "  \xC3\x97 c"}, {2, 5, 11, "  \xC3\x97 c"},
                       {4, 2, 15, " d"}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(got.tokens[i].Line, want[i].line) << i;
    EXPECT_EQ(got.tokens[i].Column, want[i].column) << i;
    EXPECT_EQ(got.tokens[i].SourceOffset, want[i].offset) << i;
    EXPECT_EQ(got.tokens[i].CurrentLine, want[i].currentLine) << i;
  }

  // A leading byte-order mark is dropped silently; an interpreter line keeps the line numbers.
  Scanned bom = ScanText("\xEF\xBB\xBF" "begin");
  EXPECT_TRUE(bom.diagnostics.empty());
  ASSERT_EQ(bom.tokens.Size(), 1u);
  EXPECT_EQ(bom.tokens[0].Line, 1);
  EXPECT_EQ(bom.tokens[0].Column, 1);

  Scanned script = ScanText("#!/usr/bin/env run\nprogram p;");
  ASSERT_EQ(script.tokens.Size(), 3u);
  EXPECT_EQ(script.tokens[0].Line, 2);
  EXPECT_EQ(script.tokens[0].Column, 1);
  EXPECT_EQ(script.tokens[0].CurrentLine, "program p;");
  EXPECT_EQ(ScanText("#!/usr/bin/env run").tokens.Size(), 0u);

  // A line comment takes its line feed along; the next token starts the next line.
  Scanned commented = ScanText("a // note\nb");
  ASSERT_EQ(commented.tokens.Size(), 2u);
  EXPECT_EQ(commented.tokens[1].Line, 2);
  EXPECT_EQ(commented.tokens[1].Column, 1);
  EXPECT_EQ(commented.tokens[1].CurrentLine, "b");

  // A string spanning lines carries its first line.
  Scanned spanning = ScanText("s := \"one\ntwo\" x");
  ASSERT_EQ(spanning.tokens.Size(), 4u);
  EXPECT_EQ(spanning.tokens[2].CurrentLine, "s := \"one");
  // The x is counted from the line feed inside the string: two fills columns 1 to 3, the quote 4,
  // the blank 5.
  EXPECT_EQ(spanning.tokens[3].Line, 2);
  EXPECT_EQ(spanning.tokens[3].Column, 6);

  // Words and numbers that end a line or the text.
  Scanned ends = ScanText("word1\n  23\nend");
  ASSERT_EQ(ends.tokens.Size(), 3u);
  EXPECT_EQ(ends.tokens[1].Line, 2);
  EXPECT_EQ(ends.tokens[1].Column, 3);
  EXPECT_EQ(ends.tokens[1].TokenValue, "23");
  EXPECT_EQ(ends.tokens[2].Line, 3);
  EXPECT_EQ(ends.tokens[2].Column, 1);
  EXPECT_EQ(ends.tokens[2].SourceOffset, 11);

  // Equal identifiers share one interned text, also across many distinct names; values without
  // escapes refer to the source.
  std::string many;
  // Token i is the name n followed by i, so the two names added at the end, tokens 3000 and 3001,
  // must match tokens 7 and 2999. The many names fill the scanner's word table, and an entry lost
  // or doubled as it grows would show here.
  for (int i = 0; i < 3000; ++i) many += "n" + std::to_string(i) + " ";
  many += "n7 n2999";
  Scanned crowd = ScanText(many);
  ASSERT_EQ(crowd.tokens.Size(), 3002u);
  // Compares the addresses, not the characters: both uses must hold the very same view, which
  // equal text would not prove.
  EXPECT_EQ(crowd.tokens[3000].TokenValue.data(), crowd.tokens[7].TokenValue.data());
  EXPECT_EQ(crowd.tokens[3001].TokenValue.data(), crowd.tokens[2999].TokenValue.data());
  Scanned names = ScanText("alpha beta alpha \"plain\"");
  EXPECT_EQ(names.tokens[0].TokenValue.data(), names.tokens[2].TokenValue.data());
  EXPECT_EQ(names.tokens[3].TokenValue, "plain");
}

// A finding has two coordinate systems: line and column refer to the prepared text, the offset in
// the message to the file as read. The sources here drop something at the front so that the two
// differ.
TEST(Scan, PreparationFindings) {
  // Seven NUL bytes: five with their offsets, then one summary with the count of the rest.
  Scanned nul = ScanText("\xEF\xBB\xBF" "a" + std::string(7, '\0') + "b");
  // The mark takes file offsets 0 to 2 and a takes 3, so the first NUL is at offset 4 but in
  // column 2. Of seven findings five are reported singly and the summary counts the other two. It
  // is placed in column 10, just past the nine characters of the text.
  EXPECT_EQ(nul.Codes(), (std::vector<int>{1036, 1036, 1036, 1036, 1036, 1038}));
  EXPECT_EQ(nul.Kinds(), "identifier a | identifier b");
  auto firstNul = std::dynamic_pointer_cast<LineColumnError>(nul.diagnostics[0]);
  EXPECT_EQ(firstNul->Column(), 2);
  EXPECT_NE(firstNul->Message().find("at file offset 4 "), std::string::npos) << firstNul->Message();
  auto summary = std::dynamic_pointer_cast<LineColumnError>(nul.diagnostics[5]);
  EXPECT_EQ(summary->Message(), "\xE2\x80\xA6" "and 2 further invalid bytes follow \xE2\x80\x94 the file is not UTF-8 text");
  EXPECT_EQ(summary->Column(), 10);

  // The offset still counts the four bytes of the dropped interpreter line: a and b are at 4 and
  // 5, the bad byte at 6. Each replaced character becomes a blank and so separates the identifiers
  // around it.
  Scanned bad = ScanText("#!x\nab\xFF" "c\xEF\xBB\xBF" "d");
  EXPECT_EQ(bad.Codes(), (std::vector<int>{1035, 1037}));
  EXPECT_EQ(bad.Kinds(), "identifier ab | identifier c | identifier d");
  auto invalid = std::dynamic_pointer_cast<LineColumnError>(bad.diagnostics[0]);
  EXPECT_EQ(invalid->Line(), 2);
  EXPECT_EQ(invalid->Column(), 3);
  EXPECT_NE(invalid->Message().find("at file offset 6 "), std::string::npos) << invalid->Message();

  // A well-formed U+FFFD is text like any other.
  Scanned replacement = ScanText("\"\xEF\xBF\xBD\"");
  EXPECT_TRUE(replacement.diagnostics.empty());
  EXPECT_EQ(replacement.Kinds(), "string \xEF\xBF\xBD");

  // Plain lines, long and short, copied as one run: a finding after them counts its line and
  // column from the last line feed.
  PreparedSource lines = CreateSourceCode(std::string("first line of text\nx\n\n  second\0", 31));
  EXPECT_EQ(lines.text, "first line of text\nx\n\n  second ");
  EXPECT_EQ(lines.lines, 4);
  ASSERT_EQ(lines.findings.size(), 1u);
  EXPECT_EQ(lines.findings[0].line, 4);
  EXPECT_EQ(lines.findings[0].column, 9);

  // Tab stops are counted from the last line feed, not from the start of the text: a tab opening a
  // line becomes four blanks, while one after ab becomes two.
  PreparedSource crlf = CreateSourceCode("a\r\n\tb\r\n");
  EXPECT_EQ(crlf.text, "a\n    b\n");
  EXPECT_EQ(CreateSourceCode("\n\t").text, "\n    ");
  EXPECT_EQ(CreateSourceCode("ab\tc").text, "ab  c");
}

TEST(Scan, PreparationEndsPrintableRunsAtEveryPlace) {
  // A byte that ends a run of printable text, at every place of the first words of a run and
  // past them: what it becomes, and the column of a finding.
  struct Stop {
    std::string_view byte;
    std::string_view replacement;  // "\t" for the blanks to the next tab stop
    bool finding;
  };
  // The control characters 0x1f and 0x7f pass through without a finding, and a carriage return
  // vanishes even when no line feed follows it. The NUL needs an explicit length, or its view
  // would be empty.
  const Stop stops[] = {{"\t", "\t", false}, {std::string_view("\0", 1), " ", true}, {"\n", "\n", false},
                        {"\r", "", false},   {"\x1f", "\x1f", false}, {"\x7f", "\x7f", false},
                        {"\xC3\xA9", "\xC3\xA9", false}, {"\xFF", " ", true}};
  for (const Stop& stop : stops) {
    for (std::size_t at = 0; at < 20; ++at) {
      // The letters after the stopping byte show that copying resumes at the right place, with
      // nothing lost or doubled.
      const std::string text = std::string(at, 'a') + std::string(stop.byte) + std::string(9, 'b');
      std::string replacement(stop.replacement);
      // The blanks depend on the place: with five letters before it the tab becomes 4 - 5 % 4 = 3
      // blanks, with four letters a full 4. Since prepared text holds no tab, the tab can serve as
      // the marker for this case.
      if (replacement == "\t") replacement = std::string(4 - at % 4, ' ');
      PreparedSource prepared = CreateSourceCode(text);
      EXPECT_EQ(prepared.text, std::string(at, 'a') + replacement + std::string(9, 'b')) << at;
      // Stops the test when the count is wrong, as findings[0] is read next.
      ASSERT_EQ(prepared.findings.size(), stop.finding ? 1u : 0u) << at;
      if (stop.finding) {
        EXPECT_EQ(prepared.findings[0].column, static_cast<std::int64_t>(at) + 1) << at;
      }
    }
  }
}

TEST(Scan, TakenOverSourceIsKeptAsGivenAndScansAsACopyDoes) {
  // Whether preparing changes the source or not, the view handed back holds the source as given
  // and the tokens and findings are those of a scan of a copy. Short sources live inside their
  // string, so they would show a view taken before the string moved.
  struct Case {
    std::string source;
    bool unchanged;
  };
  // The rows with forty added letters are too long for the usual in-place storage of a string, so
  // both short and long sources are taken over. Each thing that preparing changes has a row: tab,
  // carriage return, leading mark, interpreter line, NUL, bad byte and stray mark.
  const Case cases[] = {
      {"", true},
      {"x := 1;", true},
      {"program P;\nbegin\n  x := \"\xC3\xA9\" \x7f\nend.\n" + std::string(40, 'y'), true},
      {"x :=\t1;", false},
      {"x := 1;\r\n" + std::string(40, 'z'), false},
      {"\xEF\xBB\xBFx := 1;", false},
      {"#!/bin/run\nx", false},
      {std::string("a\0b", 3), false},
      {"a \xFF b", false},
      {"a \xEF\xBB\xBF b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrepareSource(c.source).unchanged, c.unchanged) << c.source;
    EXPECT_EQ(PrepareSource(c.source).text, c.unchanged ? "" : CreateSourceCode(c.source).text) << c.source;
    const Scanned copied = ScanText(c.source);
    auto handler = ostel::errors::NewErrorHandler();
    Scanner s = NewScanner(ostel::token::ReservedWords(), ostel::token::Operators(), handler);
    std::string_view given;
    // The scanner takes over a temporary copy that is gone when this statement ends. The view in
    // given is read after that, so it must refer to text the stream keeps, and it is valid while
    // taken lives.
    Scanned taken{s.Scan(std::string(c.source), given), {}};
    taken.diagnostics = handler->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents);
    EXPECT_EQ(given, c.source);
    EXPECT_EQ(taken.Kinds(), copied.Kinds()) << c.source;
    EXPECT_EQ(taken.Codes(), copied.Codes()) << c.source;
    ASSERT_EQ(taken.tokens.Size(), copied.tokens.Size()) << c.source;
    // The line texts are compared by content, since the two streams keep separate copies of the
    // source.
    for (std::size_t i = 0; i < taken.tokens.Size(); ++i) {
      EXPECT_EQ(taken.tokens[i].CurrentLine, copied.tokens[i].CurrentLine) << c.source << " " << i;
    }
  }
}

TEST(Scan, RegexPatternValidation) {
  struct Case {
    std::string_view pattern;
    int fault;
    std::int64_t position;
  };
  // Positions count runes from 0, so the parenthesis after a two-byte letter is at 1, not 2. An
  // unclosed group is placed one past the end, as in "(a" at 2, but an unclosed class at its
  // opening bracket. A closing bracket directly after the opening one is an ordinary member, which
  // leaves "[]" unclosed and makes "[]a]" valid. In "(?:a)" the question mark counts as a
  // quantifier with nothing before it, while the lookaround forms have a fault of their own. A
  // reversed range is placed at its high end: 3 in "[b-a]".
  const Case cases[] = {
      {"a(b|c)*d", 0, 0},  {R"(\d+\.\d+)", 0, 0}, {"", 5, 0},         {"(a", 3, 2},
      {"a)", 3, 1},        {"*a", 4, 0},          {"(?:a)", 4, 1},    {"(?<n>a)", 4, 1},
      {"(?=a)", 7, 0},     {"(?<!a)", 7, 0},      {"x(?!a)", 7, 1},   {"[b-a]", 2, 3},
      {"[]", 2, 0},        {"[^]", 2, 0},         {"[]a]", 0, 0},     {"[a-]", 0, 0},
      {"[-a]", 0, 0},      {"[A-\\]]", 0, 0},     {"[a-\\d]", 1, 4},  {"[\\q]", 1, 2},
      {"[a\\", 2, 2},      {"[\\d-z]", 0, 0},     {R"(\1)", 1, 1},    {R"(\{)", 1, 1},
      {R"(\")", 0, 0},     {R"(\|)", 0, 0},       {"a\\", 1, 1},      {R"(\p{Lu})", 0, 0},
      {R"(\P{Nd})", 0, 0}, {R"(\p{L})", 0, 0},    {R"(\pL)", 6, 1},   {R"(\p{Cn})", 6, 1},
      {R"(\p{})", 6, 1},   {R"(\p{Xx})", 6, 1},   {R"(\p{Lu)", 6, 1}, {R"([\p{Lu}x])", 0, 0},
      {"a{2}", 0, 0},      {"a|", 0, 0},          {"|", 0, 0},        {"a+?**", 0, 0},
      {"(a)(b)*)", 3, 7},  {"((a)", 3, 4},        {"a|*", 4, 2},      {"(*)", 4, 1},
      {"\xC3\xA9[\xC3\xA0-\xC3\xA9]+", 0, 0},    {"\xC3\xA9)", 3, 1},
      // An escaped high end is placed at its escaped rune; a backslash ending the pattern there
      // one past the last rune.
      {"[|-\\^]", 2, 4},   {"[a-\\", 1, 4},
  };
  for (const auto& c : cases) {
    RegexValidation got = ValidateRegexPattern(c.pattern);
    EXPECT_EQ(got.faultKind, c.fault) << c.pattern;
    EXPECT_EQ(got.accepted, c.fault == 0) << c.pattern;
    // An accepted pattern has no fault to place, so its position is left unchecked.
    if (c.fault != 0) {
      EXPECT_EQ(got.position, c.position) << c.pattern;
    }
  }
  // Nesting depth costs no stack.
  std::string deep = std::string(200000, '(') + "a" + std::string(200000, ')');
  // A parser that called itself for each parenthesis would be 200000 calls deep here and could
  // exhaust the stack.
  EXPECT_TRUE(ValidateRegexPattern(deep).accepted);
}

TEST(Scan, AScannerServesOneSource) {
  auto handler = ostel::errors::NewErrorHandler();
  Scanner s = NewScanner(ostel::token::ReservedWords(), ostel::token::Operators(), handler);
  (void)s.Scan("");
  // Even an empty source uses the scanner up. The panic is caught by hand because EXPECT_THROW
  // would check its type but not the diagnostic it carries.
  try {
    (void)s.Scan("x");
    FAIL() << "second scan accepted";
  } catch (const ostel::support::Panic& panic) {
    EXPECT_TRUE(ostel::errors::HasFailure(panic.Diagnostic(), {kUndefinedState}));
    EXPECT_TRUE(ostel::errors::HasSeverity(panic.Diagnostic(), ostel::errors::Severity::Fatal));
    EXPECT_TRUE(ostel::errors::FromComponent(panic.Diagnostic(), ostel::errors::Component::Scanner));
  }
  // Building a scanner without an error handler succeeds; the panic comes with the scan.
  Scanner orphan = NewScanner(ostel::token::ReservedWords(), ostel::token::Operators(), nullptr);
  EXPECT_THROW((void)orphan.Scan("x"), ostel::support::Panic);
}

TEST(Scan, ArbitraryBytesNeverBreakTheScanner) {
  // A deterministic spray of byte strings built from the characters that steer the rules.
  const std::string_view pieces[] = {"0", "x", "b", "r", "\"", "'", "\\", "{", "}", "/", "_", "e", "+", ".",
                                     "?", "u", "U", "(", "[", "\n", "\t", std::string_view("\0", 1), "\xFF",
                                     "\xC3", "\xE2\x82\x81", "\xEF\xBB\xBF", "a", "1", "<", ">", "=", "!"};
  // The fixed start value makes every run see the same sources, so a failure can be repeated. It
  // must not be zero, which the shift steps below would map to zero again.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (int round = 0; round < 3000; ++round) {
    std::string source;
    // Counts pieces, from 0 to 39; as a piece has up to three bytes, a source can be longer than
    // that.
    int length = static_cast<int>(state % 40);
    for (int i = 0; i < length; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      source += pieces[state % std::size(pieces)];
    }
    // Moves the state on even when the length was 0 and the inner loop did not run. Without this
    // step such a round would leave the state as it was, and all later rounds would test the empty
    // source again.
    state = state * 6364136223846793005u + 1442695040888963407u;
    Scanned got = ScanText(source);
    // Diagnostics are expected for such input and not compared. The test asks that each scan
    // returns and that its tokens have possible positions.
    for (const auto& t : got.tokens) {
      ASSERT_GE(t.SourceOffset, 0);
      ASSERT_GE(t.Line, 1);
      ASSERT_GE(t.Column, 1);
    }
  }
}

}  // namespace
}  // namespace vorn::scanner
