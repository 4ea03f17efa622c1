// The scanner: prepares one source file (byte-order mark, interpreter line, tabs, carriage
// returns, bad bytes) and turns it into the token descriptions the parser reads. Every lexical
// problem is a scanner diagnostic in the unit's error handler plus an error token, and scanning
// goes on.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostel/errors/errors.h"
#include "ostel/errors/handler.h"
#include "ostel/token/token.h"

namespace vorn::scanner {

using ostel::errors::ErrorHandler;
using ostel::errors::Failure;
using ostel::errors::FailureMap;
using ostel::token::SpellingTable;
using ostel::token::Token;
using ostel::token::TokenDescription;
using ostel::token::TokenStream;

// The scanner's messages (component scanner).
const FailureMap& Failures();
constexpr Failure kUndefinedState = 1001;
constexpr Failure kUnterminatedComment = 1002;
constexpr Failure kUnterminatedString = 1003;
constexpr Failure kUnterminatedUnicode = 1004;
constexpr Failure kEmptyUnicode = 1005;
constexpr Failure kMultipleCharacterUnicode = 1006;
constexpr Failure kMalformedFloat = 1007;
constexpr Failure kInvalidScientificNotation = 1008;
constexpr Failure kInvalidStringEscape = 1009;
constexpr Failure kInvalidUnicodeEscape = 1010;
constexpr Failure kInvalidHexEscape = 1011;
constexpr Failure kInvalidBracedUnicodeEscape = 1012;
constexpr Failure kCodePointOutOfRange = 1013;
constexpr Failure kSurrogateCodePoint = 1014;
constexpr Failure kInvalidLongUnicodeEscape = 1015;
constexpr Failure kInvalidHexadecimalLiteral = 1016;
constexpr Failure kInvalidBinaryLiteral = 1017;
constexpr Failure kSeparatorAtStart = 1018;
constexpr Failure kConsecutiveSeparators = 1019;
constexpr Failure kSeparatorBeforePoint = 1020;
constexpr Failure kSeparatorAfterPoint = 1021;
constexpr Failure kSeparatorBeforeExponent = 1022;
constexpr Failure kSeparatorAfterExponent = 1023;
constexpr Failure kSeparatorAtEnd = 1024;
constexpr Failure kSeparatorAfterPrefix = 1025;
constexpr Failure kConsecutiveUnderscores = 1026;
constexpr Failure kTrailingUnderscore = 1027;
constexpr Failure kUnterminatedRegex = 1028;
constexpr Failure kRegexNotQuoted = 1029;
constexpr Failure kEmptyRegex = 1030;
constexpr Failure kRegexBadEscape = 1031;
constexpr Failure kRegexBadClass = 1032;
constexpr Failure kRegexUnbalancedParenthesis = 1033;
constexpr Failure kRegexNothingToRepeat = 1034;
constexpr Failure kInvalidUtf8 = 1035;
constexpr Failure kNulCharacter = 1036;
constexpr Failure kStrayByteOrderMark = 1037;
constexpr Failure kFurtherInvalidBytes = 1038;
constexpr Failure kRefusedLessGreater = 1039;
constexpr Failure kRefusedDoubleEqual = 1040;
constexpr Failure kRefusedBangEqual = 1041;
constexpr Failure kRegexUnknownProperty = 1042;
constexpr Failure kRegexLookaround = 1043;

// One character that preparation replaced by a blank (or, for 1038, the count of the findings
// beyond the first five).
struct PreparationFinding {
  std::int64_t code = 0;
  std::int64_t line = 0;    // from 1, in the prepared text
  std::int64_t column = 0;  // from 1, in the prepared text
  std::int64_t offset = 0;  // in the file as read; 0 for 1038
  std::int64_t count = 0;   // only for 1038
};

struct PreparedSource {
  std::string text;
  std::vector<PreparationFinding> findings;
  std::int64_t lines = 1;  // in the text: its line feeds plus one
  // PrepareSource only: the text is the source itself, which is not copied into text.
  bool unchanged = false;
};

// Drops a leading byte-order mark and an interpreter line, expands tabs to stops of four, drops
// carriage returns and replaces NUL, a stray byte-order mark and every byte that is not UTF-8 by a
// blank, recording a finding for each. Never fails. A source that preparing leaves as it is (most
// are) is not copied: unchanged is set and text stays empty.
PreparedSource PrepareSource(std::string_view raw);

// What a regex pattern check found: fault kind 0 when accepted, else 1 bad escape, 2 bad class,
// 3 unbalanced parenthesis, 4 nothing to repeat, 5 empty pattern, 6 unknown property, 7 lookaround,
// with the 0-based rune position of the first fault.
struct RegexValidation {
  int faultKind = 0;
  std::int64_t position = 0;
  bool accepted = true;
};

// Checks a pattern against the regex grammar the language admits (no backreferences, no
// lookaround, property escapes only with known general categories). Linear in the pattern.
RegexValidation ValidateRegexPattern(std::string_view pattern);

class Scanner {
 public:
  Scanner(SpellingTable reservedWords, SpellingTable operators, std::shared_ptr<ErrorHandler> errorHandler);

  // Scans one source. A scanner serves one source only: a second call (or a scanner without an
  // error handler) is an internal failure (1001).
  TokenStream Scan(std::string_view raw);
  // Scans a source it takes over. The stream's texts keep it as it was given, and given is set to
  // its view; a source that preparing leaves as it is is kept once, as the scanned text too.
  TokenStream Scan(std::string&& raw, std::string_view& given);

 private:
  // Scans into stream, which is empty. Returns the view of the source as it is kept: the owned
  // one as it was given when there is one, else the scanned text.
  std::string_view scan(std::string_view raw, std::string* owned, TokenStream& stream);

  // Reading (position_impl.cpp). Stepping over a plain ASCII character inside a line is inline:
  // it is what the scanner does for almost every byte. The first step is StepCharacter's, which
  // starts the first line; the byte past the kept text is its string's NUL, which no prepared text
  // holds inside, so that byte alone says the end is reached.
  void NextCharacter() {
    auto b = static_cast<unsigned char>(source_.data()[readOffset_]);
    if (b != 0 && b < 0x80 && b != '\n') {
      character_ = b;
      width_ = 1;
      ++column_;
      ++readOffset_;
      return;
    }
    StepCharacter();
  }
  void StepCharacter();
  bool PeekCharacter(char32_t c) const;
  bool PeekDigit() const;
  char32_t PeekAt(int n) const;
  void SetCurrentLine(std::size_t start);
  std::size_t CurrentOffset() const { return readOffset_ - width_; }
  // Trivia (trivia_impl.cpp).
  void Whitespace();
  int Comment();

  // Tokens (scanner.cpp).
  void ScanTokens(TokenStream& stream);
  void GetToken(TokenStream& stream);
  // Any token but the plain ones GetToken takes itself.
  void OtherToken(TokenStream& stream);
  Token IdentifierOrWord(std::int64_t line, std::int64_t column, std::size_t start);
  // The offset of the first byte at or after from that is not an ASCII letter or digit (not an
  // ASCII digit). The word's hash takes each byte passed.
  std::size_t AsciiWordEnd(std::size_t from, std::uint64_t& hash) const;
  std::size_t AsciiDigitsEnd(std::size_t from) const;
  // Moves past a run of ASCII letters and digits that ends before end, the character at end
  // having the given column.
  void SkipTo(std::size_t end, std::int64_t column);
  Token NumberLiteral(std::int64_t line, std::int64_t column);
  bool CollectDigits(bool& separator, std::int64_t line, std::int64_t column);
  Token HexadecimalLiteral(std::int64_t line, std::int64_t column);
  Token BinaryLiteral(std::int64_t line, std::int64_t column);
  bool PeekValidScientificNotation() const;
  Token StringLiteral(std::int64_t line, std::int64_t column);
  Token UnicodeLiteral(std::int64_t line, std::int64_t column);
  bool ProcessEscapeSequence(bool inUnicode);
  bool ParseHexEscape(std::int64_t line, std::int64_t column);
  bool ParseBracedUnicodeEscape(std::int64_t line, std::int64_t column);
  bool ParseLongUnicodeEscape(std::int64_t line, std::int64_t column);
  bool AppendCodePoint(std::uint64_t value, std::int64_t line, std::int64_t column);
  void SkipRestOfLiteral(char32_t quote, Failure unterminated, std::int64_t line, std::int64_t column);
  Token Operator(std::int64_t line, std::int64_t column);
  void AppendCurrent();
  // Reports a diagnostic at the line and column and answers the error kind.
  Token AppendError(Failure code, std::int64_t line, std::int64_t column,
                    std::initializer_list<ostel::support::Arg> args = {});
  // Regex literals (regex_impl.cpp).
  Token RegexLiteral(std::int64_t line, std::int64_t column);

  SpellingTable reservedWords_;
  SpellingTable operators_;
  std::shared_ptr<ErrorHandler> errorHandler_;
  std::size_t readOffset_ = 0;
  std::string_view source_;
  std::int64_t line_ = 0;
  std::int64_t column_ = 0;
  char32_t character_ = 0;
  std::string tokenValue_;
  std::string_view currentLine_;

  // The UTF-8 width of the current character (0 at the end).
  std::size_t width_ = 0;
  bool spent_ = false;
  // The value of the token being formed, when it is a view rather than tokenValue_.
  std::string_view valueView_;
  bool valueIsView_ = false;
  // An error token keeps its value (only after 1006 and 1007).
  bool keepErrorValue_ = false;
  // Every word met so far in one open-addressing table with a cheap hash: the reserved words,
  // placed first, and each distinct identifier with its first spelling in the source, which is
  // the one stable view every later use of the name gets. Looking a word up is the scanner's most
  // frequent search, and one probe answers both whether it is reserved and which view it takes.
  struct WordSlot {
    std::string_view word;
    Token kind = Token::Unknown;
    std::uint32_t hash = 0;
    // An identifier's entry in the stream's value table, made when the name is first appended:
    // every use of a name shares it. The index is into the one stream this scanner fills, which
    // holds because a scanner scans once.
    TokenStream::ValueIndex value = TokenStream::kNoValue;
  };
  std::vector<WordSlot> wordSlots_;
  std::size_t wordCount_ = 0;
  // The slot of the word: its reserved kind, or Identifier with the interned view, the word
  // being added as an identifier when new. The text must lie in the kept source; the hash is
  // the text's word hash.
  WordSlot& Word(std::string_view text, std::uint32_t hash);
  // Adds a new word as an identifier; at is the empty slot its probe met.
  WordSlot& NewWord(std::string_view text, std::uint32_t hash, std::size_t at);
  // The identifier's shared entry in the stream's value table.
  TokenStream::ValueIndex IdentifierValue(TokenStream& stream, WordSlot& word) {
    if (word.value == TokenStream::kNoValue) word.value = stream.KeepValue(word.word);
    return word.value;
  }
  void GrowWords();
  // The one-character operators: ASCII by index, the others by search.
  std::array<Token, 128> asciiOperators_{};
  std::vector<std::pair<char32_t, Token>> otherOperators_;
};

// A scanner over the given tables that reports into the error handler. Callers pass the token
// package's ReservedWords() and Operators().
Scanner NewScanner(const SpellingTable& reservedWords, const SpellingTable& operators,
                   std::shared_ptr<ErrorHandler> errorHandler);

}  // namespace vorn::scanner
