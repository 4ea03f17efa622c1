/*
 * Turns DWARF debug records into assembler text and JSON, and builds the labels, references and
 * location expressions those records use. Text is made in two ways that must agree byte for byte:
 * a fast one that works out an upper bound and then copies pieces into place, and an appending one
 * for operands or directives the bound does not cover. Both draw on a shared table of directive
 * words padded to ten characters, made on first use. EntryText writes entries piece by piece
 * instead: Begin opens an entry, Item and Items add its lines, and AppendTo hands the text over
 * and empties the buffers.
 */
#include "holvet/emitter/elf/dwarf.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <utf8proc.h>

#include "holvet/emitter/elf/hex.h"

namespace holvet::emitter::elf {

namespace {

using ostel::support::Json;

// Code points, not bytes: a label may hold letters of any script.
std::size_t CharacterCount(std::string_view text) {
  // Eight bytes at a time: a continuation byte has its top bit set and the one below it clear.
  std::size_t continuations = 0;
  // Shared by both loops: the second picks up where the last full word ended. A text of 19 bytes
  // takes two words and then three single bytes.
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    // Copied rather than read through a cast pointer, since the text may start at an address not
    // aligned for eight bytes. Shifting w left by one brings the second highest bit of each byte
    // under its top bit.
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // One bit per marked byte, at its bottom; the multiply sums the eight bytes into the top one
    // (a popcount would be a library call on this build's target).
    const std::uint64_t marks = (w & ~(w << 1) & 0x8080808080808080ull) >> 7;
    // Each byte of marks is 0 or 1, so their sum is at most 8 and cannot carry out of the top
    // byte. Three marked bytes give 3 there.
    continuations += static_cast<std::size_t>((marks * 0x0101010101010101ull) >> 56);
  }
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++continuations;
  }
  // Counts the bytes that start a character: "é" is two bytes, one of them a continuation, so it
  // counts as 1. The text is not checked for being valid UTF-8.
  return text.size() - continuations;
}

// The width counts characters, so columns line up for letters of more than one byte. A text
// already as wide as the column gets no blank at all and is never cut.
void AppendPadded(std::string& out, std::string_view text, std::size_t width) {
  static constexpr std::string_view kBlanks = "                                ";
  out += text;
  std::size_t n = CharacterCount(text);
  while (n < width) {
    // A step adds at most the 32 blanks at hand: 4 characters to a width of 30 need one step of
    // 26, while a wider column takes several.
    const std::size_t step = std::min(width - n, kBlanks.size());
    out += kBlanks.substr(0, step);
    n += step;
  }
}

// Appends the text as it stands between double quotes; texts without a byte to escape, the
// common case, are copied whole.
bool NeedsEscape(std::string_view text) {
  // Eight bytes at a time: a byte equal to one of the three, or below 0x20, leaves its top bit in
  // the tests below (each exact as a whole, which is all that is asked).
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  // Nonzero exactly when some byte of v is zero. A borrow may also mark a byte above a real zero,
  // so the result tells whether there is one but not where.
  auto anyZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // The exclusive or turns a byte equal to the wanted one into zero. The last test finds bytes
    // below 0x20: 0x1f - 0x20 wraps to 0xff and sets the top bit, while 0x20 gives 0. Bytes from
    // 0x80 up are ruled out by ~w, so UTF-8 letters need no escape.
    if (anyZero(w ^ (kOnes * '"')) | anyZero(w ^ (kOnes * '\\')) | anyZero(w ^ (kOnes * 0x7f)) |
        ((w - kOnes * 0x20) & ~w & kHigh)) {
      return true;
    }
  }
  // At most seven bytes are left, tested one by one against the same set; the two tests must
  // change together.
  for (const char c : text.substr(i)) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || b < 0x20 || b == 0x7f) return true;
  }
  return false;
}
void AppendEscaped(std::string& out, std::string_view text) {
  if (NeedsEscape(text)) {
    out += EscapeAssemblerString(text);
  } else {
    out += text;
  }
}

// The words padded to 10, made once: a debug section prints a word on every line.
struct PaddedWords {
  // Indexed by the number of the kind. Filling stops at the first kind above 0 without a word, so
  // a kind behind a gap is not in the table and AppendWord pads its word anew on each call.
  std::vector<std::string> texts;
  PaddedWords() {
    for (std::int32_t k = 0;; ++k) {
      const std::string_view w = Word(static_cast<DirectiveKind>(k));
      if (w.empty() && k > 0) break;
      std::string text;
      AppendPadded(text, w, 10);
      texts.push_back(std::move(text));
    }
  }
};
// Made on the first call, which the language lets only one thread do. Callers hold the reference
// in a static of their own.
const PaddedWords& Padded() {
  static const PaddedWords padded;
  return padded;
}
void AppendWord(std::string& out, DirectiveKind word) {
  static const PaddedWords& padded = Padded();
  // A negative kind turns into a huge index here and so fails the bound like one past the end.
  const auto k = static_cast<std::size_t>(word);
  if (k < padded.texts.size()) {
    out += padded.texts[k];
  } else {
    AppendPadded(out, Word(word), 10);
  }
}

// ".uleb128  0xNN  /* name */" at p, which has room for it and the name.
char* PutCodeLine(char* p, std::int64_t code, std::string_view name) {
  // Must stay equal to the padded word of DirectiveKind::Uleb128, which AppendCodeLine takes from
  // the table for long names.
  static constexpr std::string_view kWord = ".uleb128  ";
  static_assert(kWord.size() == 10);
  // Only the low byte is printed, so the code -1 reads 0xff.
  const auto byte = static_cast<unsigned>(static_cast<std::uint64_t>(code) & 0xff);
  std::memcpy(p, kWord.data(), kWord.size());
  p += kWord.size();
  *p++ = '0';
  *p++ = 'x';
  *p++ = "0123456789abcdef"[byte >> 4];
  *p++ = "0123456789abcdef"[byte & 0xf];
  std::memcpy(p, "  /* ", 5);
  p += 5;
  std::memcpy(p, name.data(), name.size());
  p += name.size();
  std::memcpy(p, " */", 3);
  // Points past the last byte written, and no NUL is added; callers get the length by subtracting
  // the start.
  return p + 3;
}

// ".uleb128  0xNN  /* name */", composed in place and appended at once.
void AppendCodeLine(std::string& out, std::int64_t code, std::string_view name) {
  char line[64];
  if (name.size() > sizeof line - 21) {
    AppendWord(out, DirectiveKind::Uleb128);
    detail::AppendHex(out, static_cast<std::uint64_t>(code) & 0xff, 2);
    out += "  /* ";
    out += name;
    out += " */";
    return;
  }
  out.append(line, static_cast<std::size_t>(PutCodeLine(line, code, name) - line));
}

void AppendSigned(std::string& out, std::int64_t v, int width) {
  if (v < 0) {
    // The sign takes one place of the width: an 8-bit -5 is a minus and then 5 in hex at width 1,
    // where +5 has width 2.
    out += '-';
    // The magnitude as unsigned, so the minimum has one.
    detail::AppendHex(out, std::uint64_t{0} - static_cast<std::uint64_t>(v), width - 1);
  } else {
    detail::AppendHex(out, static_cast<std::uint64_t>(v), width);
  }
}

// The held type picks the spelling: whole numbers in hex with two digits per byte of their type,
// floating point as its bit pattern, Integer in decimal, strings as they stand without quotes or
// escapes. PutOperand must give the same text for the types it covers.
void AppendOperand(std::string& out, const Value& operand) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          detail::AppendHex(out, BoolToUnsigned(v), 2);
        } else if constexpr (std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::int16_t> ||
                             std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
          AppendSigned(out, v, static_cast<int>(sizeof(T) * 2));
        } else if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
                             std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
          detail::AppendHex(out, v, static_cast<int>(sizeof(T) * 2));
        } else if constexpr (std::is_same_v<T, float>) {
          std::uint32_t bits;
          // Copies the bits without converting the number: 1.0f prints as 0x3f800000.
          std::memcpy(&bits, &v, sizeof bits);
          detail::AppendHex(out, bits, 8);
        } else if constexpr (std::is_same_v<T, double>) {
          std::uint64_t bits;
          std::memcpy(&bits, &v, sizeof bits);
          detail::AppendHex(out, bits, 16);
        } else if constexpr (std::is_same_v<T, ByteList>) {
          bool first = true;
          for (auto b : v) {
            if (!first) out += ", ";
            first = false;
            detail::AppendHex(out, b, 2);
          }
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += v;
        } else if constexpr (std::is_same_v<T, elf::Integer>) {
          // A 64-bit number takes at most 20 characters in decimal, so 24 are enough and the error
          // code can be ignored.
          char buffer[24];
          auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v.Value);
          out.append(buffer, end);
        } else {
          out += operand.String();
        }
      },
      operand.Held().data);
}

// The attribute lines of an entry are composed in place: the text's room is worked out first
// (an upper bound), then each piece is copied to its spot, so a line costs no growth checks.
// Operands the bound does not cover take the appending path above.
using detail::PutHex;

// "0xNN": a byte at width 2, the form of every expression byte and flag.
char* PutByte(char* p, std::uint8_t b) {
  p[0] = '0';
  p[1] = 'x';
  p[2] = "0123456789abcdef"[b >> 4];
  p[3] = "0123456789abcdef"[b & 0xf];
  return p + 4;
}

// The in-place twin of AppendSigned, with the same place given up for the sign.
char* PutSigned(char* p, std::int64_t v, int width) {
  if (v >= 0) return PutHex(p, static_cast<std::uint64_t>(v), width);
  *p++ = '-';
  return PutHex(p, std::uint64_t{0} - static_cast<std::uint64_t>(v), width - 1);
}

// The room the operand's text takes at most, or npos for an operand spelled by its String. Read
// by the alternative's index, as PutOperand is: a visit would cost a call through a table per
// line, and an entry prints several lines.
constexpr std::size_t kNoRoom = static_cast<std::size_t>(-1);
std::size_t OperandRoom(const Value& operand) {
  const Value::Data& d = operand.Held().data;
  // Works only while ValueKind lists its values in the order of the variant's alternatives.
  // Reordering one alone would make get_if return null below.
  switch (static_cast<ValueKind>(d.index())) {
    case ValueKind::String: return std::get_if<std::string>(&d)->size();
    // Six characters a byte, "0xNN" with a comma and a blank. The last byte has no separator, so
    // the bound is two too high for a list that is not empty.
    case ValueKind::Bytes: return 6 * std::get_if<ByteList>(&d)->size();
    // At most a sign, "0x" and 64 digits.
    case ValueKind::Int8:
    case ValueKind::Int16:
    case ValueKind::Int32:
    case ValueKind::Int64:
    case ValueKind::Uint8:
    case ValueKind::Uint16:
    case ValueKind::Uint32:
    case ValueKind::Uint64:
    case ValueKind::Float32:
    case ValueKind::Float64:
    case ValueKind::Bool:
    case ValueKind::Integer: return 80;
    // Sends the caller to the appending path. A kind moved out of this default needs a case in
    // PutOperand too, or its line would have a word and no operand.
    default: return kNoRoom;
  }
}

// The operand's text at p, for the operands OperandRoom covers.
char* PutOperand(char* p, const Value& operand) {
  // Writes without checking: the caller must have set aside at least what OperandRoom gave for
  // this same operand.
  const Value::Data& d = operand.Held().data;
  switch (static_cast<ValueKind>(d.index())) {
    case ValueKind::Int8: return PutSigned(p, *std::get_if<std::int8_t>(&d), 2);
    case ValueKind::Int16: return PutSigned(p, *std::get_if<std::int16_t>(&d), 4);
    case ValueKind::Int32: return PutSigned(p, *std::get_if<std::int32_t>(&d), 8);
    case ValueKind::Int64: return PutSigned(p, *std::get_if<std::int64_t>(&d), 16);
    case ValueKind::Uint8: return PutByte(p, *std::get_if<std::uint8_t>(&d));
    case ValueKind::Uint16: return PutHex(p, *std::get_if<std::uint16_t>(&d), 4);
    case ValueKind::Uint32: return PutHex(p, *std::get_if<std::uint32_t>(&d), 8);
    case ValueKind::Uint64: return PutHex(p, *std::get_if<std::uint64_t>(&d), 16);
    case ValueKind::Float32: {
      std::uint32_t bits;
      std::memcpy(&bits, std::get_if<float>(&d), sizeof bits);
      return PutHex(p, bits, 8);
    }
    case ValueKind::Float64: {
      std::uint64_t bits;
      std::memcpy(&bits, std::get_if<double>(&d), sizeof bits);
      return PutHex(p, bits, 16);
    }
    case ValueKind::Bool: return PutByte(p, BoolToUnsigned(*std::get_if<bool>(&d)));
    case ValueKind::Bytes: {
      // The separator goes before each byte but the first, so an empty list writes nothing and
      // three bytes take 16 characters of the 18 counted.
      bool first = true;
      for (const auto b : *std::get_if<ByteList>(&d)) {
        if (!first) {
          *p++ = ',';
          *p++ = ' ';
        }
        first = false;
        p = PutByte(p, b);
      }
      return p;
    }
    case ValueKind::String: {
      const std::string& text = *std::get_if<std::string>(&d);
      std::memcpy(p, text.data(), text.size());
      return p + text.size();
    }
    // The limit of 24 lies well inside the 80 counted for an Integer.
    case ValueKind::Integer: return std::to_chars(p, p + 24, std::get_if<elf::Integer>(&d)->Value).ptr;
    default: return p;
  }
}

// Turns a label as defined, with its colon, into the name used in expressions. A label without a
// colon passes unchanged.
std::string Trimmed(std::string_view label) {
  while (!label.empty() && label.back() == ':') label.remove_suffix(1);
  return std::string(label);
}

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 gives 0xac 0x02.
// The test stands at the end of the loop so that 0 still yields one byte.
void AppendUleb(ByteList& out, std::uint64_t v) {
  do {
    std::uint8_t group = v & 0x7f;
    v >>= 7;
    if (v != 0) group |= 0x80;
    out.push_back(group);
  } while (v != 0);
}

void AppendSleb(ByteList& out, std::int64_t v) {
  while (true) {
    const std::uint8_t group = static_cast<std::uint8_t>(v) & 0x7f;
    v >>= 7;  // arithmetic: keeps the sign
    // The reader extends bit 0x40 of the last byte as the sign, so the loop may stop only when
    // that bit agrees with what is left. So -64 fits in the single byte 0x40, while 64 needs 0xc0
    // 0x00 to stay positive.
    const bool done = (v == 0 && !(group & 0x40)) || (v == -1 && (group & 0x40));
    out.push_back(done ? group : static_cast<std::uint8_t>(group | 0x80));
    if (done) return;
  }
}

// A location expression of at most 23 bytes, built in place: each variable's location is one
// allocation, not one per operation.
class Expression {
 public:
  // The operation comes first and its operands are pushed behind it in the order the reader
  // expects them.
  explicit Expression(std::uint8_t op) { Push(op); }
  // The array's end is not checked here. The longest expressions built below take 12 bytes: an
  // operation, ten bytes for a 64-bit LEB128 number and one byte more. A longer one has to be
  // counted against the 23 first.
  void Push(std::uint8_t b) { bytes_[size_++] = b; }
  void Uleb(std::uint64_t v) {
    do {
      std::uint8_t group = v & 0x7f;
      v >>= 7;
      if (v != 0) group |= 0x80;
      Push(group);
    } while (v != 0);
  }
  // The same encoding as AppendSleb, pushed into the array instead of a list; a change to one
  // belongs in the other.
  void Sleb(std::int64_t v) {
    while (true) {
      const std::uint8_t group = static_cast<std::uint8_t>(v) & 0x7f;
      v >>= 7;  // arithmetic: keeps the sign
      const bool done = (v == 0 && !(group & 0x40)) || (v == -1 && (group & 0x40));
      Push(done ? group : static_cast<std::uint8_t>(group | 0x80));
      if (done) return;
    }
  }
  // The expression's length as ULEB128 (one byte: it is short), then the expression.
  ByteList WithLength() const {
    ByteList out;
    // The exact size, so the list is allocated once. An expression of 0x91 0x70 comes back as 0x02
    // 0x91 0x70.
    out.reserve(size_ + 1);
    out.push_back(static_cast<std::uint8_t>(size_));
    out.insert(out.end(), bytes_, bytes_ + size_);
    return out;
  }

 private:
  std::uint8_t bytes_[23] = {};
  std::size_t size_ = 0;
};

}  // namespace

namespace {
// The names as literals, so printing an entry allocates nothing for its code comment.
std::string_view CodeName(DwarfCode c) {
  // Without a default label a compiler can warn when a new code has no name here. Values outside
  // the enumeration get an empty name.
  switch (c) {
    case DwarfCode::Suppression: return "DW_CODE_suppression";
    case DwarfCode::Termination: return "DW_CODE_termination";
    case DwarfCode::CompilationUnit: return "DW_CODE_compilation_unit";
    case DwarfCode::BaseType: return "DW_CODE_base_type";
    case DwarfCode::PointerType: return "DW_CODE_pointer_type";
    case DwarfCode::StructureType: return "DW_CODE_structure_type";
    case DwarfCode::Member: return "DW_CODE_member";
    case DwarfCode::ArrayType: return "DW_CODE_array_type";
    case DwarfCode::SubrangeType: return "DW_CODE_subrange_type";
    case DwarfCode::SubprogramProcedure: return "DW_CODE_subprogram_procedure";
    case DwarfCode::SubprogramFunction: return "DW_CODE_subprogram_function";
    case DwarfCode::SubprogramMain: return "DW_CODE_subprogram_main";
    case DwarfCode::Constant: return "DW_CODE_constant";
    case DwarfCode::ConstantLocation: return "DW_CODE_constant_location";
    case DwarfCode::FormalParameter: return "DW_CODE_formal_parameter";
    case DwarfCode::Variable: return "DW_CODE_variable";
    case DwarfCode::VariableArtificial: return "DW_CODE_variable_artificial";
    case DwarfCode::BaseTypeDecl: return "DW_CODE_base_type_decl";
    case DwarfCode::EnumerationType: return "DW_CODE_enumeration_type";
    case DwarfCode::Enumerator: return "DW_CODE_enumerator";
    case DwarfCode::SetType: return "DW_CODE_set_type";
    case DwarfCode::ConstantWide: return "DW_CODE_constant_wide";
    case DwarfCode::BitsetType: return "DW_CODE_bitset_type";
    case DwarfCode::BitMember: return "DW_CODE_bit_member";
    case DwarfCode::WideIntegerType: return "DW_CODE_wide_integer_type";
    case DwarfCode::InlinedSubroutine: return "DW_CODE_inlined_subroutine";
    case DwarfCode::CompilationUnitWithoutCode: return "";
  }
  return "";
}

// The code lines of this compiler's codes, made once: every entry prints one.
struct CodeLines {
  // Bounds of the codes whose lines are made ahead, both included. A code beyond them still
  // prints, only composed anew each time, so kLast should grow with the enumeration.
  static constexpr std::int32_t kFirst = -1;
  static constexpr std::int32_t kLast = 25;
  std::array<std::string, kLast - kFirst + 1> texts;
  CodeLines() {
    for (std::int32_t c = kFirst; c <= kLast; ++c) {
      // The longest name has 28 characters and the rest of a line takes 22, so 50 of the 64 bytes
      // are used at most.
      char line[64];
      texts[static_cast<std::size_t>(c - kFirst)].assign(line, PutCodeLine(line, c, CodeName(static_cast<DwarfCode>(c))));
    }
  }
};

// An entry's code line at p, which has room for 64 bytes (every code's name is short).
char* PutEntryCodeLine(char* p, DwarfCode code) {
  static const CodeLines lines;
  // Shifts the codes so that -1 lands in slot 0 and 25 in slot 26. The difference is kept signed
  // so that a code below the range shows as negative.
  const std::int64_t i = static_cast<std::int64_t>(code) - CodeLines::kFirst;
  if (i < 0 || i >= static_cast<std::int64_t>(lines.texts.size())) {
    return PutCodeLine(p, static_cast<std::int64_t>(code), CodeName(code));
  }
  const std::string& text = lines.texts[static_cast<std::size_t>(i)];
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}
}  // namespace

std::string String(DwarfCode c) { return std::string(CodeName(c)); }

// Applied to the lists that the header keeps for tags, attributes and forms. Each entry becomes
// one case returning its text; the code is not needed here.
#define HOLVET_ELF_DWARF_NAME_CASE(name, code, text) \
  case name: return text;
// The bare names in the cases come from the using enum line. None and values not in the list both
// give an empty text.
std::string String(DwarfTag t) {
  using enum DwarfTag;
  switch (t) {
    HOLVET_ELF_DWARF_TAGS(HOLVET_ELF_DWARF_NAME_CASE)
    case None: break;
  }
  return "";
}
std::string String(DwarfAttribute a) {
  using enum DwarfAttribute;
  switch (a) {
    HOLVET_ELF_DWARF_ATTRIBUTES(HOLVET_ELF_DWARF_NAME_CASE)
    case None: break;
  }
  return "";
}
std::string String(DwarfForm f) {
  using enum DwarfForm;
  switch (f) {
    HOLVET_ELF_DWARF_FORMS(HOLVET_ELF_DWARF_NAME_CASE)
    case None: break;
  }
  return "";
}
#undef HOLVET_ELF_DWARF_NAME_CASE

std::string String(DwarfUnitType u) {
  switch (u) {
    case DwarfUnitType::Compile: return "DW_UT_compile";
    case DwarfUnitType::Type: return "DW_UT_type";
    case DwarfUnitType::Partial: return "DW_UT_partial";
    case DwarfUnitType::Skeleton: return "DW_UT_skeleton";
    case DwarfUnitType::SplitCompile: return "DW_UT_split_compile";
    case DwarfUnitType::SplitType: return "DW_UT_split_type";
  }
  return "";
}

std::string String(DwarfAttributeEncoding e) {
  switch (e) {
    case DwarfAttributeEncoding::None: return "";
    case DwarfAttributeEncoding::Boolean: return "DW_ATE_boolean";
    case DwarfAttributeEncoding::Float: return "DW_ATE_float";
    case DwarfAttributeEncoding::Signed: return "DW_ATE_signed";
    case DwarfAttributeEncoding::Unsigned: return "DW_ATE_unsigned";
    case DwarfAttributeEncoding::Utf: return "DW_ATE_UTF";
  }
  return "";
}

// Width does not matter here, only how the bits are read; a value outside the enumeration gives
// None.
DwarfAttributeEncoding ToDwarfAttributeEncoding(ostel::typesystem::PrimitiveDataType p) {
  using ostel::typesystem::PrimitiveDataType;
  switch (p) {
    case PrimitiveDataType::Int64:
    case PrimitiveDataType::Int32:
    case PrimitiveDataType::Int16:
    case PrimitiveDataType::Int8: return DwarfAttributeEncoding::Signed;
    case PrimitiveDataType::Float64:
    case PrimitiveDataType::Float32: return DwarfAttributeEncoding::Float;
    case PrimitiveDataType::Uint64:
    case PrimitiveDataType::Uint32:
    case PrimitiveDataType::Uint16:
    case PrimitiveDataType::Uint8: return DwarfAttributeEncoding::Unsigned;
    case PrimitiveDataType::Bool: return DwarfAttributeEncoding::Boolean;
    case PrimitiveDataType::Unicode: return DwarfAttributeEncoding::Utf;
  }
  return DwarfAttributeEncoding::None;
}

// Writes one line of a string section: the label padded to 30 characters, the directive word, the
// operand in quotes. Operands to escape and directives outside the table take the appending lines
// at the end, which must print the same layout.
void StringItem::AppendTo(std::string& out) const {
  static const PaddedWords& padded = Padded();
  const auto k = static_cast<std::size_t>(Directive);
  const std::size_t characters = CharacterCount(Label);
  if (k < padded.texts.size() && !NeedsEscape(Operand)) {
    // Composed in place: label, blanks to 30, the word, the quoted text.
    const std::string& word = padded.texts[k];
    // Blanks are counted in characters but the size below in bytes. ".str_é:" has 7 characters in
    // 8 bytes, so it gets 23 blanks and fills 31 bytes.
    const std::size_t blanks = characters < 30 ? 30 - characters : 0;
    // The exact length and not a bound, the 2 being the quotes, so nothing has to be cut off
    // afterwards.
    const std::size_t size = Label.size() + blanks + word.size() + Operand.size() + 2;
    // On the stack when it fits (nearly always), so the text is not cleared before it is written.
    char stack[256];
    std::size_t start = 0;
    if (size > sizeof stack) {
      start = out.size();
      out.resize(start + size);
    }
    // The address in out is taken only after the resize, which may have moved the text.
    char* const first = size <= sizeof stack ? stack : out.data() + start;
    char* p = first;
    std::memcpy(p, Label.data(), Label.size());
    p += Label.size();
    std::memset(p, ' ', blanks);
    p += blanks;
    std::memcpy(p, word.data(), word.size());
    p += word.size();
    *p++ = '"';
    std::memcpy(p, Operand.data(), Operand.size());
    p += Operand.size();
    *p = '"';
    if (first == stack) out.append(stack, size);
    return;
  }
  AppendPadded(out, Label, 30);
  AppendWord(out, Directive);
  out += '"';
  AppendEscaped(out, Operand);
  out += '"';
}

std::string StringItem::String() const {
  std::string out;
  AppendTo(out);
  return out;
}

// Two lines, the attribute and then its form, as the pair is stored in the abbreviation table.
std::string AttributeForm::String() const {
  std::string out;
  AppendCodeLine(out, static_cast<std::int64_t>(Attribute), elf::String(Attribute));
  out += '\n';
  AppendCodeLine(out, static_cast<std::int64_t>(Form), elf::String(Form));
  return out;
}

void AttributeItem::AppendTo(std::string& out) const {
  AppendWord(out, Directive);
  AppendOperand(out, Operand);
}

std::string AttributeItem::String() const {
  std::string out;
  AppendTo(out);
  return out;
}

std::string AbbreviationEntry::String() const {
  std::string out;
  AppendTo(out);
  return out;
}

void AbbreviationEntry::AppendTo(std::string& out) const {
  AppendCodeLine(out, static_cast<std::int64_t>(Code), CodeName(Code));
  // The terminating code stands alone: the table ends with it, so no tag, flag or attribute list
  // may follow.
  if (Code == DwarfCode::Termination) return;
  out += '\n';
  AppendCodeLine(out, static_cast<std::int64_t>(Tag), elf::String(Tag));
  out += '\n';
  AppendWord(out, DirectiveKind::Byte);
  detail::AppendHex(out, HasChildren ? 1 : 0, 2);
  out += "  /* DW_COMMENT_has_children_flag */";
  for (const auto& form : Attributes) {
    out += '\n';
    out += form.String();
  }
  // The list of pairs ends with a pair of zeros, one in the place of the attribute and one in that
  // of the form.
  for (int i = 0; i < 2; ++i) {
    out += '\n';
    AppendWord(out, DirectiveKind::Uleb128);
    out += "0x00  /* DW_COMMENT_zero_terminator */";
  }
}

std::string DebuggingInformationEntry::String() const {
  std::string out;
  // An estimate to save growing and not a bound; a longer text only reallocates.
  out.reserve(Label.size() + 48 + 32 * Attributes.size());
  AppendTo(out);
  return out;
}

// The data words are all padded to exactly ten: a copy of known length.
[[gnu::always_inline]] inline void PutWord(char* p, const std::string& word) {
  if (word.size() == 10) {
    std::memcpy(p, word.data(), 10);
  } else {
    // Padding never cuts, so a word longer than ten characters keeps its own length.
    std::memcpy(p, word.data(), word.size());
  }
}

// Prints the label line, the code line and one line for each attribute, with a line feed between
// attributes but none after the last. A first pass over the attributes adds up the room and
// decides whether the composing way can be used at all.
void DebuggingInformationEntry::AppendTo(std::string& out) const {
  static const PaddedWords& padded = Padded();
  // The text is composed on the stack when its bound fits there (nearly every entry), then
  // appended at once; else in the text itself, made large enough first.
  std::size_t room = Label.size() + 1 + 64;
  // A name under 40 characters keeps the code line and its line feed within the 64 bytes counted
  // above: 22 + 39 + 1 = 62.
  bool composed = CodeName(Code).size() < 40;
  for (const auto& item : Attributes) {
    const auto k = static_cast<std::size_t>(item.Directive);
    // A directive outside the table has no word to copy and so counts as an operand without a
    // bound.
    const std::size_t operand = k < padded.texts.size() ? OperandRoom(item.Operand) : kNoRoom;
    if (!composed || operand == kNoRoom) {
      composed = false;
      break;
    }
    // The 1 is the line feed before the attribute.
    room += 1 + padded.texts[k].size() + operand;
  }
  if (composed) {
    char stack[2048];
    std::size_t start = 0;
    char* const base = room <= sizeof stack ? stack : nullptr;
    if (!base) {
      start = out.size();
      // Grows to the bound first; the pointer below must be taken after this.
      out.resize(start + room);
    }
    char* const first = base ? base : out.data() + start;
    char* p = first;
    if (!Label.empty()) {
      std::memcpy(p, Label.data(), Label.size());
      p += Label.size();
      *p++ = '\n';
    }
    // A suppressed code leaves out its line, so the attributes follow the label directly.
    if (Code != DwarfCode::Suppression) {
      p = PutEntryCodeLine(p, Code);
      *p++ = '\n';
    }
    bool lead = true;
    for (const auto& item : Attributes) {
      if (!lead) *p++ = '\n';
      lead = false;
      const std::string& word = padded.texts[static_cast<std::size_t>(item.Directive)];
      PutWord(p, word);
      p += word.size();
      p = PutOperand(p, item.Operand);
    }
    if (base) {
      out.append(base, static_cast<std::size_t>(p - base));
    } else {
      // Cuts off the part of the bound that was not used, which would otherwise stay in the text
      // as NUL bytes.
      out.resize(start + static_cast<std::size_t>(p - first));
    }
    return;
  }
  // The appending way, for the whole entry as soon as one attribute has no bound. Nothing has been
  // written to out before this point.
  if (!Label.empty()) {
    out += Label;
    out += '\n';
  }
  if (Code != DwarfCode::Suppression) {
    AppendCodeLine(out, static_cast<std::int64_t>(Code), CodeName(Code));
    out += '\n';
  }
  bool first = true;
  for (const auto& item : Attributes) {
    if (!first) out += '\n';
    first = false;
    item.AppendTo(out);
  }
}

// Gives a place for n bytes in a row, first moving the buffer into the spill if the rest of it is
// too short. Null means n exceeds the whole buffer; the buffer is then empty, so the caller may
// append to the spill without mixing up the order. The position is not advanced: callers set p_
// once they have written.
[[gnu::always_inline]] inline char* EntryText::room(std::size_t n) {
  if (static_cast<std::size_t>(buffer_ + sizeof buffer_ - p_) >= n) return p_;
  spill_.append(buffer_, static_cast<std::size_t>(p_ - buffer_));
  p_ = buffer_;
  return n <= sizeof buffer_ ? p_ : nullptr;
}

// Opens an entry; the label comes in pieces so that the caller need not join them. With separated
// set, a line feed first parts it from the text before.
void EntryText::Begin(bool separated, std::initializer_list<std::string_view> label, DwarfCode code) {
  std::size_t labelSize = 0;
  for (const std::string_view piece : label) labelSize += piece.size();
  // Two line feeds, one before the entry and one after its label, then the label and the code line
  // with its own.
  const std::size_t size = 2 + labelSize + 64;
  // Every code's line fits the 64 counted for it.
  char* p = room(size);
  if (!p) {
    if (separated) spill_ += '\n';
    for (const std::string_view piece : label) spill_ += piece;
    if (labelSize != 0) spill_ += '\n';
    if (code != DwarfCode::Suppression) {
      AppendCodeLine(spill_, static_cast<std::int64_t>(code), CodeName(code));
      spill_ += '\n';
    }
    lead_ = true;
    return;
  }
  if (separated) *p++ = '\n';
  for (const std::string_view piece : label) {
    std::memcpy(p, piece.data(), piece.size());
    p += piece.size();
  }
  if (labelSize != 0) *p++ = '\n';
  if (code != DwarfCode::Suppression) {
    p = PutEntryCodeLine(p, code);
    *p++ = '\n';
  }
  p_ = p;
  // Tells the first item to leave out its line feed, since the lines above already ended with one.
  lead_ = true;
}

// Reserves n bytes and one for the line feed that parts an item from the one before. The feed goes
// where the item will go, into the buffer or the spill. The returned place lies behind it, so the
// feed counts only when the caller moves p_ past it.
[[gnu::always_inline]] inline char* EntryText::lead(std::size_t n) {
  char* p = room(n + 1);
  if (p && !lead_) *p++ = '\n';
  if (!p && !lead_) spill_ += '\n';
  lead_ = false;
  return p;
}

void EntryText::Item(DirectiveKind directive, const Value& operand) {
  static const PaddedWords& padded = Padded();
  const auto k = static_cast<std::size_t>(directive);
  const std::size_t operandRoom = k < padded.texts.size() ? OperandRoom(operand) : kNoRoom;
  // Asking for the size of the whole buffer cannot be met, as lead adds one byte. This forces the
  // null answer and thereby the appending path for operands without a bound.
  char* p = operandRoom != kNoRoom ? lead(padded.texts[k].size() + operandRoom) : lead(sizeof buffer_);
  if (!p) {
    AppendWord(spill_, directive);
    AppendOperand(spill_, operand);
    return;
  }
  const std::string& word = padded.texts[k];
  PutWord(p, word);
  p_ = PutOperand(p + word.size(), operand);
}

// Writes one line for each number with the same directive, in decimal. An empty list writes
// nothing.
void EntryText::Items(DirectiveKind directive, std::initializer_list<std::int64_t> numbers) {
  static const PaddedWords& padded = Padded();
  const auto k = static_cast<std::size_t>(directive);
  // One check of the room for all of them: a word, a line feed and at most 20 digits and a sign
  // each. A word outside the table asks for more than the buffer holds, so what it holds goes
  // ahead of these lines into the spill.
  char* p = room(k < padded.texts.size() ? numbers.size() * (padded.texts[k].size() + 22) : sizeof buffer_ + 1);
  if (!p) {
    for (const std::int64_t n : numbers) {
      // Here the line feeds are written by hand, since lead would check the room again for every
      // number.
      if (!lead_) spill_ += '\n';
      lead_ = false;
      AppendWord(spill_, directive);
      char digits[24];
      spill_.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
    }
    return;
  }
  const std::string& word = padded.texts[k];
  for (const std::int64_t n : numbers) {
    if (!lead_) *p++ = '\n';
    lead_ = false;
    PutWord(p, word);
    p += word.size();
    // The limit of 21 matches the digits and sign counted above; three numbers after a word of ten
    // ask for 3 * 32 = 96 bytes.
    p = std::to_chars(p, p + 21, n).ptr;
  }
  p_ = p;
}

// The pieces form one operand and are copied as they stand, without separators, quotes or escapes.
void EntryText::Item(DirectiveKind directive, std::initializer_list<std::string_view> text) {
  static const PaddedWords& padded = Padded();
  const auto k = static_cast<std::size_t>(directive);
  std::size_t size = 0;
  for (const std::string_view piece : text) size += piece.size();
  char* p = k < padded.texts.size() ? lead(padded.texts[k].size() + size) : lead(sizeof buffer_);
  if (!p) {
    AppendWord(spill_, directive);
    for (const std::string_view piece : text) spill_ += piece;
    return;
  }
  const std::string& word = padded.texts[k];
  PutWord(p, word);
  p += word.size();
  for (const std::string_view piece : text) {
    std::memcpy(p, piece.data(), piece.size());
    p += piece.size();
  }
  p_ = p;
}

// The spill holds the older text, so the buffer goes behind it. Both are empty afterwards and the
// object can be used again, but lead_ keeps its value: the next entry has to start with Begin.
void EntryText::AppendTo(std::string& out) {
  if (spill_.empty()) {
    out.append(buffer_, static_cast<std::size_t>(p_ - buffer_));
  } else {
    spill_.append(buffer_, static_cast<std::size_t>(p_ - buffer_));
    out += spill_;
    spill_.clear();
  }
  p_ = buffer_;
}

// In these exports enumerations go out as their numbers, so renumbering one changes the JSON
// although the printed text stays the same.
Json StringItem::ExportJson() const {
  return Json{{"label", Label}, {"directive", static_cast<std::int32_t>(Directive)}, {"operand", Operand}};
}
Json AttributeForm::ExportJson() const {
  return Json{{"attribute", static_cast<std::int32_t>(Attribute)}, {"form", static_cast<std::int32_t>(Form)}};
}
Json AttributeItem::ExportJson() const {
  return Json{{"directive", static_cast<std::int32_t>(Directive)}, {"operand", Operand.ExportJson()}};
}
Json AbbreviationEntry::ExportJson() const {
  // Starts as an array, so an entry without attributes still exports a list.
  Json forms = Json::array();
  for (const auto& f : Attributes) forms.push_back(f.ExportJson());
  return Json{{"code", static_cast<std::int32_t>(Code)},
              {"tag", static_cast<std::int32_t>(Tag)},
              {"has_children", HasChildren},
              {"attributes", forms}};
}
Json DebuggingInformationEntry::ExportJson() const {
  Json items = Json::array();
  for (const auto& i : Attributes) items.push_back(i.ExportJson());
  // The key here is dwarf_code, while the abbreviation entry above writes code; readers of the
  // JSON depend on both spellings.
  return Json{{"label", Label}, {"dwarf_code", static_cast<std::int32_t>(Code)}, {"attributes", items}};
}

StringItem NewStringItem(std::string label, std::string operand) {
  return StringItem{std::move(label), DirectiveKind::String, std::move(operand)};
}
AttributeForm NewAttributeForm(DwarfAttribute attribute, DwarfForm form) { return AttributeForm{attribute, form}; }
AttributeItem NewAttributeItem(DirectiveKind directive, Value operand) {
  return AttributeItem{directive, std::move(operand)};
}
AbbreviationEntry NewAbbreviationEntry(DwarfCode code, DwarfTag tag, bool hasChildren, std::vector<AttributeForm> forms) {
  return AbbreviationEntry{code, tag, hasChildren, std::move(forms)};
}
DebuggingInformationEntry NewDebuggingInformationEntry(std::string label, DwarfCode code,
                                                       std::vector<AttributeItem> items) {
  return DebuggingInformationEntry{std::move(label), code, std::move(items)};
}

// Makes a name fit for a label: letters, digits, "$" and "_" stay, a dot becomes "$" and the rest
// "_", so "a.b-c" gives "a$b_c". Different names may meet in one result, as "a-b" and "a b" do.
// The name must not point into out, which is overwritten while the name is still read.
void AssignLabelSafeName(std::string& out, std::string_view name) {
  // Plain ASCII names, the common case, need no decoding: each byte maps to one byte in place;
  // the first byte at or above 0x80 sends the whole name the long way.
  static constexpr auto kMap = [] {
    std::array<char, 128> map{};
    for (int c = 0; c < 128; ++c) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_';
      map[static_cast<std::size_t>(c)] = keep ? static_cast<char>(c) : c == '.' ? '$' : '_';
    }
    return map;
  }();
  out.resize(name.size());
  {
    char* to = out.data();
    std::size_t i = 0;
    for (; i < name.size(); ++i) {
      const auto c = static_cast<unsigned char>(name[i]);
      if (c >= 0x80) break;
      to[i] = kMap[c];
    }
    // Also the way out for an empty name, which leaves out empty.
    if (i == name.size()) return;
  }
  // Drops the bytes mapped so far and starts over from the beginning of the name. The long way
  // maps ASCII characters as the table does, so the result does not depend on where the first
  // other byte stood.
  out.clear();
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  utf8proc_ssize_t rest = static_cast<utf8proc_ssize_t>(name.size());
  while (rest > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(bytes, rest, &cp);
    // A byte that starts no valid sequence becomes one "_" and reading goes on with the next.
    // Stepping by one keeps the loop moving, as n is zero or negative here.
    if (n <= 0) {
      out += '_';
      ++bytes;
      --rest;
      continue;
    }
    // Letters of all cases and scripts and decimal digits count. A combining mark does not, so an
    // "e" followed by a separate accent gives "e_".
    const auto category = utf8proc_category(cp);
    const bool letterOrDigit = category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL ||
                               category == UTF8PROC_CATEGORY_LT || category == UTF8PROC_CATEGORY_LM ||
                               category == UTF8PROC_CATEGORY_LO || category == UTF8PROC_CATEGORY_ND;
    if (letterOrDigit || cp == '$' || cp == '_') {
      // Copies the n bytes of the character as they were, so no encoding back is needed.
      out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    } else if (cp == '.') {
      out += '$';
    } else {
      out += '_';
    }
    bytes += n;
    rest -= n;
  }
}

std::string toLabelSafeName(std::string_view name) {
  std::string out;
  AssignLabelSafeName(out, name);
  return out;
}

std::string ToDebuggingInformationEntryLabel(std::string_view name) { return ".Ldie_" + toLabelSafeName(name) + ":"; }
std::string ToSubprogramEntryLabel(std::string_view name) {
  // The blank in the prefix turns into "_" with the rest: "f" gives ".Ldie_subprogram_f:".
  return ToDebuggingInformationEntryLabel("subprogram " + std::string(name));
}
std::string ToStringItemLabel(std::string_view name) { return ".str_" + toLabelSafeName(name) + ":"; }
// The same text as the label above without its colon; the prefixes of the two must stay equal or
// the reference finds no label.
std::string ToStringItemReference(std::string_view name) { return ".str_" + toLabelSafeName(name); }
std::string ToNameSourceLabel(std::string_view name) { return ".str_src." + toLabelSafeName(name) + ":"; }
std::string ToNameSourceReference(std::string_view name) { return ".str_src." + toLabelSafeName(name); }

// The distance of an entry from the start of the debug info section, as an expression the
// assembler works out. The colon is taken off first, so ".Ldie_x:" gives "(.Ldie_x -
// .Ldebug_info_start)".
std::string ToRelativeReference(std::string_view label) {
  return "(" + Trimmed(label) + " - " + ToSectionLabel(DirectiveKind::DebugInfo) + ")";
}
std::string ToSectionLength(std::string_view endLabel, std::string_view startLabel) {
  // A DWARF length does not count its own field, which takes 4 bytes in the 32-bit format.
  return Trimmed(endLabel) + " - " + Trimmed(startLabel) + " - 4";
}
std::string ToFunctionLength(std::string_view endLabel, std::string_view startLabel) {
  return Trimmed(endLabel) + " - " + Trimmed(startLabel);
}

ByteList EncodeUleb128(std::uint64_t value) {
  ByteList out;
  AppendUleb(out, value);
  return out;
}

ByteList EncodeSleb128(std::int64_t value) {
  ByteList out;
  AppendSleb(out, value);
  return out;
}

namespace {
// Operation codes of DWARF expressions, fixed by the standard; debuggers read these very bytes.
constexpr std::uint8_t kOpAddr = 0x03;
constexpr std::uint8_t kOpDeref = 0x06;
constexpr std::uint8_t kOpRegx = 0x90;
constexpr std::uint8_t kOpFbreg = 0x91;
constexpr std::uint8_t kOpBregx = 0x92;

// offset - base without signed overflow: frame offsets are small, but nothing here may trap.
std::int64_t Difference(std::int64_t offset, std::int64_t base) {
  // Unsigned subtraction wraps where signed overflow would be undefined. The cast back gives the
  // usual result: 8 and 24 make -16.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(offset) - static_cast<std::uint64_t>(base));
}
}  // namespace

// For a value that lies in the frame itself, at a signed distance from the frame base. Offset 8
// with base 24 gives 0x02 0x91 0x70: the length, the operation and -16.
ByteList ToFrameBaseRegisterExpressionLocation(std::int64_t offset, std::int64_t base) {
  Expression e(kOpFbreg);
  e.Sleb(Difference(offset, base));
  return e.WithLength();
}

// For a frame slot that holds the address of the value: the added operation loads that address.
// The example above becomes 0x03 0x91 0x70 0x06.
ByteList ToFrameBaseDereferencedExpressionLocation(std::int64_t offset, std::int64_t base) {
  Expression e(kOpFbreg);
  e.Sleb(Difference(offset, base));
  e.Push(kOpDeref);
  return e.WithLength();
}

// The value is in the register itself; register 29 gives 0x02 0x90 0x1d.
ByteList ToRegisterExpressionLocation(std::uint64_t reg) {
  Expression e(kOpRegx);
  e.Uleb(reg);
  return e.WithLength();
}

// The register holds the address of the value. This operation requires an offset behind the
// register, so a zero is written: register 29 gives 0x03 0x92 0x1d 0x00.
ByteList ToRegisterDereferencedExpressionLocation(std::uint64_t reg) {
  Expression e(kOpBregx);
  e.Uleb(reg);
  e.Sleb(0);
  return e.WithLength();
}

ByteList ToAbsoluteAddressExpressionLocation(std::uint64_t address) {
  Expression e(kOpAddr);
  // Eight bytes, lowest first, whatever the byte order of the machine running this. With the
  // operation the expression is 9 bytes long.
  for (int i = 0; i < 8; ++i) e.Push(static_cast<std::uint8_t>(address >> (8 * i)));
  return e.WithLength();
}

}  // namespace holvet::emitter::elf
