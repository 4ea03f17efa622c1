#include "holvet/emitter/elf/readonly.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "holvet/emitter/elf/directive.h"
#include "holvet/emitter/elf/failures.h"
#include "holvet/emitter/elf/hex.h"

namespace holvet::emitter::elf {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8; every byte that does not start or continue a valid sequence reads as U+FFFD.
CodePointList DecodeUtf8(std::string_view text) {
  CodePointList out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    int length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      length = 2, cp = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      length = 3, cp = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      length = 4, cp = b0 & 0x07, minimum = 0x10000;
    }
    bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((b & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (valid && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (valid) {
      out.push_back(cp);
      i += static_cast<std::size_t>(length);
    } else {
      out.push_back(kReplacement);
      ++i;
    }
  }
  return out;
}

void EncodeUtf8(char32_t cp, ByteList& out) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<std::uint8_t>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<std::uint8_t>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  }
}

[[noreturn]] void Invalid(const Value& v) { RaiseElfFailure(kInvalidReadOnlyDataValue, v); }

// The start of a value line for each word, "\n  word ", in a room of fixed size: a line begins
// with one copy of known length, and the line feed is skipped on the first line.
struct LineLead {
  static constexpr std::size_t kRoom = 32;
  char text[kRoom] = {};
  std::size_t size = 0;
};
constexpr LineLead MakeLead(std::string_view word) {
  LineLead lead;
  // Made while compiling: a word too long for the room stops the build here.
  if (word.size() + 4 > LineLead::kRoom) throw "a directive word longer than a line lead's room";
  lead.text[0] = '\n';
  lead.text[1] = ' ';
  lead.text[2] = ' ';
  for (std::size_t i = 0; i < word.size(); ++i) lead.text[3 + i] = word[i];
  lead.text[3 + word.size()] = ' ';
  lead.size = word.size() + 4;
  return lead;
}
#define HOLVET_ELF_LEAD_COUNT(name, value, word) +1
constexpr std::size_t kLeadCount = 0 HOLVET_ELF_DIRECTIVE_KINDS(HOLVET_ELF_LEAD_COUNT);
#undef HOLVET_ELF_LEAD_COUNT
constexpr std::array<LineLead, kLeadCount> kLeads = [] {
  std::array<LineLead, kLeadCount> leads{};
#define HOLVET_ELF_LEAD_ROW(name, value, word) leads[value] = MakeLead(word);
  HOLVET_ELF_DIRECTIVE_KINDS(HOLVET_ELF_LEAD_ROW)
#undef HOLVET_ELF_LEAD_ROW
  return leads;
}();
// A value without a row has no word: the line is its blanks.
constexpr LineLead kNoWordLead = MakeLead("");

// Sections hold tens of thousands of value lines: each is written into a buffer of its own, which
// goes to the text in large pieces.
class Lines {
 public:
  explicit Lines(std::string& out) : out_(out) {}
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  // Starts a value line: a line feed before every line but the first, two blanks, the word.
  void Begin(DirectiveKind word) {
    const auto k = static_cast<std::size_t>(word);
    const LineLead& lead = k < kLeads.size() ? kLeads[k] : kNoWordLead;
    const std::size_t skip = any_ ? 0 : 1;
    any_ = true;
    char* p = Room(LineLead::kRoom);
    std::memcpy(p, lead.text + skip, LineLead::kRoom - 1);
    at_ = p + lead.size - skip;
  }
  void Hex(DirectiveKind word, std::uint64_t v, int width) {
    Begin(word);
    Hex(v, width);
  }
  // A value in hexadecimal on the line begun.
  void Hex(std::uint64_t v, int width) { at_ = detail::PutHex(Room(2 + 64), v, width); }
  void Text(DirectiveKind word, std::string_view text) {
    Begin(word);
    Put(text);
  }
  // The reference to an item's label: bare when global, else in the local form.
  void Reference(DirectiveKind word, std::string_view label, bool global) {
    Begin(word);
    if (!global) Put(".L");
    Put(label);
  }
  void Put(std::string_view text) {
    if (text.size() > kRoom) [[unlikely]] {
      Flush();
      out_ += text;
      return;
    }
    char* p = Room(text.size());
    std::memcpy(p, text.data(), text.size());
    at_ = p + text.size();
  }
  // Hands what is buffered to the text; the item's last lines wait for this. Once in thousands
  // of lines, so kept out of the line writers.
  [[gnu::noinline]] void Flush() {
    out_.append(buffer_, static_cast<std::size_t>(at_ - buffer_));
    at_ = buffer_;
  }

 private:
  static constexpr std::size_t kRoom = 4096;

  // Room for `n` bytes, at most kRoom.
  char* Room(std::size_t n) {
    if (n > static_cast<std::size_t>(buffer_ + kRoom - at_)) Flush();
    return at_;
  }

  std::string& out_;
  bool any_ = false;
  char buffer_[kRoom];
  char* at_ = buffer_;
};

void ByteLines(Lines& lines, const ByteList& bytes, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; i += 16) {
    lines.Begin(DirectiveKind::Byte);
    const std::size_t end = std::min(to, i + 16);
    for (std::size_t k = i; k < end; ++k) {
      if (k != i) lines.Put(", ");
      lines.Hex(bytes[k], 2);
    }
  }
}

// The bit pattern of a value for a table slot of `bits` bits: signed values sign-extended to
// the slot, unsigned ones zero-extended; a type wider than the slot, a 64-bit value, a double or
// a float32 outside a 32-bit slot is refused.
std::uint64_t SlotBits(const Value& v, int bits) {
  const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  auto fits = [&](int width) {
    if (width > bits) Invalid(v);
  };
  if (auto p = v.If<std::int8_t>()) return fits(8), static_cast<std::uint64_t>(static_cast<std::int64_t>(*p)) & mask;
  if (auto p = v.If<std::int16_t>()) return fits(16), static_cast<std::uint64_t>(static_cast<std::int64_t>(*p)) & mask;
  if (auto p = v.If<std::int32_t>()) return fits(32), static_cast<std::uint64_t>(static_cast<std::int64_t>(*p)) & mask;
  if (auto p = v.If<std::uint8_t>()) return fits(8), *p;
  if (auto p = v.If<std::uint16_t>()) return fits(16), *p;
  if (auto p = v.If<std::uint32_t>()) return fits(32), *p;
  if (v.If<float>() && bits == 32) return narrowReadOnlyIntegerBits(v);
  Invalid(v);
}

}  // namespace

std::string String(ReadOnlyDataKind k) {
  switch (k) {
    case ReadOnlyDataKind::ReadOnlyUtf32String: return "ReadOnlyUtf32String";
    case ReadOnlyDataKind::ReadOnlyUtf8String: return "ReadOnlyUtf8String";
    case ReadOnlyDataKind::ReadOnlyInt64: return "ReadOnlyInt64";
    case ReadOnlyDataKind::ReadOnlyStringDescriptor: return "ReadOnlyStringDescriptor";
    case ReadOnlyDataKind::ReadOnlyJumpTable: return "ReadOnlyJumpTable";
    case ReadOnlyDataKind::ReadOnlyInt32: return "ReadOnlyInt32";
    case ReadOnlyDataKind::ReadOnlyInt16: return "ReadOnlyInt16";
    case ReadOnlyDataKind::ReadOnlyInt8: return "ReadOnlyInt8";
    case ReadOnlyDataKind::ReadOnlyZeroFill: return "ReadOnlyZeroFill";
    case ReadOnlyDataKind::ReadOnlyDataImage: return "ReadOnlyDataImage";
  }
  return std::to_string(static_cast<std::int32_t>(k));
}

std::uint64_t narrowReadOnlyIntegerBits(const Value& value) {
  if (auto p = value.If<std::int8_t>()) return static_cast<std::uint8_t>(*p);
  if (auto p = value.If<std::int16_t>()) return static_cast<std::uint16_t>(*p);
  if (auto p = value.If<std::int32_t>()) return static_cast<std::uint32_t>(*p);
  if (auto p = value.If<std::uint8_t>()) return *p;
  if (auto p = value.If<std::uint16_t>()) return *p;
  if (auto p = value.If<std::uint32_t>()) return *p;
  if (auto p = value.If<float>()) {
    std::uint32_t bits = 0;
    static_assert(sizeof bits == sizeof *p);
    std::memcpy(&bits, p, sizeof bits);
    return bits;
  }
  Invalid(value);
}

ReadOnlyDataItem NewReadOnlyDataItem(ReadOnlyDataKind kind, bool global, std::vector<std::string> labels, Value values) {
  ReadOnlyDataItem item;
  item.Kind = kind;
  item.Global = global;
  item.Labels = std::move(labels);
  item.Values = std::move(values);
  return item;
}

std::string ReadOnlyDataItem::String() const {
  std::string out;
  AppendTo(out);
  return out;
}

void ReadOnlyDataItem::AppendTo(std::string& out) const {
  const std::size_t start = out.size();
  // An item that fails leaves nothing behind.
  try {
    AppendLines(out);
  } catch (...) {
    out.resize(start);
    throw;
  }
  if (out.size() > start && out.back() == '\n') out.pop_back();
}

void ReadOnlyDataItem::AppendLines(std::string& out) const {
  std::int64_t exponent = 0;
  if (auto image = Values.If<DataImage>()) exponent = image->AlignmentExponent;
  if (auto fill = Values.If<ZeroFill>()) exponent = fill->AlignmentExponent;
  if (exponent > 0) out += ".p2align " + std::to_string(exponent) + "\n";
  for (const auto& label : Labels) {
    if (!Global) out += ".L";
    out += label;
    out += ":\n";
  }
  if (Values.IsNone()) RaiseElfFailure(kInvalidReadOnlyDataValue);
  const auto kindValue = static_cast<std::int32_t>(Kind);
  if (kindValue < 0 || kindValue > 9) RaiseElfFailure(kUnknownReadOnlyDataKind, kindValue);

  Lines lines(out);
  switch (Kind) {
    case ReadOnlyDataKind::ReadOnlyUtf32String: {
      CodePointList decoded;
      const CodePointList* points = Values.If<CodePointList>();
      if (!points) {
        if (auto s = Values.If<std::string>()) {
          decoded = DecodeUtf8(*s);
          points = &decoded;
        } else {
          Invalid(Values);
        }
      }
      for (char32_t cp : *points) lines.Hex(DirectiveKind::Long, static_cast<std::uint32_t>(cp), 8);
      lines.Hex(DirectiveKind::Long, 0, 8);
      break;
    }
    case ReadOnlyDataKind::ReadOnlyUtf8String: {
      ByteList encoded;
      const ByteList* bytes = Values.If<ByteList>();
      if (!bytes) {
        if (auto s = Values.If<std::string>()) {
          encoded.assign(s->begin(), s->end());
        } else if (auto points = Values.If<CodePointList>()) {
          for (char32_t cp : *points) EncodeUtf8(cp, encoded);
        } else {
          Invalid(Values);
        }
        bytes = &encoded;
      }
      for (auto b : *bytes) lines.Hex(DirectiveKind::Byte, b, 2);
      lines.Hex(DirectiveKind::Byte, 0, 2);
      break;
    }
    case ReadOnlyDataKind::ReadOnlyInt64: {
      auto quad = [&](const Value& v, const Value& whole) {
        if (auto p = v.If<std::int64_t>()) return lines.Hex(DirectiveKind::Quad, static_cast<std::uint64_t>(*p), 16);
        if (auto p = v.If<std::uint64_t>()) return lines.Hex(DirectiveKind::Quad, *p, 16);
        Invalid(whole);
      };
      if (auto list = Values.If<ValueList>()) {
        for (const auto& v : *list) quad(v, v);
      } else {
        quad(Values, Values);
      }
      break;
    }
    case ReadOnlyDataKind::ReadOnlyStringDescriptor: {
      auto word = [&](const Value& v) {
        if (auto p = v.If<std::uint64_t>()) return lines.Hex(DirectiveKind::Quad, *p, 16);
        if (auto s = v.If<std::string>()) return lines.Reference(DirectiveKind::Quad, *s, Global);
        Invalid(v);
      };
      if (auto list = Values.If<ValueList>()) {
        for (const auto& v : *list) word(v);
      } else {
        word(Values);
      }
      break;
    }
    case ReadOnlyDataKind::ReadOnlyJumpTable: {
      auto list = Values.If<ValueList>();
      if (!list) Invalid(Values);
      for (const auto& v : *list) {
        auto s = v.If<std::string>();
        if (!s) Invalid(v);
        lines.Text(DirectiveKind::Quad, *s);
      }
      break;
    }
    case ReadOnlyDataKind::ReadOnlyInt32:
    case ReadOnlyDataKind::ReadOnlyInt16:
    case ReadOnlyDataKind::ReadOnlyInt8: {
      auto list = Values.If<ValueList>();
      if (!list) Invalid(Values);
      const int bits = Kind == ReadOnlyDataKind::ReadOnlyInt32 ? 32 : Kind == ReadOnlyDataKind::ReadOnlyInt16 ? 16 : 8;
      const DirectiveKind word = bits == 32 ? DirectiveKind::Long : bits == 16 ? DirectiveKind::Short : DirectiveKind::Byte;
      for (const auto& v : *list) lines.Hex(word, SlotBits(v, bits), 0);
      break;
    }
    case ReadOnlyDataKind::ReadOnlyZeroFill: {
      std::uint64_t size = 0;
      if (auto p = Values.If<std::uint64_t>()) {
        size = *p;
      } else if (auto fill = Values.If<ZeroFill>()) {
        size = fill->Size;
      } else {
        Invalid(Values);
      }
      // "as" warns on ".zero 0"; an empty block is its labels alone.
      if (size > 0) lines.Text(DirectiveKind::Zero, std::to_string(size));
      break;
    }
    case ReadOnlyDataKind::ReadOnlyDataImage: {
      auto image = Values.If<DataImage>();
      if (!image) Invalid(Values);
      const auto size = static_cast<std::int64_t>(image->Bytes.size());
      std::int64_t position = 0;
      for (const auto& fixup : image->Fixups) {
        if (fixup.Offset >= position) {
          ByteLines(lines, image->Bytes, static_cast<std::size_t>(position),
                    static_cast<std::size_t>(std::min(fixup.Offset, size)));
        }
        std::string address = fixup.Symbol;
        if (fixup.Addend > 0) address += "+" + std::to_string(fixup.Addend);
        if (fixup.Addend < 0) address += std::to_string(fixup.Addend);
        lines.Text(DirectiveKind::Quad, address);
        // A slot past the end covers no bytes; the sum cannot overflow below the image's size.
        const std::int64_t slotEnd = fixup.Offset >= size ? size : std::min(size, fixup.Offset + 8);
        position = std::max(position, slotEnd);
      }
      if (position < size) ByteLines(lines, image->Bytes, static_cast<std::size_t>(position), image->Bytes.size());
      break;
    }
  }
  lines.Flush();
}

ostel::support::Json ReadOnlyDataItem::ExportJson() const {
  return ostel::support::Json{{"kind", static_cast<std::int32_t>(Kind)},
                              {"labels", Labels},
                              {"values", Values.ExportJson()},
                              {"global", Global}};
}

}  // namespace holvet::emitter::elf
