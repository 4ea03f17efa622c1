#include <algorithm>
#include <optional>

#include "ostel/support/format.h"
#include "vorn/scanner/scanner.h"

namespace vorn::scanner {

namespace {

enum FaultKind : int {
  kNoFault = 0,
  kBadEscape = 1,
  kBadClass = 2,
  kUnbalanced = 3,
  kNothingToRepeat = 4,
  kEmptyPattern = 5,
  kUnknownProperty = 6,
  kLookaround = 7,
};

// The general categories a property escape may name.
constexpr std::string_view kCategoryNames[] = {
    "C",  "L",  "M",  "N",  "P",  "S",  "Z",  "Cc", "Cf", "Co", "Cs", "Ll", "Lm", "Lo", "Lt", "Lu", "Mc", "Me",
    "Mn", "Nd", "Nl", "No", "Pc", "Pd", "Pe", "Pf", "Pi", "Po", "Ps", "Sc", "Sk", "Sm", "So", "Zl", "Zp", "Zs",
};

// The runes of a pattern: short patterns (nearly all) are decoded into a buffer on the stack,
// so checking a literal does not allocate.
class RuneBuffer {
 public:
  explicit RuneBuffer(std::string_view pattern) {
    char32_t* out = local_;
    if (pattern.size() > kLocal) {
      heap_.resize(pattern.size());
      out = heap_.data();
    }
    for (std::size_t i = 0; i < pattern.size();) {
      auto [cp, width] = ostel::support::DecodeRune(pattern, i);
      out[size_++] = cp;
      i += width;
    }
    data_ = out;
  }
  RuneBuffer(const RuneBuffer&) = delete;
  RuneBuffer& operator=(const RuneBuffer&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char32_t operator[](std::size_t i) const { return data_[i]; }

 private:
  static constexpr std::size_t kLocal = 256;
  char32_t local_[kLocal];
  std::vector<char32_t> heap_;
  const char32_t* data_ = nullptr;
  std::size_t size_ = 0;
};

struct RegexScan {
  explicit RegexScan(std::string_view pattern) : runes(pattern) {}
  RuneBuffer runes;
  std::size_t position = 0;
  int failureKind = kNoFault;
  std::int64_t failurePosition = 0;

  // The first fault found wins.
  void Reject(int kind, std::size_t at) {
    if (failureKind != kNoFault) return;
    failureKind = kind;
    failurePosition = static_cast<std::int64_t>(at);
  }
  bool Failed() const { return failureKind != kNoFault; }
  bool AtEnd() const { return position >= runes.size(); }
  // The rune k places after the position, or 0 past the end.
  char32_t At(std::size_t k = 0) const { return position + k < runes.size() ? runes[position + k] : 0; }
  bool Has(std::size_t k) const { return position + k < runes.size(); }
};

bool IsRegexQuantifier(char32_t c) { return c == '*' || c == '+' || c == '?'; }
bool IsRegexSugar(char32_t c) { return c == 'd' || c == 'w' || c == 's'; }
bool IsRegexProperty(char32_t c) { return c == 'p' || c == 'P'; }

bool IsRegexLookaround(const RegexScan& s) {
  if (s.At() != '(' || !s.Has(2) || s.At(1) != '?') return false;
  if (s.At(2) == '=' || s.At(2) == '!') return true;
  return s.At(2) == '<' && s.Has(3) && (s.At(3) == '=' || s.At(3) == '!');
}

// The code point an escaped rune stands for: the operator runes themselves, n and t.
std::optional<char32_t> RegexLiteralEscape(char32_t c) {
  switch (c) {
    case '"':
    case '$':
    case '(':
    case ')':
    case '*':
    case '+':
    case '-':
    case '.':
    case '?':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return c;
    case 'n':
      return U'\n';
    case 't':
      return U'\t';
    default:
      return std::nullopt;
  }
}

// At p or P: "{", a known category name, "}".
void ScanRegexProperty(RegexScan& s) {
  const std::size_t at = s.position;
  if (!s.Has(1) || s.At(1) != '{') {
    s.Reject(kUnknownProperty, at);
    return;
  }
  std::size_t close = at + 2;
  while (close < s.runes.size() && s.runes[close] != '}') ++close;
  if (close >= s.runes.size() || close == at + 2) {
    s.Reject(kUnknownProperty, at);
    return;
  }
  std::string name;
  for (std::size_t i = at + 2; i < close; ++i) {
    if (s.runes[i] >= 0x80) {
      s.Reject(kUnknownProperty, at);
      return;
    }
    name += static_cast<char>(s.runes[i]);
  }
  if (std::find(std::begin(kCategoryNames), std::end(kCategoryNames), name) == std::end(kCategoryNames)) {
    s.Reject(kUnknownProperty, at);
    return;
  }
  s.position = close + 1;
}

// At "[": members up to the closing "]"; a "]" right after "[" or "[^" is a member.
void ScanClass(RegexScan& s) {
  const std::size_t open = s.position;
  ++s.position;
  if (s.At() == '^' && !s.AtEnd()) ++s.position;
  bool first = true;
  for (;;) {
    if (s.AtEnd()) {
      s.Reject(kBadClass, open);
      return;
    }
    char32_t c = s.At();
    if (c == ']' && !first) {
      ++s.position;
      return;
    }
    first = false;
    bool single = true;
    char32_t low = c;
    if (c == '\\') {
      if (!s.Has(1)) {
        s.Reject(kBadClass, s.position);
        return;
      }
      char32_t e = s.At(1);
      if (IsRegexSugar(e)) {
        single = false;
        s.position += 2;
      } else if (IsRegexProperty(e)) {
        ++s.position;
        ScanRegexProperty(s);
        if (s.Failed()) return;
        single = false;
      } else if (auto literal = RegexLiteralEscape(e)) {
        low = *literal;
        s.position += 2;
      } else {
        s.Reject(kBadEscape, s.position + 1);
        return;
      }
    } else {
      ++s.position;
    }
    if (single && s.At() == '-' && s.Has(1) && s.At(1) != ']') {
      ++s.position;
      // An escaped high end is placed at its escaped rune; a backslash that ends the pattern
      // there is placed one past the last rune.
      std::size_t highAt = s.position;
      char32_t high = s.At();
      if (high == '\\') {
        highAt = s.position + 1;
        if (!s.Has(1)) {
          s.Reject(kBadEscape, s.position + 1);
          return;
        }
        auto literal = RegexLiteralEscape(s.At(1));
        if (!literal) {
          s.Reject(kBadEscape, s.position + 1);
          return;
        }
        high = *literal;
        s.position += 2;
      } else {
        ++s.position;
      }
      if (high < low) {
        s.Reject(kBadClass, highAt);
        return;
      }
    }
  }
}

// One atom other than a group.
void ScanAtom(RegexScan& s) {
  char32_t c = s.At();
  if (IsRegexQuantifier(c)) {
    s.Reject(kNothingToRepeat, s.position);
  } else if (c == '[') {
    ScanClass(s);
  } else if (c == '\\') {
    if (!s.Has(1)) {
      s.Reject(kBadEscape, s.position);
      return;
    }
    char32_t e = s.At(1);
    if (IsRegexSugar(e) || RegexLiteralEscape(e)) {
      s.position += 2;
    } else if (IsRegexProperty(e)) {
      ++s.position;
      ScanRegexProperty(s);
    } else {
      s.Reject(kBadEscape, s.position + 1);
    }
  } else {
    ++s.position;
  }
}

void SkipQuantifiers(RegexScan& s) {
  while (!s.AtEnd() && IsRegexQuantifier(s.At())) ++s.position;
}

// Alternations of concatenations of repeated atoms. Groups are tracked with a depth counter
// rather than by recursion, so a deeply nested pattern cannot exhaust the stack; the faults and
// their positions are those of the recursive grammar.
void ScanAlternation(RegexScan& s) {
  std::size_t depth = 0;
  while (!s.Failed()) {
    if (s.AtEnd()) {
      if (depth > 0) s.Reject(kUnbalanced, s.position);
      return;
    }
    char32_t c = s.At();
    if (c == '|') {
      ++s.position;
    } else if (c == ')') {
      if (depth == 0) return;  // the caller reports the stray parenthesis
      --depth;
      ++s.position;
      SkipQuantifiers(s);
    } else if (c == '(') {
      if (IsRegexLookaround(s)) {
        s.Reject(kLookaround, s.position);
        return;
      }
      ++depth;
      ++s.position;
    } else {
      ScanAtom(s);
      if (!s.Failed()) SkipQuantifiers(s);
    }
  }
}

}  // namespace

RegexValidation ValidateRegexPattern(std::string_view pattern) {
  RegexScan s(pattern);
  if (s.runes.empty()) return {kEmptyPattern, 0, false};
  ScanAlternation(s);
  if (!s.Failed() && !s.AtEnd()) s.Reject(kUnbalanced, s.position);
  if (s.Failed()) return {s.failureKind, s.failurePosition, false};
  return {};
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
    if (character_ == '\\') {
      NextCharacter();
      if (character_ == 0) return AppendError(kUnterminatedRegex, line, column);
    }
    NextCharacter();
  }
  const std::string_view pattern = source_.substr(start, CurrentOffset() - start);
  NextCharacter();
  const RegexValidation check = ValidateRegexPattern(pattern);
  if (!check.accepted) {
    static constexpr Failure kCodes[] = {
        0,           kRegexBadEscape,       kRegexBadClass,  kRegexUnbalancedParenthesis, kRegexNothingToRepeat,
        kEmptyRegex, kRegexUnknownProperty, kRegexLookaround};
    if (check.faultKind == kEmptyPattern) return AppendError(kEmptyRegex, line, column);
    return AppendError(kCodes[check.faultKind], line, column, {check.position, pattern});
  }
  valueIsView_ = true;
  valueView_ = pattern;
  return Token::RegexLiteral;
}

}  // namespace vorn::scanner
