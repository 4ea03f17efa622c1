#include "holvet/emitter/elf/directive.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace holvet::emitter::elf {

namespace {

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

// The blanks are " \t\n\r\f\v". Every source line of a ".loc" row goes through here, most of
// them indented, so the test is made on each character in place rather than by a set search.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view Trim(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

void AppendDecimal(std::string& out, std::int64_t v) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, end);
}

std::string Decimal(std::int64_t v) {
  std::string s;
  AppendDecimal(s, v);
  return s;
}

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

void Directive::AppendLabel(std::string_view label) {
  const auto trimmed = Trim(label);
  if (!trimmed.empty()) Labels.emplace_back(trimmed);
}

void Directive::AppendComment(std::string_view text) {
  const auto trimmed = Trim(text);
  if (!trimmed.empty()) Comments.emplace_back(trimmed);
}

std::string Directive::String() const {
  std::string out;
  AppendTo(out);
  return out;
}

void Directive::AppendTo(std::string& out) const {
  const std::size_t start = out.size();
  for (const auto& comment : Comments) {
    out += "# ";
    out += comment;
    out += '\n';
  }
  for (const auto& label : Labels) {
    out += ".L";
    out += label;
    out += ":\n";
  }
  if (Directive == DirectiveKind::InlineRangeMarker) {
    if (out.size() > start && out.back() == '\n') out.pop_back();
    return;
  }
  out += Word(Directive);
  bool first = true;
  auto operand = [&](const std::string& text) {
    out += first ? " " : ", ";
    first = false;
    out += text;
  };
  for (const auto& s : Symbols) operand(s);
  for (const auto& a : Arguments) operand(a);
}

bool Directive::ContainsLocationPrologue() const {
  if (Directive != DirectiveKind::Loc) return false;
  static const std::string word = elf::String(LocationAttribute::PrologueEnd);
  for (const auto& a : Arguments) {
    if (a.find(word) != std::string::npos) return true;
  }
  return false;
}

ostel::support::Json Directive::ExportJson() const {
  ostel::support::Json j = ostel::support::Json::object();
  j["kind"] = static_cast<std::int32_t>(Directive);
  if (!Symbols.empty()) j["symbols"] = Symbols;
  if (!Arguments.empty()) j["arguments"] = Arguments;
  if (!Labels.empty()) j["labels"] = Labels;
  j["comments"] = Comments;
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
  std::string argument = ". - " + symbol;
  return NewDirective(DirectiveKind::Size, {std::move(symbol)}, {std::move(argument)});
}
Directive NewSizeStartEndLabel(std::string name) {
  std::string argument = ".L" + name + "_end - " + name;
  std::string label = name + "_end";
  auto d = NewDirective(DirectiveKind::Size, {std::move(name)}, {std::move(argument)});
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

Directive NewLocation(std::int64_t file, std::int64_t line, std::int64_t column, Debugger flags,
                      const std::vector<std::string>& options) {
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
  // A row is one of the most frequent directives: its argument is composed on the stack and made
  // at its final size, so the common short row ("1 12 5") needs no memory of its own.
  char text[96];
  char* p = text;
  char* const end = text + sizeof text;
  for (const std::int64_t v : {file, line, column}) {
    if (p != text) *p++ = ' ';
    p = std::to_chars(p, end, v).ptr;
  }
  std::size_t room = static_cast<std::size_t>(p - text);
  for (const auto& o : options) room += 1 + o.size();
  if (addPrologue) room += 1 + prologueEnd.size();
  if (addEpilogue) room += 1 + epilogueBegin.size();
  std::string argument;
  auto option = [&](const std::string& word) {
    argument += ' ';
    argument += word;
  };
  if (room <= sizeof text) {
    auto put = [&](const std::string& word) {
      *p++ = ' ';
      p = std::copy(word.begin(), word.end(), p);
    };
    for (const auto& o : options) put(o);
    if (addPrologue) put(prologueEnd);
    if (addEpilogue) put(epilogueBegin);
    argument.assign(text, p);
  } else {
    argument.reserve(room);
    argument.assign(text, p);
    for (const auto& o : options) option(o);
    if (addPrologue) option(prologueEnd);
    if (addEpilogue) option(epilogueBegin);
  }
  elf::Directive d;
  d.Directive = DirectiveKind::Loc;
  d.Arguments.push_back(std::move(argument));
  return d;
}

Directive NewInlineRangeMarker(std::string_view label) {
  auto d = NewDirective(DirectiveKind::InlineRangeMarker, {}, {});
  d.AppendLabel(label);
  return d;
}

bool IsLocalLabel(std::string_view label) { return label.starts_with(".L"); }
std::string ToLocalLabel(std::string_view label) {
  return IsLocalLabel(label) ? std::string(label) : ".L" + std::string(label);
}
std::string ToReadOnlyDataItemReference(std::string_view label, bool global) {
  return global ? std::string(label) : ".L" + std::string(label);
}
std::string ToEndLabel(std::string_view name) { return ".L" + std::string(name) + "_end:"; }
std::string ToStringDescriptor(std::string_view label) { return std::string(label) + ".desc"; }

}  // namespace holvet::emitter::elf
