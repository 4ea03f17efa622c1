/*
 * Builds the operands and instructions of x86-64 code and turns them into text. Operands for known
 * registers come from one table shared by pointer, while the other constructors allocate a fresh
 * operand per call. Relocations, displacements and scales are checked while an operand is being
 * built, so a bad one raises a failure and no operand is returned. The instruction constructors
 * all end in NewPrefixedInstruction, which takes over the labels and operands. For text, the
 * String methods pass the object to the writer's formatters with Intel syntax.
 */
#include "holvet/emitter/x86_64/model.h"

#include <array>
#include <charconv>
#include <limits>

#include "holvet/emitter/x86_64/failures.h"
#include "holvet/emitter/x86_64/writer.h"

namespace holvet::emitter::x86_64 {

// A value outside the enumeration is given as its number, so OperandKind(7) reads "7".
std::string String(OperandKind kind) {
  switch (kind) {
    case OperandKind::Register: return "register";
    case OperandKind::Immediate: return "immediate";
    case OperandKind::Memory: return "memory";
    case OperandKind::Label: return "label";
  }
  return std::to_string(static_cast<std::int32_t>(kind));
}

namespace {

// Made before main and never changed, so the emission workers read them without a lock. The
// operands live for the whole process and are handed out as pointers that own nothing, so passing
// one from instruction to instruction never touches a shared count.
const std::array<OperandPtr, kRegisterCount>& RegisterOperands() {
  static const std::array<OperandPtr, kRegisterCount> operands = [] {
    std::array<OperandPtr, kRegisterCount> made;
    auto* kept = new Operand[kRegisterCount];  // never freed: units may outlive static destruction
    for (int i = 0; i < kRegisterCount; ++i) {
      kept[i].Kind = OperandKind::Register;
      kept[i].Register = Register(i);
      // The mark must be set on the element in its final place, since copying an Operand drops it.
      kept[i].Lasting.Set();
      // Aliasing an empty pointer stores the address without a control block: use_count() stays 0
      // and copies touch no counter.
      made[i] = OperandPtr(OperandPtr(), &kept[i]);
    }
    return made;
  }();
  return operands;
}

// Forces the table to be built during static initialization. An initializer elsewhere that asks
// for a register earlier still gets a complete table, because the function-local static is built
// on first use.
[[maybe_unused]] const bool kRegisterOperandsReady = !RegisterOperands().empty();

}  // namespace

OperandPtr NewRegisterOperand(Register r) {
  const int value = static_cast<int>(r);
  // Register 86 gives the same pointer on each call; 87 falls through to a new operand that is not
  // marked lasting. Callers must not modify a shared result, as the change would show in every
  // instruction using that register.
  if (value >= 0 && value < kRegisterCount) return RegisterOperands()[value];
  auto operand = std::make_shared<Operand>();
  operand->Kind = OperandKind::Register;
  operand->Register = r;
  return operand;
}

OperandPtr NewImmediateOperand(elf::Value value) {
  auto operand = std::make_shared<Operand>();
  operand->Kind = OperandKind::Immediate;
  operand->Immediate = std::move(value);
  return operand;
}

OperandPtr NewLabelOperand(std::string label) {
  auto operand = std::make_shared<Operand>();
  operand->Kind = OperandKind::Label;
  operand->Label = std::move(label);
  return operand;
}

OperandPtr NewRelocatedLabelOperand(std::string label, elf::Relocation relocation) {
  OperandPtr operand = NewLabelOperand(std::move(label));
  operand->Relocation = validRelocation(relocation);
  return operand;
}

// Control does not come back from RaiseModelFailure, so no return follows it.
elf::Relocation validRelocation(elf::Relocation relocation) {
  if (relocation == elf::Relocation::None || relocation == elf::Relocation::GotPcRel) return relocation;
  RaiseModelFailure(kAArch64Relocation, elf::String(relocation));
}

OperandPtr NewMemoryOperandFrom(Register base, OperandSize size, const std::vector<MemoryExtra>& extras) {
  auto operand = std::make_shared<Operand>();
  operand->Kind = OperandKind::Memory;
  operand->Register = base;
  operand->Memory.Size = size;
  for (const MemoryExtra& extra : extras) {
    // std::visit picks the overload by the type the extra holds. An empty extra changes nothing,
    // so the extras nullptr, "sym", GotPcRel set the symbol and relocation and leave the offset at
    // 0.
    struct Visitor {
      Operand& operand;
      void operator()(std::monostate) const {}
      void operator()(std::int64_t offset) const {
        // Keeping only the low 32 bits would address some other slot without a word.
        if (offset < std::numeric_limits<std::int32_t>::min() || offset > std::numeric_limits<std::int32_t>::max()) {
          RaiseModelFailure(kIllegalDisplacement, offset);
        }
        // The cast is exact after the check: -2147483648 is kept, while 2147483648 has already
        // raised.
        operand.Memory.Offset = static_cast<std::int32_t>(offset);
      }
      void operator()(std::int32_t offset) const { operand.Memory.Offset = offset; }
      void operator()(elf::Relocation relocation) const { operand.Relocation = validRelocation(relocation); }
      void operator()(const std::string& symbol) const { operand.Memory.Symbol = symbol; }
      void operator()(const MemoryExtra::Other& other) const { RaiseModelFailure(kIllegalDisplacement, other.text); }
    };
    std::visit(Visitor{*operand}, extra.data());
  }
  return operand;
}

OperandPtr NewIndexedMemoryOperandFrom(Register base, Register index, std::int32_t scale, OperandSize size,
                                       const std::vector<MemoryExtra>& extras) {
  // Checked before the operand is built, so a wrong scale is reported ahead of a bad extra. The
  // address is base + index * scale + offset, and the instruction encoding has only these four
  // scales.
  if (scale != 1 && scale != 2 && scale != 4 && scale != 8) RaiseModelFailure(kIllegalScale, scale);
  OperandPtr operand = NewMemoryOperandFrom(base, size, extras);
  operand->Memory.Index = index;
  operand->Memory.Scale = scale;
  return operand;
}

// The record's size is what keeps a large unit's instructions in the caches.
static_assert(sizeof(Operand) <= 144, "the lasting mark sits in the padding after the relocation");
static_assert(sizeof(Instruction) <= 72, "an instruction keeps its operation codes and token index in the operand list's padding");

InstructionPtr NewInstruction(OperationCode operation, std::vector<std::string> labels, std::int64_t tokenStreamIndex,
                              OperandList operands) {
  return NewPrefixedInstruction(OperationCode::None, operation, std::move(labels), tokenStreamIndex,
                                std::move(operands));
}

InstructionPtr NewPrefixedInstruction(OperationCode prefix, OperationCode operation, std::vector<std::string> labels,
                                      std::int64_t tokenStreamIndex, OperandList operands) {
  auto instruction = std::make_unique<Instruction>();
  instruction->Prefix = prefix;
  instruction->Operation = operation;
  instruction->Labels = std::move(labels);
  // Narrowing keeps -1, the mark for no source token, as -1.
  instruction->TokenStreamIndex = static_cast<std::int32_t>(tokenStreamIndex);
  instruction->Operands = std::move(operands);
  return instruction;
}

// IsBlockBoundary looks at the operation code alone, so the anchor needs no operands or labels.
InstructionPtr NewBlockAnchor() { return NewInstruction(OperationCode::BlockAnchor, {}, -1, {}); }

void Instruction::AppendDirective(DirectivePtr directive) {
  // The null test keeps absent directives out of the list, so callers may pass an optional one
  // unchecked.
  if (directive) Directives.push_back(std::move(directive));
}

std::string Instruction::String() const {
  std::string text;
  (void)AppendFormattedInstruction(text, *this, ostel::platform::AssemblySyntax::Intel);
  return text;
}

std::string Operand::String() const {
  std::string text;
  AppendFormattedOperand(text, *this, ostel::platform::AssemblySyntax::Intel);
  return text;
}

namespace {

template <class T>
void AppendInteger(std::string& out, T value) {
  // The longest 64-bit decimals, such as -9223372036854775808, take 20 characters, so the
  // conversion always fits and ec needs no test.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

}  // namespace

// Appends to out and keeps what it already holds. The branch is chosen at compile time from the
// exact type held, and the first match wins.
void AppendImmediateText(std::string& out, const elf::Value& value) {
  std::visit(
      [&out, &value](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += '0';
        } else if constexpr (std::is_same_v<T, bool>) {
          // Must come before the is_integral_v branch, which bool would also match, because
          // std::to_chars does not accept bool.
          out += v ? '1' : '0';
        } else if constexpr (std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::int16_t>) {
          AppendInteger(out, static_cast<std::int32_t>(v));
        } else if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t>) {
          AppendInteger(out, static_cast<std::uint32_t>(v));
        } else if constexpr (std::is_integral_v<T>) {
          AppendInteger(out, v);
        } else if constexpr (std::is_same_v<T, elf::Integer>) {
          AppendInteger(out, v.Value);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Text is copied as it stands, without quotes or a check that it is a number.
          out += v;
        } else {
          // The remaining types use the rendering of the whole value, which is why the lambda
          // captures value besides v.
          out += value.String();
        }
      },
      value.data);
}

std::string ImmediateText(const elf::Value& value) {
  std::string text;
  AppendImmediateText(text, value);
  return text;
}

}  // namespace holvet::emitter::x86_64
