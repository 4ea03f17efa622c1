#include "holvet/emitter/aarch64/writer.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "holvet/emitter/aarch64/failures.h"
#include "holvet/emitter/elf/decimal.h"

namespace holvet::emitter::aarch64 {

namespace {

using DK = elf::DirectiveKind;

// The width of the mnemonic field.
constexpr std::size_t kMnemonicField = 12;

// Each mnemonic padded to the field, made once from the table.
struct PaddedMnemonics {
  std::array<std::string, kOperationCodeCount> padded;
  PaddedMnemonics() {
    for (int op = 0; op < kOperationCodeCount; ++op) {
      std::string text(Mnemonic(OperationCode(op)));
      if (text.size() < kMnemonicField) text.append(kMnemonicField - text.size(), ' ');
      padded[op] = std::move(text);
    }
  }
};

const PaddedMnemonics& Padded() {
  static const PaddedMnemonics made;
  return made;
}

[[maybe_unused]] const bool kPaddedReady = !Padded().padded.empty();

[[noreturn]] void Refuse(const char* what) { RaiseModelFailure(kUnexpectedOutputBinaryKind, what); }

// Room any operand takes beyond its label or symbol and an uncommon immediate's text: a memory
// operand with two registers, a relocation prefix and a displacement, each at its widest.
constexpr std::size_t kOperandRoom = 64;

void PutInteger(TextSink& out, std::int64_t value) {
  char* const at = out.Room(24);
  out.Advance(static_cast<std::size_t>(elf::PutDecimal(at, value) - at));
}

void PutUnsigned(TextSink& out, std::uint64_t value) {
  if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return PutInteger(out, static_cast<std::int64_t>(value));
  }
  char* const at = out.Room(24);
  out.Advance(static_cast<std::size_t>(std::to_chars(at, at + 24, value).ptr - at));
}

// An immediate in the text the assembler reads back: integers in decimal (an unsigned 64-bit value
// in full), booleans as 1 and 0, a double as the shortest decimal that reads back as it.
void PutImmediate(TextSink& out, const elf::Value& value) {
  const elf::Value& held = value.Held();
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          out += v ? '1' : '0';
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          PutUnsigned(out, v);
        } else if constexpr (std::is_integral_v<T>) {
          PutInteger(out, static_cast<std::int64_t>(v));
        } else if constexpr (std::is_same_v<T, elf::Integer>) {
          PutInteger(out, v.Value);
        } else if constexpr (std::is_same_v<T, double>) {
          char* const at = out.Room(32);
          out.Advance(static_cast<std::size_t>(std::to_chars(at, at + 32, v).ptr - at));
        } else {
          // The constructor admits no other value; one put in by hand has no text to give.
          Refuse(kIllegalImmediate);
        }
      },
      held.data);
}

void PutRegister(TextSink& out, Register r) { out += Name(r); }

void PutMemory(TextSink& out, const Operand& operand) {
  const MemoryDetail& memory = operand.Memory;
  out += '[';
  PutRegister(out, operand.Register);
  if (memory.Index != Register::None) {
    if (memory.Offset != 0 || !memory.Symbol.empty()) Refuse(kIndexWithDisplacement);
    out += ", ";
    PutRegister(out, memory.Index);
    switch (memory.Scale) {
      case 0:
      case 1: break;
      case 2: out += ", lsl #1"; break;
      case 4: out += ", lsl #2"; break;
      case 8: out += ", lsl #3"; break;
      default: Refuse(kIllegalIndexScale);
    }
    out += ']';
    return;
  }
  if (!memory.Symbol.empty()) {
    // Only the low twelve bits of an address, or of its table slot, stand in a load's offset.
    if (operand.Relocation != elf::Relocation::PageLo && operand.Relocation != elf::Relocation::GotPageLo) {
      Refuse(kUnprintableRelocation);
    }
    out += ", ";
    out += relocationPrefix(operand.Relocation);
    out += memory.Symbol;
    // One relocated expression: `as` reads no displacement after the symbol's own.
    if (memory.Offset > 0) out += '+';
    if (memory.Offset != 0) PutInteger(out, memory.Offset);
  } else if (memory.Offset != 0) {
    out += ", #";
    PutInteger(out, memory.Offset);
  }
  out += ']';
}

// Where a directive attached to an instruction is written.
enum class Placement { BeforeLabels, BeforeLine, AfterLine, Nowhere };

Placement PlacementOf(DK kind) {
  switch (kind) {
    case DK::Local:
    case DK::Type:
    case DK::Hidden: return Placement::BeforeLabels;
    case DK::Loc:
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

void PutDirective(TextSink& out, const elf::Directive& directive) {
  char* const at = out.Room(directive.TextRoom());
  out.Advance(static_cast<std::size_t>(directive.Put(at) - at));
}

void PutRow(TextSink& out, const elf::LocationRow& row) {
  char* const at = out.Room(elf::LocationRowRoom(row));
  out.Advance(static_cast<std::size_t>(elf::PutLocationRow(at, row) - at));
}

// The instruction line: the indent, the mnemonic field and the operands.
void PutLine(TextSink& out, const Instruction& instruction) {
  const std::size_t count = instruction.Operands.size();
  out += "  ";
  if (instruction.Prefix == OperationCode::None &&
      static_cast<int>(instruction.Operation) < kOperationCodeCount) [[likely]] {
    out += Padded().padded[static_cast<int>(instruction.Operation)];
    if (count != 0 && Mnemonic(instruction.Operation).size() >= kMnemonicField) out += ' ';
  } else {
    std::size_t width = 0;
    if (instruction.Prefix != OperationCode::None) {
      out += Mnemonic(instruction.Prefix);
      out += ' ';
      width = Mnemonic(instruction.Prefix).size() + 1;
    }
    out += Mnemonic(instruction.Operation);
    width += Mnemonic(instruction.Operation).size();
    // A mnemonic that fills the field is not cut, and a blank still parts it from its operands.
    if (width < kMnemonicField) {
      out.append(kMnemonicField - width, ' ');
    } else if (count != 0) {
      out += ' ';
    }
  }
  const OperandPtr* const operands = instruction.Operands.data();
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    AppendFormattedOperand(out, *operands[i]);
  }
}

}  // namespace

std::string_view relocationPrefix(elf::Relocation relocation) {
  switch (relocation) {
    case elf::Relocation::None:
    case elf::Relocation::PageHi: return "";
    case elf::Relocation::PageLo: return ":lo12:";
    case elf::Relocation::GotPage: return ":got:";
    case elf::Relocation::GotPageLo: return ":got_lo12:";
    default: Refuse(kUnprintableRelocation);
  }
}

void AppendFormattedOperand(TextSink& out, const Operand& operand) {
  switch (operand.Kind) {
    case OperandKind::Register:
      PutRegister(out, operand.Register);
      return;
    case OperandKind::Immediate:
      out += '#';
      PutImmediate(out, operand.Immediate);
      return;
    case OperandKind::Memory:
      PutMemory(out, operand);
      return;
    case OperandKind::Label:
      if (operand.Relocation != elf::Relocation::None) [[unlikely]] out += relocationPrefix(operand.Relocation);
      out += operand.Label;
      return;
  }
}

Error AppendFormattedInstruction(TextSink& out, const Instruction& instruction) {
  const bool line = instruction.Operation != OperationCode::None || instruction.Prefix != OperationCode::None;
  const DirectiveList& directives = instruction.Directives;
  if (directives.empty() && instruction.Labels.empty()) [[likely]] {
    if (line) PutLine(out, instruction);
    return nullptr;
  }
  // A row kept as its numbers is the list's one directive, and a ".loc".
  const elf::LocationRow* lean = directives.LeanRow();
  const std::size_t count = directives.size();
  auto placement = [&](std::size_t i) { return lean ? Placement::BeforeLine : PlacementOf(directives.Get(i)->Directive); };
  auto put = [&](std::size_t i) {
    if (lean) {
      PutRow(out, *lean);
    } else {
      PutDirective(out, *directives.Get(i));
    }
  };
  // Every piece before the line ends in a line end, every piece after it starts with one; an
  // instruction without a line (operation 0) drops the line end its last piece would leave, which
  // is the section writer's.
  const std::size_t start = out.size();
  auto endsInBreak = [&] { return out.size() > start && out.back() == '\n'; };
  Error failure;
  for (std::size_t i = 0; i < count; ++i) {
    if (placement(i) != Placement::BeforeLabels) continue;
    put(i);
    out += '\n';
  }
  for (const std::string& label : instruction.Labels) {
    out += label;
    out += ":\n";
  }
  for (std::size_t i = 0; i < count; ++i) {
    switch (placement(i)) {
      case Placement::BeforeLine:
        put(i);
        out += '\n';
        break;
      case Placement::Nowhere:
        if (!failure) {
          failure = ostel::errors::NewPlainError(Failures(), kInvalidDirectiveAttribute, directives.Get(i)->String());
        }
        break;
      default: break;
    }
  }
  if (line) PutLine(out, instruction);
  for (std::size_t i = 0; i < count; ++i) {
    if (placement(i) != Placement::AfterLine) continue;
    if (out.size() > start && !endsInBreak()) out += '\n';
    put(i);
  }
  if (endsInBreak()) out.Truncate(out.size() - 1);
  return failure;
}

std::string formatInstruction(const Instruction& instruction) {
  std::string text;
  (void)elf::AppendThroughSink(text, [&](TextSink& sink) { return AppendFormattedInstruction(sink, instruction); });
  return text;
}

std::string formatOperand(const Operand& operand) {
  std::string text;
  elf::AppendThroughSink(text, [&](TextSink& sink) { AppendFormattedOperand(sink, operand); });
  return text;
}

}  // namespace holvet::emitter::aarch64
