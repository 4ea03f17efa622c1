// Operands and instructions of the x86-64 model.
//
// Operands are shared by reference between instructions. The 87 register operands of values 0-86
// are made once, before main, and never modified: a rewrite that changes an operand puts another
// operand in its place. The selector's unit adapter likewise shares one memory operand without a
// symbol among the instructions of a unit that address the same slot; only labels and memory
// symbols are renamed in place. Instructions are owned by the assembly code unit that holds them;
// the free constructors below give an instruction to be handed to a unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "holvet/emitter/elf/directive.h"
#include "holvet/emitter/elf/relocation.h"
#include "holvet/emitter/elf/value.h"
#include "ostel/support/format.h"
#include "holvet/emitter/x86_64/operation.h"

namespace holvet::emitter::x86_64 {

namespace elf = holvet::emitter::elf;

enum class OperandKind : std::int32_t {
  Register = 0,
  Immediate = 1,
  Memory = 2,
  Label = 3,
};
std::string String(OperandKind kind);

// The memory part of an operand.
struct MemoryDetail {
  // Width of the access; none when no width is given.
  OperandSize Size = OperandSize::None;
  // Symbol added to the address; empty for none.
  std::string Symbol;
  std::int32_t Offset = 0;
  // Index register; none for none.
  x86_64::Register Index = x86_64::Register::None;
  std::int32_t Scale = 0;
};

// The immediate comes last: the writer reads the other fields of most operands, and they then
// share the first cache lines.
class Operand {
 public:
  OperandKind Kind = OperandKind::Register;
  // The register of a register operand, the base of a memory operand.
  x86_64::Register Register = x86_64::Register::None;
  MemoryDetail Memory;
  std::string Label;
  elf::Relocation Relocation = elf::Relocation::None;
  elf::Value Immediate;

  // The Intel rendering.
  std::string String() const;
};

using OperandPtr = std::shared_ptr<Operand>;
using DirectivePtr = std::shared_ptr<elf::Directive>;

// One extra of NewMemoryOperand: absent, a displacement (64- or 32-bit), a relocation, a symbol,
// or any other value, which the constructor refuses.
class MemoryExtra {
 public:
  struct Other {
    std::string text;
  };

  MemoryExtra() = default;
  MemoryExtra(std::nullptr_t) {}                             // NOLINT
  MemoryExtra(std::int64_t v) : value_(v) {}                 // NOLINT
  MemoryExtra(long long v) : value_(std::int64_t(v)) {}      // NOLINT
  MemoryExtra(std::int32_t v) : value_(v) {}                 // NOLINT
  MemoryExtra(elf::Relocation v) : value_(v) {}              // NOLINT
  MemoryExtra(std::string v) : value_(std::move(v)) {}       // NOLINT
  MemoryExtra(const char* v) : value_(std::string(v)) {}     // NOLINT
  // Anything else (floats, unsigned integers, narrow integers) is kept only to be refused.
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, std::int64_t> && !std::is_same_v<T, long long> &&
             !std::is_same_v<T, std::int32_t>)
  MemoryExtra(T v) : value_(Other{OtherText(v)}) {}  // NOLINT

  using Data = std::variant<std::monostate, std::int64_t, std::int32_t, elf::Relocation, std::string, Other>;
  const Data& data() const { return value_; }

 private:
  template <class T>
  static std::string OtherText(T v);

  Data value_;
};

class Instruction {
 public:
  // None for no prefix.
  OperationCode Prefix = OperationCode::None;
  OperationCode Operation = OperationCode::None;
  // Destination first, in Intel order, whatever syntax is written.
  std::vector<OperandPtr> Operands;
  // Labels defined at this instruction.
  std::vector<std::string> Labels;
  // Directives written around the instruction.
  std::vector<DirectivePtr> Directives;
  // The source token the instruction was made for; -1 for none.
  std::int64_t TokenStreamIndex = -1;

  OperationCode Op() const { return Operation; }
  bool IsBlockBoundary() const { return Operation == OperationCode::BlockAnchor; }
  // Appends the directive; an absent one is ignored.
  void AppendDirective(DirectivePtr directive);
  // The Intel rendering with the attached directives and labels.
  std::string String() const;
};

using InstructionPtr = std::unique_ptr<Instruction>;

// The shared operand of a register 0-86; a fresh operand for any larger value.
OperandPtr NewRegisterOperand(Register r);
OperandPtr NewImmediateOperand(elf::Value value);
OperandPtr NewLabelOperand(std::string label);
OperandPtr NewRelocatedLabelOperand(std::string label, elf::Relocation relocation);

// A memory operand at the base, of the width; the extras are taken in order (a later one of the
// same kind replaces an earlier one). A displacement outside the signed 32-bit range, or an extra
// of any other kind, is a fatal 20003; an AArch64 relocation a fatal 20013.
OperandPtr NewMemoryOperandFrom(Register base, OperandSize size, const std::vector<MemoryExtra>& extras);
template <class... E>
OperandPtr NewMemoryOperand(Register base, OperandSize size, E&&... extras) {
  return NewMemoryOperandFrom(base, size, std::vector<MemoryExtra>{MemoryExtra(std::forward<E>(extras))...});
}
// The same with an index register; the scale must be 1, 2, 4 or 8 (else a fatal 20004).
OperandPtr NewIndexedMemoryOperandFrom(Register base, Register index, std::int32_t scale, OperandSize size,
                                       const std::vector<MemoryExtra>& extras);
template <class... E>
OperandPtr NewIndexedMemoryOperand(Register base, Register index, std::int32_t scale, OperandSize size,
                                   E&&... extras) {
  return NewIndexedMemoryOperandFrom(base, index, scale, size,
                                     std::vector<MemoryExtra>{MemoryExtra(std::forward<E>(extras))...});
}

// None and got_pc_rel pass; the AArch64 relocations are a fatal 20013.
elf::Relocation validRelocation(elf::Relocation relocation);

InstructionPtr NewInstruction(OperationCode operation, std::vector<std::string> labels, std::int64_t tokenStreamIndex,
                              std::vector<OperandPtr> operands);
InstructionPtr NewPrefixedInstruction(OperationCode prefix, OperationCode operation, std::vector<std::string> labels,
                                      std::int64_t tokenStreamIndex, std::vector<OperandPtr> operands);
// The pseudo-instruction that marks a block boundary for the peephole framework.
InstructionPtr NewBlockAnchor();

// The immediate's decimal text (unsigned 64-bit values in full).
std::string ImmediateText(const elf::Value& value);

template <class T>
std::string MemoryExtra::OtherText(T v) {
  return ostel::support::Format("%v", v);
}

}  // namespace holvet::emitter::x86_64
