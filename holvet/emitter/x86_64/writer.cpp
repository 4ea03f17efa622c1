#include "holvet/emitter/x86_64/writer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <unordered_set>

#include "holvet/emitter/elf/decimal.h"
#include "holvet/emitter/x86_64/failures.h"
#include "holvet/emitter/x86_64/unit_impl.h"
#include "ostel/support/text.h"

namespace holvet::emitter::x86_64 {

namespace {

using DK = elf::DirectiveKind;

// A short text kept with room to spare, so that it is written with one copy of a fixed size.
struct ShortText {
  static constexpr std::size_t kRoom = 16;
  char text[kRoom] = {};
  std::uint8_t size = 0;

  std::string_view View() const { return {text, size}; }
};

ShortText MakeShort(std::string_view first, std::string_view second = {}, std::size_t padTo = 0) {
  ShortText made;
  std::string whole = std::string(first) + std::string(second);
  if (whole.size() < padTo) whole.append(padTo - whole.size(), ' ');
  std::memcpy(made.text, whole.data(), whole.size());
  made.size = static_cast<std::uint8_t>(whole.size());
  return made;
}

// Every register name (with AT&T's "%") and every mnemonic (padded to the field) is a short text.
#define HOLVET_X86_64_SHORT_REGISTER(value, enumerator, name, family, bits, dwarf) \
  static_assert(sizeof(name) < ShortText::kRoom, "register names are short texts");
HOLVET_X86_64_REGISTERS(HOLVET_X86_64_SHORT_REGISTER)
#undef HOLVET_X86_64_SHORT_REGISTER
#define HOLVET_X86_64_SHORT_OPERATION(value, enumerator, mnemonic, control, suffix) \
  static_assert(sizeof(mnemonic) <= ShortText::kRoom, "mnemonics are short texts");
HOLVET_X86_64_OPERATIONS(HOLVET_X86_64_SHORT_OPERATION)
#undef HOLVET_X86_64_SHORT_OPERATION

// The width of the mnemonic field, the indent after it included.
constexpr std::size_t kMnemonicField = 12;

// The texts written for nearly every instruction, made once from the vocabulary tables.
struct Texts {
  ShortText intelRegister[kRegisterCount];
  ShortText attRegister[kRegisterCount];
  // Each Intel mnemonic padded to the field width.
  ShortText intelMnemonic[kOperationCodeCount];
  // The mnemonic fills the field, and a space parts it from the operands.
  bool wideMnemonic[kOperationCodeCount];
  // The "qword ptr " of each width, indexed by WidthIndex.
  ShortText keyword[8];
  // What a value outside the tables reads as.
  ShortText noRegister, noAttRegister, noMnemonic;
};

std::size_t WidthIndex(OperandSize size) {
  switch (size) {
    case OperandSize::Bits8: return 1;
    case OperandSize::Bits16: return 2;
    case OperandSize::Bits32: return 3;
    case OperandSize::Bits64: return 4;
    case OperandSize::Bits128: return 5;
    case OperandSize::Bits256: return 6;
    case OperandSize::Bits512: return 7;
    default: return 0;
  }
}

const Texts& MadeTexts() {
  static const Texts texts = [] {
    Texts t;
    for (int r = 0; r < kRegisterCount; ++r) {
      t.intelRegister[r] = MakeShort(Name(Register(r)));
      t.attRegister[r] = MakeShort("%", Name(Register(r)));
    }
    for (int op = 0; op < kOperationCodeCount; ++op) {
      t.intelMnemonic[op] = MakeShort(Mnemonic(OperationCode(op)), {}, kMnemonicField);
      t.wideMnemonic[op] = Mnemonic(OperationCode(op)).size() >= kMnemonicField;
    }
    constexpr OperandSize widths[] = {OperandSize::None,   OperandSize::Bits8,   OperandSize::Bits16,
                                      OperandSize::Bits32, OperandSize::Bits64,  OperandSize::Bits128,
                                      OperandSize::Bits256, OperandSize::Bits512};
    for (OperandSize width : widths) {
      const std::string_view word = IntelKeyword(width);
      t.keyword[WidthIndex(width)] = word.empty() ? ShortText{} : MakeShort(word, " ptr ");
    }
    t.noAttRegister = MakeShort("%");
    t.noMnemonic = MakeShort({}, {}, kMnemonicField);
    return t;
  }();
  return texts;
}

const Texts& kTexts = MadeTexts();

const ShortText& RegisterText(Register r, bool att) {
  const auto i = static_cast<std::uint32_t>(r);
  if (i >= static_cast<std::uint32_t>(kRegisterCount)) return att ? kTexts.noAttRegister : kTexts.noRegister;
  return att ? kTexts.attRegister[i] : kTexts.intelRegister[i];
}

const ShortText& IntelMnemonicText(OperationCode op) {
  const auto i = static_cast<std::uint32_t>(op);
  return i < static_cast<std::uint32_t>(kOperationCodeCount) ? kTexts.intelMnemonic[i] : kTexts.noMnemonic;
}

bool IsWideMnemonic(OperationCode op) {
  const auto i = static_cast<std::uint32_t>(op);
  return i < static_cast<std::uint32_t>(kOperationCodeCount) && kTexts.wideMnemonic[i];
}

// Writes into room made beforehand (TextSink::Room) without checking for space: the caller
// makes room for the longest text the pieces can give.
class Pen {
 public:
  explicit Pen(char* at) : start_(at), at_(at) {}
  std::size_t size() const { return static_cast<std::size_t>(at_ - start_); }
  // A kept line, copied whole into room of LineTextCache::kTextRoom bytes.
  void PutKept(const char (&text)[LineTextCache::kTextRoom], std::size_t size) {
    std::memcpy(at_, text, LineTextCache::kTextRoom);
    at_ += size;
  }
  Pen& operator+=(char c) {
    *at_++ = c;
    return *this;
  }
  // The character, kept only when `put` says so (written either way, without a branch).
  void PutIf(char c, bool put) {
    *at_ = c;
    at_ += put;
  }
  Pen& operator+=(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
    return *this;
  }
  void append(const char* begin, const char* end) { *this += std::string_view(begin, end - begin); }
  void append(std::size_t count, char c) {
    // The padding of the mnemonic field, the one use, fits one fixed-size fill.
    if (count <= ShortText::kRoom) [[likely]] {
      std::memset(at_, c, ShortText::kRoom);
    } else {
      std::memset(at_, c, count);
    }
    at_ += count;
  }
  void Put(const ShortText& text) {
    std::memcpy(at_, text.text, ShortText::kRoom);
    at_ += text.size;
  }
  // (Out of line: inlined into the operand writers, it takes registers every line would save.)
  [[gnu::noinline]] void PutInt(std::int64_t value) { at_ = elf::PutDecimal(at_, value); }
  // A row kept as its numbers, in room of elf::LocationRowRoom.
  void PutRow(const elf::LocationRow& row, elf::LocationRowLead& lead) { at_ = elf::PutLocationRow(at_, row, lead); }

 private:
  char* start_;
  char* at_;
};

// Room one operand may take beyond its label or symbol: memory takes the most, a keyword, two
// registers, a scale, a relocation and a displacement, each at its widest.
constexpr std::size_t kOperandRoom = 128;

// Most labels and symbols carry no relocation: then nothing is written, without the call.
template <class Out>
void PutRelocation(Out& out, elf::Relocation relocation) {
  if (relocation != elf::Relocation::None) [[unlikely]] out += relocationSuffix(relocation);
}

template <class Out>
void PutShort(Out& out, const ShortText& text) {
  if constexpr (std::is_same_v<Out, Pen>) {
    out.Put(text);
  } else {
    out += text.View();
  }
}

template <class Out>
void AppendInt(Out& out, std::int64_t value) {
  if constexpr (std::is_same_v<Out, Pen>) {
    out.PutInt(value);
  } else {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end);
  }
}

template <class Out>
void AppendSigned(Out& out, std::int64_t value) {
  if (value >= 0) out += '+';
  AppendInt(out, value);
}

std::string_view AttSizeSuffix(OperandSize size) {
  switch (size) {
    case OperandSize::Bits8: return "b";
    case OperandSize::Bits16: return "w";
    case OperandSize::Bits32: return "l";
    case OperandSize::Bits64: return "q";
    default: return "";
  }
}

std::string_view AttSpecialMnemonic(OperationCode op) {
  switch (op) {
    case OperationCode::Movabs: return "movabsq";
    case OperationCode::Movsxd: return "movslq";
    case OperationCode::Cqo: return "cqto";
    default: return "";
  }
}

struct ExtendRow {
  OperationCode op;
  OperandSize source;
  OperandSize destination;
  std::string_view mnemonic;
};

constexpr ExtendRow kExtendMnemonics[] = {
    {OperationCode::Movsx, OperandSize::Bits8, OperandSize::Bits16, "movsbw"},
    {OperationCode::Movsx, OperandSize::Bits8, OperandSize::Bits32, "movsbl"},
    {OperationCode::Movsx, OperandSize::Bits8, OperandSize::Bits64, "movsbq"},
    {OperationCode::Movsx, OperandSize::Bits16, OperandSize::Bits32, "movswl"},
    {OperationCode::Movsx, OperandSize::Bits16, OperandSize::Bits64, "movswq"},
    {OperationCode::Movsx, OperandSize::Bits32, OperandSize::Bits64, "movslq"},
    {OperationCode::Movzx, OperandSize::Bits8, OperandSize::Bits16, "movzbw"},
    {OperationCode::Movzx, OperandSize::Bits8, OperandSize::Bits32, "movzbl"},
    {OperationCode::Movzx, OperandSize::Bits8, OperandSize::Bits64, "movzbq"},
    {OperationCode::Movzx, OperandSize::Bits16, OperandSize::Bits32, "movzwl"},
    {OperationCode::Movzx, OperandSize::Bits16, OperandSize::Bits64, "movzwq"},
};

std::string_view ExtendMnemonic(OperationCode op, OperandSize source, OperandSize destination) {
  for (const ExtendRow& row : kExtendMnemonics) {
    if (row.op == op && row.source == source && row.destination == destination) return row.mnemonic;
  }
  return "";
}

// A register's width from the register table, a memory operand's own width when it has one;
// immediates and labels have none.
std::optional<OperandSize> OperandBitSize(const Operand& operand) {
  switch (operand.Kind) {
    case OperandKind::Register: return BitSize(operand.Register);
    case OperandKind::Memory:
      if (operand.Memory.Size != OperandSize::None) return operand.Memory.Size;
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::optional<OperandSize> DestinationOperandBitSize(std::span<const OperandPtr> operands) {
  for (const OperandPtr& operand : operands) {
    if (auto size = OperandBitSize(*operand)) return size;
  }
  return std::nullopt;
}

void CheckSyntax(AssemblySyntax syntax) {
  if (syntax != AssemblySyntax::Intel && syntax != AssemblySyntax::Att) {
    RaiseModelFailure(kUnrecognizedAssemblySyntax, static_cast<std::int32_t>(syntax));
  }
}

// The Intel rendering of the operand, with the local form of a label or symbol the renames name.
std::string LocalText(const Operand& operand, const LabelRenames* renames) {
  if (!renames) return operand.String();
  Operand local = operand;
  renames->Rename(local.Kind == OperandKind::Label ? local.Label : local.Memory.Symbol);
  return local.String();
}

template <class Out>
void AppendAttOperation(Out& out, OperationCode op, std::span<const OperandPtr> operands,
                        const LabelRenames* renames = nullptr) {
  if (std::string_view special = AttSpecialMnemonic(op); !special.empty()) {
    out += special;
    return;
  }
  const std::string_view plain = Mnemonic(op);
  if (op == OperationCode::Movsx || op == OperationCode::Movzx) {
    if (operands.size() >= 2) {
      const Operand& source = *operands[1];
      auto destinationSize = OperandBitSize(*operands[0]);
      auto sourceSize = OperandBitSize(source);
      if (destinationSize && sourceSize) {
        if (std::string_view extend = ExtendMnemonic(op, *sourceSize, *destinationSize); !extend.empty()) {
          out += extend;
          return;
        }
      }
      // Without both widths the assembler would guess the width it reads.
      if (source.Kind == OperandKind::Memory) RaiseModelFailure(kIllegalDisplacement, LocalText(source, renames));
    }
    out += plain;
    return;
  }
  if (op == OperationCode::Cvtsi2sd || op == OperationCode::Cvtsi2ss) {
    out += plain;
    // A memory source needs its width spelled out, or a 32-bit source is taken silently.
    if (operands.size() >= 2 && operands[1]->Kind == OperandKind::Memory) {
      switch (operands[1]->Memory.Size) {
        case OperandSize::Bits32: out += 'l'; break;
        case OperandSize::Bits64: out += 'q'; break;
        default: RaiseModelFailure(kIllegalDisplacement, LocalText(*operands[1], renames));
      }
    }
    return;
  }
  out += plain;
  if (!IsAttUnsuffixed(op)) {
    if (auto size = DestinationOperandBitSize(operands)) out += AttSizeSuffix(*size);
  }
}

template <class Out>
[[gnu::always_inline]] inline void AppendIntelMemory(Out& out, const Operand& operand, bool local,
                                                     std::size_t* nameAt) {
  const MemoryDetail& memory = operand.Memory;
  if (memory.Index != Register::None && !memory.Symbol.empty()) RaiseModelFailure(kIllegalDisplacement, memory.Symbol);
  PutShort(out, kTexts.keyword[WidthIndex(memory.Size)]);
  out += '[';
  const std::size_t start = out.size();
  PutShort(out, RegisterText(operand.Register, false));
  if (memory.Index != Register::None) {
    if (out.size() > start) out += '+';
    PutShort(out, RegisterText(memory.Index, false));
    if (memory.Scale >= 2) {
      out += '*';
      AppendInt(out, memory.Scale);
    }
  }
  if (!memory.Symbol.empty()) {
    if (out.size() > start) out += '+';
    if (nameAt) *nameAt = out.size();
    if (local) out += ".L";
    out += memory.Symbol;
    PutRelocation(out, operand.Relocation);
  }
  if (memory.Offset != 0) {
    if (out.size() > start) {
      AppendSigned(out, memory.Offset);
    } else {
      AppendInt(out, memory.Offset);
    }
  }
  out += ']';
}

template <class Out>
[[gnu::always_inline]] inline void AppendAttMemory(Out& out, const Operand& operand, bool local,
                                                   std::size_t* nameAt) {
  const MemoryDetail& memory = operand.Memory;
  if (memory.Index != Register::None && !memory.Symbol.empty()) RaiseModelFailure(kIllegalDisplacement, memory.Symbol);
  if (!memory.Symbol.empty()) {
    if (nameAt) *nameAt = out.size();
    if (local) out += ".L";
    out += memory.Symbol;
    PutRelocation(out, operand.Relocation);
    if (memory.Offset != 0) AppendSigned(out, memory.Offset);
  } else if (memory.Offset != 0) {
    AppendInt(out, memory.Offset);
  }
  const bool base = operand.Register != Register::None;
  if (!base && memory.Index == Register::None) {
    // An absolute address: the displacement alone.
    if (memory.Symbol.empty() && memory.Offset == 0) out += '0';
    return;
  }
  out += '(';
  if (base) PutShort(out, RegisterText(operand.Register, true));
  if (memory.Index != Register::None) {
    out += ',';
    PutShort(out, RegisterText(memory.Index, true));
    out += ',';
    AppendInt(out, memory.Scale > 0 ? memory.Scale : 1);
  }
  out += ')';
}

// A row kept as its numbers; the start of the row before is taken from the line texts, when given.
[[gnu::always_inline]] inline void PutRow(TextSink& out, const elf::LocationRow& row, LineTextCache* lines) {
  char* const at = out.Room(elf::LocationRowRoom(row));
  char* const end = lines ? elf::PutLocationRow(at, row, lines->RowLead()) : elf::PutLocationRow(at, row);
  out.Advance(static_cast<std::size_t>(end - at));
}

[[gnu::always_inline]] inline void PutKeptLine(TextSink& out, const LineTextCache::Entry& kept) {
  Pen pen(out.Room(LineTextCache::kTextRoom));
  pen.PutKept(kept.text, kept.size);
  out.Advance(pen.size());
}

void PutDirective(TextSink& out, const elf::Directive& directive) {
  char* const at = out.Room(directive.TextRoom());
  out.Advance(static_cast<std::size_t>(directive.Put(at) - at));
}

// Most immediates are 64- or 32-bit integers; everything else is spelled by AppendImmediateText.
bool IsPlainInteger(const elf::Value& value) {
  return std::holds_alternative<std::int64_t>(value.data) || std::holds_alternative<std::int32_t>(value.data);
}

template <class Out>
void PutImmediate(Out& out, const elf::Value& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value.data)) return AppendInt(out, *i);
  if (const auto* i = std::get_if<std::int32_t>(&value.data)) return AppendInt(out, *i);
  if constexpr (std::is_same_v<Out, std::string>) {
    AppendImmediateText(out, value);
  } else {
    // Room for this text was made by whoever made the pen's.
    std::string text;
    AppendImmediateText(text, value);
    out += text;
  }
}

// Where a directive attached to an instruction is written.
enum class Placement { BeforeLabels, BeforeLine, AfterLine, Nowhere };

// A held row goes after the line that ends the prologue, else before its line.
Placement RowPlacement(const elf::LocationRow& row) {
  return row.PrologueEnd ? Placement::AfterLine : Placement::BeforeLine;
}

Placement PlacementOf(const elf::Directive& directive) {
  switch (directive.Directive) {
    case DK::Local:
    case DK::Type:
    case DK::Hidden: return Placement::BeforeLabels;
    case DK::Loc:
      // Nearly every row is held by the debug unit, without arguments of its own: its flag
      // answers without the call.
      if (directive.Row.Held && directive.Row.PrologueEnd) return Placement::AfterLine;
      if (directive.Arguments.empty()) return Placement::BeforeLine;
      return directive.ContainsLocationPrologue() ? Placement::AfterLine : Placement::BeforeLine;
    case DK::CfiStartproc:
    case DK::CfiOffset:
    case DK::CfiDefCfaOffset:
    case DK::InlineRangeMarker: return Placement::BeforeLine;
    case DK::Size:
    case DK::CfiEndproc:
    case DK::CfiDefCfaRegister: return Placement::AfterLine;
    default: return Placement::Nowhere;
  }
}

const std::unordered_set<std::string>& IntelReservedWords() {
  static const std::unordered_set<std::string> words = [] {
    std::unordered_set<std::string> set = {
        "cs",    "ds",    "es",   "fs",     "gs",    "ss",     "st",      "byte",    "word",    "dword",
        "fword", "qword", "tbyte", "oword", "xmmword", "ymmword", "zmmword", "ptr",    "offset",  "short",
        "near",  "far",   "flat", "and",    "or",    "not",    "xor",     "mod",     "shl",     "shr",
        "eq",    "ne",    "lt",   "le",     "gt",    "ge"};
    for (int i = 2; i < kRegisterCount; ++i) set.emplace(Name(Register(i)));
    return set;
  }();
  return words;
}

[[maybe_unused]] const bool kReservedWordsReady = !IntelReservedWords().empty();

// Reserved words are short, start with a letter and hold only letters and digits: anything
// longer, any local label, and a name with a dot or an underscore (as most short labels have)
// cannot be one.
inline bool MayBeIntelReservedWord(std::string_view symbol) {
  if (symbol.empty() || symbol.size() > 7) return false;
  const char lower = static_cast<char>(symbol[0] | 0x20);
  if (lower < 'a' || lower > 'z') return false;
  for (char c : symbol.substr(1)) {
    const char folded = static_cast<char>(c | 0x20);
    if ((folded < 'a' || folded > 'z') && (c < '0' || c > '9')) return false;
  }
  return true;
}

}  // namespace

bool IsIntelReservedWord(std::string_view symbol) {
  if (!MayBeIntelReservedWord(symbol)) return false;
  return IntelReservedWords().contains(ostel::support::AsciiLower(symbol));
}

std::string_view relocationSuffix(elf::Relocation relocation) {
  switch (relocation) {
    case elf::Relocation::None: return "";
    case elf::Relocation::GotPcRel: return "@GOTPCREL";
    default: RaiseModelFailure(kAArch64Relocation, elf::String(relocation));
  }
}

namespace {

// One operand in the syntax the instruction line is written in; with `local`, its label or memory
// symbol in the local form. `nameAt`, when given, is set to where that label or symbol starts.
template <bool kAtt, class Out>
[[gnu::always_inline]] inline void PutOperand(Out& out, const Operand& operand, bool local = false,
                                              std::size_t* nameAt = nullptr) {
  switch (operand.Kind) {
    case OperandKind::Register:
      PutShort(out, RegisterText(operand.Register, kAtt));
      return;
    case OperandKind::Immediate:
      if constexpr (kAtt) out += '$';
      PutImmediate(out, operand.Immediate);
      return;
    case OperandKind::Memory:
      if constexpr (kAtt) {
        AppendAttMemory(out, operand, local, nameAt);
      } else {
        AppendIntelMemory(out, operand, local, nameAt);
      }
      return;
    case OperandKind::Label:
      if (nameAt) *nameAt = out.size();
      if (local) out += ".L";
      out += operand.Label;
      PutRelocation(out, operand.Relocation);
      return;
  }
  RaiseModelFailure(kUnrecognizedOperandKind, static_cast<std::int32_t>(operand.Kind));
}

template <class Out>
void FormatOperand(Out& out, const Operand& operand, AssemblySyntax syntax) {
  CheckSyntax(syntax);
  if (syntax == AssemblySyntax::Att) {
    PutOperand<true>(out, operand);
  } else {
    PutOperand<false>(out, operand);
  }
}

// The instruction line: the indent, the mnemonic field and the operands. In Intel syntax, gives
// the first label or memory symbol the assembler would read as a register or keyword, else none.
// With kEmitted, every label and symbol is written in its plain form and marked there; the line
// starts at `base` in the emitted text. Each form is an instantiation of its own, so that the
// operand writer is inlined into both.
template <bool kAtt, bool kEmitted, class Out>
const std::string* FormatLine(Out& out, const Instruction& instruction, const LabelRenames* renames,
                              EmittedText* emitted, std::size_t base) {
  const std::string* misread = nullptr;
  const OperandPtr* const operands = instruction.Operands.data();
  const std::size_t count = instruction.Operands.size();
  out += "  ";
  if (!kAtt && instruction.Prefix == OperationCode::None) {
    // The field is padded already; a mnemonic as wide as the field is followed by a space.
    PutShort(out, IntelMnemonicText(instruction.Operation));
    if (count != 0 && IsWideMnemonic(instruction.Operation)) out += ' ';
  } else {
    const std::size_t head = out.size();
    if (instruction.Prefix != OperationCode::None) {
      out += Mnemonic(instruction.Prefix);
      out += ' ';
    }
    if constexpr (kAtt) {
      AppendAttOperation(out, instruction.Operation, instruction.Operands, renames);
    } else {
      out += Mnemonic(instruction.Operation);
    }
    const std::size_t width = out.size() - head;
    if (width < kMnemonicField) {
      out.append(kMnemonicField - width, ' ');
    } else if (count != 0) {
      out += ' ';
    }
  }
  const bool indirect =
      kAtt && (instruction.Operation == OperationCode::Call || instruction.Operation == OperationCode::Jmp);
  for (std::size_t i = 0; i < count; ++i) {
    const Operand& operand = kAtt && count >= 2 ? *operands[count - 1 - i] : *operands[i];
    if (i > 0) out += ", ";
    if (indirect && (operand.Kind == OperandKind::Register || operand.Kind == OperandKind::Memory)) out += '*';
    const std::string* symbol = operand.Kind == OperandKind::Label    ? &operand.Label
                                : operand.Kind == OperandKind::Memory ? &operand.Memory.Symbol
                                                                      : nullptr;
    // A name in its local form starts with a dot, which no register or keyword does.
    bool local = false;
    if constexpr (kEmitted) {
      std::size_t at = 0;
      PutOperand<kAtt>(out, operand, false, symbol ? &at : nullptr);
      if (symbol) emitted->Used(*symbol, base + at);
    } else {
      local = renames && symbol && renames->Renames(*symbol);
      PutOperand<kAtt>(out, operand, local);
    }
    if constexpr (!kAtt) {
      if (!misread && symbol && !local && MayBeIntelReservedWord(*symbol) && IsIntelReservedWord(*symbol)) {
        misread = symbol;
      }
    }
  }
  return misread;
}

// The most the line can take: the fixed pieces at their widest, and the labels, symbols (each
// perhaps in its local form, two more) and uncommon immediates at their length.
std::size_t LineRoom(const Instruction& instruction) {
  std::size_t room = 2 + 2 * ShortText::kRoom + 2 * kMnemonicField;
  for (const OperandPtr& operand : instruction.Operands) {
    room += kOperandRoom + 2 + operand->Label.size() + operand->Memory.Symbol.size();
    if (operand->Kind == OperandKind::Immediate && !IsPlainInteger(operand->Immediate)) {
      room += ImmediateText(operand->Immediate).size();
    }
  }
  return room;
}

// What the line cache held for an instruction, for the rest of its formatting. It holds no key
// and is passed by value, so the common way keeps the key in registers; a line made anew makes
// its key again.
struct KeptLine {
  // The set the line may be kept in; none when it may not be kept.
  LineTextCache::Entry* set = nullptr;
  // The entry that holds the line, when one does.
  const LineTextCache::Entry* entry = nullptr;
};

// The common instruction: a line written before, no label, and no directive but its row. Such an
// instruction is written, after a line end when `lineEnd` says so, and true given; for any other
// nothing is written, and `kept` tells what the cache held.
[[gnu::always_inline]] inline bool PutKnownInstruction(TextSink& out, const Instruction& instruction, bool att,
                                                       const elf::LocationRow* lean, LineTextCache* lines,
                                                       KeptLine& kept, bool lineEnd) {
  // A line of lasting operands may have been written before: then its text is copied whole.
  LineTextCache::Key key;
  if (!lines || !LineTextCache::KeyOf(instruction, att, key)) return false;
  kept.set = lines->Set(key);
  kept.entry = LineTextCache::Find(kept.set, key);
  if (!kept.entry || !instruction.Labels.empty() || !(lean || instruction.Directives.empty())) return false;
  // The line end before, the row, the line and the line end between them go into one room made
  // for them all.
  Pen pen(out.Room(1 + (lean ? elf::LocationRowRoom(*lean) + 1 : 0) + LineTextCache::kTextRoom));
  pen.PutIf('\n', lineEnd);
  if (!lean) {
    pen.PutKept(kept.entry->text, kept.entry->size);
    out.Advance(pen.size());
    return true;
  }
  const bool rowAfter = RowPlacement(*lean) == Placement::AfterLine;
  if (!rowAfter) {
    pen.PutRow(*lean, lines->RowLead());
    pen += '\n';
  }
  pen.PutKept(kept.entry->text, kept.entry->size);
  if (rowAfter) {
    pen += '\n';
    pen.PutRow(*lean, lines->RowLead());
  }
  out.Advance(pen.size());
  return true;
}

// Any other instruction. (Out of line: the common one, written in its caller, then needs no
// frame this large.)
[[gnu::noinline]] Error FormatFully(TextSink& out, const Instruction& instruction, bool att,
                                    const elf::LocationRow* lean, DefinedRenames* renames, EmittedText* emitted,
                                    LineTextCache* lines, KeptLine kept) {
  Error failure;
  // Where each directive goes, worked out once: an instruction carries only a few.
  constexpr std::size_t kKnown = 8;
  Placement placements[kKnown];
  const std::size_t directives = instruction.Directives.size();
  if (lean) {
    placements[0] = RowPlacement(*lean);
  } else {
    for (std::size_t i = 0; i < directives && i < kKnown; ++i) {
      placements[i] = PlacementOf(*instruction.Directives.Get(i));
    }
  }
  auto placementAt = [&](std::size_t i) {
    return i < kKnown ? placements[i] : PlacementOf(*instruction.Directives.Get(i));
  };
  auto put = [&](std::size_t i) {
    if (lean) {
      PutRow(out, *lean, lines);
    } else {
      PutDirective(out, *instruction.Directives.Get(i));
    }
  };
  for (std::size_t i = 0; i < directives; ++i) {
    if (placementAt(i) == Placement::BeforeLabels) {
      put(i);
      out += '\n';
    }
  }
  for (const std::string& label : instruction.Labels) {
    if (renames && renames->Take(&label)) out += ".L";
    if (emitted) emitted->Defined(label, out.size());
    out += label;
    out += ":\n";
  }
  for (std::size_t i = 0; i < directives; ++i) {
    switch (placementAt(i)) {
      case Placement::BeforeLine:
        put(i);
        out += '\n';
        break;
      case Placement::Nowhere:
        if (!failure) {
          failure = ostel::errors::NewPlainError(Failures(), kInvalidDirectiveAttribute,
                                                 instruction.Directives.Get(i)->String());
        }
        break;
      default: break;
    }
  }
  // The line is written where room was made for it whole, without a check per piece.
  const LabelRenames* names = renames ? &renames->Renames() : nullptr;
  const std::size_t base = out.size();
  if (kept.entry) PutKeptLine(out, *kept.entry);
  const std::string* misread = nullptr;
  if (!kept.entry) {
    char* const start = out.Room(LineRoom(instruction));
    Pen pen(start);
    misread = emitted ? (att ? FormatLine<true, true>(pen, instruction, names, emitted, base)
                             : FormatLine<false, true>(pen, instruction, names, emitted, base))
                      : (att ? FormatLine<true, false>(pen, instruction, names, emitted, base)
                             : FormatLine<false, false>(pen, instruction, names, emitted, base));
    // Nothing is marked, renamed or misread in a line that may be kept.
    if (kept.set) {
      LineTextCache::Key key;
      LineTextCache::KeyOf(instruction, att, key);
      LineTextCache::Keep(kept.set, key, start, pen.size());
    }
    out.Advance(pen.size());
  }
  if (misread && !failure) [[unlikely]] {
    failure = ostel::support::NewError("symbol cannot be written in Intel syntax, which reads it as a register "
                                       "or keyword: " + *misread);
  }
  for (std::size_t i = 0; i < directives; ++i) {
    if (placementAt(i) == Placement::AfterLine) {
      out += '\n';
      put(i);
    }
  }
  return failure;
}

// Most instructions take the short way, without the frame of the long one. The syntax is one
// CheckSyntax passed; with `lineEnd`, a line end goes before the instruction.
[[gnu::always_inline]] inline Error FormatChecked(TextSink& out, const Instruction& instruction, bool att,
                                                  DefinedRenames* renames, EmittedText* emitted, LineTextCache* lines,
                                                  bool lineEnd) {
  // Most instructions carry only the row the debug unit made, kept as its numbers.
  const elf::LocationRow* lean = instruction.Directives.LeanRow();
  KeptLine kept;
  if (PutKnownInstruction(out, instruction, att, lean, lines, kept, lineEnd)) return nullptr;
  if (lineEnd) out += '\n';
  return FormatFully(out, instruction, att, lean, renames, emitted, lines, kept);
}

[[gnu::always_inline]] inline Error FormatInstruction(TextSink& out, const Instruction& instruction,
                                                      AssemblySyntax syntax, DefinedRenames* renames = nullptr,
                                                      LineTextCache* lines = nullptr) {
  CheckSyntax(syntax);
  return FormatChecked(out, instruction, syntax == AssemblySyntax::Att, renames, nullptr, lines, false);
}

}  // namespace

void AppendFormattedOperand(std::string& out, const Operand& operand, AssemblySyntax syntax) {
  FormatOperand(out, operand, syntax);
}

Error AppendFormattedInstruction(std::string& out, const Instruction& instruction, AssemblySyntax syntax) {
  return elf::AppendThroughSink(out, [&](TextSink& sink) { return FormatInstruction(sink, instruction, syntax); });
}

Error AppendFormattedInstruction(TextSink& out, const Instruction& instruction, AssemblySyntax syntax) {
  return FormatInstruction(out, instruction, syntax);
}

Error AppendFormattedInstruction(TextSink& out, const Instruction& instruction, AssemblySyntax syntax,
                                 DefinedRenames& renames, LineTextCache* lines) {
  return FormatInstruction(out, instruction, syntax, &renames, lines);
}

std::int64_t AppendEmittedInstructions(EmittedText& emitted, Instruction* first, AssemblySyntax syntax,
                                       bool& refused) {
  // One call for the whole list, so that the sink and the line texts stay at hand from one
  // instruction to the next.
  TextSink& sink = emitted.Sink();
  LineTextCache& lines = emitted.LineTexts();
  std::int64_t written = 0;
  auto keep = [&emitted](const std::string& symbol) { emitted.Keep(symbol); };
  // A syntax the writer does not know refuses the first instruction, its symbols kept first.
  try {
    CheckSyntax(syntax);
  } catch (...) {
    first->Directives.EachSymbol(keep);
    refused = true;
    return 0;
  }
  const bool att = syntax == AssemblySyntax::Att;
  for (Instruction* instruction = first; instruction; instruction = InstructionList::After(instruction)) {
    instruction->Directives.EachSymbol(keep);
    const EmittedText::Position before = emitted.Here();
    try {
      refused = FormatChecked(sink, *instruction, att, nullptr, &emitted, &lines, !emitted.Empty()) != nullptr;
    } catch (...) {
      refused = true;
    }
    if (refused) [[unlikely]] {
      emitted.TakeBack(before);
      return written;
    }
    emitted.Written();
    ++written;
    // Let go of what the instruction holds while it is at hand; its slot is only forgotten.
    instruction->Release();
  }
  return written;
}

std::string formatInstruction(const Instruction& instruction, AssemblySyntax syntax) {
  std::string text;
  text.reserve(96);
  (void)AppendFormattedInstruction(text, instruction, syntax);
  return text;
}

std::string formatOperation(OperationCode operation, std::span<const OperandPtr> operands, AssemblySyntax syntax) {
  CheckSyntax(syntax);
  if (syntax == AssemblySyntax::Intel) return std::string(Mnemonic(operation));
  std::string text;
  AppendAttOperation(text, operation, operands);
  return text;
}

std::string formatOperand(const Operand& operand, AssemblySyntax syntax) {
  std::string text;
  AppendFormattedOperand(text, operand, syntax);
  return text;
}

}  // namespace holvet::emitter::x86_64
