// The token vocabulary of the language (kinds, display names, reserved words, operator
// spellings), the token description the scanner makes for every token, the token stream of one
// source file and the token error, the diagnostic that points at a token.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ostel/errors/errors.h"
#include "ostel/export/export.h"

namespace ostel::token {

using errors::Attribution;
using errors::Component;
using errors::Failure;
using errors::FailureMap;
using errors::Severity;
using support::Arg;
using support::Error;
using support::Json;

// A token kind; the value is the kind's code. There is no kind 76.
enum class Token : std::int32_t {
  Unknown = 0,
  Error = 1,
  EndOfFile = 2,
  Identifier = 3,
  Integer = 4,
  FloatingPoint = 5,
  String = 6,
  Unicode = 7,
  Plus = 8,
  Minus = 9,
  Times = 10,
  Divide = 11,
  Equal = 12,
  NotEqual = 13,
  Less = 14,
  LessEqual = 15,
  Greater = 16,
  GreaterEqual = 17,
  LeftParenthesis = 18,
  RightParenthesis = 19,
  LeftBracket = 20,
  RightBracket = 21,
  Comma = 22,
  Colon = 23,
  Semicolon = 24,
  Dot = 25,
  Range = 26,
  Becomes = 27,
  As = 28,
  Odd = 29,
  Modulo = 30,
  Not = 31,
  And = 32,
  Or = 33,
  Begin = 34,
  End = 35,
  If = 36,
  Then = 37,
  Else = 38,
  While = 39,
  Do = 40,
  AddressOf = 41,
  Dereference = 42,
  Pointer = 43,
  Record = 44,
  Array = 45,
  Of = 46,
  Set = 47,
  In = 48,
  Case = 49,
  For = 50,
  To = 51,
  Downto = 52,
  Repeat = 53,
  Until = 54,
  With = 55,
  Packed = 56,
  File = 57,
  Nil = 58,
  Import = 59,
  Constant = 60,
  Type = 61,
  Variable = 62,
  Function = 63,
  Procedure = 64,
  Leave = 65,
  Program = 66,
  Library = 67,
  Object = 68,
  New = 69,
  Dispose = 70,
  Defer = 71,
  Borrowed = 72,
  Reserve = 73,
  Generic = 74,
  Is = 75,
  Owning = 77,
  Xor = 78,
  Shl = 79,
  Shr = 80,
  Bitset = 81,
  Bitrecord = 82,
  Export = 83,
  MaskedInteger = 84,
  RegexLiteral = 85,
  DotProductOperator = 86,
};

// The display name of a kind; the empty text for a code without a kind.
std::string String(Token t);
// The same name as a view of the static table (no allocation).
std::string_view TokenName(Token t);

// A collection of token kinds, as the parser builds its expected and follow sets. It is a bit set
// over the kind codes, so joining and membership tests cost a few machine words and never
// allocate; it answers membership only (a kind added twice is held once).
class Tokens {
 public:
  constexpr Tokens() = default;
  constexpr Tokens(std::initializer_list<Token> kinds) {
    for (Token t : kinds) Add(t);
  }

  constexpr bool Contains(Token t) const {
    auto code = static_cast<std::uint32_t>(t);
    return code < 128 && (bits_[code / 64] >> (code % 64) & 1) != 0;
  }
  constexpr void Add(Token t) {
    auto code = static_cast<std::uint32_t>(t);
    if (code < 128) bits_[code / 64] |= std::uint64_t{1} << (code % 64);
  }
  constexpr void Add(const Tokens& other) {
    bits_[0] |= other.bits_[0];
    bits_[1] |= other.bits_[1];
  }
  constexpr bool Empty() const { return bits_[0] == 0 && bits_[1] == 0; }
  // The kinds held, in ascending code order.
  std::vector<Token> List() const;

  constexpr bool operator==(const Tokens&) const = default;

 private:
  std::array<std::uint64_t, 2> bits_{};
};

// Anything that yields tokens: a single kind or a collection of kinds.
constexpr Tokens ToTokens(Token t) {
  Tokens out;
  out.Add(t);
  return out;
}
constexpr Tokens ToTokens(const Tokens& t) { return t; }

template <class T>
concept TokenSet = requires(const T& v) {
  { ToTokens(v) } -> std::same_as<Tokens>;
};

// The kinds of every argument joined; no arguments give an empty collection.
template <TokenSet... S>
constexpr Tokens Set(const S&... sets) {
  Tokens out;
  (out.Add(ToTokens(sets)), ...);
  return out;
}

// True when the kind is one of the given kinds (or in one of the given collections).
template <TokenSet... S>
constexpr bool In([[maybe_unused]] Token t, const S&... sets) {
  return (ToTokens(sets).Contains(t) || ...);
}

// A table from spelling to kind: the reserved words (55 words) or the operators (22 spellings).
using SpellingTable = std::unordered_map<std::string_view, Token>;

const SpellingTable& ReservedWords();
const SpellingTable& Operators();

// True when the word is a reserved word of the language.
bool IsKeyword(std::string_view word);
// True for the names the language keeps for itself besides its keywords: main, std, cstd, math.
bool IsReserved(std::string_view word);
// The reserved word of a keyword kind; the empty text for a kind without one.
std::string_view KeywordSpelling(Token t);

// One scanned token. The texts are views into the storage of the stream that holds the
// description (see TokenStream); a description read from a stream is valid as long as the stream
// (or a copy of it) lives.
struct TokenDescription {
  token::Token Token = token::Token::Unknown;
  std::string_view TokenName;
  // The identifier or literal text; empty otherwise.
  std::string_view TokenValue;
  std::int64_t Line = 0;    // from 1
  std::int64_t Column = 0;  // from 1
  // The text of the source line the token starts on.
  std::string_view CurrentLine;
  // The byte offset of the token in the source.
  std::int64_t SourceOffset = 0;
};

// The description that stands for any position outside a stream: kind end of file, its name, an
// empty current line and zeros elsewhere.
inline constexpr TokenDescription kEndOfFileDescription{Token::EndOfFile, "end of file", {}, 0, 0, "", 0};

// The token's text: its value when it has one, else its reserved word, else its operator
// spelling, else the empty text. Times spells "*".
std::string_view Spelling(const TokenDescription& description);

// The JSON object of a description: token, token_name, token_value, line, column, current_line.
Json DescriptionRecord(const TokenDescription& description);

// Owns the texts token descriptions refer to. A stored text never moves, so views into it stay
// valid for the store's whole life. Storing is amortized: texts are copied into large chunks, and
// a whole source buffer can be adopted without a copy.
class TextStore {
 public:
  TextStore() = default;
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  // Takes over a whole buffer (a prepared source) and gives its stable view.
  std::string_view Keep(std::string text);
  // A stable copy of the text.
  std::string_view Copy(std::string_view text);
  // The one stable view of this text: equal texts give the same view. A text that already lies
  // in a kept buffer is not copied.
  std::string_view Intern(std::string_view text);
  // The text itself when it already lies in this store, else a stable copy.
  std::string_view Own(std::string_view text);

 private:
  bool InKept(std::string_view text) const;
  bool InStore(std::string_view text) const;

  static constexpr std::size_t kChunkSize = 64 * 1024;
  std::deque<std::string> kept_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<std::size_t> chunkSizes_;
  std::size_t chunkUsed_ = 0;
  std::size_t chunkCapacity_ = 0;
  // Identifiers are short: a byte-wise hash beats the general one.
  struct ShortTextHash {
    std::size_t operator()(std::string_view text) const {
      std::uint64_t h = 0xcbf29ce484222325u;
      for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
  };
  std::unordered_set<std::string_view, ShortTextHash> interned_;
};

// The tokens of one source file in source order. The end of the stream is not stored: the token
// handler makes up an end-of-file description when it reads past the last token. Copies share the
// text storage, so descriptions taken from a copy stay valid.
//
// A program holds about ten tokens a line, so the stream keeps each in a 16-byte record and makes
// the full description when asked: the name comes from the kind, the value from a table of the
// distinct texts, and line, line text, column and offset from a table of line runs. A run is a
// stretch of tokens of one line in which offset and column advance together (on a line of plain
// ASCII text, all of its tokens); a token holds its run and its distance from the run's start.
class TokenStream {
  struct stored {
    std::uint32_t value;  // into values_; 0: no value
    std::uint32_t run;    // into runs_
    std::uint32_t delta;  // bytes and columns from the run's start
    token::Token token;
  };
  static_assert(sizeof(stored) == 16);
  // The records in one block. The scanner appends one a token from its loop, and a library
  // vector's append stayed a call there (its growth path is too large to inline): here the append
  // is a compare and a store, and only the growth is out of line. Copies copy the records.
  class storedList {
   public:
    storedList() = default;
    storedList(const storedList& other) { assign(other); }
    storedList(storedList&& other) noexcept
        : data_(std::move(other.data_)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    storedList& operator=(const storedList& other) {
      if (this != &other) assign(other);
      return *this;
    }
    storedList& operator=(storedList&& other) noexcept {
      data_ = std::move(other.data_);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const stored& operator[](std::size_t i) const { return data_[i]; }
    void reserve(std::size_t n) {
      if (n > capacity_) reallocate(n);
    }
    [[gnu::always_inline]] void push_back(const stored& record) {
      if (size_ == capacity_) [[unlikely]] grow();
      data_[size_++] = record;
    }
    void shrink_to_fit() {
      if (capacity_ > size_) reallocate(size_);
    }

   private:
    void assign(const storedList& other);
    void grow();
    void reallocate(std::size_t capacity);

    std::unique_ptr<stored[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };
  struct lineRun {
    std::string_view text;  // the text of the source line
    std::int64_t line;
    std::int64_t sourceOffset;  // of the run's first token
    std::int64_t column;        // of the run's first token
  };

 public:
  // A text kept in the stream's value table; kNoValue stands for the empty text.
  using ValueIndex = std::uint32_t;
  static constexpr ValueIndex kNoValue = 0;

  TokenStream() : values_{std::string_view()}, texts_(std::make_shared<TextStore>()) {}

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = TokenDescription;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TokenDescription;

    const_iterator() = default;
    const_iterator(const TokenStream* stream, std::size_t at) : stream_(stream), at_(at) {}
    TokenDescription operator*() const { return (*stream_)[at_]; }
    TokenDescription operator[](difference_type n) const { return (*stream_)[at_ + n]; }
    const_iterator& operator++() { ++at_; return *this; }
    const_iterator operator++(int) { auto was = *this; ++at_; return was; }
    const_iterator& operator--() { --at_; return *this; }
    const_iterator operator--(int) { auto was = *this; --at_; return was; }
    const_iterator& operator+=(difference_type n) { at_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { at_ -= n; return *this; }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

   private:
    const TokenStream* stream_ = nullptr;
    std::size_t at_ = 0;
  };

  std::size_t Size() const { return tokens_.size(); }
  bool Empty() const { return tokens_.empty(); }
  TokenDescription operator[](std::size_t i) const {
    const stored& t = tokens_[i];
    const lineRun& run = runs_[t.run];
    return TokenDescription{t.token,   TokenName(t.token),   values_[t.value], run.line, run.column + t.delta,
                            run.text, run.sourceOffset + t.delta};
  }
  // Parts of a description read without making all of it.
  token::Token KindAt(std::size_t i) const { return tokens_[i].token; }
  std::string_view ValueAt(std::size_t i) const { return values_[tokens_[i].value]; }
  // The token's entry in the value table: tokens of one name share it, so a reader can keep what
  // it derives from the text (a hash) per entry instead of per token.
  ValueIndex ValueIndexAt(std::size_t i) const { return tokens_[i].value; }
  // How many entries the value table holds, the empty text's included: one past the largest index.
  std::size_t ValueCount() const { return values_.size(); }
  std::int64_t LineAt(std::size_t i) const { return runs_[tokens_[i].run].line; }
  std::int64_t ColumnAt(std::size_t i) const {
    const stored& t = tokens_[i];
    return runs_[t.run].column + t.delta;
  }
  std::string_view LineTextAt(std::size_t i) const { return runs_[tokens_[i].run].text; }
  std::int64_t SourceOffsetAt(std::size_t i) const {
    const stored& t = tokens_[i];
    return runs_[t.run].sourceOffset + t.delta;
  }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, tokens_.size()}; }
  // Room for n tokens, the line runs and the value texts they are expected to take.
  void Reserve(std::size_t n, std::size_t runs = 0, std::size_t values = 0) {
    tokens_.reserve(n);
    runs_.reserve(runs);
    values_.reserve(values + 1);
  }
  // Gives back the room reserved beyond the tokens, runs and values held, once no more are
  // appended: the stream lives as long as its unit, and a list that grew by doubling is up to half
  // empty.
  void ShrinkToFit() {
    tokens_.shrink_to_fit();
    runs_.shrink_to_fit();
    values_.shrink_to_fit();
  }
  // Moves every token's line number by the shift (tokens scanned from a wrapper that stand for
  // lines of another source).
  void ShiftLines(std::int64_t shift) {
    for (auto& run : runs_) run.line += shift;
  }

  // Appends a description; its texts are copied into the stream's storage unless they already
  // live there, and its name is the kind's display name.
  void Append(const TokenDescription& description);
  // Appends a description whose texts already live in Texts() (the scanner's path: no text is
  // examined or copied). Its name is the kind's display name.
  void AppendStored(const TokenDescription& description) {
    AppendStored(description.Token, description.TokenValue, description.Line, description.Column,
                 description.CurrentLine, description.SourceOffset);
  }
  // The same from the parts (no description is made). Consecutive tokens of one line pass the same
  // view of its text.
  void AppendStored(token::Token kind, std::string_view value, std::int64_t line, std::int64_t column,
                    std::string_view lineText, std::int64_t sourceOffset) {
    AppendStoredValue(kind, KeepValue(value), line, column, lineText, sourceOffset);
  }
  // Enters a text that lives in Texts() into the value table, for tokens that share it.
  ValueIndex KeepValue(std::string_view value) {
    if (value.empty()) return kNoValue;
    values_.push_back(value);
    return checkedIndex(values_.size() - 1);
  }
  // Appends a token whose value was entered by KeepValue. The scanner calls this once a token, so
  // the common case (the token joins the last run) is inlined into its loop.
  [[gnu::always_inline]] void AppendStoredValue(token::Token kind, ValueIndex value, std::int64_t line, std::int64_t column,
                         std::string_view lineText, std::int64_t sourceOffset) {
    // Nearly every token joins the last run: same line and text, as many columns on from the run's
    // start as bytes, and a column within the saturation bound.
    if (!runs_.empty()) [[likely]] {
      const lineRun& run = runs_.back();
      const auto delta = static_cast<std::uint64_t>(sourceOffset - run.sourceOffset);
      if (delta <= kWidestColumn && static_cast<std::uint64_t>(column - run.column) == delta &&
          column <= kWidestColumn && run.line == line && run.text.data() == lineText.data() &&
          run.text.size() == lineText.size()) [[likely]] {
        tokens_.push_back(stored{value, lastRun_, static_cast<std::uint32_t>(delta), kind});
        return;
      }
    }
    appendOnNewRun(kind, value, line, column, lineText, sourceOffset);
  }
  TextStore& Texts() { return *texts_; }

  // Writes the readable print: per source line its number and text, then one row per token.
  // With the single value true only the tokens of the last line are printed.
  Error Print(std::ostream& writer, std::initializer_list<Arg> values = {}) const;
  // Writes the stream as JSON (format 0) or as its print (format 1); any other format is an
  // internal failure.
  Error Export(exporting::ExportFormat format, std::ostream& writer) const;

 private:
  // A table index as a record holds it. Each entry stands for at least one token, so a table
  // outgrows 32 bits only with tens of gigabytes of tokens; that is refused, not wrapped.
  static std::uint32_t checkedIndex(std::size_t index) {
    if (index > std::size_t{0xffffffff}) throw std::length_error("token stream: more than 2^32 entries");
    return static_cast<std::uint32_t>(index);
  }
  // Columns are saturated: below 0 reads as 0, past 2^31 - 1 as 2^31 - 1.
  static constexpr std::int64_t kWidestColumn = 0x7fffffff;
  // Starts a run at the token and appends it.
  void appendOnNewRun(token::Token kind, ValueIndex value, std::int64_t line, std::int64_t column,
                      std::string_view lineText, std::int64_t sourceOffset);

  storedList tokens_;
  std::vector<lineRun> runs_;
  std::uint32_t lastRun_ = 0;  // runs_.size() - 1 once there is a run
  // Index 0 is the empty text.
  std::vector<std::string_view> values_;
  std::shared_ptr<TextStore> texts_;
};

// A diagnostic at a token of a stream.
class TokenError final : public errors::ComponentError {
 public:
  TokenError(Attribution attribution, std::int64_t index, std::shared_ptr<const token::TokenStream> stream)
      : ComponentError(std::move(attribution)), index_(index), stream_(std::move(stream)) {}

  std::string Text() const override;
  Json Record() const override;
  std::int64_t TokenStreamIndex() const { return index_; }
  const std::shared_ptr<const token::TokenStream>& TokenStream() const { return stream_; }
  // The description at the index, or the end-of-file description outside the stream.
  TokenDescription Description() const;

 private:
  bool Inside() const;

  std::int64_t index_;
  std::shared_ptr<const token::TokenStream> stream_;
};

std::shared_ptr<TokenError> NewTokenErrorFrom(Component component, const FailureMap& failures, Severity severity,
                                              Failure code, std::shared_ptr<const TokenStream> stream,
                                              std::int64_t index, std::span<const Arg> args);

template <class... A>
std::shared_ptr<TokenError> NewTokenError(Component component, const FailureMap& failures, Severity severity,
                                          Failure code, std::shared_ptr<const TokenStream> stream, std::int64_t index,
                                          A&&... args) {
  const Arg list[] = {Arg(), Arg(std::forward<A>(args))...};
  return NewTokenErrorFrom(component, failures, severity, code, std::move(stream), index,
                           std::span<const Arg>(list).subspan(1));
}

// The token package's own messages.
const FailureMap& Failures();
constexpr Failure kUnknownExportFormat = 601;
constexpr Failure kTokenStreamExportFailed = 602;

}  // namespace ostel::token
