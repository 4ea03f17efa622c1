/*
 * Makes assembler directives and turns them into text and JSON. The factories fill a kind with
 * symbols, arguments and labels; a line row can instead be held as numbers in Row, which get their
 * text when written. Writing takes two steps: TextRoom gives an upper bound, then Put writes
 * through a raw pointer without checking, and AppendTo cuts the string to the real end. Some
 * copies have a fixed size and run past the text they bring, so the room must cover these too.
 */
#include "holvet/emitter/elf/directive.h"

#include "holvet/emitter/elf/decimal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace holvet::emitter::elf {

namespace {

// One more than the highest kind value allowed: Words writes w[value] for each listed kind, and
// Word refuses values from here on. A kind numbered 55 needs a larger count.
constexpr std::size_t kDirectiveKindCount = 55;

const std::array<std::string_view, kDirectiveKindCount>& Words() {
  static const std::array<std::string_view, kDirectiveKindCount> words = [] {
    std::array<std::string_view, kDirectiveKindCount> w{};
#define HOLVET_ELF_DIRECTIVE_WORD(name, value, word) w[value] = word;
    HOLVET_ELF_DIRECTIVE_KINDS(HOLVET_ELF_DIRECTIVE_WORD)
#undef HOLVET_ELF_DIRECTIVE_WORD
    return w;
  }();
  return words;
}

using detail::IsBlank;

// Gives a view into the same memory, so it lasts no longer than the text. For "  x := 1  " first
// stops at 2 and last at 8; blanks alone give an empty view.
[[gnu::always_inline]] inline std::string_view Trim(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

void AppendDecimal(std::string& out, std::int64_t v) {
  // The longest 64-bit value takes 20 characters with its sign, so the conversion always fits and
  // ec needs no look.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, end);
}

std::string Decimal(std::int64_t v) {
  std::string s;
  AppendDecimal(s, v);
  return s;
}

// The word's leading dots go before .L is put in front, so .debug_info would give .Ldebug_info.
// StartLabel and EndLabel add the colon of a definition; ToSectionLabel leaves it out for use as
// an operand.
std::string SectionLabelBase(DirectiveKind k) {
  std::string_view word = Word(k);
  while (!word.empty() && word.front() == '.') word.remove_prefix(1);
  return ".L" + std::string(word);
}

}  // namespace

std::string_view Word(DirectiveKind k) {
  const auto v = static_cast<std::int64_t>(k);
  if (v < 0 || v >= static_cast<std::int64_t>(kDirectiveKindCount)) return {};
  return Words()[static_cast<std::size_t>(v)];
}

std::string String(DirectiveKind k) { return std::string(Word(k)); }
std::string StartLabel(DirectiveKind k) { return SectionLabelBase(k) + "_start:"; }
std::string EndLabel(DirectiveKind k) { return SectionLabelBase(k) + "_end:"; }
std::string ToSectionLabel(DirectiveKind k) { return SectionLabelBase(k) + "_start"; }

std::string String(TypeAttribute a) { return a == TypeAttribute::Function ? "@function" : ""; }
std::string String(PrefixAttribute a) { return a == PrefixAttribute::NoPrefix ? "noprefix" : ""; }
std::string String(SizeAttribute a) {
  switch (a) {
    case SizeAttribute::Current: return ". - %s";
    case SizeAttribute::StartEndLabel: return ".L%s_end - %s";
  }
  return "";
}
std::string String(CallFrameInformationAttribute a) {
  return a == CallFrameInformationAttribute::Offset ? "%d" : "";
}
std::string String(FileAttribute a) { return a == FileAttribute::Separator ? " " : ""; }
std::string String(LocationAttribute a) {
  switch (a) {
    case LocationAttribute::PrologueEnd: return "prologue_end";
    case LocationAttribute::EpilogueBegin: return "epilogue_begin";
    case LocationAttribute::Separator: return " ";
  }
  return "";
}

std::uint8_t BoolToUnsigned(bool b) { return b ? 1 : 0; }

// Labels are kept bare: Put adds .L and the colon. A label passed with its .L would come out with
// two.
void Directive::AppendLabel(std::string_view label) {
  const auto trimmed = Trim(label);
  if (!trimmed.empty()) Labels.emplace_back(trimmed);
}

// With the notes "second", a long one and "third", the first goes in place and the long one to the
// list; "third" must then follow it there. NoteSize 0 means that the place is free, so blank text
// has to leave early.
void Directive::AppendComment(std::string_view text) {
  const auto trimmed = Trim(text);
  if (trimmed.empty()) return;
  // A row's first short comment stays in place: it prints after the referenced one and before
  // the list, which is still empty.
  if (Row.Held && Row.NoteSize == 0 && Comments.empty() && trimmed.size() <= LocationRow::kNoteRoom) {
    std::memcpy(Row.Note, trimmed.data(), trimmed.size());
    Row.NoteSize = static_cast<std::uint8_t>(trimmed.size());
    return;
  }
  Comments.emplace_back(trimmed);
}

// Keeps a view of the text, without a copy, when a held row has no comment yet; the text must then
// outlive the row and its copies. Since the referenced comment prints first, a later call cannot
// use that place and copies through AppendComment.
void Directive::AppendLentComment(std::string_view text) {
  const auto trimmed = Trim(text);
  if (trimmed.empty()) return;
  if (Row.Held && Row.Referenced.empty() && Row.NoteSize == 0 && Comments.empty()) {
    Row.Referenced = trimmed;
    return;
  }
  AppendComment(trimmed);
}

std::string Directive::String() const {
  std::string out;
  AppendTo(out);
  return out;
}

void Directive::AppendTo(std::string& out) const {
  const std::size_t start = out.size();
  // Room first, then the pointer: growing may move the string's memory. What out held before
  // stays, and the second resize drops the unused part.
  out.resize(start + TextRoom());
  char* const end = Put(out.data() + start);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

namespace {

char* PutText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

[[gnu::always_inline]] inline char* PutComment(char* out, std::string_view text) {
  std::memcpy(out, "# ", 2);
  out += 2;
  out = PutText(out, text);
  *out++ = '\n';
  return out;
}

// The file and the line, each followed by a space.
[[gnu::always_inline]] inline char* PutRowLead(char* out, const LocationRow& row) {
  out = PutDecimal(out, row.File);
  *out++ = ' ';
  out = PutDecimal(out, row.Line);
  *out++ = ' ';
  return out;
}

// The column and the options.
[[gnu::always_inline]] inline char* PutRowTail(char* out, const LocationRow& row) {
  out = PutDecimal(out, row.Column);
  if (row.PrologueEnd) [[unlikely]] {
    std::memcpy(out, " prologue_end", 13);
    out += 13;
  }
  if (row.EpilogueBegin) [[unlikely]] {
    std::memcpy(out, " epilogue_begin", 15);
    out += 15;
  }
  return out;
}

char* PutRow(char* out, const LocationRow& row) { return PutRowTail(PutRowLead(out, row), row); }

[[gnu::always_inline]] inline char* PutRowNote(char* out, const LocationRow& row) {
  if (row.NoteSize != 0) {
    // The note is copied with the whole of its fixed room, which the row's room covers beyond
    // the note: a copy of a known size, without a call.
    std::memcpy(out, "# ", 2);
    std::memcpy(out + 2, row.Note, LocationRow::kNoteRoom);
    // Only the note's own length counts. The surplus of the copy lies after it and is overwritten
    // by what follows or cut off by AppendTo.
    out += 2 + row.NoteSize;
    *out++ = '\n';
  }
  return out;
}

[[gnu::always_inline]] inline char* PutRowComments(char* out, const LocationRow& row) {
  if (!row.Referenced.empty()) out = PutComment(out, row.Referenced);
  return PutRowNote(out, row);
}

std::string RowText(const LocationRow& row) {
  char text[LocationRow::kNumbersRoom];
  return std::string(text, PutRow(text, row));
}

}  // namespace

// An upper bound, not the exact size. A comment adds "# " and a newline, 3; a label adds ".L", ":"
// and a newline, 4; a symbol or argument adds at most ", ", 2. Any new output in Put needs its
// share here.
std::size_t Directive::TextRoom() const {
  std::size_t room = Word(Directive).size();
  if (Row.Held) room += Row.Room();
  for (const auto& comment : Comments) room += comment.size() + 3;
  for (const auto& label : Labels) room += label.size() + 4;
  for (const auto& s : Symbols) room += s.size() + 2;
  for (const auto& a : Arguments) room += a.size() + 2;
  return room;
}

// Writes a row on its own, with no line break at the end. The word is spelled out here and in
// RenewRowLead, so both must agree with the one in Words.
char* PutLocationRow(char* out, const LocationRow& row) {
  out = PutRowComments(out, row);
  std::memcpy(out, ".loc ", 5);
  return PutRow(out + 5, row);
}

namespace {

// Makes the lead the row's. (Out of line: most rows share their line's lead, and the caller then
// saves no registers for writing two numbers.)
[[gnu::noinline]] void RenewRowLead(LocationRowLead& lead, const LocationRow& row) {
  // ".loc " and two numbers of at most 20 characters, each with its space.
  static_assert(LocationRowLead::kRoom >= 5 + 2 * 21);
  std::memcpy(lead.Text, ".loc ", 5);
  lead.Size = static_cast<std::uint8_t>(PutRowLead(lead.Text + 5, row) - lead.Text);
  lead.File = row.File;
  lead.Line = row.Line;
}

// Writes the row's referenced comment and keeps it in the lead when it fits. (Out of line: most
// rows share the comment of the row before.)
[[gnu::noinline]] char* RenewRowComment(char* out, const LocationRow& row, LocationRowLead& lead) {
  char* const end = PutComment(out, row.Referenced);
  const auto size = static_cast<std::size_t>(end - out);
  if (size > LocationRowLead::kCommentRoom) {
    lead.CommentSize = 0;
    lead.Referenced = nullptr;
    return end;
  }
  std::memcpy(lead.Comment, out, size);
  lead.CommentSize = static_cast<std::uint8_t>(size);
  lead.Referenced = row.Referenced.data();
  lead.ReferencedSize = row.Referenced.size();
  return end;
}

}  // namespace

// Does the work of the shorter overload but carries the lead from row to row. After ".loc 1 8 1",
// a row for column 5 of the same line copies ".loc 1 8 " and writes only the 5.
char* PutLocationRow(char* out, const LocationRow& row, LocationRowLead& lead) {
  if (!row.Referenced.empty()) {
    // A row of a row's line views the same lent text; the room of a row with a comment holds
    // the whole kept one.
    static_assert(LocationRowLead::kCommentRoom <= sizeof ".loc" - 1 + 6 + 2 + LocationRow::kNumbersRoom);
    // Compares where the text lies, not what it says, so lent text must stay in place and
    // unchanged while a lead is in use. Equal text elsewhere only costs a renewal.
    if (row.Referenced.data() == lead.Referenced && row.Referenced.size() == lead.ReferencedSize) [[likely]] {
      std::memcpy(out, lead.Comment, LocationRowLead::kCommentRoom);
      out += lead.CommentSize;
    } else {
      out = RenewRowComment(out, row, lead);
    }
  }
  out = PutRowNote(out, row);
  if (lead.Size == 0 || lead.Line != row.Line || lead.File != row.File) RenewRowLead(lead, row);
  // The room the row was given holds the whole lead.
  static_assert(LocationRowLead::kRoom <= 2 + LocationRow::kNumbersRoom);
  std::memcpy(out, lead.Text, LocationRowLead::kRoom);
  return PutRowTail(out + lead.Size, row);
}

// Writes comments, labels and the word, then symbols, the held row and arguments as one list. For
// NewSizeCurrent("f") the list is " f, . - f". The caller must have made TextRoom() bytes.
char* Directive::Put(char* out) const {
  char* const start = out;
  if (Row.Held) {
    // The row as the debug unit makes it: nothing but its comments and its numbers.
    if (Directive == DirectiveKind::Loc && Comments.empty() && Labels.empty() && Symbols.empty() &&
        Arguments.empty()) [[likely]] {
      return PutLocationRow(out, Row);
    }
    out = PutRowComments(out, Row);
  }
  for (const auto& comment : Comments) out = PutComment(out, comment);
  for (const auto& label : Labels) {
    out = PutText(out, ".L");
    out = PutText(out, label);
    out = PutText(out, ":\n");
  }
  // A marker is nothing but its comments and labels, so no word follows. The last line break goes
  // because other directives end without one too; out > start keeps out[-1] from reading before
  // the buffer when nothing was written.
  if (Directive == DirectiveKind::InlineRangeMarker) {
    if (out > start && out[-1] == '\n') --out;
    return out;
  }
  out = PutText(out, Word(Directive));
  bool first = true;
  auto separate = [&] {
    out = PutText(out, first ? std::string_view(" ") : std::string_view(", "));
    first = false;
  };
  for (const auto& s : Symbols) {
    separate();
    out = PutText(out, s);
  }
  if (Row.Held) {
    separate();
    out = PutRow(out, Row);
  }
  for (const auto& a : Arguments) {
    separate();
    out = PutText(out, a);
  }
  return out;
}

// Looks at both forms of a row: the flag of a held one, and the word inside the argument text that
// NewLocation builds for options. A search within the text is needed there because numbers and
// options share one argument.
bool Directive::ContainsLocationPrologue() const {
  if (Directive != DirectiveKind::Loc) return false;
  if (Row.Held && Row.PrologueEnd) return true;
  static const std::string word = elf::String(LocationAttribute::PrologueEnd);
  for (const auto& a : Arguments) {
    if (a.find(word) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> Directive::ArgumentTexts() const {
  if (!Row.Held) return Arguments;
  std::vector<std::string> texts;
  texts.reserve(1 + Arguments.size());
  texts.push_back(RowText(Row));
  texts.insert(texts.end(), Arguments.begin(), Arguments.end());
  return texts;
}

std::vector<std::string> Directive::CommentTexts() const {
  if (!Row.Held) return Comments;
  std::vector<std::string> texts;
  if (!Row.Referenced.empty()) texts.emplace_back(Row.Referenced);
  if (Row.NoteSize != 0) texts.emplace_back(Row.NoteText());
  texts.insert(texts.end(), Comments.begin(), Comments.end());
  return texts;
}

// Two held rows are compared by their numbers and options, without making text. When just one is
// held, it is written out first, so a row held as 1 8 1 equals the argument "1 8 1". Comments are
// left out.
bool Directive::SameArguments(const elf::Directive& other) const {
  if (Row.Held && other.Row.Held) {
    return Row.File == other.Row.File && Row.Line == other.Row.Line && Row.Column == other.Row.Column &&
           Row.PrologueEnd == other.Row.PrologueEnd && Row.EpilogueBegin == other.Row.EpilogueBegin &&
           Arguments == other.Arguments;
  }
  if (!Row.Held && !other.Row.Held) return Arguments == other.Arguments;
  return ArgumentTexts() == other.ArgumentTexts();
}

ostel::support::Json Directive::ExportJson() const {
  ostel::support::Json j = ostel::support::Json::object();
  j["kind"] = static_cast<std::int32_t>(Directive);
  if (!Symbols.empty()) j["symbols"] = Symbols;
  if (Row.Held) {
    j["arguments"] = ArgumentTexts();
  } else if (!Arguments.empty()) {
    j["arguments"] = Arguments;
  }
  if (!Labels.empty()) j["labels"] = Labels;
  // Written even when empty, unlike symbols and labels.
  j["comments"] = CommentTexts();
  return j;
}

Directive NewDirective(DirectiveKind kind, std::vector<std::string> symbols, std::vector<std::string> arguments) {
  elf::Directive d;
  d.Directive = kind;
  d.Symbols = std::move(symbols);
  d.Arguments = std::move(arguments);
  return d;
}

Directive NewGlobal(std::vector<std::string> symbols) { return NewDirective(DirectiveKind::Global, std::move(symbols), {}); }
Directive NewExtern(std::vector<std::string> symbols) { return NewDirective(DirectiveKind::Extern, std::move(symbols), {}); }
Directive NewLocal(std::string symbol) { return NewDirective(DirectiveKind::Local, {std::move(symbol)}, {}); }
Directive NewIntel() { return NewDirective(DirectiveKind::IntelSyntax, {}, {String(PrefixAttribute::NoPrefix)}); }
Directive NewAtt() { return NewDirective(DirectiveKind::AttSyntax, {}, {}); }
Directive NewTypeFunction(std::string symbol) {
  return NewDirective(DirectiveKind::Type, {std::move(symbol)}, {String(TypeAttribute::Function)});
}
Directive NewSizeCurrent(std::string symbol) {
  // Made before symbol is moved into the list, since a moved string no longer has a known value.
  std::string argument = ". - " + symbol;
  return NewDirective(DirectiveKind::Size, {std::move(symbol)}, {std::move(argument)});
}
Directive NewSizeStartEndLabel(std::string name) {
  std::string argument = ".L" + name + "_end - " + name;
  std::string label = name + "_end";
  auto d = NewDirective(DirectiveKind::Size, {std::move(name)}, {std::move(argument)});
  // Put writes labels above the word, so for f the line .Lf_end: comes just before the size that
  // subtracts f from it.
  d.AppendLabel(label);
  return d;
}
Directive NewCfiStartProcedure() { return NewDirective(DirectiveKind::CfiStartproc, {}, {}); }
Directive NewCfiEndProcedure() { return NewDirective(DirectiveKind::CfiEndproc, {}, {}); }
Directive NewCfiDefCfaOffset(std::int64_t offset) {
  return NewDirective(DirectiveKind::CfiDefCfaOffset, {}, {Decimal(offset)});
}
Directive NewCfiOffset(std::string_view reg, std::int64_t offset) {
  return NewDirective(DirectiveKind::CfiOffset, {}, {std::string(reg), Decimal(offset)});
}
Directive NewCfiDefCfaRegister(std::string_view reg) {
  return NewDirective(DirectiveKind::CfiDefCfaRegister, {}, {std::string(reg)});
}

// Readies text for a quoted assembler string. Control bytes become octal escapes, so a tab (9)
// gives \011 and 0x7f gives \177; the fixed three digits keep a following digit out of the escape.
// Bytes from 0x80 up pass unchanged.
std::string EscapeAssemblerString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7f) {
      out += '\\';
      out += static_cast<char>('0' + ((b >> 6) & 7));
      out += static_cast<char>('0' + ((b >> 3) & 7));
      out += static_cast<char>('0' + (b & 7));
    } else {
      out += c;
    }
  }
  return out;
}

Directive NewFile(std::int64_t number, std::string_view path) {
  std::string argument;
  argument.reserve(path.size() + 16);
  AppendDecimal(argument, number);
  argument += String(FileAttribute::Separator);
  argument += '"';
  argument += EscapeAssemblerString(path);
  argument += '"';
  return NewDirective(DirectiveKind::File, {}, {std::move(argument)});
}

// Without options the row is held as numbers. With them it becomes one argument: the numbers, the
// options in the caller's order, then the words of the flags. A flag whose word is among the
// options already is not added again.
Directive NewLocation(std::int64_t file, std::int64_t line, std::int64_t column, Debugger flags,
                      const std::vector<std::string>& options) {
  if (options.empty()) {
    elf::Directive d;
    AssignLocation(d, file, line, column, flags);
    return d;
  }
  static const std::string prologueEnd = String(LocationAttribute::PrologueEnd);
  static const std::string epilogueBegin = String(LocationAttribute::EpilogueBegin);
  auto has = [&](const std::string& word) {
    for (const auto& o : options) {
      if (o == word) return true;
    }
    return false;
  };
  const bool addPrologue = Any(flags & Debugger::PrologueEnd) && !has(prologueEnd);
  const bool addEpilogue = Any(flags & Debugger::EpilogueBegin) && !has(epilogueBegin);
  // A row with options keeps its text: the options are the caller's words.
  std::string argument;
  for (const std::int64_t v : {file, line, column}) {
    if (!argument.empty()) argument += ' ';
    AppendDecimal(argument, v);
  }
  auto option = [&](const std::string& word) {
    argument += ' ';
    argument += word;
  };
  for (const auto& o : options) option(o);
  if (addPrologue) option(prologueEnd);
  if (addEpilogue) option(epilogueBegin);
  elf::Directive d;
  d.Directive = DirectiveKind::Loc;
  d.Arguments.push_back(std::move(argument));
  return d;
}

// Replaces Row as a whole, so an earlier referenced comment and note go, while Comments, Labels,
// Symbols and Arguments stay as they are.
void AssignLocation(Directive& row, std::int64_t file, std::int64_t line, std::int64_t column, Debugger flags) {
  row.Directive = DirectiveKind::Loc;
  row.Row = LocationRow{};
  row.Row.File = file;
  row.Row.Line = line;
  row.Row.Column = column;
  row.Row.PrologueEnd = Any(flags & Debugger::PrologueEnd);
  row.Row.EpilogueBegin = Any(flags & Debugger::EpilogueBegin);
  row.Row.Held = true;
}

void AssignNotedLocation(Directive& row, std::int64_t file, std::int64_t line, std::int64_t column, Debugger flags,
                         std::string_view trimmedLine, std::string_view note) {
  row.Directive = DirectiveKind::Loc;
  if (!AssignNotedRow(row.Row, file, line, column, flags, trimmedLine, note)) row.Comments.emplace_back(Trim(note));
}

// The row's referenced comment is copied as a view, so the lent text must outlive this directive
// too.
Directive RowDirective(const LocationRow& row) {
  Directive d;
  d.Directive = DirectiveKind::Loc;
  d.Row = row;
  return d;
}

std::string_view TrimComment(std::string_view text) { return Trim(text); }

Directive NewInlineRangeMarker(std::string_view label) {
  auto d = NewDirective(DirectiveKind::InlineRangeMarker, {}, {});
  d.AppendLabel(label);
  return d;
}

bool IsLocalLabel(std::string_view label) { return label.starts_with(".L"); }
// Leaves a label that has its .L as it is, so a second call changes nothing;
// ToReadOnlyDataItemReference below adds .L to a non-global label without looking.
std::string ToLocalLabel(std::string_view label) {
  return IsLocalLabel(label) ? std::string(label) : ".L" + std::string(label);
}
std::string ToReadOnlyDataItemReference(std::string_view label, bool global) {
  return global ? std::string(label) : ".L" + std::string(label);
}
// The definition, colon included, of the label that NewSizeStartEndLabel subtracts from: f gives
// .Lf_end: here.
std::string ToEndLabel(std::string_view name) { return ".L" + std::string(name) + "_end:"; }
std::string ToStringDescriptor(std::string_view label) { return std::string(label) + ".desc"; }

}  // namespace holvet::emitter::elf
