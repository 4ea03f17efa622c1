#include "vorn/scanner/scanner.h"

#include <gmpxx.h>

#include <algorithm>
#include <charconv>

#include "ostel/support/format.h"
#include "ostel/support/text_hash.h"
#include "vorn/scanner/characters.h"

namespace vorn::scanner {

using ostel::errors::Component;
using ostel::errors::Severity;
using ostel::support::Arg;

namespace {

// Replaces out with the exact decimal numeral of digits in base 16 or 2 (leading zeros already
// dropped; digits may be a view of out). Values that fit 64 bits take the fast path, which reuses
// out's buffer; wider ones keep every digit.
void AssignDecimal(std::string& out, std::string_view digits, int base) {
  if (digits.empty()) {
    out.assign("0");
    return;
  }
  const std::size_t fits = base == 16 ? 16 : 64;
  if (digits.size() <= fits) {
    std::uint64_t value = 0;
    for (char d : digits) value = value * static_cast<std::uint64_t>(base) + HexValue(static_cast<unsigned char>(d));
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.assign(buffer, end);
    return;
  }
  out = mpz_class(std::string(digits), base).get_str(10);
}

// FNV-1a: short words, few bytes. The steps are apart so that the scan for a word's end can
// hash the bytes as it passes them.
constexpr std::uint64_t kWordHashStart = 0xcbf29ce484222325u;
constexpr std::uint64_t WordHashStep(std::uint64_t h, unsigned char c) { return (h ^ c) * 0x100000001b3u; }
constexpr std::uint32_t WordHashEnd(std::uint64_t h) { return static_cast<std::uint32_t>(h ^ (h >> 29)); }

std::uint32_t WordHash(std::string_view text) {
  std::uint64_t h = kWordHashStart;
  for (char c : text) h = WordHashStep(h, static_cast<unsigned char>(c));
  return WordHashEnd(h);
}

// The first empty slot of the hash's probe in a word table below half full.
template <class Slots>
std::size_t emptySlot(const Slots& slots, std::uint32_t hash) {
  const std::size_t mask = slots.size() - 1;
  std::size_t at = hash & mask;
  while (!slots[at].word.empty()) at = (at + 1) & mask;
  return at;
}

}  // namespace

Scanner::Scanner(SpellingTable reservedWords, SpellingTable operators, std::shared_ptr<ErrorHandler> errorHandler)
    : reservedWords_(std::move(reservedWords)),
      operators_(std::move(operators)),
      errorHandler_(std::move(errorHandler)) {
  asciiOperators_.fill(Token::Unknown);
  for (const auto& [spelling, kind] : operators_) {
    if (spelling.empty()) continue;
    auto [cp, width] = ostel::support::DecodeRune(spelling, 0);
    if (width != spelling.size()) continue;  // only one-character spellings are looked up
    if (cp < 0x80) {
      // A quote opens a literal before any operator is tried, so a table's spelling of one is never
      // an operator (the loop's fast path tries operators before literals).
      if (cp == '"' || cp == '\'') continue;
      asciiOperators_[cp] = kind;
    } else {
      otherOperators_.emplace_back(cp, kind);
    }
  }
  std::sort(otherOperators_.begin(), otherOperators_.end());

  std::size_t slots = 256;
  while (slots < reservedWords_.size() * 4) slots *= 2;
  wordSlots_.assign(slots, WordSlot{});
  for (const auto& [word, kind] : reservedWords_) {
    if (word.empty()) continue;
    const std::uint32_t hash = WordHash(word);
    wordSlots_[emptySlot(wordSlots_, hash)] = WordSlot{word, kind, hash};
    ++wordCount_;
  }
}

// Nearly every word is met again: the probe that finds it is inlined into the scanning loop, and
// only a new word goes out of line to be added.
[[gnu::always_inline]] inline Scanner::WordSlot& Scanner::Word(std::string_view text, std::uint32_t hash) {
  const std::size_t mask = wordSlots_.size() - 1;
  std::size_t at = hash & mask;
  for (;; at = (at + 1) & mask) {
    WordSlot& slot = wordSlots_[at];
    if (slot.word.empty()) return NewWord(text, hash, at);
    if (slot.hash == hash && ostel::support::SameText(slot.word, text)) return slot;
  }
}

Scanner::WordSlot& Scanner::NewWord(std::string_view text, std::uint32_t hash, std::size_t at) {
  // Below half full, so a probe always meets an empty slot.
  if ((wordCount_ + 1) * 2 > wordSlots_.size()) {
    GrowWords();
    at = emptySlot(wordSlots_, hash);
  }
  wordSlots_[at] = WordSlot{text, Token::Identifier, hash};
  ++wordCount_;
  return wordSlots_[at];
}

void Scanner::GrowWords() {
  std::vector<WordSlot> grown(wordSlots_.size() * 2);
  for (const WordSlot& slot : wordSlots_) {
    if (slot.word.empty()) continue;
    grown[emptySlot(grown, slot.hash)] = slot;
  }
  wordSlots_ = std::move(grown);
}

Scanner NewScanner(const SpellingTable& reservedWords, const SpellingTable& operators,
                   std::shared_ptr<ErrorHandler> errorHandler) {
  return Scanner(reservedWords, operators, std::move(errorHandler));
}

Token Scanner::AppendError(Failure code, std::int64_t line, std::int64_t column, std::initializer_list<Arg> args) {
  auto err = std::make_shared<ostel::errors::LineColumnError>(
      ostel::errors::Attribution{
          ostel::errors::NewPlainErrorFrom(Failures(), code, std::span<const Arg>(args.begin(), args.size())), code,
          Component::Scanner, Severity::Error},
      line, column);
  errorHandler_->AppendError(err);
  return Token::Error;
}

TokenStream Scanner::Scan(std::string_view raw) {
  TokenStream stream;
  scan(raw, nullptr, stream);
  return stream;
}

TokenStream Scanner::Scan(std::string&& raw, std::string_view& given) {
  TokenStream stream;
  given = scan(raw, &raw, stream);
  return stream;
}

std::string_view Scanner::scan(std::string_view raw, std::string* owned, TokenStream& stream) {
  bool fresh = !spent_ && errorHandler_ && !reservedWords_.empty() && !operators_.empty() && readOffset_ == 0 &&
               source_.empty() && line_ == 0 && column_ == 0 && character_ == 0 && tokenValue_.empty() &&
               currentLine_.empty();
  if (!fresh) ostel::errors::RaiseFatal(Component::Scanner, Failures(), kUndefinedState, nullptr);
  spent_ = true;

  PreparedSource prepared = PrepareSource(raw);
  // Room for a token per two bytes (programs hold about one per three; a list that has to grow
  // copies every record and ends as large), but a huge input (a binary passed by mistake) must
  // not make the first reservation fail: past the cap the list grows as it fills. The slack is
  // given back once the tokens are all there.
  constexpr std::size_t kReservationCap = std::size_t{1} << 20;
  // A line run per line, and a few more where text beyond ASCII moves columns against bytes; a
  // value text for about every sixteen bytes (the literals, and each identifier once).
  const auto lines = static_cast<std::size_t>(prepared.lines);
  stream.Reserve(std::min(kReservationCap, std::max<std::size_t>(64, raw.size() / 2)),
                 std::min(kReservationCap, lines + lines / 4 + 16),
                 std::min(kReservationCap, std::max<std::size_t>(16, raw.size() / 16)));
  // A short owned source lives inside its string, so raw is not read once the string has moved.
  std::string_view kept;
  if (!prepared.unchanged) {
    source_ = stream.Texts().Keep(std::move(prepared.text));
    // An owned source that preparing changed is kept as it was given, beside the scanned text.
    kept = owned != nullptr ? stream.Texts().Keep(std::move(*owned)) : source_;
  } else {
    source_ = stream.Texts().Keep(owned != nullptr ? std::move(*owned) : std::string(raw));
    kept = source_;
  }
  for (const auto& f : prepared.findings) {
    AppendError(static_cast<Failure>(f.code), f.line, f.column, {f.code == kFurtherInvalidBytes ? f.count : f.offset});
  }
  StepCharacter();
  ScanTokens(stream);
  stream.ShrinkToFit();
  return kept;
}

// The kept source is a string's text, so the byte past its end is the string's NUL, which is no
// letter or digit: the loops over a word's bytes stop there without a bound of their own.
[[gnu::always_inline]] inline std::size_t Scanner::AsciiWordEnd(std::size_t from, std::uint64_t& hash) const {
  const char* p = source_.data() + from;
  std::uint64_t h = hash;
  for (; IsAsciiLetterOrDigit(static_cast<unsigned char>(*p)); ++p) {
    h = WordHashStep(h, static_cast<unsigned char>(*p));
  }
  hash = h;
  return static_cast<std::size_t>(p - source_.data());
}

// The plain tokens, nearly all a program holds: a word of ASCII letters and digits, a decimal
// integer of digits alone, most operators. Inlined into the scanning loop, so the
// commonest tokens pay no call; whatever else begins here goes out of line to OtherToken.
[[gnu::always_inline]] inline void Scanner::GetToken(TokenStream& stream) {
  const char32_t c = character_;
  if (c < 0x80 && IsAsciiLetter(c)) {
    // A word that runs into an underscore or a character beyond ASCII takes the general path.
    const std::size_t offset = CurrentOffset();
    std::uint64_t hash = WordHashStep(kWordHashStart, static_cast<unsigned char>(c));
    const std::size_t end = AsciiWordEnd(offset + 1, hash);
    const auto after = static_cast<unsigned char>(source_.data()[end]);
    if (after != '_' && after < 0x80) {
      const std::string_view line = currentLine_;
      const std::int64_t lineNumber = line_;
      const std::int64_t column = column_;
      const std::string_view text = source_.substr(offset, end - offset);
      SkipTo(end, column + static_cast<std::int64_t>(end - offset));
      WordSlot& word = Word(text, WordHashEnd(hash));
      const bool identifier = word.kind == Token::Identifier;
      stream.AppendStoredValue(word.kind, identifier ? IdentifierValue(stream, word) : TokenStream::kNoValue,
                               lineNumber, column, line, static_cast<std::int64_t>(offset));
      return;
    }
  } else if (c >= '1' && c <= '9') {
    // One that runs into a point, an exponent, a separator or a character beyond ASCII takes the
    // general path.
    const std::size_t offset = CurrentOffset();
    const std::size_t end = AsciiDigitsEnd(offset + 1);
    const auto after = static_cast<unsigned char>(source_.data()[end]);
    if (after != '_' && after != '.' && after != 'e' && after != 'E' && after < 0x80) {
      const std::string_view line = currentLine_;
      const std::int64_t lineNumber = line_;
      const std::int64_t column = column_;
      SkipTo(end, column + static_cast<std::int64_t>(end - offset));
      stream.AppendStored(Token::Integer, source_.substr(offset, end - offset), lineNumber, column, line,
                          static_cast<std::int64_t>(offset));
      return;
    }
  } else if (c < 0x80 && asciiOperators_[c] != Token::Unknown && c != '<' && c != '>' && c != '=') {
    // An operator of one character, or the two that a second character makes without a refusal:
    // ":=" and "..".
    const std::string_view line = currentLine_;
    const std::int64_t lineNumber = line_;
    const std::int64_t column = column_;
    const std::size_t offset = CurrentOffset();
    NextCharacter();
    Token kind = asciiOperators_[c];
    if (c == ':' && character_ == '=') {
      NextCharacter();
      kind = Token::Becomes;
    } else if (c == '.' && character_ == '.') {
      NextCharacter();
      kind = Token::Range;
    }
    stream.AppendStoredValue(kind, TokenStream::kNoValue, lineNumber, column, line, static_cast<std::int64_t>(offset));
    return;
  }
  OtherToken(stream);
}

void Scanner::ScanTokens(TokenStream& stream) {
  for (;;) {
    // A single blank between two tokens is the commonest trivia: step over it here, as the
    // blanks below would, without the call.
    if (character_ == ' ') NextCharacter();
    while (character_ != 0 &&
           (IsWhiteSpace(character_) || character_ == '{' || (character_ == '/' && PeekCharacter('/')))) {
      Whitespace();
      // Most blanks end at a token, not at a comment.
      if ((character_ == '{' || character_ == '/') && Comment() == 1) return;
    }
    if (character_ == 0) return;
    GetToken(stream);
  }
}

void Scanner::OtherToken(TokenStream& stream) {
  const std::string_view line = currentLine_;
  const std::int64_t lineNumber = line_;
  const std::int64_t column = column_;
  const std::size_t offset = CurrentOffset();
  tokenValue_.clear();
  valueView_ = {};
  valueIsView_ = false;
  keepErrorValue_ = false;

  Token kind;
  const char32_t c = character_;
  if (IsLetter(c)) {
    kind = IdentifierOrWord(lineNumber, column, offset);
  } else if (IsDigit(c)) {
    kind = NumberLiteral(lineNumber, column);
  } else if (c == '"') {
    kind = StringLiteral(lineNumber, column);
  } else if (c == '\'') {
    kind = UnicodeLiteral(lineNumber, column);
  } else {
    kind = Operator(lineNumber, column);
  }

  std::string_view value;
  if (kind == Token::Identifier) {
    const std::string_view text = source_.substr(offset, CurrentOffset() - offset);
    WordSlot& word = Word(text, WordHash(text));
    stream.AppendStoredValue(kind, IdentifierValue(stream, word), lineNumber, column, line,
                             static_cast<std::int64_t>(offset));
    return;
  }
  if (kind == Token::Error && !keepErrorValue_) {
    value = {};
  } else if (valueIsView_) {
    value = valueView_;
  } else if (!tokenValue_.empty()) {
    // Most literal values are spelled in the source as they are: refer to the source then.
    if (source_.compare(offset, tokenValue_.size(), tokenValue_) == 0) {
      value = source_.substr(offset, tokenValue_.size());
    } else {
      value = stream.Texts().Copy(tokenValue_);
    }
  }
  stream.AppendStored(kind, value, lineNumber, column, line, static_cast<std::int64_t>(offset));
}

std::size_t Scanner::AsciiDigitsEnd(std::size_t from) const {
  const char* p = source_.data() + from;
  while (*p >= '0' && *p <= '9') ++p;
  return static_cast<std::size_t>(p - source_.data());
}

void Scanner::SkipTo(std::size_t end, std::int64_t column) {
  // The bytes before end are ASCII letters or digits of the current line: stand on the last of
  // them as stepping would have, then step once more.
  readOffset_ = end;
  column_ = column - 1;
  NextCharacter();
}

void Scanner::AppendCurrent() { tokenValue_.append(source_.substr(CurrentOffset(), width_)); }

Token Scanner::IdentifierOrWord(std::int64_t line, std::int64_t column, std::size_t start) {
  bool underscore = false;
  while (character_ != 0 &&
         (IsLetter(character_) || IsDigit(character_) || IsSubscriptDigit(character_) || character_ == '_')) {
    if (character_ == '_') {
      if (underscore) {
        // The second underscore stays for the next token.
        std::string word(source_.substr(start, CurrentOffset() - start));
        word += '_';
        return AppendError(kConsecutiveUnderscores, line, column, {word});
      }
      underscore = true;
    } else {
      underscore = false;
    }
    NextCharacter();
  }
  std::string_view text = source_.substr(start, CurrentOffset() - start);
  if (underscore) return AppendError(kTrailingUnderscore, line, column, {text});
  return Word(text, WordHash(text)).kind;
}

bool Scanner::CollectDigits(bool& separator, std::int64_t line, std::int64_t column) {
  while (character_ != 0 && (IsDigit(character_) || character_ == '_')) {
    if (character_ == '_') {
      if (separator) {
        AppendError(kConsecutiveSeparators, line, column);
        return false;
      }
      separator = true;
    } else {
      AppendCurrent();
      separator = false;
    }
    NextCharacter();
  }
  return true;
}

bool Scanner::PeekValidScientificNotation() const {
  char32_t next = PeekAt(1);
  if (next == '+' || next == '-') return IsDigit(PeekAt(2));
  return IsDigit(next);
}

Token Scanner::NumberLiteral(std::int64_t line, std::int64_t column) {
  if (character_ == '0') {
    char32_t prefix = PeekAt(1);
    if (prefix == 'x' || prefix == 'X') return HexadecimalLiteral(line, column);
    if (prefix == 'b' || prefix == 'B') return BinaryLiteral(line, column);
    if (prefix == 'r' || prefix == 'R') return RegexLiteral(line, column);
  }
  bool separator = false;
  if (!CollectDigits(separator, line, column)) return Token::Error;
  bool floating = false;
  if (character_ == '.' && PeekDigit()) {
    if (separator) return AppendError(kSeparatorBeforePoint, line, column);
    floating = true;
    AppendCurrent();
    NextCharacter();
    if (!CollectDigits(separator, line, column)) return Token::Error;
  }
  if (character_ == 'e' || character_ == 'E') {
    if (!PeekValidScientificNotation()) {
      AppendCurrent();
      NextCharacter();
      if (character_ == '+' || character_ == '-') {
        AppendCurrent();
        NextCharacter();
      }
      return AppendError(kInvalidScientificNotation, line, column, {tokenValue_});
    }
    if (separator) return AppendError(kSeparatorBeforeExponent, line, column);
    AppendCurrent();
    NextCharacter();
    if (character_ == '+' || character_ == '-') {
      AppendCurrent();
      NextCharacter();
    }
    floating = true;
    if (!CollectDigits(separator, line, column)) return Token::Error;
  }
  if (floating && ((character_ == '.' && PeekDigit()) ||
                   ((character_ == 'e' || character_ == 'E') && PeekValidScientificNotation()))) {
    keepErrorValue_ = true;
    return AppendError(kMalformedFloat, line, column, {tokenValue_});
  }
  if (separator) return AppendError(kSeparatorAtEnd, line, column);
  return floating ? Token::FloatingPoint : Token::Integer;
}

Token Scanner::HexadecimalLiteral(std::int64_t line, std::int64_t column) {
  NextCharacter();
  NextCharacter();
  if (!IsHexDigit(character_)) {
    return AppendError(character_ == '_' ? kSeparatorAfterPrefix : kInvalidHexadecimalLiteral, line, column);
  }
  bool separator = false;
  while (character_ != 0 && (IsHexDigit(character_) || character_ == '_')) {
    if (character_ == '_') {
      if (separator) return AppendError(kConsecutiveSeparators, line, column);
      separator = true;
    } else {
      if (!(tokenValue_.empty() && character_ == '0')) tokenValue_ += static_cast<char>(character_);
      separator = false;
    }
    NextCharacter();
  }
  if (separator) return AppendError(kSeparatorAtEnd, line, column);
  AssignDecimal(tokenValue_, tokenValue_, 16);
  return Token::Integer;
}

Token Scanner::BinaryLiteral(std::int64_t line, std::int64_t column) {
  NextCharacter();
  NextCharacter();
  auto isBit = [](char32_t c) { return c == '0' || c == '1' || c == '?'; };
  if (!isBit(character_)) {
    return AppendError(character_ == '_' ? kSeparatorAfterPrefix : kInvalidBinaryLiteral, line, column);
  }
  bool separator = false;
  bool masked = false;
  while (character_ != 0 && (isBit(character_) || character_ == '_')) {
    if (character_ == '_') {
      if (separator) return AppendError(kConsecutiveSeparators, line, column);
      separator = true;
    } else {
      masked = masked || character_ == '?';
      tokenValue_ += static_cast<char>(character_);
      separator = false;
    }
    NextCharacter();
  }
  if (separator) return AppendError(kSeparatorAtEnd, line, column);
  if (masked) return Token::MaskedInteger;
  std::size_t first = tokenValue_.find('1');
  AssignDecimal(tokenValue_,
                first == std::string::npos ? std::string_view() : std::string_view(tokenValue_).substr(first), 2);
  return Token::Integer;
}

Token Scanner::StringLiteral(std::int64_t line, std::int64_t column) {
  NextCharacter();
  const std::size_t start = CurrentOffset();
  bool escaped = false;
  for (;;) {
    if (character_ == 0) return AppendError(kUnterminatedString, line, column);
    if (character_ == '"') break;
    if (character_ == '\\') {
      if (!escaped) {
        escaped = true;
        tokenValue_.assign(source_.substr(start, CurrentOffset() - start));
      }
      if (!ProcessEscapeSequence(false)) {
        SkipRestOfLiteral('"', kUnterminatedString, line, column);
        return Token::Error;
      }
      continue;
    }
    if (escaped) AppendCurrent();
    NextCharacter();
  }
  if (!escaped) {
    // Without escapes the value is the text between the quotes.
    valueIsView_ = true;
    valueView_ = source_.substr(start, CurrentOffset() - start);
  }
  NextCharacter();
  return Token::String;
}

Token Scanner::UnicodeLiteral(std::int64_t line, std::int64_t column) {
  NextCharacter();
  int count = 0;
  for (;;) {
    if (character_ == 0) return AppendError(kUnterminatedUnicode, line, column);
    if (character_ == '\'') break;
    if (character_ == '\\') {
      if (!ProcessEscapeSequence(true)) {
        SkipRestOfLiteral('\'', kUnterminatedUnicode, line, column);
        return Token::Error;
      }
      ++count;
      continue;
    }
    AppendCurrent();
    ++count;
    NextCharacter();
  }
  NextCharacter();
  if (count == 0) return AppendError(kEmptyUnicode, line, column);
  if (count > 1) {
    keepErrorValue_ = true;
    return AppendError(kMultipleCharacterUnicode, line, column);
  }
  return Token::Unicode;
}

// After a failed escape the literal is an error token; the rest of it, up to its closing quote,
// is passed over so that its text is not taken for tokens and its closing quote does not open a
// new literal.
void Scanner::SkipRestOfLiteral(char32_t quote, Failure unterminated, std::int64_t line, std::int64_t column) {
  for (;;) {
    if (character_ == 0) {
      AppendError(unterminated, line, column);
      return;
    }
    if (character_ == quote) {
      NextCharacter();
      return;
    }
    if (character_ == '\\') {
      NextCharacter();
      if (character_ == 0) continue;
    }
    NextCharacter();
  }
}

bool Scanner::ProcessEscapeSequence(bool inUnicode) {
  const std::int64_t line = line_;
  const std::int64_t column = column_;
  NextCharacter();
  char32_t cp = 0;
  switch (character_) {
    case '"':
      cp = 0x22;
      break;
    case '\'':
      cp = 0x27;
      break;
    case '0':
      cp = 0x00;
      break;
    case '?':
      cp = 0x3F;
      break;
    case '\\':
      cp = 0x5C;
      break;
    case 'a':
      cp = 0x07;
      break;
    case 'b':
      cp = 0x08;
      break;
    case 'f':
      cp = 0x0C;
      break;
    case 'n':
      cp = 0x0A;
      break;
    case 'r':
      cp = 0x0D;
      break;
    case 't':
      cp = 0x09;
      break;
    case 'v':
      cp = 0x0B;
      break;
    case 'x':
      NextCharacter();
      return ParseHexEscape(line, column);
    case 'u':
      NextCharacter();
      return ParseBracedUnicodeEscape(line, column);
    case 'U':
      NextCharacter();
      return ParseLongUnicodeEscape(line, column);
    default: {
      // At the end of the text the character is NUL.
      std::string shown;
      ostel::support::AppendUtf8(shown, character_);
      AppendError(inUnicode ? kInvalidUnicodeEscape : kInvalidStringEscape, line, column, {shown});
      return false;
    }
  }
  ostel::support::AppendUtf8(tokenValue_, cp);
  NextCharacter();
  return true;
}

bool Scanner::ParseHexEscape(std::int64_t line, std::int64_t column) {
  std::uint32_t value = 0;
  for (int i = 0; i < 2; ++i) {
    if (!IsHexDigit(character_)) {
      AppendError(kInvalidHexEscape, line, column);
      return false;
    }
    value = value * 16 + HexValue(character_);
    NextCharacter();
  }
  ostel::support::AppendUtf8(tokenValue_, value);
  return true;
}

bool Scanner::ParseBracedUnicodeEscape(std::int64_t line, std::int64_t column) {
  if (character_ != '{') {
    AppendError(kInvalidBracedUnicodeEscape, line, column);
    return false;
  }
  NextCharacter();
  std::uint64_t value = 0;
  int digits = 0;
  while (character_ != '}') {
    if (!IsHexDigit(character_) || digits == 6) {
      AppendError(kInvalidBracedUnicodeEscape, line, column);
      return false;
    }
    value = value * 16 + HexValue(character_);
    ++digits;
    NextCharacter();
  }
  if (digits == 0) {
    AppendError(kInvalidBracedUnicodeEscape, line, column);
    return false;
  }
  NextCharacter();
  return AppendCodePoint(value, line, column);
}

bool Scanner::ParseLongUnicodeEscape(std::int64_t line, std::int64_t column) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    if (!IsHexDigit(character_)) {
      AppendError(kInvalidLongUnicodeEscape, line, column);
      return false;
    }
    value = value * 16 + HexValue(character_);
    NextCharacter();
  }
  return AppendCodePoint(value, line, column);
}

bool Scanner::AppendCodePoint(std::uint64_t value, std::int64_t line, std::int64_t column) {
  if (value > 0x10FFFF) {
    AppendError(kCodePointOutOfRange, line, column, {value});
    return false;
  }
  if (value >= 0xD800 && value <= 0xDFFF) {
    AppendError(kSurrogateCodePoint, line, column, {value});
    return false;
  }
  ostel::support::AppendUtf8(tokenValue_, static_cast<char32_t>(value));
  return true;
}

Token Scanner::Operator(std::int64_t line, std::int64_t column) {
  const char32_t c = character_;
  Token kind = Token::Unknown;
  if (c < 0x80) {
    kind = asciiOperators_[c];
  } else {
    for (const auto& [cp, k] : otherOperators_) {
      if (cp == c) kind = k;
    }
  }
  if (kind == Token::Unknown) {
    if (c == '!' && PeekCharacter('=')) {
      NextCharacter();
      NextCharacter();
      AppendError(kRefusedBangEqual, line, column);
      return Token::NotEqual;
    }
    NextCharacter();
    return Token::Unknown;
  }
  NextCharacter();
  // The colon and the dot, with ":=" and "..", never come here: the scanning loop takes them.
  switch (c) {
    case '<':
      if (character_ == '=') {
        NextCharacter();
        return Token::LessEqual;
      }
      if (character_ == '>') {
        NextCharacter();
        AppendError(kRefusedLessGreater, line, column);
        return Token::NotEqual;
      }
      break;
    case '>':
      if (character_ == '=') {
        NextCharacter();
        return Token::GreaterEqual;
      }
      break;
    case '=':
      if (character_ == '=') {
        NextCharacter();
        AppendError(kRefusedDoubleEqual, line, column);
        return Token::Equal;
      }
      break;
    default:
      break;
  }
  return kind;
}

}  // namespace vorn::scanner
