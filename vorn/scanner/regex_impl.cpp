/*
 * Scans a regex literal such as 0r"a+" and checks its pattern. RegexLiteral, entered from
 * NumberLiteral, finds the closing quote and cuts the raw pattern out of source_.
 * ValidateRegexPattern turns a parse failure into a kind and a position, and the kind selects the
 * failure reported.
 */
#include "ostel/support/error.h"
#include "vorn/regex/regex.h"
#include "vorn/scanner/scanner.h"

namespace vorn::scanner {

namespace {

// The fault kinds are the regex grammar's own reasons, so a literal is refused here exactly when
// the regex compiler would refuse it.
constexpr int kEmptyPattern = static_cast<int>(regex::parseReason::EmptyPattern);

}  // namespace

RegexValidation ValidateRegexPattern(std::string_view pattern) {
  auto parsed = regex::parsePattern(pattern);
  if (parsed.Ok()) return {};
  auto fault = ostel::support::As<regex::patternError>(parsed.Err());
  if (!fault) return {kEmptyPattern, 0, false};
  return {static_cast<int>(fault->reason), fault->at, false};
}

Token Scanner::RegexLiteral(std::int64_t line, std::int64_t column) {
  NextCharacter();  // 0
  NextCharacter();  // r
  if (character_ != '"') return AppendError(kRegexNotQuoted, line, column);
  NextCharacter();
  const std::size_t start = CurrentOffset();
  for (;;) {
    if (character_ == 0) return AppendError(kUnterminatedRegex, line, column);
    if (character_ == '"') break;
    // The character after a backslash cannot close the literal: 0r"a\"b" gives the four-character
    // pattern a\"b, its backslash kept for the regex parser.
    if (character_ == '\\') {
      NextCharacter();
      if (character_ == 0) return AppendError(kUnterminatedRegex, line, column);
    }
    NextCharacter();
  }
  const std::string_view pattern = source_.substr(start, CurrentOffset() - start);
  // Passing the closing quote before the check lets scanning resume after the literal even when
  // its pattern is refused.
  NextCharacter();
  const RegexValidation check = ValidateRegexPattern(pattern);
  if (!check.accepted) {
    static constexpr Failure kCodes[] = {
        0,           kRegexBadEscape,       kRegexBadClass,  kRegexUnbalancedParenthesis, kRegexNothingToRepeat,
        kEmptyRegex, kRegexUnknownProperty, kRegexLookaround};
    if (check.faultKind == kEmptyPattern) return AppendError(kEmptyRegex, line, column);
    return AppendError(kCodes[check.faultKind], line, column, {check.position, pattern});
  }
  // OtherToken takes the value from this view, so the pattern never goes through tokenValue_.
  valueIsView_ = true;
  valueView_ = pattern;
  return Token::RegexLiteral;
}

}  // namespace vorn::scanner
