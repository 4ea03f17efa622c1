/*
 * Translates token kinds to names and spellings and back, stores a unit's tokens, and renders them
 * as text, JSON or error messages. Constant tables are turned on first use into arrays indexed by
 * code and into maps keyed by spelling. A stream holds a small record per token that refers to a
 * shared line run, while Append makes sure the texts lie in a TextStore. Printing, export and
 * token errors rebuild full descriptions from these records by index.
 */
#include "ostel/token/token.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace ostel::token {

namespace {

// The length of the arrays indexed by token code, and also CodeOf's answer for a code outside
// them. Tables writes by code without a check, so each kind listed below needs a code under this
// limit.
constexpr std::size_t kCodeLimit = 87;

struct KindName {
  Token kind;
  std::string_view name;
};

// The order of the entries is free, since they are placed by code. A kind left out here gets an
// empty display name.
constexpr KindName kKindNames[] = {
    {Token::Unknown, "unknown"},
    {Token::Error, "error"},
    {Token::EndOfFile, "end of file"},
    {Token::Identifier, "identifier"},
    {Token::Integer, "integer"},
    {Token::FloatingPoint, "floating point"},
    {Token::String, "string"},
    {Token::Unicode, "unicode"},
    {Token::Plus, "plus"},
    {Token::Minus, "minus"},
    {Token::Times, "times"},
    {Token::Divide, "divide"},
    {Token::Equal, "equal"},
    {Token::NotEqual, "not equal"},
    {Token::Less, "less"},
    {Token::LessEqual, "less equal"},
    {Token::Greater, "greater"},
    {Token::GreaterEqual, "greater equal"},
    {Token::LeftParenthesis, "left parenthesis"},
    {Token::RightParenthesis, "right parenthesis"},
    {Token::LeftBracket, "left bracket"},
    {Token::RightBracket, "right bracket"},
    {Token::Comma, "comma"},
    {Token::Colon, "colon"},
    {Token::Semicolon, "semicolon"},
    {Token::Dot, "dot"},
    {Token::Range, "range"},
    {Token::Becomes, "becomes"},
    {Token::As, "as"},
    {Token::Odd, "odd"},
    {Token::Modulo, "modulo"},
    {Token::Not, "not"},
    {Token::And, "and"},
    {Token::Or, "or"},
    {Token::Begin, "begin"},
    {Token::End, "end"},
    {Token::If, "if"},
    {Token::Then, "then"},
    {Token::Else, "else"},
    {Token::While, "while"},
    {Token::Do, "do"},
    {Token::AddressOf, "address of"},
    {Token::Dereference, "dereference"},
    {Token::Pointer, "pointer"},
    {Token::Record, "record"},
    {Token::Array, "array"},
    {Token::Of, "of"},
    {Token::Set, "set"},
    {Token::In, "in"},
    {Token::Case, "case"},
    {Token::For, "for"},
    {Token::To, "to"},
    {Token::Downto, "downto"},
    {Token::Repeat, "repeat"},
    {Token::Until, "until"},
    {Token::With, "with"},
    {Token::Packed, "packed"},
    {Token::File, "file"},
    {Token::Nil, "nil"},
    {Token::Import, "import"},
    {Token::Constant, "constant"},
    {Token::Type, "type"},
    {Token::Variable, "variable"},
    {Token::Function, "function"},
    {Token::Procedure, "procedure"},
    {Token::Leave, "leave"},
    {Token::Program, "program"},
    {Token::Library, "library"},
    {Token::Object, "object"},
    {Token::New, "new"},
    {Token::Dispose, "dispose"},
    {Token::Defer, "defer"},
    {Token::Borrowed, "borrowed"},
    {Token::Reserve, "reserve"},
    {Token::Generic, "generic"},
    {Token::Is, "is"},
    {Token::Owning, "owning"},
    {Token::Xor, "xor"},
    {Token::Shl, "shl"},
    {Token::Shr, "shr"},
    {Token::Bitset, "bitset"},
    {Token::Bitrecord, "bitrecord"},
    {Token::Export, "export"},
    {Token::MaskedInteger, "masked integer"},
    {Token::RegexLiteral, "regex literal"},
    {Token::DotProductOperator, "dot product operator"},
};

struct SpellingEntry {
  std::string_view spelling;
  Token kind;
};

// Serves both directions: spelling to kind in ReservedWords and kind to spelling in Tables. A
// spelling can differ from the display name, as "imp" does from "import".
constexpr SpellingEntry kReservedWords[] = {
    {"as", Token::As},
    {"odd", Token::Odd},
    {"mod", Token::Modulo},
    {"not", Token::Not},
    {"and", Token::And},
    {"or", Token::Or},
    {"begin", Token::Begin},
    {"end", Token::End},
    {"if", Token::If},
    {"then", Token::Then},
    {"else", Token::Else},
    {"while", Token::While},
    {"do", Token::Do},
    {"address", Token::AddressOf},
    {"value", Token::Dereference},
    {"pointer", Token::Pointer},
    {"record", Token::Record},
    {"array", Token::Array},
    {"of", Token::Of},
    {"set", Token::Set},
    {"in", Token::In},
    {"case", Token::Case},
    {"for", Token::For},
    {"to", Token::To},
    {"downto", Token::Downto},
    {"repeat", Token::Repeat},
    {"until", Token::Until},
    {"with", Token::With},
    {"packed", Token::Packed},
    {"file", Token::File},
    {"nil", Token::Nil},
    {"imp", Token::Import},
    {"const", Token::Constant},
    {"type", Token::Type},
    {"var", Token::Variable},
    {"function", Token::Function},
    {"procedure", Token::Procedure},
    {"leave", Token::Leave},
    {"program", Token::Program},
    {"library", Token::Library},
    {"object", Token::Object},
    {"new", Token::New},
    {"dispose", Token::Dispose},
    {"defer", Token::Defer},
    {"borrowed", Token::Borrowed},
    {"reserve", Token::Reserve},
    {"gen", Token::Generic},
    {"is", Token::Is},
    {"owning", Token::Owning},
    {"xor", Token::Xor},
    {"shl", Token::Shl},
    {"shr", Token::Shr},
    {"bitset", Token::Bitset},
    {"bitrecord", Token::Bitrecord},
    {"exp", Token::Export},
};

// "*" comes before "×", so a times token without text spells "*".
constexpr SpellingEntry kOperators[] = {
    {"+", Token::Plus},
    {"-", Token::Minus},
    {"*", Token::Times},
    {"\xC3\x97", Token::Times},
    {"\xC2\xB7", Token::DotProductOperator},
    {"/", Token::Divide},
    {"=", Token::Equal},
    {"#", Token::NotEqual},
    {"<", Token::Less},
    {"<=", Token::LessEqual},
    {">", Token::Greater},
    {">=", Token::GreaterEqual},
    {"(", Token::LeftParenthesis},
    {")", Token::RightParenthesis},
    {"[", Token::LeftBracket},
    {"]", Token::RightBracket},
    {":=", Token::Becomes},
    {",", Token::Comma},
    {":", Token::Colon},
    {";", Token::Semicolon},
    {".", Token::Dot},
    {"..", Token::Range},
};

// None of these is a keyword: IsKeyword is false for them and only IsReserved finds them.
constexpr std::string_view kReservedNames[] = {"main", "std", "cstd", "math"};

// Display names and keyword spellings indexed by code, for constant-time lookups.
struct CodeTables {
  // In all three arrays an empty view means that the code has no entry.
  std::array<std::string_view, kCodeLimit> names{};
  std::array<std::string_view, kCodeLimit> keywords{};
  std::array<std::string_view, kCodeLimit> operators{};
};

// Built once, on the first call. The views point to string literals, so they hold for the life of
// the program.
const CodeTables& Tables() {
  static const CodeTables tables = [] {
    CodeTables t;
    for (const auto& entry : kKindNames) t.names[static_cast<std::size_t>(entry.kind)] = entry.name;
    for (const auto& entry : kReservedWords) {
      auto& slot = t.keywords[static_cast<std::size_t>(entry.kind)];
      // The first spelling listed for a kind stays; later ones do not replace it.
      if (slot.empty()) slot = entry.spelling;
    }
    for (const auto& entry : kOperators) {
      auto& slot = t.operators[static_cast<std::size_t>(entry.kind)];
      if (slot.empty()) slot = entry.spelling;
    }
    return t;
  }();
  return tables;
}

// Callers must compare the result with kCodeLimit before indexing. Code 86 comes back as 86, while
// 87, 200 and -1 all give 87.
std::size_t CodeOf(Token t) {
  auto code = static_cast<std::int64_t>(t);
  return code < 0 || code >= static_cast<std::int64_t>(kCodeLimit) ? kCodeLimit : static_cast<std::size_t>(code);
}

// Drops spaces and newlines at the front, then only newlines in the rest, so that the line prints
// as one row. "\n  a :=\n b" becomes "a := b". Tabs are kept, even leading ones.
std::string LeadingBlanksRemoved(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\n')) ++i;
  std::string shown;
  shown.reserve(line.size() - i);
  for (; i < line.size(); ++i) {
    if (line[i] != '\n') shown += line[i];
  }
  return shown;
}

// Wraps the cause in a general error of the token component, so that printing and JSON export fail
// in the same form.
Error ExportFailed(Error inner) {
  return errors::NewGeneralError(Component::Token, Failures(), Severity::Error, kTokenStreamExportFailed,
                                 std::move(inner));
}

}  // namespace

// Empty for a code outside the table, as well as for one without a name.
std::string_view TokenName(Token t) {
  auto code = CodeOf(t);
  return code == kCodeLimit ? std::string_view() : Tables().names[code];
}

std::string String(Token t) { return std::string(TokenName(t)); }

// Goes through the codes 0 to 127 in turn, so the result is in ascending code order, without
// duplicates, however the set was built.
std::vector<Token> Tokens::List() const {
  std::vector<Token> out;
  for (std::uint32_t code = 0; code < 128; ++code) {
    if (Contains(static_cast<Token>(code))) out.push_back(static_cast<Token>(code));
  }
  return out;
}

const SpellingTable& ReservedWords() {
  static const SpellingTable table = [] {
    SpellingTable t;
    for (const auto& entry : kReservedWords) t.emplace(entry.spelling, entry.kind);
    return t;
  }();
  return table;
}

// Unlike the array in Tables, this keeps every spelling: both "*" and "×" lead to the times token.
const SpellingTable& Operators() {
  static const SpellingTable table = [] {
    SpellingTable t;
    for (const auto& entry : kOperators) t.emplace(entry.spelling, entry.kind);
    return t;
  }();
  return table;
}

bool IsKeyword(std::string_view word) { return ReservedWords().contains(word); }

bool IsReserved(std::string_view word) {
  return std::find(std::begin(kReservedNames), std::end(kReservedNames), word) != std::end(kReservedNames);
}

// Empty for a kind that is no keyword, which Spelling takes as the sign to try the operators.
std::string_view KeywordSpelling(Token t) {
  auto code = CodeOf(t);
  return code == kCodeLimit ? std::string_view() : Tables().keywords[code];
}

// The token's own text comes first, then the keyword, then the operator. An end token without text
// gives "end", a plus token without text gives "+", and an identifier without text gives an empty
// view.
std::string_view Spelling(const TokenDescription& description) {
  if (!description.TokenValue.empty()) return description.TokenValue;
  if (auto word = KeywordSpelling(description.Token); !word.empty()) return word;
  auto code = CodeOf(description.Token);
  return code == kCodeLimit ? std::string_view() : Tables().operators[code];
}

// The texts are copied into strings, so the record does not depend on the storage behind the
// description's views.
Json DescriptionRecord(const TokenDescription& d) {
  Json record = Json::object();
  record["token"] = static_cast<std::int64_t>(d.Token);
  record["token_name"] = std::string(d.TokenName);
  record["token_value"] = std::string(d.TokenValue);
  record["line"] = d.Line;
  record["column"] = d.Column;
  record["current_line"] = std::string(d.CurrentLine);
  return record;
}

// --- TextStore ---

std::string_view TextStore::Keep(std::string text) {
  // The view returned points into the stored string. kept_ must therefore not move its elements as
  // it grows, because a short string may hold its characters inside the object itself.
  kept_.push_back(std::move(text));
  return kept_.back();
}

std::string_view TextStore::Copy(std::string_view text) {
  if (text.empty()) return {};
  // A text is not split between chunks. With 10 bytes left, a text of 12 opens a new chunk and the
  // 10 bytes stay unused. The used count never exceeds the capacity, so the subtraction does not
  // wrap.
  if (text.size() > chunkCapacity_ - chunkUsed_) {
    // A text longer than the usual chunk gets a chunk of exactly its own length.
    std::size_t size = std::max(kChunkSize, text.size());
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    // Kept in step with chunks_, because InStore pairs the two lists by index.
    chunkSizes_.push_back(size);
    chunkUsed_ = 0;
    chunkCapacity_ = size;
  }
  char* place = chunks_.back().get() + chunkUsed_;
  std::memcpy(place, text.data(), text.size());
  chunkUsed_ += text.size();
  return {place, text.size()};
}

bool TextStore::InKept(std::string_view text) const {
  // The pointers may belong to unrelated buffers, where a plain < has no specified result;
  // std::less gives a total order.
  std::less<const char*> before;
  for (const auto& buffer : kept_) {
    const char* first = buffer.data();
    const char* last = first + buffer.size();
    // The whole text must lie in the buffer, and it may end exactly at the buffer's end.
    if (!before(text.data(), first) && !before(last, text.data() + text.size())) return true;
  }
  return false;
}

// Compares addresses, not characters: an equal text stored elsewhere does not count. The cost
// grows with the number of buffers and chunks.
bool TextStore::InStore(std::string_view text) const {
  if (InKept(text)) return true;
  std::less<const char*> before;
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    const char* first = chunks_[i].get();
    const char* last = first + chunkSizes_[i];
    if (!before(text.data(), first) && !before(last, text.data() + text.size())) return true;
  }
  return false;
}

// Equal texts get the same stored view back, whichever buffer they come from.
std::string_view TextStore::Intern(std::string_view text) {
  if (text.empty()) return {};
  if (auto it = interned_.find(text); it != interned_.end()) return *it;
  // Only text in a kept buffer is used in place; text in a chunk is copied again the first time it
  // is interned.
  std::string_view stable = InKept(text) ? text : Copy(text);
  // The stable view goes in, not the caller's, because later calls return what the set holds.
  interned_.insert(stable);
  return stable;
}

// Avoids a copy when the text is already stored, but does not look for equal texts, so the same
// characters can be stored more than once. Use Intern to share them.
std::string_view TextStore::Own(std::string_view text) {
  if (text.empty() || InStore(text)) return text;
  return Copy(text);
}

// --- TokenStream ---

void TokenStream::Append(const TokenDescription& description) {
  // Works on a copy whose views are redirected into the stream's own store, so the caller's
  // buffers may go away after the call.
  TokenDescription owned = description;
  owned.TokenValue = texts_->Own(description.TokenValue);
  owned.CurrentLine = texts_->Own(description.CurrentLine);
  // Own gives an empty text back as it came, possibly with a null pointer; the line text must
  // carry a non-null one.
  if (owned.CurrentLine.data() == nullptr) owned.CurrentLine = "";
  AppendStored(owned);
}

void TokenStream::appendOnNewRun(token::Token kind, ValueIndex value, std::int64_t line, std::int64_t column,
                                 std::string_view lineText, std::int64_t sourceOffset) {
  // Limits the column to the range 0 to kWidestColumn: -3 is stored as 0 and anything wider as the
  // widest.
  const std::int64_t clamped = column < 0 ? 0 : (column > kWidestColumn ? kWidestColumn : column);
  runs_.push_back(lineRun{lineText, line, sourceOffset, clamped});
  // The run must be pushed first, since its index is the new size minus one: the first run gets 0.
  // The token stored next refers to it by this index.
  lastRun_ = checkedIndex(runs_.size() - 1);
  tokens_.push_back(stored{value, lastRun_, 0, kind});
}

void TokenStream::storedList::assign(const storedList& other) {
  // The records are plain values: a copy is one block copy, without slack.
  auto data = other.size_ ? std::make_unique_for_overwrite<stored[]>(other.size_) : nullptr;
  // Skipped for an empty list, whose block is null.
  if (other.size_) std::memcpy(data.get(), other.data_.get(), other.size_ * sizeof(stored));
  // The old block is released only after the copy is made, so assigning a list to itself works.
  data_ = std::move(data);
  size_ = other.size_;
  // No room is left over, so the next append to the copy has to grow it.
  capacity_ = other.size_;
}

// Capacities run 16, 32, 64 and so on; doubling keeps the average cost of an append constant.
void TokenStream::storedList::grow() {
  reallocate(capacity_ ? capacity_ * 2 : 16);
}

// The capacity must be at least size_, because all present records are copied into the new block.
// Zero is fine for an empty list and frees its block.
void TokenStream::storedList::reallocate(std::size_t capacity) {
  // Left uninitialized: a block reserved for a whole source is touched only as it fills.
  auto data = capacity ? std::make_unique_for_overwrite<stored[]>(capacity) : nullptr;
  if (size_) std::memcpy(data.get(), data_.get(), size_ * sizeof(stored));
  data_ = std::move(data);
  capacity_ = capacity;
}

// A single argument of true limits the output to the tokens of the last line; with other arguments
// the whole stream is printed. An empty stream writes nothing and succeeds.
Error TokenStream::Print(std::ostream& writer, std::initializer_list<Arg> values) const {
  if (tokens_.empty()) return nullptr;
  std::size_t start = 0;
  if (values.size() == 1 && values.begin()->kind() == Arg::Kind::kBool && values.begin()->Bool()) {
    start = tokens_.size() - 1;
    while (start > 0 && LineAt(start - 1) == LineAt(tokens_.size() - 1)) --start;
  }
  bool first = true;
  std::int64_t printedLine = 0;
  for (std::size_t i = start; i < tokens_.size(); ++i) {
    const TokenDescription t = (*this)[i];
    if (first || t.Line != printedLine) {
      if (!first) writer << '\n';
      writer << support::Format("%v: %v\n", t.Line, LeadingBlanksRemoved(t.CurrentLine));
      printedLine = t.Line;
      first = false;
    }
    writer << support::Format("%v,%-5v %v %v\n", t.Line, t.Column, t.TokenName, t.TokenValue);
    // Tested after each token, so a failed output ends the loop early.
    if (!writer) return ExportFailed(support::NewError("write to the token stream's output failed"));
  }
  // Buffered output may fail only when it is flushed, so the writer is tested once more
  // afterwards.
  writer.flush();
  if (!writer) return ExportFailed(support::NewError("write to the token stream's output failed"));
  return nullptr;
}

Error TokenStream::Export(exporting::ExportFormat format, std::ostream& writer) const {
  if (format == exporting::kTextFormat) return Print(writer);
  // An unknown format is raised as a fatal error, unlike a failed write, which is returned to the
  // caller.
  if (format != exporting::kJsonFormat) {
    errors::RaiseFatal(Component::Token, Failures(), kUnknownExportFormat, nullptr, format);
  }
  // The whole list is built in memory before anything is written, so its size grows with the
  // stream.
  Json list = Json::array();
  for (std::size_t i = 0; i < tokens_.size(); ++i) list.push_back(DescriptionRecord((*this)[i]));
  exporting::ReferenceTable table;
  exporting::Encoder encoder(writer, table);
  if (Error err = encoder.Emit(Json{{"token_stream", std::move(list)}})) return ExportFailed(err);
  return nullptr;
}

// --- TokenError ---

bool TokenError::Inside() const {
  // The stream is tested first, since an error may have been made without one. Text and
  // Description rely on this before they index.
  return stream_ && index_ >= 0 && index_ < static_cast<std::int64_t>(stream_->Size());
}

TokenDescription TokenError::Description() const {
  return Inside() ? (*stream_)[static_cast<std::size_t>(index_)] : kEndOfFileDescription;
}

std::string TokenError::Text() const {
  const auto& a = attribution();
  // Without a token there is no source line or position to show, so only the attribution and the
  // message are given.
  if (!Inside()) return support::Format("%v %v %v: %v\n", a.component, a.severity, a.code, Message());
  const auto& d = (*stream_)[static_cast<std::size_t>(index_)];
  return errors::SourceLineText(
      d.Line, d.Column, d.CurrentLine,
      support::Format("%v %v %v [%v,%v]: %v", a.component, a.severity, a.code, d.Line, d.Column, Message()));
}

Json TokenError::Record() const {
  Json record = AttributionRecord();
  // The index is written as given, even when it lies outside the stream and the description beside
  // it is the end-of-file one.
  record["token_stream_index"] = index_;
  record["token_description"] = DescriptionRecord(Description());
  return record;
}

// The message comes from the failure table and the arguments here, while the token is looked up
// only when the error is shown. The index is not checked at this point, so -1 from a handler that
// has read nothing is accepted. The error shares ownership of the stream and keeps it alive.
std::shared_ptr<TokenError> NewTokenErrorFrom(Component component, const FailureMap& failures, Severity severity,
                                              Failure code, std::shared_ptr<const TokenStream> stream,
                                              std::int64_t index, std::span<const Arg> args) {
  return std::make_shared<TokenError>(
      Attribution{errors::NewPlainErrorFrom(failures, code, args), code, component, severity}, index,
      std::move(stream));
}

// The messages for this component's own failures; a code used with ExportFailed or Export needs an
// entry here.
const FailureMap& Failures() {
  static const FailureMap map = {
      {kUnknownExportFormat, "unknown export format: %v"},
      {kTokenStreamExportFailed, "failed to export the token stream"},
  };
  return map;
}

}  // namespace ostel::token
